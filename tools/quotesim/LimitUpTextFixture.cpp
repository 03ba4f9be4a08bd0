/*
 * Draws one set of test content from a seed, encodes it into the byte layouts of the limit-up,
 * timed text and group name services, and puts it into a SimFixture. MakeLimitUpText fills the
 * model with fixed edge cases and drawn numbers. The *Data functions turn its parts into little
 * records, and AddLimitUpTextNodes wraps those in nodes, packing most of them, and extends the
 * users' access lists and the grants. DescribeLimitUpText prints the same model as JSON lines
 * without touching the fixture. The fixture's users must exist before the nodes are added, since
 * the access lists are edited in place.
 */
#include "tools/quotesim/LimitUpTextFixture.h"

#include "foundation/core/ByteWriter.h"
#include "foundation/store/NodePath.h"
#include "hostlink/wire/PackedDecimal.h"
#include "tools/quotesim/ContentEncoders.h"
#include "tools/quotesim/SimFixture.h"
#include "tools/quotesim/SimPackets.h"

#include <map>
#include <random>

namespace SimContent {

namespace {

constexpr std::uint32_t kFlagsInMemory = 0x1000000;
constexpr std::uint16_t kIndicatorService = 2063;
constexpr std::uint16_t kTimedTextService = 33;

// GBK words.
const char kLimitUpLead[] = "\xd5\xc7\xcd\xa3\xc1\xfa\xcd\xb7"; // 涨停龙头
const char kStrongBlock[] = "\xc7\xbf\xca\xc6\xb0\xe5\xbf\xe9"; // 强势板块
const char kTheme[] = "\xcc\xe2\xb2\xc4";                       // 题材
const char kServerName[] = "\xb7\xfe\xce\xf1\xc6\xf7\xc3\xfb";  // 服务器名
const char kWarning[] = "\xd5\xc7\xcd\xa3\xd4\xa4\xbe\xaf";     // 涨停预警
const char kShanghai[] = "\xc9\xcf\xba\xa3";                    // 上海
const char kShortTip[] = "\xb6\xcc\xcf\xdf\xcc\xe1\xca\xbe";    // 短线提示
const char kNoonTip[] = "\xce\xe7\xbc\xe4\xcc\xe1\xca\xbe";     // 午间提示
const char kPool[] = "\xb9\xc9\xc6\xb1\xb3\xd8";                // 股票池
const char kNotice[] = "\xb9\xab\xb8\xe6";                      // 公告
const char kPufa[] = "\xc6\xd6\xb7\xa2\xd2\xf8\xd0\xd0";        // 浦发银行
const char kPingan[] = "\xc6\xbd\xb0\xb2\xd2\xf8\xd0\xd0";      // 平安银行
const char kName[] = "\xc3\xfb\xb3\xc6";                        // 名称

// Source of every drawn number. It is passed by reference so that each helper moves the one
// generator on; a copy would repeat the same draws.
class CPick
{
public:
    explicit CPick(std::uint32_t seed) : m_rng(seed) {}
    // Both ends are included: pick(-5, 5) takes the draw modulo 11 and adds -5. hi must not be
    // below lo. The plain modulo keeps results equal across standard libraries, because mt19937's
    // output is fixed by the standard while that of uniform_int_distribution is not.
    std::int32_t operator()(std::int32_t lo, std::int32_t hi)
    {
        return lo + static_cast<std::int32_t>(m_rng() % static_cast<std::uint32_t>(hi - lo + 1));
    }
    // Uses one draw per byte and keeps its low eight bits, so the result can hold zero bytes and
    // must be handled by length.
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

// Wraps data as a first state. The sequence starts at 1 so that a pushed update can follow it with
// 2.
SimNode Node(std::string data)
{
    SimNode node;
    node.state.info.version = 1;
    node.state.info.sequence = 1;
    node.state.info.flags = kFlagsInMemory;
    node.state.info.maxRecords = 1;
    node.state.data = std::move(data);
    return node;
}

// Each record uses five draws, so a changed count shifts everything drawn after it.
std::vector<IndicatorRecord> Indicators(CPick& pick, int count)
{
    std::vector<IndicatorRecord> records;
    for (int i = 0; i < count; ++i) {
        IndicatorRecord r;
        r.first = pick(0, 100000);
        // Eighths are exact in a float and need three decimals, so std::to_string's six digits
        // show them without loss: 10001 / 8 gives 1250.125000.
        for (auto& v : r.values)
            v = static_cast<float>(pick(-10000, 10000)) / 8.0f;
        records.push_back(r);
    }
    return records;
}

// Draws the seconds, the price and the red flag; id, label and market come from the caller.
LimitUpPick Pick(CPick& pick, std::uint8_t id, const std::string& label, std::uint8_t market)
{
    LimitUpPick p;
    p.id = id;
    p.label = label;
    // The value has 14 digits and needs 64 bits. Adding 0 to 59 changes only the last two digits,
    // from 20240102093000 up to 20240102093059.
    p.inTime = 20240102093000LL + pick(0, 59);
    p.inPrice = pick(100, 99999);
    p.red = static_cast<std::uint8_t>(pick(0, 1));
    p.market = market;
    return p;
}

std::string Decimal(double value)
{
    std::string bytes;
    PackedDecimal::Of(value).AppendTo(bytes);
    return bytes;
}

std::string Json(std::string_view text)
{
    return quotesim::JsonString(text);
}

// Gives one inner array per record, the integer first and then the four floats; no records give
// "[]".
std::string IndicatorJson(const std::vector<IndicatorRecord>& records)
{
    std::string json = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        json += (i ? ",[" : "[") + std::to_string(records[i].first);
        for (auto v : records[i].values)
            json += "," + std::to_string(v);
        json += "]";
    }
    return json + "]";
}

// std::to_string promotes the uint8_t fields to int, so id 7 is printed as the digit 7 and not as
// a character.
std::string PickJson(const LimitUpPick& p)
{
    return "{\"id\":" + std::to_string(p.id) + ",\"label\":" + Json(p.label) +
           ",\"inTime\":" + std::to_string(p.inTime) + ",\"inPrice\":" + std::to_string(p.inPrice) +
           ",\"red\":" + std::to_string(p.red) + ",\"market\":" + std::to_string(p.market) + "}";
}

std::string PicksJson(const std::vector<LimitUpPick>& picks)
{
    std::string json = "[";
    for (std::size_t i = 0; i < picks.size(); ++i)
        json += (i ? "," : "") + PickJson(picks[i]);
    return json + "]";
}

} // namespace

LimitUpText MakeLimitUpText(std::uint32_t seed)
{
    // Unsigned arithmetic wraps for large seeds, which is well defined. Seed 1 starts the
    // generator at 2194. From here on the order of the draws is part of the result: inserting or
    // moving one changes all later values for the same seed.
    CPick pick(seed * 131u + 2063u);
    LimitUpText m;

    const std::string declaration = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
    // The texts vary what a reader of GroupName meets: with and without a declaration, CRLF and
    // LF, nesting, and white space around the value. The first name holds an ampersand, which the
    // access list must escape. Group 5 of 2054 has no end tag, hence its false.
    m.groups = {
        {2054, 3, std::string(kLimitUpLead) + "&" + kTheme,
         declaration + "\r\n<GroupName>" + kServerName + "</GroupName>\r\n", true},
        {2054, 4, kStrongBlock,
         std::string("<Info>\n  <Title>") + kTheme + "</Title>\n  <GroupName>old</GroupName>\n</Info>\n",
         true},
        {2054, 5, kTheme, std::string("<GroupName>") + kStrongBlock, false},
        {2055, 3, kNotice, declaration + "\n<GroupName>" + kNotice + "</GroupName>", true},
        {2055, 4, kShortTip, std::string("<Notes>\t") + kNoonTip + " </Notes>\n", true},
    };

    TimedItem first;
    first.wc = "WT" + std::to_string(pick(1000, 9999));
    first.wn = kWarning;
    first.sc = "600000";
    first.sn = kPufa;
    first.ec = "SH";
    first.en = kShanghai;
    first.la = "A&B <la>";
    first.tq = 1.5;
    first.sd = 20240102;
    first.ed = 20241231;
    first.sm = std::string(kShortTip) + " " + std::to_string(pick(0, 999));
    first.iu = "http://127.0.0.1/wt?a=1&b=2";
    first.tm = pick(0, 2359);
    first.es = pick(-5, 5);
    first.wt = pick(0, 9);
    first.ic = pick(-800, 800) / 8.0;
    first.ip = pick(-400, 400) / 4.0;
    first.cr = pick(0, 1600) / 16.0;
    first.sp = pick(1, 9) * 1000000.0;
    first.st = pick(0, 3);
    first.pt = pick(0, 3);
    first.pp = pick(-100, 100);
    first.iq = pick(0, 100) / 2.0;
    first.ss = "ABCDEFGHIJKLMNOPQRSTUVWX"; // fills its field: no zero byte
    // Copies the drawn fields too, so whatever is not set again below, such as tm and cr, equals
    // the first item's.
    TimedItem second = first;
    // Twenty characters fill the whole width of wc and leave no room for a zero byte.
    second.wc = std::string(20, 'W');
    second.wn = kName;
    second.sc = "000001";
    second.sn = kPingan;
    second.tq = -0.25;
    second.sd = -1;
    second.ic = pick(-800, 800) / 8.0;
    second.iq = 0;
    second.ss = "S2";
    m.items = {first, second};
    // Covers a short text, one with a line break inside, and one that takes all 100 bytes of its
    // field.
    m.texts = {{pick(90000, 150000), std::string(kWarning) + " 600000"},
               {pick(90000, 150000), "line one\r\nline two"},
               {pick(90000, 150000), std::string(100, 'x')}};
    m.values = {7, -1, 300};
    // The length is given because the second byte is zero; without it the string would end after
    // one byte.
    m.block3 = std::string("\x03\x00three\xff", 8);
    m.block4 = pick.Bytes(37);

    m.flowA = static_cast<float>(pick(-4000, 4000)) / 4.0f;
    m.flowB = static_cast<float>(pick(-4000, 4000)) / 4.0f;
    m.strengthA = pick(0, 5000);
    m.strengthB = pick(-5000, 0);
    IndicatorStock sh{"SH600000", 769, 600000, Indicators(pick, 3), {}, Indicators(pick, 1)};
    // Only this stock gains a record with the push. The other two get a next state equal to the
    // pushed records, so their update changes the sequence but not the records.
    sh.next = sh.pushed;
    sh.next.push_back(Indicators(pick, 1)[0]);
    IndicatorStock sz{"SZ000001", 770, 1, Indicators(pick, 2), {}, Indicators(pick, 2)};
    sz.next = sz.pushed;
    IndicatorStock gem{"SZ300001", 770, 300001, Indicators(pick, 1), {}, Indicators(pick, 1)};
    gem.next = gem.pushed;
    m.stocks = {sh, sz, gem};

    // 1700006400 is 19676 * 86400, so any whole number of days added keeps it at midnight. Times
    // built from it fit in an int32.
    const std::int32_t day = 1700006400 + pick(0, 30) * 86400; // midnight UTC
    // The first pick leaves on the day after its entry, at 02:00 to 02:59, the second has no out
    // time, and the third has negative times and a code and name as wide as their fields.
    m.shortPicks = {
        {"600000", kPufa, day + 3600, day + 26 * 3600 + 60 * pick(0, 59), 1, 2, 12.5, 13.75, 9.87},
        {"000001", kPingan, day + 5400 + 60 * pick(0, 59), 0, 0, 1, 10.25, 0, 10.5},
        {"3000011", "ABCDEFGHIJKLM", -60, -1, 2, 3, 1.0, 0, 1.25}, // fields without zero bytes
    };
    m.sorrel = {Pick(pick, 1, "600000", 1), Pick(pick, 2, "SZ00001", 0)}; // the second fills its label
    // Overwritten after Pick has drawn, so the negative values do not disturb the later draws.
    m.sorrel[1].inTime = -1;
    m.sorrel[1].inPrice = -5;
    m.sorrelOfRight = {Pick(pick, 7, "300001", 0)};
    m.quill = {Pick(pick, 3, "600036", 1), Pick(pick, 4, "000002", 0)};
    // The explicit length 2 keeps the zero byte after the GBK word.
    m.pool = std::string(kPool) + std::string("\0\x01", 2) + pick.Bytes(19);
    m.notice = std::string(kNotice) + ": " + kPool + " " + std::to_string(pick(1, 99));
    return m;
}

// The fields are written without gaps, so order and widths fix every offset: the seven strings
// take 416 bytes, tq starts at 416, sm at 432, tm at 788 and ic at 800.
std::string TimedItemData(const TimedItem& item)
{
    ByteWriter out;
    out.Bytes(Field(item.wc, 20)).Bytes(Field(item.wn, 50)).Bytes(Field(item.sc, 20));
    out.Bytes(Field(item.sn, 50)).Bytes(Field(item.ec, 20)).Bytes(Field(item.en, 50));
    out.Bytes(Field(item.la, 206)).F64(item.tq).I32(item.sd).I32(item.ed);
    out.Bytes(Field(item.sm, 255)).Bytes(Field(item.iu, 101)).I32(item.tm).I32(item.es).I32(item.wt);
    out.F64(item.ic).F64(item.ip).F64(item.cr).F64(item.sp).I32(item.st).I32(item.pt).I32(item.pp);
    // pp ends at 844; the four filler bytes put iq at 848 and ss at 856, which closes the item at
    // 880.
    out.Bytes("\xEE\xEE\xEE\xEE").F64(item.iq).Bytes(Field(item.ss, 24)); // 844-847 are not read
    return out.Take();
}

std::string IndicatorData(const std::vector<IndicatorRecord>& records)
{
    ByteWriter out;
    for (const auto& r : records) {
        out.I32(r.first);
        for (auto v : r.values)
            out.F32(v);
    }
    return out.Take();
}

// Code, name, two times and market take 29 bytes and type one more, so the 42-byte record leaves
// four for each of the three decimals.
std::string ShortPickData(const std::vector<ShortPick>& picks)
{
    ByteWriter out;
    for (const auto& p : picks) {
        out.Bytes(Field(p.code, 7)).Bytes(Field(p.name, 13)).I32(p.inTime).I32(p.outTime).U8(p.market);
        out.Bytes(Decimal(p.inPrice)).Bytes(Decimal(p.outPrice)).U8(p.type).Bytes(Decimal(p.newPrice));
    }
    return out.Take();
}

// A record is 1 + 7 + 8 + 4 + 1 + 1 = 22 bytes with no padding.
std::string LimitUpPickData(const std::vector<LimitUpPick>& picks)
{
    ByteWriter out;
    for (const auto& p : picks)
        out.U8(p.id).Bytes(Field(p.label, 7)).I64(p.inTime).I32(p.inPrice).U8(p.red).U8(p.market);
    return out.Take();
}

std::string WithGroupAccess(const std::string& accessXml, const std::vector<GroupText>& groups)
{
    // The last "</" begins the root's end tag, so the new elements become the root's last
    // children.
    const auto end = accessXml.rfind("</");
    if (end == std::string::npos)
        return accessXml;
    // Groups are gathered per service, in ascending service order. Values and names grow in step,
    // so the nth name belongs to the nth value; the model's groups give "3,4,5" for 2054 and "3,4"
    // for 2055.
    std::map<std::int32_t, std::pair<std::string, std::string>> byService; // values, names
    for (const auto& g : groups) {
        auto& [values, names] = byService[g.serviceId];
        values += (values.empty() ? "" : ",") + std::to_string(g.group);
        std::string name;
        // Going byte by byte does not break GBK text, as neither byte of a two-byte character can
        // be '&' or '<'.
        for (char c : g.name)
            name += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
        names += (names.empty() ? "" : ",") + name;
    }
    std::string elements;
    for (const auto& [service, entry] : byService)
        elements += "<Access ID=\"" + std::to_string(service) + "\" Value=\"" + entry.first + "\" Name=\"" +
                    entry.second + "\"/>";
    return accessXml.substr(0, end) + elements + accessXml.substr(end);
}

// Call it once per fixture: a second call would add the Access elements and the group grants
// again, while nodes are simply replaced.
void AddLimitUpTextNodes(const LimitUpText& m, SimFixture& fixture)
{
    auto& nodes = fixture.m_nodes;
    for (auto& [name, user] : fixture.m_users)
        user.accessXml = WithGroupAccess(user.accessXml, m.groups);
    for (const auto& g : m.groups) {
        fixture.m_grants[g.serviceId].push_back(g.group);
        nodes[NodePath{static_cast<std::uint16_t>(g.serviceId), static_cast<std::uint16_t>(g.group)}] =
            Node(PackBlock(g.text));
    }

    std::string items;
    for (const auto& item : m.items)
        items += TimedItemData(item);
    // Two items of 880 bytes and the five cut bytes make 1765 before packing; the tail is too
    // short to be an item.
    nodes[NodePath{kTimedTextService, 0xFFFF, 0xFFFF}] =
        Node(PackBlock(items + std::string(static_cast<std::size_t>(kCutBytes), 'c')));
    ByteWriter texts, values;
    // Each entry is 104 bytes, the time and then a text field of fixed width.
    for (const auto& t : m.texts)
        texts.I32(t.time).Bytes(Field(t.text, 100));
    for (auto v : m.values)
        values.I32(v);
    nodes[NodePath{kTimedTextService, 1}] = Node(PackBlock(texts.Take()));
    nodes[NodePath{kTimedTextService, 2}] = Node(values.Take());
    nodes[NodePath{kTimedTextService, 3}] = Node(m.block3);
    nodes[NodePath{kTimedTextService, 4}] = Node(m.block4);

    ByteWriter flow, strength;
    flow.F32(m.flowA).F32(m.flowB);
    strength.I32(m.strengthA).I32(m.strengthB);
    nodes[NodePath{kIndicatorService, 1, 0xFFFF}] = Node(flow.Take());
    nodes[NodePath{kIndicatorService, 2, 0xFFFF}] = Node(strength.Take());
    for (const auto& s : m.stocks) {
        const auto code = static_cast<std::uint32_t>(s.code);
        const auto market = static_cast<std::uint16_t>(s.market);
        // The 32-bit code is split over two path parts of 16 bits, low half first: 600000 becomes
        // 10176 and 9, since 9 * 65536 + 10176 = 600000.
        const auto lo = static_cast<std::uint16_t>(code & 0xFFFF);
        const auto hi = static_cast<std::uint16_t>(code >> 16);
        // SZ000001's push node carries a cut record after its two.
        auto pushed = Node(IndicatorData(s.pushed) + (s.code == 1 ? std::string(7, 'r') : std::string()));
        // Copies version and flags from the first state. The data is then replaced, so the cut
        // record of SZ000001 does not reach its update.
        auto next = pushed.state;
        next.info.sequence += 1;
        next.data = IndicatorData(s.next);
        pushed.updates.push_back(next);
        // The map receives a copy, so the update has to be in place before this line.
        nodes[NodePath{kIndicatorService, market, lo, hi, 0xFFFE}] = pushed;
        nodes[NodePath{kIndicatorService, market, lo, hi, 0xFFFF}] = Node(IndicatorData(s.once));
    }

    nodes[NodePath{2050}] = Node(PackBlock(ShortPickData(m.shortPicks)));
    nodes[NodePath{2051}] =
        Node(PackBlock(LimitUpPickData(m.sorrel) + std::string(static_cast<std::size_t>(kCutBytes), 'c')));
    nodes[NodePath{2051, static_cast<std::uint16_t>(m.sorrelRight)}] =
        Node(PackBlock(LimitUpPickData(m.sorrelOfRight)));
    nodes[NodePath{2052}] = Node(PackBlock(LimitUpPickData(m.quill)));
    nodes[NodePath{2053}] = Node(PackBlock(m.pool));
    // The node exists and holds a packed empty block, so this right gives an empty pool, not an
    // absent node.
    nodes[NodePath{2053, static_cast<std::uint16_t>(m.poolRight)}] = Node(PackBlock(""));
    nodes[NodePath{2057, static_cast<std::uint16_t>(m.noticeRight)}] = Node(PackBlock(m.notice));
    // 2057 is the one of them whose access value the driver takes as a right.
    fixture.m_grants[2057] = {m.noticeRight};
}

// head must open the JSON object, because each line continues it with a comma. The lines come back
// without the closing brace, which is left to the caller.
std::vector<std::string> DescribeLimitUpText(const LimitUpText& m, const std::string& head)
{
    std::vector<std::string> lines;
    for (const auto& g : m.groups)
        lines.push_back(head + ",\"what\":\"grouptext\",\"service\":" + std::to_string(g.serviceId) +
                        ",\"group\":" + std::to_string(g.group) + ",\"name\":" + Json(g.name) +
                        ",\"text\":" + Json(g.text));
    // Only three fields stand for an item here: a string, a double and the string that may fill
    // its width.
    for (const auto& item : m.items)
        lines.push_back(head + ",\"what\":\"timeditem\",\"WC\":" + Json(item.wc) +
                        ",\"TQ\":" + std::to_string(item.tq) + ",\"SS\":" + Json(item.ss));
    for (const auto& t : m.texts)
        lines.push_back(head + ",\"what\":\"timedtext\",\"time\":" + std::to_string(t.time) +
                        ",\"text\":" + Json(t.text));
    // The closing bracket is added with the block3 text below.
    std::string values = "[";
    for (std::size_t i = 0; i < m.values.size(); ++i)
        values += (i ? "," : "") + std::to_string(m.values[i]);
    lines.push_back(head + ",\"what\":\"timedvalues\",\"values\":" + values +
                    "],\"block3\":" + Json(m.block3) + ",\"block4\":" + Json(m.block4));
    lines.push_back(head + ",\"what\":\"indicatormarket\",\"flow\":[" + std::to_string(m.flowA) + "," +
                    std::to_string(m.flowB) + "],\"strength\":[" + std::to_string(m.strengthA) + "," +
                    std::to_string(m.strengthB) + "]");
    for (const auto& s : m.stocks)
        lines.push_back(head + ",\"what\":\"indicator\",\"label\":" + Json(s.label) +
                        ",\"market\":" + std::to_string(s.market) + ",\"code\":" + std::to_string(s.code) +
                        ",\"pushed\":" + IndicatorJson(s.pushed) + ",\"next\":" + IndicatorJson(s.next) +
                        ",\"once\":" + IndicatorJson(s.once));
    for (const auto& p : m.shortPicks)
        lines.push_back(head + ",\"what\":\"shortpick\",\"code\":" + Json(p.code) +
                        ",\"name\":" + Json(p.name) + ",\"in\":" + std::to_string(p.inTime) +
                        ",\"out\":" + std::to_string(p.outTime) + ",\"market\":" + std::to_string(p.market) +
                        ",\"type\":" + std::to_string(p.type) + ",\"prices\":[" + std::to_string(p.inPrice) +
                        "," + std::to_string(p.outPrice) + "," + std::to_string(p.newPrice) + "]");
    lines.push_back(head + ",\"what\":\"limituppicks\",\"2051\":" + PicksJson(m.sorrel) +
                    ",\"2051right\":" + PicksJson(m.sorrelOfRight) + ",\"2052\":" + PicksJson(m.quill) +
                    ",\"pool\":" + Json(m.pool) + ",\"notice\":" + Json(m.notice));
    return lines;
}

} // namespace SimContent
