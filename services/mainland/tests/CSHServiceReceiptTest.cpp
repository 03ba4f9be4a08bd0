// The per-stock receipts: ticks (the delivered set, the word orders, the
// level volumes up to the host item), splits, finance records and bars (the
// 'from' filter, a changed version).
#include "services/mainland/CSHService.h"
#include "services/mainland/tests/MainlandTestSupport.h"

#include <gtest/gtest.h>

using namespace mltest;

namespace {

// Packs the values as four little-endian bytes apiece, in the order given. The cast to unsigned
// keeps the bit pattern, so negative values pass through unchanged.
std::string Ints(std::initializer_list<std::int32_t> values)
{
    std::string out;
    for (auto v : values)
        out += Le32(static_cast<std::uint32_t>(v));
    return out;
}

// A 32-byte tick: time, price, volume, amount, buy price, buy value, sell price, sell value.
std::string Tick(std::int32_t time, std::int32_t price, std::int32_t volume)
{
    // The buy and sell prices sit 10 either side of the price, so 10020 gives 10010 and 10030,
    // which the host reads as 10.01 and 10.03. The amount travels as the bits of a float, not as
    // an integer.
    return Ints({time, price, volume}) + Le32(std::bit_cast<std::uint32_t>(1000.0f)) +
           Ints({price - 10, 0x12345, price + 10, 7});
}

// A 64-byte three-level tick with its first three words as given.
std::string Level3(std::int32_t w0, std::int32_t w1, std::int32_t w2, std::int32_t levelVolume = 100)
{
    // Sixteen words: the three given, a float, then buy prices, buy volumes, sell prices and sell
    // volumes, three of each. What w0 to w2 mean depends on service and kind, so the caller picks
    // their order.
    return Ints({w0, w1, w2}) + Le32(std::bit_cast<std::uint32_t>(2500.0f)) + Ints({10100, 10090, 10080}) +
           Ints({levelVolume, 200, 300}) + Ints({10110, 10120, 10130}) + Ints({400, 500, 600});
}

std::string Bar(std::int32_t time)
{
    // Seven words, 28 bytes: time, open, high, low, close and volume as integers, then the amount
    // as float bits. Prices are in thousandths, so 10500 is a close of 10.5.
    return Ints({time, 10000, 11000, 9000, 10500, 1000}) + Le32(std::bit_cast<std::uint32_t>(5000.0f));
}

constexpr std::int32_t kDay = 1699920000; // 2023-11-14 08:00 +08:00

} // namespace

TEST(CSHServiceReceipt, TicksOf513AndTheDeliveredSet)
{
    Harness m(513);
    const NodePath f000{513, 1, 0, 0xF000};
    // 100 bytes: three ticks, 4 bytes ignored.
    m.s.store.SetDataByPath(
        f000, 1, kDay + 2, kPieces, 1,
        Tick(kDay, 10000, 5) + Tick(kDay + 1, 10010, 6) + Tick(kDay + 2, 10020, 7) + "xxxx", 0);
    m.Arrived(f000);
    auto frames = m.Frames(303, 256);
    ASSERT_EQ(frames.size(), 1u);
    // One identity record comes first, then the three ticks: 100 bytes hold three whole records of
    // 32 with 4 left over, which must not become a fourth tick.
    ASSERT_EQ(frames[0].records.size(), 4u);
    EXPECT_EQ(frames[0].records[3].Price("price"), 10.02);
    EXPECT_EQ(frames[0].records[3].Int("volume"), 7);
    EXPECT_EQ(frames[0].records[3].Price("buy"), 10.01);
    EXPECT_EQ(frames[0].records[3].Price("sell"), 10.03);
    EXPECT_TRUE(m.service->m_setTickDelivered.contains(1));

    // Delivered: further tick nodes of the stock are not sent, but for a download.
    m.ClearHost();
    m.Arrived(f000);
    m.Arrived(NodePath{513, 1, 0, 0xF007});
    EXPECT_TRUE(m.Frames().empty());
    // The delivered set still holds stock 1 here, so the frame that follows shows the request
    // state alone lifting the block.
    m.service->m_nRequestState = CBaseService::kDownRequest;
    m.Arrived(f000);
    EXPECT_EQ(m.Frames(303, 256).size(), 1u);
}

TEST(CSHServiceReceipt, AnEmptyTickNodeMarksTheStockAndOnlyKindF000Does)
{
    Harness m(513);
    // Nothing is stored under this node: an answer without ticks counts as delivered too, though
    // no frame goes out.
    m.Arrived(NodePath{513, 2, 0, 0xF000});
    EXPECT_TRUE(m.Frames().empty());
    EXPECT_TRUE(m.service->m_setTickDelivered.contains(2));

    m.s.store.SetDataByPath(NodePath{513, 3, 0, 0xF007}, 1, 1, kPieces, 1, Tick(kDay, 10000, 5), 0);
    m.s.store.SetDataByPath(NodePath{513, 3, 0, 0xF008}, 1, 1, kPieces, 1, Tick(kDay, 10000, 5), 0);
    m.Arrived(NodePath{513, 3, 0, 0xF007});
    m.Arrived(NodePath{513, 3, 0, 0xF008});
    // Both arrivals of stock 3 send a frame. If F007 marked the stock, the F008 tick after it
    // would be held back.
    EXPECT_EQ(m.Frames(303, 256).size(), 2u);
    EXPECT_FALSE(m.service->m_setTickDelivered.contains(3));
}

TEST(CSHServiceReceipt, WordOrderOfThreeLevelTicks)
{
    struct Case
    {
        const char* what;
        std::int32_t svc;
        std::uint16_t kind;
        std::int32_t subType;
        std::int32_t time;
        double price;
        std::int64_t volume;
    };
    const std::int32_t t = kDay;
    const std::vector<Case> cases = {
        {"775 F000: volume, time, price", 775, 0xF000, 1024, t, 0.25, 7},
        {"775 F007: volume, time, price", 775, 0xF007, 1024, t, 0.25, 7},
        {"775 F008: time, price, volume", 775, 0xF008, 1024, 7, 0.6, 250},
        {"769 F000: time, price, volume", 769, 0xF000, 1035, 7, 0.6, 250},
    };
    for (const auto& c : cases) {
        Harness m(c.svc);
        const NodePath path{static_cast<std::uint16_t>(c.svc), 1, 0, c.kind};
        // The same three words in every case; the order decides.
        const std::string words = c.kind == 0xF008 || c.svc == 769 ? Level3(7, 600, 250) : Level3(7, t, 250);
        // Read as time, price, volume, the words 7, 600, 250 give price 0.6 and volume 250. Read
        // as volume, time, price, the words 7, kDay, 250 give volume 7 and price 0.25.
        m.s.store.SetDataByPath(path, 1, 1, kPieces, 1, words, 0);
        m.Arrived(path);
        auto frames = m.Frames(303, c.subType);
        ASSERT_EQ(frames.size(), 1u) << c.what;
        if (c.time == 7) {
            // Time 7 is a valid time to the sender: the tick is sent.
            ASSERT_EQ(frames[0].records.size(), 2u) << c.what;
            EXPECT_EQ(frames[0].records[1].Price("price"), c.price) << c.what;
            EXPECT_EQ(frames[0].records[1].Int("volume"), c.volume) << c.what;
            continue;
        }
        ASSERT_EQ(frames[0].records.size(), 2u) << c.what;
        EXPECT_EQ(frames[0].records[1].Int("date"), 20231114) << c.what;
        EXPECT_EQ(frames[0].records[1].Int("volume"), c.volume) << c.what;
    }
}

TEST(CSHServiceReceipt, Service775F000WordsSevenSixHundredTwoHundredFifty)
{
    // The in-memory record: time 600, price 0.25, volume 7 (F000); time 7, price 0.6, volume 250 (F008).
    const std::string record = Level3(7, 600, 250);
    // The same bytes are converted twice and the kind alone changes the reading, with no store or
    // sender in between.
    const auto f000 = mainland::ConvertLevel3Tick(record, 775, 0xF000);
    EXPECT_EQ(f000.time, 600);
    EXPECT_EQ(f000.price, 0.25f);
    EXPECT_EQ(f000.volume, 7.0);
    const auto f008 = mainland::ConvertLevel3Tick(record, 775, 0xF008);
    EXPECT_EQ(f008.time, 7);
    EXPECT_EQ(f008.price, 0.6f);
    EXPECT_EQ(f008.volume, 250.0);
}

TEST(CSHServiceReceipt, LevelVolumesKeepTheirThirtyTwoBitsUpToTheHostItem)
{
    Harness m(769);
    const NodePath path{769, 1, 0, 0xF000};
    // 70000 does not fit in 16 bits: cut to that width it would come back as 4464 (70000 - 65536).
    m.s.store.SetDataByPath(path, 1, 1, kPieces, 1, Level3(kDay, 10100, 5, 70000), 0);
    m.Arrived(path);
    auto frames = m.Frames(303, 1035);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].records.size(), 2u);
    EXPECT_EQ(frames[0].records[1].Ints("buyVolume"), (std::vector<std::int64_t>{70000, 200, 300}));
    EXPECT_EQ(frames[0].records[1].Ints("sellVolume"), (std::vector<std::int64_t>{400, 500, 600}));
    EXPECT_EQ(frames[0].records[1].Prices("buy"), (std::vector<double>{10.1, 10.09, 10.08}));
}

TEST(CSHServiceReceipt, ThreeLevelTicksOf515KindsF000AndF007StayOut)
{
    Harness m(515);
    for (std::uint16_t kind : {0xF007, 0xF000}) {
        const NodePath path{515, 1, 0, kind};
        m.s.store.SetDataByPath(path, 1, 1, kPieces, 1, Level3(kDay, 10100, 5), 0);
        m.Arrived(path);
    }
    EXPECT_TRUE(m.Frames().empty());
    const NodePath f008{515, 1, 0, 0xF008};
    m.s.store.SetDataByPath(f008, 1, 1, kPieces, 1, Level3(kDay, 10100, 5), 0);
    // Kind F000 may have marked the stock as delivered even though no frame went out. Such a mark
    // could hold back the F008 tick, so the set is emptied first.
    m.service->m_setTickDelivered.clear();
    m.Arrived(f008);
    EXPECT_EQ(m.Frames(303, 1024).size(), 1u);
}

TEST(CSHServiceReceipt, SplitsAndFinanceRecordsPassThroughWhole)
{
    Harness m(513);
    const NodePath split{513, 1, 0, 0xF004};
    // A split record is 20 bytes: the time, a float and three more words. Two of them plus the 5
    // stray bytes added below make 45, and the tail must be dropped.
    std::string splits = Ints({kDay}) + Le32(std::bit_cast<std::uint32_t>(0.5f)) + Ints({0, 0, 0});
    splits += Ints({kDay + 86400}) + Le32(std::bit_cast<std::uint32_t>(0.25f)) + Ints({0, 0, 0});
    m.s.store.SetDataByPath(split, 1, 1, kPieces, 1, splits + "12345", 0); // 45 bytes: two records
    m.Arrived(split);
    auto frames = m.Frames(303, 260);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].records.size(), 3u);

    m.ClearHost();
    const NodePath finance{513, 1, 0, 0xF005};
    // One byte short of the 228 a finance record takes, so the node holds nothing to send.
    m.s.store.SetDataByPath(finance, 1, 1, kPieces, 1, std::string(227, '\x01'), 0); // no whole record
    m.Arrived(finance);
    EXPECT_TRUE(m.Frames().empty());
    std::string record = Ints({kDay});
    record.resize(228, '\x02');
    // The date checked at the end shows that this record stands first: with the 227 older bytes
    // still in front, the first word would be 0x01010101 and the date another.
    m.s.store.SetDataByPath(finance, 2, 1, kPieces, 1, record, 0);
    m.Arrived(finance);
    frames = m.Frames(303, 261);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].records.size(), 2u);
    EXPECT_EQ(frames[0].records[1].Int("date"), 20231114);
}

TEST(CSHServiceReceipt, HistoryFromFilter)
{
    auto times = [](const std::vector<HistoryRecord28>& bars) {
        std::vector<std::int32_t> out;
        for (const auto& b : bars)
            out.push_back(b.time);
        return out;
    };
    const std::string bars = Bar(90) + Bar(100) + Bar(110) + Bar(95);
    // The filter looks for the first bar later than 'from' and keeps everything from there on.
    // With 100 it drops 90 and 100, starts at 110 and still keeps the out-of-order 95, so bars
    // after the start are not compared again.
    EXPECT_EQ(times(CSHService::ConvertHistory(bars, 100)), (std::vector<std::int32_t>{110, 95}));
    EXPECT_TRUE(CSHService::ConvertHistory(bars, 200).empty());
    EXPECT_EQ(times(CSHService::ConvertHistory(bars, 0)), (std::vector<std::int32_t>{90, 100, 110, 95}));
    // 27 bytes are one short of a bar, so there is none to convert.
    EXPECT_TRUE(CSHService::ConvertHistory(bars.substr(0, 27), 0).empty());
    const auto one = CSHService::ConvertHistory(Bar(90), 0).at(0);
    EXPECT_EQ(one.open, 10.0f);
    EXPECT_EQ(one.high, 11.0f);
    EXPECT_EQ(one.low, 9.0f);
    EXPECT_EQ(one.close, 10.5f);
    EXPECT_EQ(one.volume, 1000.0);
    EXPECT_EQ(one.amount, 5000.0);
}

TEST(CSHServiceReceipt, HistoryNodeIsReadFromFromUnlessItsVersionChanged)
{
    Harness m(515);
    const NodePath day{515, 1, 0, 0xF003};
    const std::int32_t d1 = kDay, d2 = kDay + 86400, d3 = kDay + 2 * 86400;
    // The store holds version 3 throughout. The NodeInfo passed to each arrival stands for the
    // node before the answer, so its version, 3 and then 2, decides whether the node counts as
    // changed.
    m.StoreRecords(day, 3, d3, 28, Bar(d1) + Bar(d2) + Bar(d3));
    m.service->m_nRequestState = CBaseService::kHistRequest;
    m.service->m_hist.from = d1;
    // The version did not change (3 before, 3 after): the records after 'from'.
    m.Arrived(day, NodeInfo{3, d1, 0, 0, 28});
    auto frames = m.Frames(303, 259);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].records.size(), 3u); // identity and two bars

    // A new version: read whole, the filter still drops up to 'from'.
    m.ClearHost();
    m.service->m_nRequestState = CBaseService::kHistRequest;
    m.service->m_hist.from = d2;
    m.Arrived(day, NodeInfo{2, d1, 0, 0, 28});
    frames = m.Frames(303, 259);
    ASSERT_EQ(frames.size(), 1u);
    // The identity and the bar of d3: d1 and d2 are not later than 'from', even though the whole
    // node was read.
    EXPECT_EQ(frames[0].records.size(), 2u);
}
