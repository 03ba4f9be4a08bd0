/*
 * Builds repeatable test content from a seed and turns it into the nodes a simulated server hands
 * out. MakeCalcModel draws the values into a CalcModel, still unpacked. AddCalcNodes then encodes
 * that model into the fixture's node map with paths, sequences and follow-up updates, while
 * DescribeCalc prints it as JSON lines, so both must keep reading the same model for the printed
 * values to match the served ones.
 */
#include "tools/quotesim/ContentCalc.h"

#include "foundation/core/ByteWriter.h"
#include "tools/quotesim/ContentEncoders.h"
#include "tools/quotesim/ContentFixture.h"
#include "tools/quotesim/SimFixture.h"
#include "tools/quotesim/SimPackets.h"

#include <QDate>
#include <random>

namespace SimContent {

namespace {

constexpr std::uint32_t kInMemory = 0x1000000;
constexpr std::uint32_t kStructured = 0x80000;
constexpr std::int32_t kMinuteOffset = 28800;
// 2024-03-01 01:30 UTC (09:30 in Shanghai): the first one-minute record.
constexpr std::int32_t kFirstMinute = 1709256600;
// 2024-02-26 07:00 UTC: the first day record.
constexpr std::int32_t kFirstDay = 1708930800;

// One mt19937 stream behind all drawn values. The engine's output is fixed by the C++ standard,
// and the draws use plain modulo instead of a library distribution, so a seed gives the same
// content with every standard library.
class CCalcDraw
{
public:
    explicit CCalcDraw(std::uint32_t seed) : m_rng(seed ^ 0x2064u) {}
    // Both ends are included and hi must not be below lo: Pick(2, 4) with a raw draw of 7 gives 2
    // + 7 % 3 = 3.
    std::int32_t Pick(std::int32_t lo, std::int32_t hi)
    {
        return lo + static_cast<std::int32_t>(m_rng() % static_cast<std::uint32_t>(hi - lo + 1));
    }
    std::string Bytes(std::size_t n)
    {
        std::string bytes(n, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(m_rng() & 0xFF);
        return bytes;
    }
    std::vector<std::string> Records(int count, std::size_t size)
    {
        std::vector<std::string> records;
        for (int i = 0; i < count; ++i)
            records.push_back(Bytes(size));
        return records;
    }

private:
    std::mt19937 m_rng;
};

std::string Join(const std::vector<std::string>& records)
{
    std::string bytes;
    for (const auto& r : records)
        bytes += r;
    return bytes;
}

std::string Hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The loop variable is unsigned because a negative char would shift to a negative index into
    // kDigits.
    for (unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    return hex;
}

std::string HexList(const std::vector<std::string>& records)
{
    std::string json = "[";
    for (std::size_t i = 0; i < records.size(); ++i)
        json += (i ? ",\"" : "\"") + Hex(records[i]) + "\"";
    return json + "]";
}

// A yyyymmdd date moved by whole days (proleptic Gregorian).
std::int32_t AddDays(std::int32_t ymd, int days)
{
    // Years are counted from March, which puts the leap day last, in eras of 400 years or 146097
    // days. 719468 is the number of days from 0000-03-01 to 1970-01-01.
    auto toDays = [](int y, int m, int d) {
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const int yoe = y - era * 400;
        const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    // For 20240301 and -1, z is 739250, which gives era 5, year 23 in it, day 365 and month index
    // 11. That is 29 February, and the correction for January and February raises the year to
    // 2024, so the result is 20240229.
    int z = toDays(ymd / 10000, ymd / 100 % 100, ymd % 100) + days + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = z - era * 146097;
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp + (mp < 10 ? 3 : -9);
    const int y = yoe + era * 400 + (m <= 2);
    return (y * 100 + m) * 100 + d;
}

std::string SeriesRecord(CCalcDraw& draw, std::int32_t time)
{
    return ByteWriter().I32(time).Take() + draw.Bytes(16);
}

// Pushed records carry on from the time where the stored ones end, so times rise step by step
// across both lists and the update's sequence lies above the stored one. A kind other than 61441
// is treated as daily, in calendar days.
CalcSeries MakeSeries(CCalcDraw& draw, const std::string& code, std::int32_t kind)
{
    CalcSeries series;
    series.code = code;
    series.kind = kind;
    const bool minute = kind == 61441;
    const std::int32_t step = minute ? 60 : 86400;
    // A minute series with a pick of 2 starts at 1709256600 + 28800 + 120 = 1709285520. Day times
    // get no offset.
    std::int32_t time = (minute ? kFirstMinute + kMinuteOffset : kFirstDay) + draw.Pick(0, 3) * step;
    for (int i = draw.Pick(2, 4); i > 0; --i, time += step)
        series.records.push_back(SeriesRecord(draw, time));
    for (int i = draw.Pick(1, 2); i > 0; --i, time += step)
        series.pushed.push_back(SeriesRecord(draw, time));
    return series;
}

// 51 + 51 + 4 + 36 + 9 = 151 bytes. Field pads or cuts each text, so the later parts keep their
// offsets.
std::string BlockIndexRecord(CCalcDraw& draw, const std::string& first, const std::string& second, float rise,
                             const std::string& lead)
{
    return Field(first, 51) + Field(second, 51) + ByteWriter().F32(rise).Take() + draw.Bytes(36) +
           Field(lead, 9);
}

SimNode Plain(std::string data, std::int32_t version = 1)
{
    SimNode node;
    node.state.info.version = version;
    node.state.info.sequence = 1;
    node.state.info.flags = kInMemory;
    node.state.info.maxRecords = 1;
    node.state.data = std::move(data);
    return node;
}

// Counts on from the node's own state, not from its last update, so two calls on one Plain node
// would both give sequence 2.
SimNodeState Next(const SimNode& node, std::string data)
{
    SimNodeState state = node.state;
    state.info.sequence += 1;
    state.data = std::move(data);
    return state;
}

// Reads the first four bytes, low byte first, so 58 02 00 00 is 600; a shorter record must not be
// passed. The unsigned casts keep bytes from 0x80 up from spreading their sign into the higher
// bits.
std::int32_t KeyOf(const std::string& record)
{
    return static_cast<std::int32_t>(
        static_cast<std::uint8_t>(record[0]) | (static_cast<std::uint8_t>(record[1]) << 8) |
        (static_cast<std::uint8_t>(record[2]) << 16) |
        (static_cast<std::uint32_t>(static_cast<std::uint8_t>(record[3])) << 24));
}

} // namespace

std::int32_t LocalToday()
{
    const QDate today = QDate::currentDate();
    return (today.year() * 100 + today.month()) * 100 + today.day();
}

// "SH" becomes 0x4853, and SH600000 takes four components. An odd last character gets a zero high
// byte.
void AppendPackedText(NodePath& path, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto low = static_cast<std::uint8_t>(text[i]);
        const auto high = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
        path.push_back(static_cast<std::uint16_t>(low | (high << 8)));
    }
}

// An entry is 268 fixed bytes (title 256, start, end, text length) plus the text. The text has no
// terminator, so the next entry can be found only through the length, which counts bytes, not
// characters. An empty list is just a zero count.
std::string BulletinData(const std::vector<CalcBulletin>& bulletins)
{
    ByteWriter count;
    count.I32(static_cast<std::int32_t>(bulletins.size()));
    std::string data = count.Take();
    for (const auto& b : bulletins)
        data += Field(b.title, 256) +
                ByteWriter().I32(b.start).I32(b.end).I32(static_cast<std::int32_t>(b.text.size())).Take() +
                b.text;
    return data;
}

// All draws come from one stream, so adding, removing or moving one changes whatever is drawn
// after it for the same seed. The bulletins draw nothing; their dates follow from today alone.
CalcModel MakeCalcModel(std::uint32_t seed, const Extras& extras, std::int32_t today)
{
    CCalcDraw draw(seed);
    CalcModel model;
    model.today = today;
    model.picks = draw.Records(draw.Pick(2, 4), 23);
    model.legacyPicks = draw.Records(draw.Pick(1, 3), 19);
    model.indicators = draw.Records(draw.Pick(2, 5), 24);
    // 今日大盘震荡上行 / 尾盘回落
    model.commentary = std::string("\xbd\xf1\xc8\xd5\xb4\xf3\xc5\xcc\xd5\xf0\xb5\xb4\xc9\xcf\xd0\xd0") +
                       std::to_string(draw.Pick(1, 99)) + std::string(1, '\0');
    model.commentaryPushed = "\xce\xb2\xc5\xcc\xbb\xd8\xc2\xe4" + std::to_string(draw.Pick(1, 99));
    model.support = draw.Records(draw.Pick(1, 3), 52);
    for (const char* code : {"SH600000", "SZ000001"})
        for (std::int32_t kind : {61443, 61441})
            model.series.push_back(MakeSeries(draw, code, kind));
    for (const char* key : {"600000", "000001"})
        model.texts[key] = draw.Records(draw.Pick(1, 3), 20);
    for (std::int32_t right : {5, 7})
        model.byRight[right] = draw.Bytes(static_cast<std::size_t>(draw.Pick(60, 120)));
    // Each list gets 0, 17, 34 or 51 bytes. The second is overwritten below, but its draws here
    // still advance the stream.
    for (auto& list : model.partners)
        list = draw.Bytes(static_cast<std::size_t>(draw.Pick(0, 3) * 17));
    model.partners[1] = draw.Bytes(33);                                             // one list never empty
    const char* blocks[][3] = {{"\xd2\xf8\xd0\xd0", "\xbd\xf0\xc8\xda", "600000"},  // 银行 金融
                               {"\xd0\xbe\xc6\xac", "\xbf\xc6\xbc\xbc", "688981"}}; // 芯片 科技
    for (const auto& b : blocks)
        model.blockIndex.push_back(
            BlockIndexRecord(draw, b[0], b[1], static_cast<float>(draw.Pick(-500, 500)) / 100.0f, b[2]));
    // Opens with a zip's local header signature and closes with a 22-byte end record whose counts
    // are zero; the 40 to 80 bytes between are random, not a real entry.
    model.zip = "PK\x03\x04" + draw.Bytes(static_cast<std::size_t>(draw.Pick(40, 80))) + "PK\x05\x06" +
                std::string(18, '\0');
    // Each product gets a current bulletin, an expired one, one for a single day with empty text,
    // and a future one. With today 20240301 they run 20240229 to 20240302, 20240131 to 20240228,
    // 20240301 alone, and 20240303 to 20240310.
    for (std::int32_t product : {0, 1}) {
        auto& list = model.bulletins[product];
        const std::string word = "\xb9\xab\xb8\xe6"; // 公告
        list.push_back({word + "1-" + std::to_string(product), AddDays(today, -1), AddDays(today, 1),
                        "\xbd\xf1\xc8\xd5\xd3\xd0\xd0\xa7 <b>&amp;</b>"}); // 今日有效 and markup as text
        list.push_back({word + "2-" + std::to_string(product), AddDays(today, -30), AddDays(today, -2),
                        "\xb9\xfd\xc6\xda"}); // 过期
        list.push_back({word + "3-" + std::to_string(product), today, today, ""});
        list.push_back({word + "4-" + std::to_string(product), AddDays(today, 2), AddDays(today, 9),
                        "\xce\xb4\xb5\xbd"}); // 未到
    }
    if (extras.hostile) {
        CalcBulletin valid{"ok", today, today, "x"};
        std::string negative = BulletinData({valid, valid});
        // The second entry's L: -268 would repeat the entry forever.
        const std::size_t second = 4 + 268 + 1 + 264;
        // The offset is 537: the count (4), the first entry's fixed part (268) and its one-byte
        // text, then the second entry's title and two dates (264).
        negative.replace(second, 4, ByteWriter().I32(-268).Take());
        model.hostileBulletins[kHostileLengthProduct] = negative;
        std::string beyond = BulletinData({valid});
        beyond.replace(0, 4, ByteWriter().I32(0x7FFFFFFF).Take());
        model.hostileBulletins[kHostileCountProduct] = beyond;
    }
    return model;
}

// Only the byRight answers and the 998, 999 and 1000 paths go through PackBlock; the other values,
// partner lists included, are stored as they are.
void AddCalcNodes(const CalcModel& model, SimFixture& fixture)
{
    auto& nodes = fixture.m_nodes;
    const std::uint16_t id = kCalcService;
    fixture.m_grants[kCalcService] = model.rights;
    nodes[NodePath{id, 1, 6}] = Plain(Join(model.picks));
    nodes[NodePath{id, 1, 1}] = Plain(Join(model.legacyPicks));
    nodes[NodePath{id, 1, 2}] = Plain(Join(model.indicators));
    auto commentary = Plain(model.commentary);
    commentary.updates.push_back(Next(commentary, model.commentaryPushed));
    nodes[NodePath{id, 1, 3}] = commentary;
    nodes[NodePath{id, 1, 4}] = Plain(Join(model.support));
    for (const auto& series : model.series) {
        NodePath path{id, 1, 5};
        AppendPackedText(path, series.code);
        path.push_back(static_cast<std::uint16_t>(series.kind));
        SimNode node;
        // The sequence is the newest record's time, not a plain 1: two minute records from
        // 1709285400 on give 1709285460. back() needs a record, and MakeSeries makes at least two.
        node.state.info = NodeInfo{1, KeyOf(series.records.back()), kInMemory | kStructured, 0, 20};
        node.state.data = Join(series.records);
        if (!series.pushed.empty()) {
            // The update keeps the version and flags but carries only the pushed records, not the
            // stored ones again.
            SimNodeState next = node.state;
            next.info.sequence = KeyOf(series.pushed.back());
            next.data = Join(series.pushed);
            node.updates.push_back(next);
        }
        nodes[path] = node;
    }
    for (const auto& [key, records] : model.texts) {
        NodePath path{id, 2};
        AppendPackedText(path, key);
        nodes[path] = Plain(Join(records));
    }
    for (const auto& [right, bytes] : model.byRight)
        nodes[NodePath{id, static_cast<std::uint16_t>(right)}] = Plain(PackBlock(bytes));
    for (std::uint16_t n = 1; n <= 4; ++n)
        nodes[NodePath{id, 1001, n}] = Plain(model.partners[n - 1]);
    nodes[NodePath{id, 1000}] = Plain(PackBlock(Join(model.blockIndex)));
    nodes[NodePath{id, 999}] = Plain(PackBlock(model.zip));
    for (const auto& [product, list] : model.bulletins)
        nodes[NodePath{id, 998, static_cast<std::uint16_t>(product)}] = Plain(PackBlock(BulletinData(list)));
    // Products 90 and 91 differ from the regular 0 and 1, so these nodes do not overwrite the
    // ordinary bulletins.
    for (const auto& [product, data] : model.hostileBulletins)
        nodes[NodePath{id, 998, static_cast<std::uint16_t>(product)}] = Plain(PackBlock(data));
}

// Each line is head plus members, with no closing brace added here. Record bytes go out as hex
// because a JSON string cannot hold arbitrary bytes, and packed values are shown as they were
// before packing.
void DescribeCalc(const CalcModel& model, const std::string& head, std::vector<std::string>& lines)
{
    const std::string calc = head + ",\"what\":\"calc\",\"part\":";
    lines.push_back(calc + "\"picks\",\"records\":" + HexList(model.picks));
    lines.push_back(calc + "\"legacyPicks\",\"records\":" + HexList(model.legacyPicks));
    lines.push_back(calc + "\"indicators\",\"records\":" + HexList(model.indicators));
    lines.push_back(calc + "\"commentary\",\"hex\":\"" + Hex(model.commentary) + "\",\"pushed\":\"" +
                    Hex(model.commentaryPushed) + "\"");
    lines.push_back(calc + "\"support\",\"records\":" + HexList(model.support));
    for (const auto& s : model.series)
        lines.push_back(calc + "\"nwpc\",\"code\":" + quotesim::JsonString(s.code) +
                        ",\"kind\":" + std::to_string(s.kind) + ",\"records\":" + HexList(s.records) +
                        ",\"pushed\":" + HexList(s.pushed));
    for (const auto& [key, records] : model.texts)
        lines.push_back(calc + "\"text\",\"key\":" + quotesim::JsonString(key) +
                        ",\"records\":" + HexList(records));
    for (const auto& [right, bytes] : model.byRight)
        lines.push_back(calc + "\"right\",\"right\":" + std::to_string(right) + ",\"hex\":\"" + Hex(bytes) +
                        "\"");
    for (std::size_t n = 0; n < model.partners.size(); ++n)
        lines.push_back(calc + "\"partner\",\"n\":" + std::to_string(n + 1) + ",\"hex\":\"" +
                        Hex(model.partners[n]) + "\"");
    lines.push_back(calc + "\"blockIndex\",\"records\":" + HexList(model.blockIndex));
    lines.push_back(calc + "\"zip\",\"hex\":\"" + Hex(model.zip) + "\"");
    for (const auto& [product, list] : model.bulletins)
        for (const auto& b : list)
            lines.push_back(calc + "\"bulletin\",\"product\":" + std::to_string(product) +
                            ",\"title\":" + quotesim::JsonString(b.title) +
                            ",\"start\":" + std::to_string(b.start) + ",\"end\":" + std::to_string(b.end) +
                            ",\"text\":" + quotesim::JsonString(b.text));
    for (const auto& [product, data] : model.hostileBulletins)
        lines.push_back(calc + "\"hostileBulletins\",\"product\":" + std::to_string(product) + ",\"hex\":\"" +
                        Hex(data) + "\"");
}

} // namespace SimContent
