/*
 * Draws a model of the content services from a seed, encodes it into the nodes a fixture serves,
 * and prints its values as log lines. MakeModel passes one CDraw by reference through the builders
 * here, so the order of the draws is part of the result: an added, removed or moved draw changes
 * what is drawn after it. AddNodes and DescribeModel only read the finished model, so nodes and
 * log lines come from the same values. Next states wait in a node's updates. ApplyNodeControl
 * marks nodes by path and belongs after AddNodes, which assigns whole nodes and so drops earlier
 * marks on those paths.
 */
#include "tools/quotesim/ContentFixture.h"

#include "session/ServicePaths.h"
#include "tools/quotesim/SimPackets.h"

#include <random>

namespace SimContent {

namespace {

// GBK words of the names.
constexpr const char* kTopWords[] = {"\xd0\xd0\xd2\xb5", "\xb8\xc5\xc4\xee",
                                     "\xb5\xd8\xc7\xf8"}; // 行业 概念 地区
// MakeSectors walks these with word++ % 6, and MakeBlkList uses fixed indexes up to 5, so a change
// in their number has to be made in both.
constexpr const char* kChildWords[] = {
    "\xd2\xf8\xd0\xd0", "\xd6\xa4\xc8\xaf", "\xb1\xa3\xcf\xd5",        // 银行 证券 保险
    "\xd2\xbd\xd2\xa9", "\xc8\xed\xbc\xfe", "\xd0\xbe\xc6\xac"};       // 医药 软件 芯片
constexpr const char kBlockWord[] = "\xb0\xe5\xbf\xe9";                // 板块
constexpr const char kRenamed[] = "\xb8\xc4";                          // 改
constexpr const char kStockWord[] = "\xb9\xc9";                        // 股
// Eight bytes long in GBK, which is why ExtValues puts it only into text fields at least 8 wide.
constexpr const char kBankName[] = "\xc6\xd6\xb7\xa2\xd2\xf8\xd0\xd0"; // 浦发银行

// Node() sets this on the nodes it builds, and State() copies it into their next states along with
// the rest of the info.
constexpr std::uint32_t kFlagsInMemory = 0x1000000;
// 2023-01-03 07:00 UTC (15:00 in Shanghai).
constexpr std::int32_t kFirstDay = 1672729200;

// The model's source of numbers. The C++ standard fixes the output of mt19937 for a seed but not
// that of its distributions, hence the plain remainder in Pick. It is passed by reference because
// a copy would repeat draws already made.
class CDraw
{
public:
    explicit CDraw(std::uint32_t seed) : m_rng(seed) {}
    // A value from lo to hi (both included), the same on every platform.
    std::int32_t Pick(std::int32_t lo, std::int32_t hi)
    {
        // Pick(2, 4) takes the remainder by 3, which is 0 to 2, and adds 2. hi must not be below
        // lo: with hi == lo - 1 the divisor would be zero.
        return lo + static_cast<std::int32_t>(m_rng() % static_cast<std::uint32_t>(hi - lo + 1));
    }
    // Takes one draw per byte and keeps its low 8 bits, so the length asked for decides how far
    // the stream moves on. The bytes can include zeros.
    std::string Bytes(std::size_t n)
    {
        std::string bytes(n, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(m_rng() & 0xFF);
        return bytes;
    }

private:
    std::mt19937 m_rng;
};

// The first name is the bank's and uses no draw; the others are the stock word with a drawn
// six-digit number. Two of them may be equal, since nothing filters repeats.
std::vector<std::string> Stocks(CDraw& draw, int count)
{
    std::vector<std::string> stocks;
    for (int i = 0; i < count; ++i)
        stocks.push_back(i == 0 ? std::string(kBankName)
                                : kStockWord + std::to_string(draw.Pick(600000, 609999)));
    return stocks;
}

// Builds three top blocks with two or three children each as one flat list, parents ahead of their
// children. The tree shows only in the paths: {sid, 0, k} for a top and {sid, 0, k, j} for its
// child. The next states and the files are derived after that.
SectorService MakeSectors(CDraw& draw, std::int32_t serviceId, const Extras& extras)
{
    SectorService service;
    service.serviceId = serviceId;
    const auto sid = static_cast<std::uint16_t>(serviceId);
    std::size_t word = 0;
    for (std::uint16_t k = 1; k <= 3; ++k) {
        Sector top;
        top.kind = 1;
        top.version = draw.Pick(1, 5);
        top.name = std::string(kTopWords[k - 1]) + kBlockWord;
        top.path = NodePath{sid, 0, k};
        top.stocks = Stocks(draw, draw.Pick(2, 4));
        service.blocks.push_back(top);
        const auto children = draw.Pick(2, 3);
        for (std::uint16_t j = 1; j <= children; ++j) {
            Sector child;
            // The third top's first child is the one block of kind 0. It gets no stocks, and
            // AddNodes makes no stock list node for it.
            child.kind = (k == 3 && j == 1) ? 0 : 1;
            // Each top has at least two children, so the second top's second child exists for
            // every seed and there is one inactive block per service.
            child.inactive = (k == 2 && j == 2) ? 1 : 0;
            child.version = draw.Pick(1, 5);
            // word runs on across the tops, so all six words are used before the first comes back;
            // j is the child's place under its own top.
            child.name = kChildWords[word++ % 6] + std::to_string(j);
            if (extras.hostile && k == 3 && j == 2)
                child.name = "A&B<C>\"D\"'E'";
            child.path = NodePath{sid, 0, k, j};
            if (child.kind == 1)
                child.stocks = Stocks(draw, draw.Pick(1, 5));
            service.blocks.push_back(child);
        }
    }
    // The next state starts as a copy. Index 1 is the first top's first child, which is renamed,
    // and the last entry is the third top's last child, which goes. The block at index 1 cannot be
    // the removed one, as the list has at least nine entries.
    service.pushedBlocks = service.blocks;
    service.pushedBlocks[1].name += kRenamed;
    service.pushedBlocks.pop_back();

    const char* names[] = {"SH.REG", "\xd0\xd0\xd2\xb5.blk", "block.dat", "sz.reg", "zero.blk"};
    for (std::int32_t id = 1; id <= 5; ++id) {
        SectorFileModel file;
        file.id = id;
        file.name = names[id - 1];
        // File 5 has stamp 0 and takes no draw for it; the others get 1000 to 9999.
        file.stamp = id == 5 ? 0 : draw.Pick(1000, 9999);
        file.content = draw.Bytes(static_cast<std::size_t>(draw.Pick(40, 200)));
        service.files.push_back(file);
    }
    // These files take draws too, so for the same seed a hostile model also differs from the plain
    // one in values drawn later, such as changedContent and the whole second service.
    if (extras.hostile) {
        // The name with the control byte is split into two literals because a hex escape takes in
        // every hex digit that follows, and the b would become part of it. In the name that starts
        // with 0x81, that byte is a GBK lead byte but 0x20 cannot be its second byte.
        const std::string hostile[] = {"..\\Tickpump\\x.REG",
                                       "../x.blk",
                                       "..",
                                       "",
                                       "a\x01"
                                       "b.blk",
                                       "\x81\x20z.blk",
                                       "/tmp/x.blk"};
        // The seven names take the ids 90 to 96, which leaves 97 for the legitimate file after the
        // loop. Ids must differ within a service, since FileNodePath builds the node's path from
        // them.
        std::int32_t id = 90;
        for (const auto& name : hostile) {
            SectorFileModel file;
            file.id = id++;
            file.name = name;
            file.stamp = draw.Pick(1000, 9999);
            file.content = draw.Bytes(32);
            file.hostile = true;
            service.files.push_back(file);
        }
        SectorFileModel legit; // its second byte is "\" but it is one GBK character
        legit.id = id;
        legit.name = "\x95\x5c.blk";
        legit.stamp = draw.Pick(1000, 9999);
        legit.content = draw.Bytes(24);
        service.files.push_back(legit);
    }
    // File 2 is files[1], because the files were added in id order from 1. Adding 1 to its stamp
    // makes sure that the next list differs from the first, which a fresh draw would not.
    service.changedFileId = 2;
    service.changedStamp = service.files[1].stamp + 1;
    service.changedContent = draw.Bytes(static_cast<std::size_t>(draw.Pick(40, 200)));
    return service;
}

std::vector<BlkModel> MakeBlkList(CDraw& draw, const Extras& extras)
{
    // Draws a version for each block and stocks only for kind 1, so the order of the calls below
    // and their kinds decide which values each block gets.
    auto block = [&](std::int32_t parent, std::int32_t id, std::int32_t kind, std::int32_t hidden,
                     std::string name) {
        BlkModel b;
        b.parentId = parent;
        b.blockId = id;
        b.kind = kind;
        b.hidden = hidden;
        b.version = draw.Pick(1, 9);
        b.name = std::move(name);
        if (kind == 1)
            b.stocks = Stocks(draw, draw.Pick(1, 4));
        return b;
    };
    std::vector<BlkModel> list;
    // Out of id order on purpose: the document orders children by id.
    list.push_back(block(2, 70000, 1, 0, std::string(kChildWords[4]) + "70000"));
    list.push_back(block(0, 2, 0, 0, kTopWords[1]));
    list.push_back(block(0, 1, 0, 0, kTopWords[0]));
    list.push_back(block(1, 10, 1, 0, kChildWords[0]));
    // Block 11 is hidden and is also the parent of block 12, so the list has a visible block below
    // a hidden one.
    list.push_back(block(1, 11, 1, 1, kChildWords[1]));
    list.push_back(block(11, 12, 1, 0, kChildWords[2]));
    list.push_back(block(2, 20, 0, 0, kChildWords[3]));
    // With 20 under 2 and 200 under 20, this branch is three levels deep.
    list.push_back(block(20, 200, 1, 0, kChildWords[5]));
    list.push_back(block(0, 3, 1, 0, kTopWords[2]));
    list.push_back(block(1, 10, 1, 0, "second of 10")); // a repeated id: the first stays
    // The blocks with ids 0 and -5 are of kind 1 and have stocks, but AddNodes gives stock list
    // nodes only to ids above 0, so they appear in the list alone. Block 30 does get a node,
    // though no block has its parent id -1.
    list.push_back(block(0, 0, 1, 0, "id 0"));
    list.push_back(block(0, -5, 1, 0, "id -5"));
    list.push_back(block(-1, 30, 1, 0, "parent -1"));
    // Blocks 500 and 501 name each other as parent, so neither can be reached from parent 0. The
    // chain hangs 1001 under 4 and each later id under the one before it, forty levels down to
    // 1040, the only one of them with stocks.
    if (extras.loop) {
        list.push_back(block(501, 500, 1, 0, "loop 500"));
        list.push_back(block(500, 501, 1, 0, "loop 501"));
        list.push_back(block(0, 4, 0, 0, "chain"));
        for (std::int32_t id = 1001; id <= 1040; ++id)
            list.push_back(
                block(id == 1001 ? 4 : id - 1, id, id == 1040 ? 1 : 0, 0, "c" + std::to_string(id)));
    }
    return list;
}

// Returns one value per field, in field order, which is how ExtRecord and DescribeModel pair them
// up. Only number fields take a draw; a text depends on the field's width alone, and a zero or
// negative width also gets the short one.
std::vector<ExtValue> ExtValues(CDraw& draw, const std::vector<ExtField>& fields)
{
    std::vector<ExtValue> values;
    for (const auto& field : fields) {
        ExtValue value;
        if (field.kind != 0)
            value.number = draw.Pick(-50000, 999999);
        else
            value.text = field.size >= 8 ? std::string(kBankName) : "AB";
        values.push_back(value);
    }
    return values;
}

// The fields must be in the pair before the first ExtValues call, which reads them from there.
// Whole-market records are drawn first, then the pushed ones, then the single record for
// kExtStockCode.
ExtPair MakePair(CDraw& draw, std::int32_t agent, std::int32_t type, std::vector<ExtField> fields, int whole,
                 int pushed)
{
    ExtPair pair;
    pair.agentId = agent;
    pair.dataType = type;
    pair.fields = std::move(fields);
    for (int i = 0; i < whole; ++i)
        pair.wholeMarket.push_back(ExtValues(draw, pair.fields));
    for (int i = 0; i < pushed; ++i)
        pair.pushed.push_back(ExtValues(draw, pair.fields));
    pair.stocks[kExtStockCode] = ExtValues(draw, pair.fields);
    return pair;
}

// Gives one record per calendar day from kFirstDay, weekends included. High and low are offsets
// from open and close is drawn between them, so low <= open <= high and low <= close <= high hold
// in every record.
std::vector<HistRecord> HistRecords(CDraw& draw, int count)
{
    std::vector<HistRecord> records;
    for (int d = 0; d < count; ++d) {
        HistRecord r;
        r.time = kFirstDay + d * 86400;
        r.open = draw.Pick(5000, 50000);
        r.high = r.open + draw.Pick(0, 500);
        r.low = r.open - draw.Pick(0, 500);
        r.close = draw.Pick(r.low, r.high);
        r.volume = draw.Pick(1000, 10000000);
        // Both factors become floats before the product, because 10000000 * 50000 is far beyond an
        // int32. A volume of 2000 at a close of 10000 gives 20000.
        r.amount = static_cast<float>(r.volume) * static_cast<float>(r.close) / 1000.0f;
        records.push_back(r);
    }
    return records;
}

// Builds a node with its first state only; callers add later states to updates. max is 1 for the
// nodes made here except the whole-market ones, which pass 0.
SimNode Node(std::int32_t version, std::int32_t sequence, std::uint16_t max, std::string data)
{
    SimNode node;
    node.state.info.version = version;
    node.state.info.sequence = sequence;
    node.state.info.flags = kFlagsInMemory;
    node.state.info.maxRecords = max;
    node.state.data = std::move(data);
    return node;
}

// Copies the node's first state and replaces sequence and data, so version, flags and maxRecords
// stay as they were. Callers pass 2, the number after the first state's 1.
SimNodeState State(const SimNode& node, std::int32_t sequence, std::string data)
{
    SimNodeState state = node.state;
    state.info.sequence = sequence;
    state.data = std::move(data);
    return state;
}

std::string Records(const std::vector<ExtField>& fields, const std::vector<std::vector<ExtValue>>& records)
{
    std::string bytes;
    for (const auto& record : records)
        bytes += ExtRecord(fields, record);
    return bytes;
}

// Joins all records and packs them as one block, so a pushed list is the complete new list and not
// just its changes.
std::string SectorListData(const std::vector<Sector>& blocks)
{
    std::string bytes;
    for (const auto& block : blocks)
        bytes += SectorRecord(block.kind, block.inactive, block.version, block.name, block.path);
    return PackBlock(bytes);
}

std::string Json(std::string_view text)
{
    return quotesim::JsonString(text);
}

std::string JsonList(const std::vector<std::string>& texts)
{
    std::string json = "[";
    for (std::size_t i = 0; i < texts.size(); ++i)
        json += (i ? "," : "") + Json(texts[i]);
    return json + "]";
}

std::string HistNodeData(const std::vector<std::pair<std::int32_t, std::vector<HistRecord>>>& blocks)
{
    std::string bytes;
    for (const auto& [code, records] : blocks)
        bytes += HistBlock(code, records);
    return PackTwoStage(bytes);
}

} // namespace

// Empty words are skipped, so "hostile,,loop" and "loop," both pass. Flags are only switched on,
// and words ahead of an unknown one have already taken effect when it returns false: "loop,x"
// fails with loop set.
bool ParseExtras(std::string_view text, Extras* extras)
{
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto word = text.substr(0, comma);
        if (word == "hostile")
            extras->hostile = true;
        else if (word == "loop")
            extras->loop = true;
        else if (!word.empty())
            return false;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

NodePath FileNodePath(std::int32_t serviceId, std::int32_t fileId)
{
    return MakeSyncPath(std::to_string(fileId), serviceId, 12, 0);
}

Model MakeModel(std::uint32_t seed, const Extras& extras)
{
    CDraw draw(seed);
    Model model;
    model.seed = seed;
    model.extras = extras;
    // Both services draw from the same stream one after the other, so they have the same shape but
    // their own values.
    model.sectors.push_back(MakeSectors(draw, 48, extras));
    model.sectors.push_back(MakeSectors(draw, 2059, extras));
    model.blkList = MakeBlkList(draw, extras);

    // Must equal the agent id of the two pairs below, as AddNodes files each pair under its own
    // agentId. A field reads as name, kind, size: "Code" is a text of 8 bytes and "Price" a number
    // with 2 decimals.
    model.extRight = 7;
    const char kNameWord[] = "\xc3\xfb\xb3\xc6"; // 名称
    model.ext.push_back(MakePair(
        draw, 7, 1, {{"Code", 0, 8}, {"Price", 1, 2}, {"Vol", 1, 0}, {kNameWord, 0, 16}, {"Ratio", 1, 4}}, 3,
        2));
    model.ext.push_back(MakePair(draw, 7, 2, {{"Rate", 1, 3}, {"Flag", 0, 4}}, 2, 1));
    if (extras.hostile) {
        model.extHostileRight = 8;
        model.ext.push_back(MakePair(draw, 8, 3,
                                     {{"1abc", 1, 0},
                                      {"a b", 0, 4},
                                      {"<x>", 1, 2},
                                      {"", 1, 0},
                                      {"ok", 1, 99},
                                      {"neg", 0, -5},
                                      {"x=y", 0, 2}},
                                     2, 0));
        // Neither field takes a byte, so a record of this pair would be empty. The raw text set on
        // it below is what AddNodes serves in place of its records.
        model.ext.push_back(MakePair(draw, 8, 4, {{"t1", 0, 0}, {"t2", 0, -3}}, 1, 0));
        model.ext.back().raw = "XYZ";
    }

    for (std::uint16_t key : {513, 514}) {
        HistMarket market;
        market.key = key;
        market.target = draw.Pick(3, 9);
        // Draws inside braces run from left to right by the language's rules, so the order of the
        // blocks is fixed. Stock 600001 has no records, to cover a block with a count of 0, while
        // the 250 records of 600002 make 7000 bytes.
        market.nodes[0] = {{600001, {}}, {600002, HistRecords(draw, 250)}};
        market.nodes[1] = {{600003, HistRecords(draw, 3)}, {600004, HistRecords(draw, 1)}};
        market.nodes[2] = {{600005, HistRecords(draw, 5)}, {600006, HistRecords(draw, 2)}};
        model.history.push_back(std::move(market));
    }
    // These parts get the seed itself and leave the draws above untouched. The first takes dates
    // from the current day and the calc part is handed today's date, so a test that compares
    // models should build them on the same day.
    model.indexRankMine = MakeIndexRankMine(seed);
    model.limitUpText = MakeLimitUpText(seed);
    model.calc = MakeCalcModel(seed, extras, LocalToday());
    return model;
}

// Assigns each node under its path, so a second call replaces the first model's nodes. A block's
// or file's own node and the list that names it are built from the same model entry, which keeps
// ids, paths and stamps in step.
void AddNodes(const Model& model, SimFixture& fixture)
{
    AddIndexRankMineNodes(model.indexRankMine, fixture);
    AddLimitUpTextNodes(model.limitUpText, fixture);
    auto& nodes = fixture.m_nodes;
    for (const auto& service : model.sectors) {
        const auto sid = static_cast<std::uint16_t>(service.serviceId);
        auto list = Node(1, 1, 1, SectorListData(service.blocks));
        list.updates.push_back(State(list, 2, SectorListData(service.pushedBlocks)));
        nodes[NodePath{sid, 0}] = list;
        for (const auto& block : service.blocks) {
            if (block.kind != 1)
                continue;
            std::string stocks;
            for (const auto& name : block.stocks)
                stocks += SectorStock(name);
            nodes[block.path] = Node(1, 1, 1, PackBlock(stocks));
        }
        std::string files, changed;
        for (const auto& file : service.files) {
            files += SectorFile(file.name, file.stamp, file.id);
            // The second list repeats every file in the same order and changes one stamp. The new
            // content is a separate update on that file's own node, so the list and the file can
            // move on independently.
            changed += SectorFile(
                file.name, file.id == service.changedFileId ? service.changedStamp : file.stamp, file.id);
            auto node = Node(1, 1, 1, file.content);
            if (file.id == service.changedFileId)
                node.updates.push_back(State(node, 2, service.changedContent));
            nodes[FileNodePath(service.serviceId, file.id)] = node;
        }
        // The file list goes out as plain records, while the block list above is packed.
        auto fileList = Node(1, 1, 1, files);
        fileList.updates.push_back(State(fileList, 2, changed));
        nodes[NodePath{sid, 1}] = fileList;
    }

    std::string blk;
    for (const auto& b : model.blkList) {
        blk += BlkRecord(b.parentId, b.blockId, b.kind, b.hidden, b.version, b.name);
        if (b.kind != 1 || b.blockId <= 0)
            continue;
        std::string stocks;
        for (const auto& name : b.stocks)
            stocks += BlkStock(name);
        // The id is split into a low and a high 16-bit word for the path: 70000 becomes 4464 and
        // 1, since 65536 + 4464 = 70000.
        const auto id = static_cast<std::uint32_t>(b.blockId);
        const NodePath path{kBlkService, 3, static_cast<std::uint16_t>(id & 0xFFFF),
                            static_cast<std::uint16_t>(id >> 16)};
        // Block 10 is in the list twice. The second one finds the node of the first and leaves it,
        // so the path keeps the first one's stocks although both records are in the list.
        if (!nodes.contains(path))
            nodes[path] = Node(1, 1, 1, PackBlock(stocks));
    }
    nodes[NodePath{kBlkService, 3, 0}] = Node(1, 1, 1, PackBlock(blk));

    std::map<std::int32_t, std::string> agentLists;
    for (const auto& pair : model.ext) {
        const auto agent = static_cast<std::uint16_t>(pair.agentId);
        const auto type = static_cast<std::uint16_t>(pair.dataType);
        // Adds the type as four bytes, low byte first, so type 2 becomes 02 00 00 00. The braces
        // make a string of exactly four chars; a C string would end at the first zero.
        agentLists[pair.agentId] +=
            std::string{static_cast<char>(type & 0xFF), static_cast<char>(type >> 8), 0, 0};
        nodes[NodePath{kExtService, agent, type, 0xF312}] =
            Node(1, 1, 1, PackBlock(ExtDefinitions(pair.fields)));
        auto whole =
            Node(1, 1, 0, PackBlock(pair.raw.empty() ? Records(pair.fields, pair.wholeMarket) : pair.raw));
        // Pairs without pushed records, such as the hostile ones, get no next state.
        if (!pair.pushed.empty())
            whole.updates.push_back(State(whole, 2, PackBlock(Records(pair.fields, pair.pushed))));
        nodes[NodePath{kExtService, agent, type, 0xF310}] = whole;
        for (const auto& [code, record] : pair.stocks) {
            // Code 600000 splits into 0x27C0 and 9, as 9 * 65536 + 10176 = 600000. The per-code
            // record is served unpacked, unlike the whole-market data.
            const auto value = static_cast<std::uint32_t>(code);
            nodes[NodePath{kExtService, agent, type, static_cast<std::uint16_t>(value & 0xFFFF),
                           static_cast<std::uint16_t>(value >> 16)}] =
                Node(1, 1, 1, pair.raw.empty() ? ExtRecord(pair.fields, record) : pair.raw);
        }
    }
    // Written after the loop because several pairs share an agent: the list of agent 7 is complete
    // only once types 1 and 2 have both been added.
    for (const auto& [agent, list] : agentLists)
        nodes[NodePath{kExtService, static_cast<std::uint16_t>(agent), 0xFFFF}] = Node(1, 1, 1, list);

    AddCalcNodes(model.calc, fixture);
    for (const auto& market : model.history) {
        // The index names target - 1 and then target. Node 3 below gets target as its sequence, so
        // the two must change together; nodes 1 and 2 stay at sequence 1.
        nodes[NodePath{kHistService, market.key, 3, 0xFFFF}] =
            Node(1, 1, 1, HistIndexRecord(market.target - 1) + HistIndexRecord(market.target));
        for (std::uint16_t e = 1; e <= 3; ++e)
            nodes[NodePath{kHistService, market.key, e}] =
                Node(1, e == 3 ? market.target : 1, 1, HistNodeData(market.nodes[e - 1]));
    }
}

// Every line starts with head, which has no opening brace, and nothing here adds one. For sectors,
// files and history only the first served state is listed; the renamed block and the changed stamp
// have to be taken from the model.
std::vector<std::string> DescribeModel(const Model& model)
{
    std::vector<std::string> lines;
    const std::string head = "\"event\":\"content\",\"seed\":" + std::to_string(model.seed);
    lines = DescribeIndexRankMine(model.indexRankMine, head);
    for (auto& line : DescribeLimitUpText(model.limitUpText, head))
        lines.push_back(std::move(line));
    for (const auto& service : model.sectors) {
        for (const auto& b : service.blocks)
            lines.push_back(head + ",\"what\":\"sector\",\"path\":" + Json(PathText(b.path)) + ",\"kind\":" +
                            std::to_string(b.kind) + ",\"inactive\":" + std::to_string(b.inactive) +
                            ",\"version\":" + std::to_string(b.version) + ",\"name\":" + Json(b.name) +
                            ",\"stocks\":" + JsonList(b.stocks));
        for (const auto& f : service.files)
            lines.push_back(head + ",\"what\":\"file\",\"service\":" + std::to_string(service.serviceId) +
                            ",\"id\":" + std::to_string(f.id) + ",\"name\":" + Json(f.name) + ",\"stamp\":" +
                            std::to_string(f.stamp) + ",\"bytes\":" + std::to_string(f.content.size()) +
                            ",\"node\":" + Json(PathText(FileNodePath(service.serviceId, f.id))));
    }
    for (const auto& b : model.blkList)
        lines.push_back(head + ",\"what\":\"blk\",\"parent\":" + std::to_string(b.parentId) +
                        ",\"id\":" + std::to_string(b.blockId) + ",\"kind\":" + std::to_string(b.kind) +
                        ",\"hidden\":" + std::to_string(b.hidden) +
                        ",\"version\":" + std::to_string(b.version) + ",\"name\":" + Json(b.name) +
                        ",\"stocks\":" + JsonList(b.stocks));
    for (const auto& pair : model.ext) {
        std::string fields = "[";
        for (std::size_t i = 0; i < pair.fields.size(); ++i)
            fields += (i ? "," : "") + std::string("{\"name\":") + Json(pair.fields[i].name) +
                      ",\"kind\":" + std::to_string(pair.fields[i].kind) +
                      ",\"size\":" + std::to_string(pair.fields[i].size) + "}";
        // The field's kind decides whether the number or the text is printed. Texts appear as
        // drawn, before ExtRecord cuts them, so a field of width 0 still shows "AB" here.
        auto values = [&](const std::vector<std::vector<ExtValue>>& records) {
            std::string json = "[";
            for (std::size_t r = 0; r < records.size(); ++r) {
                json += r ? ",[" : "[";
                for (std::size_t i = 0; i < records[r].size() && i < pair.fields.size(); ++i)
                    json += (i ? "," : "") + (pair.fields[i].kind != 0 ? std::to_string(records[r][i].number)
                                                                       : Json(records[r][i].text));
                json += "]";
            }
            return json + "]";
        };
        std::vector<std::vector<ExtValue>> stocks;
        for (const auto& [code, record] : pair.stocks)
            stocks.push_back(record);
        lines.push_back(head + ",\"what\":\"extdata\",\"agent\":" + std::to_string(pair.agentId) +
                        ",\"type\":" + std::to_string(pair.dataType) + ",\"fields\":" + fields + "]" +
                        ",\"records\":" + values(pair.wholeMarket) + ",\"pushed\":" + values(pair.pushed) +
                        ",\"code\":" + std::to_string(kExtStockCode) + ",\"stock\":" + values(stocks) +
                        ",\"raw\":" + Json(pair.raw));
    }
    for (const auto& market : model.history)
        for (int e = 0; e < 3; ++e)
            for (const auto& [code, records] : market.nodes[e]) {
                std::string json = "[";
                for (std::size_t i = 0; i < records.size(); ++i) {
                    const auto& r = records[i];
                    // The explicit std::string is needed because adding two literals would be
                    // pointer arithmetic and would not compile. A block without records prints as
                    // [].
                    json += std::string(i ? "," : "") + "[" + std::to_string(r.time) + "," +
                            std::to_string(r.open) + "," + std::to_string(r.high) + "," +
                            std::to_string(r.low) + "," + std::to_string(r.close) + "," +
                            std::to_string(r.volume) + "," + std::to_string(r.amount) + "]";
                }
                lines.push_back(head + ",\"what\":\"history\",\"market\":" + std::to_string(market.key) +
                                ",\"node\":" + std::to_string(e + 1) + ",\"code\":" + std::to_string(code) +
                                ",\"target\":" + std::to_string(market.target) + ",\"records\":" + json +
                                "]");
            }
    DescribeCalc(model.calc, head, lines);
    return lines;
}

// Checks the word before the path, and both before touching the fixture, so a false return leaves
// it unchanged.
bool ApplyNodeControl(std::string_view word, std::string_view rest, SimFixture& fixture)
{
    if (word != "withhold" && word != "invalid" && word != "valid")
        return false;
    NodePath path;
    if (!ParsePathText(rest, &path))
        return false;
    // Clears both marks at once. A path without a node still counts as success, and no node is
    // made for it.
    if (word == "valid") {
        if (auto found = fixture.m_nodes.find(path); found != fixture.m_nodes.end())
            found->second.invalid = found->second.withheld = false;
        return true;
    }
    // Creates an empty node when the path has none, so a path that is not served can be marked as
    // well. The two marks are separate, and one node can carry both.
    auto& node = fixture.m_nodes[path];
    if (word == "withhold") {
        node.withheld = true;
    } else {
        node.invalid = true;
    }
    return true;
}

} // namespace SimContent
