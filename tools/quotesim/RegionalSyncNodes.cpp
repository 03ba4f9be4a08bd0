/*
 * Generates the nodes of the synchronising service for the traced stocks: bars, ticks and chip
 * records, then per-stock statistics and nodes of the whole market. AddRegionalSyncNodes is the
 * entry and does nothing unless sync is set; it calls AddRegionalStatisticsNodes, which does not
 * test that option itself. Record builders return plain bytes, and Records or Piece wraps them
 * with the node info and encoding. Stocks are addressed in two ways, by label through MakeSyncPath
 * and by market and code through a NodePath, and everything is stored in the fixture's one node
 * map.
 */
#include "tools/quotesim/RegionalSyncNodes.h"

#include "session/ServicePaths.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace {

// Writes the low byte first whatever the host's byte order, so 0x1234 in two bytes becomes 34 12.
// At most 8 bytes may be asked for, as a longer shift would exceed the 64-bit value.
std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
std::string Le32(std::uint32_t v)
{
    return Le(v, 4);
}
std::uint32_t Cents(std::int32_t cents)
{
    // The mask keeps the amount within 24 bits, so a negative one cannot disturb the 62 in the top
    // byte: 1005 gives 0x3E0003ED.
    return (62u << 24) | static_cast<std::uint32_t>(cents & 0xFFFFFF);
}

constexpr std::uint32_t kRecordFlags = 0x1090000; // in memory, structured, delta-packed
constexpr std::uint32_t kInMemory = 0x1000000;

// Wraps fixed-size records for delta-chained delivery. The data is kept plain here and the node
// just names the encoding, so size must be the true record length and segmentBytes a whole number
// of records.
SimNode Records(std::int32_t sequence, std::uint16_t size, std::string records, std::size_t segmentBytes)
{
    SimNode node;
    node.state.info = NodeInfo{1, sequence, kRecordFlags, 0, size};
    node.state.data = std::move(records);
    node.encoding = NodeEncoding::DeltaChain;
    node.segmentBytes = segmentBytes;
    return node;
}

// Wraps bytes that belong to no record layout: the record size is 0 and the encoding keeps its
// default unless the caller sets another.
SimNode Piece(std::string data)
{
    SimNode node;
    node.state.info = NodeInfo{1, 1, kInMemory, 0, 0};
    node.state.data = std::move(data);
    return node;
}

// CompressedBlock without the zero-word stage: stored length, unpacked length, zlib, a zero byte.
std::string PlainBlock(const std::string& plain)
{
    // compressBound gives the worst-case size, so the output buffer cannot be too small. compress2
    // then replaces bound with the length it used, and the string is cut to that.
    uLongf bound = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(bound, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), 6);
    packed.resize(bound);
    // The stored length counts the zlib bytes alone, without the two length words or the closing
    // zero byte.
    return Le32(static_cast<std::uint32_t>(packed.size())) + Le32(static_cast<std::uint32_t>(plain.size())) +
           packed + std::string(1, '\0');
}

// Ascending trading days that step over New Year and a weekend. Day bars read all six and the chip
// records the last two, so shortening the list would send both past its end.
constexpr std::int32_t kDays[] = {20241230, 20241231, 20250102, 20250103, 20250106, 20250107};
// 2025-01-07 09:01 as the market's clock reads it, seconds since 1970.
constexpr std::int32_t kFirstMinute = 1736240460;

} // namespace

std::string RegionalSyncBars(const RegionalMarketOptions&, std::int32_t index, std::int32_t type)
{
    std::string out;
    const std::int32_t base = 1000 + index * 10;
    // Day bars may not outnumber the entries of kDays.
    const int count = type == 24 ? 6 : 5;
    for (int i = 0; i < count; ++i) {
        // Type 24 carries a date, the others seconds: the third bar lies 120 seconds after the
        // first for type 16 and 600 for type 17. Bars run oldest first, and AddRegionalSyncNodes
        // relies on the last one being the newest.
        const std::int32_t time = type == 24 ? kDays[i] : kFirstMinute + i * (type == 16 ? 60 : 300);
        const std::int32_t open = base + 3 * i;
        // A bar takes 40 bytes: time, four prices, two int64 values and the bar's number. The
        // caller has this length written into its offsets and record size, so a changed layout
        // must be changed there too.
        out += Le32(static_cast<std::uint32_t>(time)) + Le32(Cents(open)) + Le32(Cents(open + 20)) +
               Le32(Cents(open - 10)) + Le32(Cents(open + 5)) +
               Le(static_cast<std::uint64_t>(1000 * (i + 1)), 8) +
               Le(static_cast<std::uint64_t>(500000 * (i + 1)), 8) + Le32(static_cast<std::uint32_t>(i));
    }
    return out;
}

std::string RegionalSyncTicks(const RegionalMarketOptions&, std::int32_t index)
{
    std::string out;
    // Each tick takes 84 bytes: a 32-byte head, six levels of 8 bytes and a closing zero word.
    for (int i = 0; i < 3; ++i) {
        std::string r = Le32(0) + Le32(static_cast<std::uint32_t>(kFirstMinute + i)) +
                        Le32(Cents(1000 + index + i)) + Le(static_cast<std::uint64_t>(100 * (i + 1)), 8) +
                        Le(static_cast<std::uint64_t>(100000 * (i + 1)), 8) + Le32(0);
        for (int j = 0; j < 6; ++j) // set B then set A; level volumes above 65535
            r += Le32(Cents(990 + j)) + Le32(static_cast<std::uint32_t>(70000 + j));
        out += r + Le32(0);
    }
    return out;
}

std::string RegionalSyncChips(const RegionalMarketOptions&, std::int32_t index, std::int32_t type)
{
    static constexpr std::size_t kSizes[] = {68, 44, 32, 36};
    // The type must be 31 to 34, since it indexes the table directly: 31 gives 68 bytes and 34
    // gives 36.
    const std::size_t size = kSizes[type - 31];
    std::string out;
    for (int i = 0; i < 2; ++i) {
        std::string r = Le32(static_cast<std::uint32_t>(kDays[4 + i]));
        // Every word after the date repeats one value that tells stock, type and record apart:
        // stock 2, type 32, record 1 gives 2321.
        for (std::size_t at = 4; at < size; at += 4)
            r += Le32(static_cast<std::uint32_t>(index * 1000 + type * 10 + i));
        out += r;
    }
    return out;
}

std::string RegionalMoneyFlow(const RegionalMarketOptions& options)
{
    std::string out;
    for (int i = 0; i < 3; ++i) {
        std::string r =
            Le32(static_cast<std::uint32_t>(93000 + i)) + std::to_string(options.service * 100 + i);
        // Pads the text with zeros so that the groups start at offset 16. With six groups of 16
        // bytes, a record comes to 112.
        r.resize(16, '\0');
        for (int g = 0; g < 6; ++g) {
            const double value = 1.25 * (g + 1) + i;
            std::uint64_t bits = 0;
            // Copies the bit pattern of the double so that Le can write it as eight bytes; a cast
            // would convert the number instead. The values are multiples of 0.25 and thus exact,
            // such as 4.5 for group 1 of record 2.
            std::memcpy(&bits, &value, 8);
            r += Le(bits, 8) + Le32(static_cast<std::uint32_t>(g + i)) + Le(7, 2) + Le(8, 2);
        }
        out += r;
    }
    return out;
}

void AddRegionalStatisticsNodes(SimFixture& fixture, const RegionalMarketOptions& options)
{
    const auto stocks = RegionalStocks(options);
    const auto svc = static_cast<std::uint16_t>(options.service);
    auto& nodes = fixture.m_nodes;
    auto sized = [](const std::string& text) { return RegionalSized(text); };
    const std::int32_t time = kFirstMinute;
    for (std::int32_t index : options.traced) {
        // A traced index beyond the market is skipped, so a small market works with the default
        // set of three stocks.
        if (index >= static_cast<std::int32_t>(stocks.size()))
            continue;
        const RegionalStock& stock = stocks[static_cast<std::size_t>(index)];
        const auto family = static_cast<std::uint16_t>(0x7000 + (stock.key >> 16));
        const auto code = static_cast<std::uint16_t>(stock.key & 0xFFFF);
        // Splits (20 bytes) and finance (228 bytes) by sync type and by label number.
        const std::string split = Le32(20250106) + Le32(0x3F800000) + std::string(12, '\0');
        std::string finance = Le32(20241231);
        finance.resize(228, '\x01');
        nodes[MakeSyncPath(stock.label, svc, 42, 0)] = Piece(split);
        nodes[MakeSyncPath(stock.label, svc, 41, 0)] = Piece(finance);
        const std::int32_t number = std::atoi(stock.label.c_str());
        // A label without a leading number gives 0 and gets no nodes by number; those by label are
        // already stored above.
        if (number > 0) {
            // Path parts have 16 bits, so the number is split over two: 2330 gives 2330 and 0,
            // 600000 gives 10176 and 9.
            const auto low = static_cast<std::uint16_t>(number & 0xFFFF);
            const auto high = static_cast<std::uint16_t>(static_cast<std::uint32_t>(number) >> 16);
            nodes[NodePath{svc, low, high, 0xF004}] = Piece(split);
            nodes[NodePath{svc, low, high, 0xF005}] = Piece(finance);
        }
        // Per-stock statistics: trade detail (28 bytes), type 4 (16), type 22 (128),
        // best ask/bid (12 + 4 per value), trade statistics (176).
        std::string detail;
        for (std::int32_t i = 1; i <= 6; ++i)
            detail += Le32(static_cast<std::uint32_t>(i * 10));
        // The time goes in front of the six words and makes 28 bytes; path 2 below serves the same
        // record twice.
        detail = Le32(static_cast<std::uint32_t>(time)) + detail;
        nodes[NodePath{svc, family, code, 13, 1}] = Piece(detail);
        nodes[NodePath{svc, family, code, 13, 2}] = Piece(detail + detail);
        nodes[NodePath{svc, family, code, 4, 1}] = Piece(Le(1234, 8) + Le(5678, 8));
        std::string type22 = Le32(1) + Le32(2) + Le32(3) + Le32(4) + Le32(5);
        type22.resize(128, '\0');
        nodes[NodePath{svc, family, code, 22}] = Piece(type22);
        std::string book = Le32(static_cast<std::uint32_t>(time)) + Le32(3) + Le32(Cents(1005));
        for (std::uint32_t i = 0; i < 10; ++i)
            book += Le32(100 + i);
        for (std::uint16_t type : {54, 55}) {
            SimNode node = Piece(book);
            // The default of -1 equals no stock index, so both nodes are then answered.
            node.withheld = index == options.withheldBook;
            nodes[NodePath{svc, family, code, type}] = std::move(node);
        }
        std::string stat;
        // Each word holds its own position, so a value read back tells the offset it came from: 7
        // lies at byte 28.
        for (std::uint32_t i = 0; i < 44; ++i)
            stat += Le32(i);
        nodes[NodePath{svc, family, code, 56}] = Piece(stat);
        nodes[NodePath{svc, family, code, 57}] = Piece(stat);
        // Historical ticks (16 bytes), order queue (20 bytes), futures institutional investors.
        const std::string hisTick =
            Le32(5000) + Le32(static_cast<std::uint32_t>(time)) + Le32(0x41280000) + Le32(9);
        nodes[MakeSyncPath(stock.label, svc, 51, 0)] = Piece(hisTick);
        nodes[MakeSyncPath(stock.label, svc, 52, 0)] = Piece(hisTick + hisTick);
        nodes[MakeSyncPath(stock.label, svc, 53, 0)] = Piece(Le32(1) + Le32(2) + Le32(3) + Le32(4) + Le32(5));
        std::string institution = Le32(20250106);
        // The fill byte differs from that of the 52-byte record below, so the two kinds cannot be
        // mistaken for each other.
        institution.resize(156, '\x02');
        nodes[MakeSyncPath(stock.label, svc, 118, 0)] = Piece(institution + institution);
        std::string kindTwo = Le32(20250107);
        kindTwo.resize(52, '\x03');
        nodes[MakeSyncPath(stock.label, svc, 119, 0)] = Piece(kindTwo);
    }
    // The market: index trade detail, packed texts, agent list, finance of the market, comparison table.
    nodes[NodePath{svc, 0x710B, 1}] = Piece(Le32(static_cast<std::uint32_t>(time)) + std::string(24, '\x01'));
    nodes[NodePath{svc, 0x710B, 3}] = Piece(Le32(static_cast<std::uint32_t>(time)) + std::string(24, '\x02'));
    nodes[NodePath{svc, 0x710D}] = Piece(sized("notice of the market"));
    nodes[NodePath{svc, 0x7133}] = Piece(sized("<Market nam =\"TW\"><item>GONE</item></Market>"));
    nodes[NodePath{svc, 0x710F}] = Piece(sized("<rates><USD>31.5</USD></rates>"));
    std::string agent;
    // The cast to 16 bits turns -1 into 0xFFFF, which closes each of the two groups.
    for (std::int32_t word : {66, 5, 2, 10, 20, -1, 83, 6, 1, 30, -1})
        agent += Le(static_cast<std::uint16_t>(word), 2);
    nodes[NodePath{svc, 0x710E, 7}] = Piece(agent);
    if (svc == 5)
        nodes[NodePath{5, 120}] = Piece("TXF=TXFA5;MXF=MXFA5");
    if (svc == 1 || svc == 2 || svc == 101 || svc == 102) {
        std::string market;
        // Takes the first stocks of the market, traced or not, and at most three; the fill letters
        // a, b and c tell their records apart.
        for (std::size_t i = 0; i < stocks.size() && i < 3; ++i) {
            std::string record =
                Le32(static_cast<std::uint32_t>(std::atoi(stocks[i].label.c_str()))) + Le32(20241231);
            record.resize(232, static_cast<char>('a' + i));
            market += record;
        }
        SimNode fine = Piece(market);
        fine.encoding = NodeEncoding::Compressed;
        // The encoding is set before this copy so that both paths get it, and the move comes last
        // because it may empty the node.
        nodes[NodePath{svc, 0xFFFF, 0xF005, 0xFFFF}] = fine;
        nodes[NodePath{svc, 0xFFFF, 0xF005, 0xFFFE}] = std::move(fine);
    }
}

void AddRegionalSyncNodes(SimFixture& fixture, const RegionalMarketOptions& options)
{
    if (!options.sync)
        return;
    const auto stocks = RegionalStocks(options);
    const std::int32_t svc = options.service;
    auto& nodes = fixture.m_nodes;
    for (std::int32_t index : options.traced) {
        if (index >= static_cast<std::int32_t>(stocks.size()))
            continue;
        const std::string& label = stocks[static_cast<std::size_t>(index)].label;
        for (std::int32_t type : {16, 17, 24}) {
            const std::string bars = RegionalSyncBars(options, index, type);
            // Reads the first word of the last 40-byte bar, low byte first, to serve as the node's
            // sequence: 20250107 for type 24. The unsigned casts keep bytes above 127 from being
            // sign-extended into the higher ones.
            const std::int32_t newest = static_cast<std::int32_t>(
                static_cast<unsigned char>(bars[bars.size() - 40]) |
                (static_cast<unsigned char>(bars[bars.size() - 39]) << 8) |
                (static_cast<unsigned char>(bars[bars.size() - 38]) << 16) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(bars[bars.size() - 37])) << 24));
            // The segment length of 80 bytes is two whole bars.
            SimNode node = Records(newest, 40, bars, 80);
            node.withheld = options.withheld && type == 24;
            nodes[MakeSyncPath(label, svc, type, 3)] = std::move(node);
        }
        const std::string ticks = RegionalSyncTicks(options, index);
        nodes[MakeSyncPath(label, svc, 18, 2000)] = Piece(ticks);
        nodes[MakeSyncPath(label, svc, 18, 3000)] = Piece(ticks);
        for (std::int32_t type = 31; type <= 34; ++type) {
            const std::string chips = RegionalSyncChips(options, index, type);
            nodes[MakeSyncPath(label, svc, type, 0)] = Piece(chips);
            // The types 131 to 134 carry the same bytes as 31 to 34.
            nodes[MakeSyncPath(label, svc, type + 100, 0)] = Piece(chips);
        }
    }
    AddRegionalStatisticsNodes(fixture, options);
    // One node serves the whole market, so it is added once after the loop, even when no stock is
    // traced.
    nodes[NodePath{static_cast<std::uint16_t>(svc), 0xFFFF, 0xF00D, 1}] =
        Piece(PlainBlock(RegionalMoneyFlow(options)));
}
