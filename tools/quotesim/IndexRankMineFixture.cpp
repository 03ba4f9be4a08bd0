/*
 * Draws the index, ranking, information mine and group message data from a seed, encodes it into
 * nodes and lists part of it as log lines. MakeIndexRankMine fills the model, the *Data functions
 * and MineRecord lay out bytes, and AddIndexRankMineNodes packs them where needed and files them
 * by path. Pushed entries are kept apart in the model and reach the nodes as a second state that
 * repeats the whole list with the new entry at its end. Many dates count back from the current UTC
 * midnight, so the same seed gives other dates on another day.
 */
#include "tools/quotesim/IndexRankMineFixture.h"

#include "foundation/core/ByteWriter.h"
#include "tools/quotesim/ContentEncoders.h"
#include "tools/quotesim/SimFixture.h"

#include <ctime>
#include <random>

namespace SimContent {

namespace {

constexpr std::uint32_t kFlagsInMemory = 0x1000000;
constexpr std::int32_t kDay = 86400;

const char kShIndex[] = "\xC9\xCF\xD6\xA4\xD6\xB8\xCA\xFD";   // 上证指数
const char kSzIndex[] = "\xC9\xEE\xD6\xA4\xB3\xC9\xD6\xB8";   // 深证成指
const char kPufa[] = "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0";      // 浦发银行
const char kPingan[] = "\xC6\xBD\xB0\xB2\xD2\xF8\xD0\xD0";    // 平安银行
const char kMineTitle[] = "\xBD\xF1\xC8\xD5\xB5\xD8\xC0\xD7"; // 今日地雷
const char kNotice[] = "\xB9\xAB\xB8\xE6";                    // 公告
const char kNews[] = "\xD2\xAA\xCE\xC5";                      // 要闻

// A function object over mt19937, whose output for a seed is fixed by the C++ standard. It has to
// be passed by reference, or the copy would hand out the same numbers again.
class CPick
{
public:
    explicit CPick(std::uint32_t seed) : m_rng(seed) {}
    std::int32_t operator()(std::int32_t lo, std::int32_t hi)
    {
        // pick(-50, 50) takes the remainder by 101, which is 0 to 100, and adds -50. hi must not
        // be below lo.
        return lo + static_cast<std::int32_t>(m_rng() % static_cast<std::uint32_t>(hi - lo + 1));
    }

private:
    std::mt19937 m_rng;
};

SimNode Node(std::int32_t version, std::int32_t sequence, std::string data)
{
    SimNode node;
    node.state.info.version = version;
    node.state.info.sequence = sequence;
    node.state.info.flags = kFlagsInMemory;
    node.state.info.maxRecords = 1;
    node.state.data = std::move(data);
    return node;
}

// Counts from the node's first state and not from its last update, so a second update made this
// way would get the same sequence as the first.
SimNodeState Next(const SimNode& node, std::string data)
{
    SimNodeState state = node.state;
    state.info.sequence += 1;
    state.data = std::move(data);
    return state;
}

std::string Json(const std::string& text)
{
    std::string json = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            json += '\\';
        if (c < 0x20 || c >= 0x80) {
            // The escape is six characters and the closing zero makes seven, so eight bytes hold
            // it.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            json += buffer;
            continue;
        }
        json += static_cast<char>(c);
    }
    return json + "\"";
}

RankStock Stock(CPick& pick, const std::string& code, const std::string& name, std::int32_t time)
{
    return {code, name, time, pick(100, 9999) / 100.0, pick(-1000, 1000) / 1000.0};
}

} // namespace

// Returns the date as one number, year * 10000 + month * 100 + day. Negative seconds are rounded
// down to their day, so -1 gives 19691231 and not the first day of 1970.
std::int32_t UtcDateOf(std::int64_t seconds)
{
    // Civil date of a day count since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = (seconds >= 0 ? seconds : seconds - (kDay - 1)) / kDay + 719468;
    // An era is 400 years or 146097 days, and years are counted from 1 March so that a leap day
    // comes last. For second 0, z is 719468, era 4, doe 135080, yoe 369 and doy 306; mp is then
    // 10, which gives month 1, day 1 and, with the 1 added for January and February, year 1970.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return static_cast<std::int32_t>(year * 10000 + month * 100 + day);
}

// The integer division drops the time of day, so this is midnight in UTC and not in local time.
std::int32_t TodayMidnight()
{
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    return static_cast<std::int32_t>(now / kDay * kDay);
}

IndexRankMine MakeIndexRankMine(std::uint32_t seed)
{
    // Starts a stream of its own, so draws added here do not shift those of the other parts. The
    // arithmetic is unsigned, so a large seed wraps around.
    CPick pick(seed * 31u + 2062u);
    IndexRankMine m;
    const std::int32_t today = TodayMidnight();
    // The fixed dates cover one before 1970, a 29 February that does not exist (2023 is no leap
    // year) and one that does. They are plain numbers and go into the records unchecked. The loop
    // adds the day before yesterday, yesterday and today.
    std::vector<std::int32_t> dates = {19690720, 20201231, 20230229, 20240229};
    for (int back = 2; back >= 0; --back)
        dates.push_back(UtcDateOf(std::int64_t{today} - back * kDay));
    for (auto date : dates) {
        IndexDay day{date, {}};
        for (auto& v : day.values)
            v = static_cast<float>(pick(100, 500000)) / 100.0f;
        m.days.push_back(day);
    }

    m.rankNames = {kShIndex, kSzIndex};
    m.rankIndex = {
        {kShIndex, pick(2000, 4000)}, {kSzIndex, pick(8000, 12000)}, {"A&B<index>", pick(-50, 50)}};
    for (int i = 0; i < 2; ++i) {
        std::array<std::int32_t, 14> r{};
        r[0] = today - (i + 1) * kDay;
        for (int k = 1; k <= 12; ++k)
            r[k] = pick(-10000, 10000);
        // The last place holds an index into rankNames and not a value to send: the node builder
        // writes the name it points to. It must therefore stay below the number of names.
        r[13] = i;
        m.rankDays.push_back(r);
        std::array<std::int32_t, 20> sh{};
        sh[0] = today - (i + 1) * kDay;
        sh[1] = 600000 + pick(0, 999);
        for (int k = 2; k < 20; ++k)
            sh[k] = pick(-10000, 10000);
        m.rankSh.push_back(sh);
    }
    m.stocks1 = {Stock(pick, "600000", kPufa, today - kDay),
                 Stock(pick, "000001", kPingan, today - 2 * kDay)};
    // These two have no names because their node carries only code and time.
    m.stocks0 = {Stock(pick, "600004", "", today - kDay), Stock(pick, "000002", "", today)};
    // The older part reaches 40 days back, the recent part the last 20 days.
    for (int back : {40, 33, 27})
        m.older.push_back(Stock(pick, std::to_string(600100 + back), "", today - back * kDay));
    // The code shows the age: the entry from 9 days back is 600209.
    for (int back : {20, 9, 1})
        m.recent.push_back(Stock(pick, std::to_string(600200 + back), "", today - back * kDay));
    // Dated today, so it is newer than every entry in recent, and it reaches the node only with
    // the update.
    m.pushedRecent = Stock(pick, "600299", "", today);
    // Codes are numbers here, so 000001 is written as 1.
    m.codes = {{600000, pick(0, 9), pick(0, 9), pick(0, 9), pick(0, 9)}, {1, pick(0, 9), pick(0, 9), 3, 4}};

    m.mineTitle = kMineTitle;
    // The id runs on through all items: 100 to 102 for market 513 with its pushed item, 103 to 105
    // for 514, then 106 and 107 for the stock's items. No two items share one.
    std::int32_t id = 100;
    for (std::uint16_t exch : {513, 514}) {
        for (int i = 0; i < 2; ++i, ++id)
            m.marketItems[exch].push_back({id, exch == 513 ? 2 : 1, exch == 513 ? "600000" : "000001",
                                           std::string(kNotice) + std::to_string(id), pick(0, 99),
                                           pick(0, 99), 0, 0, ""});
        m.pushedMarketItem[exch] = {id++,        exch == 513 ? 2 : 4, "600036", std::string(kNews) + "+",
                                    pick(0, 99), pick(0, 99),         0,        0,
                                    ""};
    }
    // Only the stock's items have a body. Their sequences must differ, because the body node
    // stores each body under its item's sequence.
    for (int i = 0; i < 2; ++i, ++id)
        m.stockItems.push_back({id, 2, "600000", std::string(kNotice) + "#" + std::to_string(i), pick(0, 9),
                                pick(0, 9), 9000 + i, i + 1,
                                std::string(kNews) + " body " + std::to_string(id)});

    // The viewer fills the first subject and body markers.
    m.groupTemplate = "<html><body><h3>^SUBJECT^</h3>^BODY^</body></html>";
    m.messages = {{11, 0, 5, "a\\b\\first", "<p>eleven</p>"},
                  {12, 0, 5, std::string(kNews), "<p>twelve</p>"}};
    // Message 11 comes again with the same title and body but other numbers, and 13 is new. Both
    // follow the first two messages in the updated index.
    m.pushedMessages = {{11, 1, 0, "a\\b\\first", "<p>eleven</p>"},
                        {13, 0, 6, std::string("x\\y\\") + kNotice, "<p>thirteen</p>"}};
    return m;
}

std::string IndexDayData(const std::vector<IndexDay>& days)
{
    ByteWriter out;
    for (const auto& d : days) {
        out.I32(d.date);
        for (auto v : d.values)
            out.F32(v);
    }
    return out.Take();
}

// A record is 60 bytes: 12 for the code, 20 for the name, 4 for the time, then start, eight zero
// bytes and markup. There is no count in front, so the number of records follows from the length.
std::string RankStockData(const std::vector<RankStock>& stocks)
{
    ByteWriter out;
    for (const auto& s : stocks)
        out.Bytes(Field(s.code, 12)).Bytes(Field(s.name, 20)).I32(s.time).F64(s.start).Zeros(8).F64(s.markup);
    return out.Take();
}

// The fields add up to 364 bytes, with second written ahead of first. Field cuts number and title
// to their widths, which keeps the record's size fixed.
std::string MineRecord(const MineItem& item)
{
    ByteWriter out;
    out.I32(item.id).Zeros(4).I32(item.exchange).Bytes(Field(item.number, 42)).I32(item.second).Zeros(4);
    out.I32(item.first).Zeros(34).Bytes(Field(item.title, 256)).I32(item.sequence).I32(item.segment);
    return out.Take();
}

// The header is as long as one record, 364 bytes, with the title from byte 4. The replacement
// takes out as many bytes as it puts in, so the length holds as long as the title has at most 360
// bytes.
std::string MineListData(const std::string& title, const std::vector<MineItem>& items)
{
    std::string data(364, '\0');
    data.replace(4, title.size(), title);
    for (const auto& item : items)
        data += MineRecord(item);
    return data;
}

// A record is 272 bytes, three numbers and a title of 260. Bodies are left out; they are served
// from a separate node under the message id.
std::string GroupIndexData(const std::vector<GroupMessage>& messages)
{
    ByteWriter out;
    for (const auto& m : messages)
        out.I32(m.id).I32(m.reset).I32(m.time).Bytes(Field(m.title, 260));
    return out.Take();
}

// The access values go to the users that are in the fixture at the time of the call, so users must
// be added first.
void AddIndexRankMineNodes(const IndexRankMine& m, SimFixture& fixture)
{
    // Every user may use the group information, information mine and ranking
    // services; the access value is what the service asks for: the group, the
    // information agent, the ranking code.
    for (auto& [name, user] : fixture.m_users) {
        user.markets[2049] = m.group;
        user.markets[2058] = m.mineAgent;
        user.markets[2060] = m.rankCode;
        user.markets[2061] = m.rankCode;
    }
    auto& nodes = fixture.m_nodes;
    const auto code = static_cast<std::uint32_t>(m.indexCode);
    // The three selectors serve the same data, each from a node of its own.
    for (std::uint16_t selector = 0; selector <= 2; ++selector)
        nodes[NodePath{2062, selector, 0, static_cast<std::uint16_t>(code & 0xFFFF),
                       static_cast<std::uint16_t>(code >> 16)}] = Node(1, 1, IndexDayData(m.days));

    const auto rank = static_cast<std::uint16_t>(m.rankCode);
    {
        ByteWriter index, days, sh, counts;
        for (const auto& [name, value] : m.rankIndex)
            index.Bytes(Field(name, 50)).I32(value);
        for (const auto& r : m.rankDays) {
            days.I32(r[0]).Bytes(Field(m.rankNames.at(static_cast<std::size_t>(r[13])), 50));
            for (int k = 1; k <= 12; ++k)
                days.I32(r[k]);
        }
        for (const auto& r : m.rankSh)
            for (auto v : r)
                sh.I32(v);
        for (const auto& r : m.codes)
            for (auto v : r)
                counts.I32(v);
        // These four are packed; the stock lists from 0xF316 to 0xF319 go out as plain records.
        nodes[NodePath{2060, rank, 0xF314}] = Node(1, 1, PackBlock(index.Take()));
        nodes[NodePath{2060, rank, 0xF313}] = Node(1, 1, PackBlock(days.Take()));
        nodes[NodePath{2060, rank, 0xF315}] = Node(1, 1, PackBlock(sh.Take()));
        nodes[NodePath{2061, rank, 0xF31A}] = Node(1, 1, PackBlock(counts.Take()));
    }
    nodes[NodePath{2061, rank, 0xF316}] = Node(1, 1, RankStockData(m.stocks1));
    {
        ByteWriter times;
        for (const auto& s : m.stocks0)
            times.Bytes(Field(s.code, 12)).I32(s.time);
        nodes[NodePath{2061, rank, 0xF317}] = Node(1, 1, times.Take());
    }
    nodes[NodePath{2061, rank, 0xF318}] = Node(1, 1, RankStockData(m.older));
    auto recent = Node(1, 1, RankStockData(m.recent));
    auto withPushed = m.recent;
    withPushed.push_back(m.pushedRecent);
    // The update carries the whole recent list again with the new stock at its end.
    recent.updates.push_back(Next(recent, RankStockData(withPushed)));
    nodes[NodePath{2061, rank, 0xF319}] = recent;

    const auto agent = static_cast<std::uint16_t>(m.mineAgent);
    for (const auto& [exch, items] : m.marketItems) {
        auto list = Node(1, 1, MineListData(m.mineTitle, items));
        auto more = items;
        // at() throws when a market has no pushed item, so both maps need the same keys;
        // MakeIndexRankMine fills them in the same loop.
        more.push_back(m.pushedMarketItem.at(exch));
        list.updates.push_back(Next(list, MineListData(m.mineTitle, more)));
        nodes[NodePath{2058, agent, exch, 0xFFFF, 0xFFFF}] = list;
    }
    std::string stockList;
    // The node's own data stays empty. Each body is a state in bySequence that copies this node's
    // info and then gets its own sequence and data.
    auto body = Node(1, 1, "");
    for (const auto& item : m.stockItems) {
        stockList += MineRecord(item);
        ByteWriter bytes;
        // The id follows the packed block as four plain bytes and is not part of what is packed.
        bytes.Bytes(PackBlock(item.body)).I32(item.id);
        auto state = body.state;
        state.info.sequence = item.sequence;
        state.data = bytes.Take();
        body.bySequence[item.sequence] = state;
    }
    // 0x27C0 and 9 are the low and high words of 600000, the stock that all the stock items belong
    // to.
    nodes[NodePath{2058, agent, 513, 0x27C0, 0x0009, 0xFFFF}] = Node(1, 1, stockList);
    nodes[NodePath{2058, agent, 513, 0x27C0, 0x0009, 0xFFFE}] = body;

    const auto group = static_cast<std::uint16_t>(m.group);
    nodes[NodePath{2049, group, 0xF302}] = Node(1, 1, PackBlock(m.groupTemplate));
    auto index = Node(1, 1, GroupIndexData(m.messages));
    auto all = m.messages;
    all.insert(all.end(), m.pushedMessages.begin(), m.pushedMessages.end());
    index.updates.push_back(Next(index, GroupIndexData(all)));
    nodes[NodePath{2049, group, 0xF300}] = index;
    auto bodies = Node(1, 1, "");
    // Goes over the pushed messages as well, so the body of 13 is available before the index names
    // it. Id 11 is written twice with the same body, so the second write changes nothing.
    for (const auto& message : all) {
        auto state = bodies.state;
        state.info.sequence = message.id;
        state.data = PackBlock(message.body);
        bodies.bySequence[message.id] = state;
    }
    nodes[NodePath{2049, group, 0xF301}] = bodies;
}

// Lists only part of the model: the ranking's day rows and counts, the prices, the bodies and the
// pushed mine and group items are not printed. The pushed ranking stock is, under its own name.
std::vector<std::string> DescribeIndexRankMine(const IndexRankMine& m, const std::string& head)
{
    std::vector<std::string> lines;
    for (const auto& d : m.days) {
        std::string values = "[";
        for (std::size_t i = 0; i < d.values.size(); ++i)
            values += (i ? "," : "") + std::to_string(d.values[i]);
        lines.push_back(head + ",\"what\":\"indexday\",\"code\":" + std::to_string(m.indexCode) +
                        ",\"date\":" + std::to_string(d.date) + ",\"values\":" + values + "]");
    }
    for (const auto& [name, value] : m.rankIndex)
        lines.push_back(head + ",\"what\":\"rankindex\",\"name\":" + Json(name) +
                        ",\"value\":" + std::to_string(value));
    auto stocks = [&](const char* what, const std::vector<RankStock>& list) {
        for (const auto& s : list)
            lines.push_back(head + ",\"what\":\"" + what + "\",\"code\":" + Json(s.code) +
                            ",\"name\":" + Json(s.name) + ",\"time\":" + std::to_string(s.time));
    };
    stocks("rank1", m.stocks1);
    stocks("rank0", m.stocks0);
    stocks("rank2", m.older);
    stocks("rank3", m.recent);
    stocks("rank3pushed", {m.pushedRecent});
    for (const auto& [exch, items] : m.marketItems)
        for (const auto& item : items)
            lines.push_back(head + ",\"what\":\"mine\",\"exch\":" + std::to_string(exch) +
                            ",\"id\":" + std::to_string(item.id) + ",\"title\":" + Json(item.title));
    for (const auto& item : m.stockItems)
        lines.push_back(head + ",\"what\":\"minestock\",\"id\":" + std::to_string(item.id) +
                        ",\"sequence\":" + std::to_string(item.sequence) +
                        ",\"segment\":" + std::to_string(item.segment));
    for (const auto& message : m.messages)
        lines.push_back(head + ",\"what\":\"groupmessage\",\"id\":" + std::to_string(message.id) +
                        ",\"title\":" + Json(message.title));
    return lines;
}

} // namespace SimContent
