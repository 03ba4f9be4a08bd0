// quotesim's mainland encoders, each pinned by a golden vector written from
// the dialect's record tables, and the nodes of a seeded market: its per-stock
// tick, bar, split and finance records and its market finance list, written
// out from the quotes the market logged.
#include "tools/quotesim/MainlandMarket.h"

#include "testsupport/CFakeClock.h"
#include "testsupport/CodecTestUtil.h"

#include <gtest/gtest.h>
#include <map>

using namespace simmainland;

namespace {

std::string Hex(const std::string& bytes)
{
    return codec_test::ToHex(bytes);
}

// Hex text with spaces between the words, as plain hex.
std::string Spaced(std::string_view spaced)
{
    return codec_test::ToHex(codec_test::Hex(spaced));
}

std::string Zeros(int bytes)
{
    return std::string(static_cast<std::size_t>(bytes) * 2, '0');
}

Quote Simple(std::int32_t code, std::int32_t time)
{
    Quote q;
    q.code = code;
    q.time = time;
    q.close = 1000;
    q.open = 1001;
    q.high = 1002;
    q.low = 999;
    q.last = 1000;
    q.volume = 7;
    q.amount = 0;
    return q;
}

} // namespace

TEST(MainlandMarketEncoders, CodeTableRecordsChainTheirCodes)
{
    const std::string expected = "01000000"
                                 "41" +
                                 Zeros(31) + "303030303031" + Zeros(4) + //
                                 "02000000"
                                 "42" +
                                 Zeros(31) + "303030303033" + Zeros(4);
    EXPECT_EQ(Hex(EncodeCodeTable({{1, "A", "000001"}, {3, "B", "000003"}})), expected);
}

TEST(MainlandMarketEncoders, BasicRecordsCodeTheirPricesWithTheLastCloseAndChainCodeAndTime)
{
    const std::string record = "e8030000"
                               "01000000"
                               "02000000"
                               "0f000000"
                               "00000000"
                               "07000000"
                               "00000000";
    EXPECT_EQ(Hex(EncodeBasic({Simple(5, 100), Simple(6, 101)}, 9)), "05000000"
                                                                     "64000000" +
                                                                         record +
                                                                         "03000000"
                                                                         "01000000" +
                                                                         record);
}

TEST(MainlandMarketEncoders, UpdateRecordsCarryTheXorOfTheCodedWords)
{
    Quote after = Simple(5, 100);
    after.last = 1010;
    after.volume = 9;
    EXPECT_EQ(Hex(EncodeUpdate({{Simple(5, 100), after}}, 9)), "05000000"
                                                               "64000000"
                                                               "00000000"
                                                               "00000000"
                                                               "00000000"
                                                               "00000000"
                                                               "1a000000"
                                                               "0e000000"
                                                               "00000000");
    // A stock not sent before: the coded words themselves.
    EXPECT_EQ(Hex(EncodeUpdate({{Quote{}, Simple(5, 100)}}, 9)), "05000000"
                                                                 "64000000"
                                                                 "e8030000"
                                                                 "01000000"
                                                                 "02000000"
                                                                 "0f000000"
                                                                 "00000000"
                                                                 "07000000"
                                                                 "00000000");
}

TEST(MainlandMarketEncoders, CodeValueAndStockSnapshotRecords)
{
    EXPECT_EQ(Hex(EncodeCodeValues({{600000, 70000}})), "c0270900"
                                                        "70110100");
    Quote q = Simple(1, 100);
    q.bid[0] = {990, 5};
    const std::string record = EncodeStockRecord(q);
    ASSERT_EQ(record.size(), 112u);
    EXPECT_EQ(Hex(record.substr(0, 40)), "64000000"
                                         "e8030000"
                                         "e9030000"
                                         "ea030000"
                                         "e7030000"
                                         "e8030000"
                                         "07000000"
                                         "00000000"
                                         "de030000"
                                         "05000000");
    Quote moved = q;
    moved.last = 1010;
    EXPECT_EQ(Hex(EncodeStockDelta(q, moved)), Zeros(20) + "1a000000" + Zeros(88));
}

TEST(MainlandMarket, SeededNodes)
{
    SimFixture fixture;
    std::vector<std::string> log;
    MainlandMarket market(775, 7, 10, 1700000000);
    market.Fill(fixture, [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(fixture.m_nodes.contains(NodePath{775, 0xFFFF}));
    EXPECT_TRUE(fixture.m_nodes.contains(NodePath{775, 0xFFFF, 0xFFFF}));
    EXPECT_FALSE(fixture.m_nodes.contains(NodePath{775, 0xFFFF, 0xF006})); // 513, 514, 769, 770 only
    EXPECT_EQ(log.size(), 10u);
    // 775's F000 ticks begin with the volume: pieces, not records keyed by it.
    auto ticks = market.MakeStockNode(NodePath{775, 7750000 & 0xFFFF, 7750000 >> 16, 0xF000});
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->state.info.flags & 0x80000u, 0u);
    auto f008 = market.MakeStockNode(NodePath{775, 7750000 & 0xFFFF, 7750000 >> 16, 0xF008});
    ASSERT_TRUE(f008);
    EXPECT_EQ(f008->state.info.datasize, 64);
    EXPECT_TRUE(f008->newerOnly);
    EXPECT_FALSE(market.MakeStockNode(NodePath{775, 1, 0, 0xF000})); // no such stock

    // A gap skips a sequence.
    const auto before = fixture.m_nodes[market.UpdatePath()].state.info.sequence;
    market.Move(fixture, 3, true, [](const std::string&) {});
    EXPECT_EQ(fixture.m_nodes[market.UpdatePath()].state.info.sequence, before + 2);
    EXPECT_EQ(fixture.m_nodes[market.BasicPath()].state.info.sequence, before + 2);
}

// A push in the ten seconds before midnight, twenty deliveries a second, with
// quotesim's clock at 23:59:50: each update is stamped with the second it is
// delivered in, so none runs past midnight into a day the driver drops
// ("not same day"), a stock's time never goes back, and each update of a
// stock is newer than its last by the driver's rule (a later time or another
// price). Stamped a second on per update, a stock moved eighty times ran
// past midnight after the first ten.
TEST(MainlandMarket, UpdatesAreStampedWithTheClocksSecondUpToMidnight)
{
    constexpr std::int64_t kMidnight = 1710460800; // 2024-03-15 00:00:00 UTC
    CFakeClock clock(0, kMidnight - 10);
    SimFixture fixture;
    MainlandMarket market(513, 7, 200, static_cast<std::int32_t>(kMidnight - 10), clock);
    market.Fill(fixture, [](const std::string&) {});
    std::map<std::int32_t, Quote> last;
    int updates = 0;
    for (int delivery = 0; delivery < 200; ++delivery) {
        std::vector<Quote> moved;
        market.Move(
            fixture, 100, false, [](const std::string&) {}, &moved);
        for (const Quote& q : moved) {
            SCOPED_TRACE(testing::Message() << "stock " << q.code << ", delivery " << delivery);
            ++updates;
            ASSERT_LE(q.time, clock.NowSeconds()) << "never ahead of the clock";
            ASSERT_LT(q.time, kMidnight);
            if (const auto before = last.find(q.code); before != last.end()) {
                ASSERT_GE(q.time, before->second.time);
                ASSERT_TRUE(q.time > before->second.time || q.last != before->second.last);
            }
            last[q.code] = q;
        }
        clock.Advance(50);
    }
    EXPECT_EQ(clock.NowSeconds(), kMidnight);
    EXPECT_GT(updates, 10000);
}

// ---- per-stock nodes and market finance of seeded markets -----------------------

namespace {

// 2023-11-14 22:13:20 UTC; the stock nodes date their records from 09:00
// +08:00 of that day, 1699923600.
constexpr std::int32_t kNow = 1700000000;

// A seeded market filled into its fixture, with the log of every quote drawn.
struct Seeded
{
    Seeded(std::int32_t service, int stocks) : market(service, 7, stocks, kNow)
    {
        market.Fill(fixture, [this](const std::string& line) { log.push_back(line); });
    }

    // The integer `field` of the basic quote logged for `code`; -1 when absent.
    std::int64_t Logged(std::int32_t code, const std::string& field) const
    {
        const std::string stock = "\"code\":" + std::to_string(code) + ",";
        for (const auto& line : log) {
            if (line.find("\"node\":\"basic\"") == std::string::npos || line.find(stock) == std::string::npos)
                continue;
            const std::string key = "\"" + field + "\":";
            const auto at = line.find(key);
            return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size()));
        }
        return -1;
    }

    std::optional<SimNode> Stock(std::int32_t code, std::uint16_t kind) const
    {
        const auto bits = static_cast<std::uint32_t>(code);
        return market.MakeStockNode(NodePath{static_cast<std::uint16_t>(market.ServiceId()),
                                             static_cast<std::uint16_t>(bits & 0xFFFF),
                                             static_cast<std::uint16_t>(bits >> 16), kind});
    }

    SimFixture fixture;
    std::vector<std::string> log;
    MainlandMarket market;
};

// A record node: keyed by its first word, the newest key as its sequence.
void ExpectRecordNode(const SimNode& node, std::int32_t newest, std::int32_t recordSize)
{
    EXPECT_EQ(node.state.info.sequence, newest);
    EXPECT_EQ(node.state.info.datasize, recordSize);
    EXPECT_TRUE(node.newerOnly);
    EXPECT_EQ(node.encoding, NodeEncoding::DeltaChain);
}

} // namespace

// The exchanges' ticks: time, price, volume, amount, buy price, buy-side value,
// sell price, sell-side value. Stock 600000 last 10.990: five ticks a minute
// apart from 09:30, prices last - 0.020 up by 0.010, volumes 100 up by 100,
// amount volume x price, the buy price 0.010 under and the sell price 0.010
// over the price, the side values 50 + k and 60 + k.
TEST(MainlandMarketStockNodes, ExchangeTicksArePlainThirtyTwoByteRecords)
{
    Seeded seeded(513, 2);
    ASSERT_EQ(seeded.Logged(600000, "last"), 10990);
    const std::string first =
        Spaced("98cd5265 da2a0000 64000000 00208944 d02a0000 32000000 e42a0000 3c000000");
    const std::string last =
        Spaced("88ce5265 022b0000 f4010000 0008ac45 f82a0000 36000000 0c2b0000 40000000");
    for (std::uint16_t kind : {0xF000, 0xF007, 0xF008}) {
        const auto node = seeded.Stock(600000, kind);
        ASSERT_TRUE(node) << kind;
        const std::string& data = node->state.data;
        ASSERT_EQ(data.size(), 5 * 32u) << kind;
        EXPECT_EQ(Hex(data.substr(0, 32)), first) << kind;
        EXPECT_EQ(Hex(data.substr(128)), last) << kind;
        ExpectRecordNode(*node, 1699925640, 32);
    }
}

// The three-level ticks of every other service: three words, amount, the buy
// prices and volumes of levels 1-3, then the sell prices and volumes. The
// first three words are volume, time, price for 775-777's 0xF000 and 0xF007
// (pieces: a record node would be keyed by the volume), and time, price,
// volume for 0xF008 and for 769. Level volumes 70000 + 1000 l + k exceed 16
// bits; the sell volumes are 500 + l.
TEST(MainlandMarketStockNodes, LevelTicksOrderTheirFirstWordsByServiceAndKind)
{
    struct Case
    {
        std::int32_t service;
        std::int32_t code;
        std::int32_t last;
        std::uint16_t kind;
        const char* first;    // record 0
        const char* lastHead; // record 4: its three words and amount
        bool volumeFirst;
    };
    const Case cases[] = {
        {775, 7750000, 37693, 0xF000,
         "64000000 98cd5265 29930000 cd746b45 1f930000 15930000 0b930000 70110100 "
         "58150100 40190100 29930000 33930000 3d930000 f4010000 f5010000 f6010000",
         "f4010000 88ce5265 51930000 00519346", true},
        {775, 7750000, 37693, 0xF007,
         "64000000 98cd5265 29930000 cd746b45 1f930000 15930000 0b930000 70110100 "
         "58150100 40190100 29930000 33930000 3d930000 f4010000 f5010000 f6010000",
         "f4010000 88ce5265 51930000 00519346", true},
        {775, 7750000, 37693, 0xF008,
         "98cd5265 29930000 64000000 cd746b45 1f930000 15930000 0b930000 70110100 "
         "58150100 40190100 29930000 33930000 3d930000 f4010000 f5010000 f6010000",
         "88ce5265 51930000 f4010000 00519346", false},
        {769, 7690000, 52985, 0xF000,
         "98cd5265 e5ce0000 64000000 0084a545 dbce0000 d1ce0000 c7ce0000 70110100 "
         "58150100 40190100 e5ce0000 efce0000 f9ce0000 f4010000 f5010000 f6010000",
         "88ce5265 0dcf0000 f4010000 000dcf46", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.service) + " kind " + std::to_string(c.kind));
        Seeded seeded(c.service, 1);
        ASSERT_EQ(seeded.Logged(c.code, "last"), c.last);
        const auto node = seeded.Stock(c.code, c.kind);
        ASSERT_TRUE(node);
        const std::string& data = node->state.data;
        ASSERT_EQ(data.size(), 5 * 64u);
        EXPECT_EQ(Hex(data.substr(0, 64)), Spaced(c.first));
        EXPECT_EQ(Hex(data.substr(256, 16)), Spaced(c.lastHead));
        if (c.volumeFirst) {
            EXPECT_EQ(node->encoding, NodeEncoding::Raw);
            EXPECT_FALSE(node->newerOnly);
            EXPECT_EQ(node->state.info.datasize, 0);
        } else {
            ExpectRecordNode(*node, 1699925640, 64);
        }
    }
}

// Bars: time, open, high, low, close, volume, amount, oldest first. Stock
// 600000 close 10.949: five bars k = 4 .. 0 back from the newest, open close
// + 0.010 k, high close + 0.100, low close - 0.100, close close - 0.010 k,
// volume and amount 1000 (k + 1). One-minute and five-minute bars end at
// 09:30, day bars at 09:00 of the day.
TEST(MainlandMarketStockNodes, BarsAreTwentyEightByteRecordsOldestFirst)
{
    struct Case
    {
        std::uint16_t kind;
        const char* oldest;
        const char* newest;
        std::int32_t newestTime;
    };
    const Case cases[] = {
        {0xF001, "a8cc5265 ed2a0000 292b0000 612a0000 9d2a0000 88130000 00409c45",
         "98cd5265 c52a0000 292b0000 612a0000 c52a0000 e8030000 00007a44", 1699925400},
        {0xF002, "e8c85265 ed2a0000 292b0000 612a0000 9d2a0000 88130000 00409c45",
         "98cd5265 c52a0000 292b0000 612a0000 c52a0000 e8030000 00007a44", 1699925400},
        {0xF003, "90804d65 ed2a0000 292b0000 612a0000 9d2a0000 88130000 00409c45",
         "90c65265 c52a0000 292b0000 612a0000 c52a0000 e8030000 00007a44", 1699923600},
    };
    Seeded seeded(513, 2);
    ASSERT_EQ(seeded.Logged(600000, "close"), 10949);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto node = seeded.Stock(600000, c.kind);
        ASSERT_TRUE(node);
        const std::string& data = node->state.data;
        ASSERT_EQ(data.size(), 5 * 28u);
        EXPECT_EQ(Hex(data.substr(0, 28)), Spaced(c.oldest));
        EXPECT_EQ(Hex(data.substr(112)), Spaced(c.newest));
        ExpectRecordNode(*node, c.newestTime, 28);
    }
    // The middle one-minute bar, k = 2, at 09:28.
    const auto minutes = seeded.Stock(600000, 0xF001);
    ASSERT_TRUE(minutes);
    EXPECT_EQ(Hex(minutes->state.data.substr(56, 28)),
              Spaced("20cd5265 d92a0000 292b0000 612a0000 b12a0000 b80b0000 00803b45"));
}

// Splits: time and four float values; 200 and 100 days before 09:00 of the
// day, values {0.2, 0, 0, 0.5} and {0.1, 0, 0, 0.5}.
TEST(MainlandMarketStockNodes, SplitsAreTimeAndFourValues)
{
    Seeded seeded(513, 2);
    const auto node = seeded.Stock(600000, 0xF004);
    ASSERT_TRUE(node);
    EXPECT_EQ(Hex(node->state.data), Spaced("901a4b64 cdcc4c3e 00000000 00000000 0000003f "
                                            "90f0ce64 cdcccc3d 00000000 00000000 0000003f"));
    ExpectRecordNode(*node, 1691283600, 20);
}

// A stock's finance record: its time, 30 days before 09:00 of the day, then
// 56 float values, code % 1000 + i / 4 (stock 600001: 1.0, 1.25 .. 14.75).
TEST(MainlandMarketStockNodes, AStocksFinanceRecordIsTimeAndFiftySixValues)
{
    Seeded seeded(513, 2);
    const auto node = seeded.Stock(600001, 0xF005);
    ASSERT_TRUE(node);
    const std::string& data = node->state.data;
    ASSERT_EQ(data.size(), 228u);
    EXPECT_EQ(Hex(data.substr(0, 20)), Spaced("90392b65 0000803f 0000a03f 0000c03f 0000e03f"));
    EXPECT_EQ(Hex(data.substr(224)), "00006c41");
    ExpectRecordNode(*node, 1697331600, 228);
    EXPECT_FALSE(seeded.Stock(600001, 0xF006)); // market level only
}

// The market finance list: per stock its code, then a finance record dated 30
// days before now (stock 600000: values 0, 0.25 .. 13.75; 600001: 1.0 ..
// 14.75). A change adds the first stock's record dated a day before now to
// the update node.
TEST(MainlandMarketStockNodes, MarketFinanceRecordsAreCodeThenAFinanceRecord)
{
    Seeded seeded(513, 2);
    const auto& whole = seeded.fixture.m_nodes.at(NodePath{513, 0xFFFF, 0xF005, 0xFFFF});
    const std::string& data = whole.state.data;
    ASSERT_EQ(data.size(), 2 * 232u);
    EXPECT_EQ(Hex(data.substr(0, 24)), Spaced("c0270900 00642c65 00000000 0000803e 0000003f 0000403f"));
    EXPECT_EQ(Hex(data.substr(228, 4)), "00005c41");
    EXPECT_EQ(Hex(data.substr(232, 16)), Spaced("c1270900 00642c65 0000803f 0000a03f"));
    EXPECT_EQ(Hex(data.substr(460)), "00006c41");
    EXPECT_EQ(seeded.fixture.m_nodes.at(NodePath{513, 0xFFFF, 0xF005, 0xFFFE}).state.data, "");

    const NodePath update = seeded.market.ChangeFinance(seeded.fixture);
    EXPECT_EQ(update, (NodePath{513, 0xFFFF, 0xF005, 0xFFFE}));
    const std::string& changed = seeded.fixture.m_nodes.at(update).state.data;
    ASSERT_EQ(changed.size(), 232u);
    EXPECT_EQ(Hex(changed.substr(0, 12)), Spaced("c0270900 809f5265 00000000"));
    EXPECT_EQ(changed.substr(8), data.substr(8, 224));
}
