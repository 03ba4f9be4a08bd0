// The level-2 statistics and open-interest requests of the mainland history
// service: one pending request per kind replaced by the next, the answer of
// the in-flight path ending it (a late answer is forwarded but ends nothing),
// the 30 s time-out on the fake clock, the filter by the answered request's
// last-data value, the pushed statistics update, and one frame of each
// sub-type read back byte by byte through hostsim's decoder; in two pinned
// zones (one with daylight saving), the bias added to the record times and
// the local midnights of open-interest days around the clock changes.
#include "services/mainland/tests/MainlandRequestSupport.h"

#include <algorithm>
#include <bit>
#include <gtest/gtest.h>
#include <ostream>

using namespace mltest;

namespace {

using HisSyns = HarnessOf<CSHServiceHisSyns>;
constexpr std::size_t kL2Start = 7 + 2; // the start requests and the main index's snapshot nodes

struct Level2
{
    explicit Level2(const char* zone = "Asia/Shanghai") : calendar(MakeLocalCalendar(zone))
    {
        m.service->SetLocalCalendar(calendar.get());
        LoadCodeTable(m, {{1, "PAB", "000001"}, {2, "VNK", "000002"}, {3, "GF", "000003"}});
        m.ClearHost();
    }
    std::vector<std::string> Sent(std::size_t count) { return RequestsAfter(m, kL2Start, count); }

    std::unique_ptr<ILocalCalendar> calendar;
    HisSyns m{514, {}, 399001};
};

// [514, 21, "00", "00", "0d", type]
NodePath L2Path(std::int32_t digit, std::uint16_t type)
{
    return NodePath{514, 21, 0x3030, 0x3030, static_cast<std::uint16_t>(0x0030 | (0x30 + digit) << 8), type};
}
std::string PathText(std::int32_t digit, std::uint16_t type)
{
    return "6-514-21-12336-12336-" + std::to_string(0x0030 | (0x30 + digit) << 8) + "-" +
           std::to_string(type);
}

// A record of `size` bytes: the time, then a byte pattern.
std::string Record(std::int32_t time, std::size_t size, char fill)
{
    std::string record = Le32(static_cast<std::uint32_t>(time));
    record.resize(size, fill);
    return record;
}

constexpr std::int32_t kBias = -480 * 60; // Shanghai

// Whether the message ends in the frame's bytes after its head (the items).
bool EndsWith(const std::string& message, const std::string& items)
{
    return message.size() >= items.size() &&
           message.compare(message.size() - items.size(), items.size(), items) == 0;
}

void Answer(Level2& l, const NodePath& path, const std::string& records, std::uint16_t size)
{
    l.m.StoreRecords(path, 1, 1000, size, records);
    l.m.Arrived(path);
}

} // namespace

TEST(CSHServiceL2, ThreeRequestsWhileOneIsInFlightLeaveTheLastPendingAndItGoesOutAfterTheAnswer)
{
    Level2 l;
    l.m.service->AddL2BigOrderRequest(1, 100);
    l.m.service->AddL2BigOrderRequest(2, 200);
    l.m.service->AddL2BigOrderRequest(3, 300);
    EXPECT_EQ(l.m.service->m_l2BigOrder.pending, (L2Request{0, 3, 0, 300}));
    Answer(l, L2Path(1, 60), Record(1000 - kBias, 220, 'a'), 220);
    EXPECT_EQ(l.Sent(2), (std::vector<std::string>{"102 " + PathText(1, 60) + " v0 s0",
                                                   "102 " + PathText(3, 60) + " v0 s0"}));
    EXPECT_EQ(l.m.service->m_l2BigOrder.inFlight.code, 3);
}

TEST(CSHServiceL2, AnAnswerIsFilteredByItsOwnRequestsLastDataAndFramedByteForByte)
{
    Level2 l;
    const std::string records =
        Record(100 - kBias, 220, 'a') + Record(200 - kBias, 220, 'b') + Record(300 - kBias, 220, 'c');
    // Stored up to a sequence above the last-data values, which therefore stay.
    for (std::int32_t digit : {1, 2})
        l.m.StoreRecords(L2Path(digit, 60), 1, 1000, 220, records);
    l.m.service->AddL2BigOrderRequest(1, 150);
    l.m.service->AddL2BigOrderRequest(2, 0); // pending: goes out before the answer is filtered
    Answer(l, L2Path(1, 60), records, 220);
    const auto frames = l.m.Frames(303, 533);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 3);
    ASSERT_EQ(frames[0].records.size(), 3u);
    EXPECT_EQ(frames[0].records[0].Int("code"), 1);
    EXPECT_EQ(frames[0].records[1].Int("time"), 200);
    EXPECT_EQ(frames[0].records[2].Int("time"), 300);
    EXPECT_TRUE(frames[0].error.empty());
    // The bytes: head, identity item, the two records with their new times.
    const std::string expected = wire::Head(303, 533, 3) + wire::Identity(0x5A53, 1, 220) +
                                 Record(200, 220, 'b') + Record(300, 220, 'c');
    ASSERT_FALSE(l.m.s.h.host.messages.empty());
    EXPECT_NE(l.m.s.h.host.messages.back().first.find(expected.substr(72)), std::string::npos);

    // Last-data 300: nothing is newer, all three go.
    l.m.ClearHost();
    l.m.service->AddL2BigOrderRequest(1, 300);
    Answer(l, L2Path(2, 60), records, 220); // the flight of stock 2 ends; stock 1 goes out
    Answer(l, L2Path(1, 60), records, 220);
    const auto all = l.m.Frames(303, 533);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].count, 4); // stock 2's answer, last-data 0: all are newer
    EXPECT_EQ(all[1].count, 4); // last-data 300: none newer, all go
}

TEST(CSHServiceL2, EachSubTypeDecodesThroughTheHostsDecoder)
{
    Level2 l;
    l.m.service->AddL2OrderStatRequest(1, 0);
    Answer(l, L2Path(1, 58), Record(5000, 332, 'o'), 332);
    l.m.service->AddL2TransactStatRequest(1, 0);
    Answer(l, L2Path(1, 59), Record(6000, 100, 't'), 100);
    for (const auto& [subType, size, time] : {std::tuple{534, 332u, 5000}, std::tuple{535, 100u, 6000}}) {
        const auto frames = l.m.Frames(303, subType);
        ASSERT_EQ(frames.size(), 1u) << subType;
        EXPECT_EQ(frames[0].itemSize, size);
        ASSERT_EQ(frames[0].records.size(), 2u);
        EXPECT_EQ(frames[0].records[1].Int("time"), time + kBias);
        EXPECT_TRUE(frames[0].error.empty());
    }
    // Byte for byte after the head: the identity item, the record with its host time.
    const auto& messages = l.m.s.h.host.messages;
    for (const auto& [subType, size, time, fill] :
         {std::tuple{534, 332u, 5000, 'o'}, std::tuple{535, 100u, 6000, 't'}}) {
        const std::string expected =
            wire::Head(303, subType, 2) + wire::Identity(0x5A53, 1, size) + Record(time + kBias, size, fill);
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&](const auto& m) { return EndsWith(m.first, expected.substr(72)); }),
                  1)
            << subType;
    }
    // The transaction statistics subscribe the stock's pushed update, one stock at a time.
    const auto sent = l.Sent(3);
    EXPECT_EQ(sent[1], "102 " + PathText(1, 59) + " v0 s0");
    EXPECT_EQ(sent[2], "103 " + PathText(1, 61) + " v0 s0");
    EXPECT_EQ(l.m.service->m_mapStkPush[1][61], L2Path(1, 61));
}

TEST(CSHServiceL2, AStatisticsUpdateOfTwoRecordsSendsAnOrderAndATransactionFrameOfCountThree)
{
    Level2 l;
    std::string data;
    for (int i = 0; i < 2; ++i)
        data += Record(7000 + i, 332, 'o') + Record(8000 + i, 100, 't');
    ASSERT_EQ(data.size(), 864u);
    Answer(l, L2Path(2, 61), data, 432);
    const auto orders = l.m.Frames(303, 534);
    const auto transactions = l.m.Frames(303, 535);
    ASSERT_EQ(orders.size(), 1u);
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(orders[0].count, 3);
    EXPECT_EQ(transactions[0].count, 3);
    EXPECT_EQ(orders[0].records[0].Int("code"), 2);
    EXPECT_EQ(orders[0].records[2].Int("time"), 7001 + kBias);
    EXPECT_EQ(transactions[0].records[1].Int("time"), 8000 + kBias);
}

TEST(CSHServiceL2, OpenInterestAsksByTheCodeInDecimalAndSendsLocalMidnights)
{
    HisSynsLogCapture log;
    Level2 l;
    l.m.service->AddCCLRequest(600, 20240101);
    const NodePath path{514, 21, 0x3036, 0x0030, 67};
    EXPECT_EQ(l.Sent(1), std::vector<std::string>{"102 5-514-21-12342-48-67 v0 s0"});
    auto interest = [](std::int32_t date, float a) {
        return Le32(static_cast<std::uint32_t>(date)) + Le32(std::bit_cast<std::uint32_t>(a)) +
               Le32(std::bit_cast<std::uint32_t>(a + 1)) + Le32(std::bit_cast<std::uint32_t>(a + 2));
    };
    Answer(l, path,
           interest(20231229, 1) + interest(20240102, 4) + interest(20230229, 7) + interest(20240229, 9), 16);
    const auto frames = l.m.Frames(303, 562);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].records.size(), 3u);
    EXPECT_EQ(frames[0].records[0].Int("code"), 600);
    EXPECT_EQ(frames[0].records[1].Int("time"), 1704124800); // 2024-01-02 00:00 in Shanghai
    EXPECT_EQ(frames[0].records[1].Prices("values"), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(frames[0].records[2].Int("time"), 1709136000); // 2024-02-29
    EXPECT_EQ(log.Count("open interest dated 20230229"), 1);
    // Byte for byte after the head: the identity item, each day's local midnight and its three floats,
    // padded.
    auto item = [](std::int32_t time, float a) {
        return Le32(static_cast<std::uint32_t>(time)) + Le32(std::bit_cast<std::uint32_t>(a)) +
               Le32(std::bit_cast<std::uint32_t>(a + 1)) + Le32(std::bit_cast<std::uint32_t>(a + 2)) +
               std::string(64, '\0'); // 80-byte items
    };
    const std::string expected =
        wire::Head(303, 562, 3) + wire::Identity(0x5A53, 600, 80) + item(1704124800, 4) + item(1709136000, 9);
    ASSERT_FALSE(l.m.s.h.host.messages.empty());
    EXPECT_TRUE(EndsWith(l.m.s.h.host.messages.back().first, expected.substr(72)));

    // A length that is not a multiple of 16: logged, nothing sent.
    l.m.ClearHost();
    l.m.service->AddCCLRequest(600, 0);
    l.m.s.store.delData(path);
    Answer(l, path, std::string(20, '\1'), 20);
    EXPECT_TRUE(l.m.Frames(303, 562).empty());
    EXPECT_EQ(log.Count("\xb3\xd6\xb2\xd6\xc1\xbf\xca\xfd\xbe\xdd\xd3\xd0\xce\xf3"), 1);
}

TEST(CSHServiceL2, AnOpenInterestRequestForTheWaitingCodeIsDroppedButAnAnsweredOneIsAskedAgain)
{
    HisSynsLogCapture log;
    Level2 l;
    l.m.service->AddCCLRequest(600, 20240101);
    l.m.service->AddCCLRequest(600, 20240102); // in flight: dropped without a line
    l.m.service->AddCCLRequest(700, 20240101);
    l.m.service->AddCCLRequest(700, 20240103); // pending: dropped
    EXPECT_EQ(log.Count("\xcc\xed\xbc\xd3"), 2);
    EXPECT_EQ(l.m.service->m_ccl.pending.last, 20240101);
    l.m.service->OnReceiveInvalidNode(NodePath{514, 21, 0x3036, 0x0030, 67});
    EXPECT_EQ(l.m.service->m_ccl.inFlight.code, 700);
    l.m.service->OnReceiveInvalidNode(NodePath{514, 21, 0x3037, 0x0030, 67});
    EXPECT_FALSE(l.m.service->m_ccl.Busy());
    l.m.service->AddCCLRequest(700, 20240105); // answered: asked again
    EXPECT_EQ(l.Sent(3).back(), "102 5-514-21-12343-48-67 v0 s0");
}

TEST(CSHServiceL2, AnUnansweredKindGivesUpAfterThirtySecondsAndALateAnswerIsStillForwarded)
{
    Level2 l;
    l.m.service->AddL2OrderStatRequest(1, 0);
    l.m.service->AddL2OrderStatRequest(2, 0);
    l.m.s.h.clock.Advance(CL2RequestKind::kTimeoutMs - 1);
    l.m.service->OnCutTimer();
    EXPECT_EQ(l.m.service->m_l2OrderStat.inFlight.code, 1);
    l.m.s.h.clock.Advance(1);
    l.m.service->OnCutTimer();
    EXPECT_EQ(l.m.service->m_l2OrderStat.inFlight.code, 2);
    EXPECT_TRUE(l.m.service->m_l2OrderStat.Busy());
    EXPECT_EQ(l.Sent(2).back(), "102 " + PathText(2, 58) + " v0 s0");

    // Stock 1's late answer goes to the host and leaves stock 2 in flight.
    Answer(l, L2Path(1, 58), Record(100, 332, 'x'), 332);
    EXPECT_EQ(l.m.Frames(303, 534).size(), 1u);
    EXPECT_TRUE(l.m.service->m_l2OrderStat.Busy());
    l.m.service->AddL2OrderStatRequest(3, 0);
    Answer(l, L2Path(2, 58), Record(100, 332, 'x'), 332);
    EXPECT_EQ(l.m.service->m_l2OrderStat.inFlight.code, 3);
}

TEST(CSHServiceL2, AStockNotInTheMapAsksNothingAndAStartClearsTheQueues)
{
    HisSynsLogCapture log;
    Level2 l;
    l.m.service->AddL2TransactStatRequest(9, 0);
    EXPECT_FALSE(l.m.service->m_l2TransactStat.Busy());
    EXPECT_EQ(log.Count("has no stock 9"), 1);
    l.m.service->AddL2TransactStatRequest(1, 0);
    l.m.service->AddL2TransactStatRequest(2, 0);
    l.m.service->Start();
    EXPECT_FALSE(l.m.service->m_l2TransactStat.Busy());
    EXPECT_EQ(l.m.service->m_l2TransactStat.pending, L2Request{});
    EXPECT_EQ(l.m.service->m_l2TransactStat.inFlight.code, 1);
}

namespace {

// A zone and the local midnights of the open-interest dates below, worked out by hand.
struct L2ZoneCase
{
    ZoneCase zone;
    std::vector<std::int32_t> midnights;
};

// 2024-01-02, the days around the spring and autumn clock changes, and 2024-07-01.
const std::vector<std::int32_t> kInterestDates{20240102, 20240331, 20240401, 20240701, 20241027, 20241028};

const L2ZoneCase kL2Shanghai{kShanghai,
                             {1704124800, 1711814400, 1711900800, 1719763200, 1729958400, 1730044800}};
// Berlin: +01:00 up to the night of 31 March, +02:00 from 1 April to 27 October, +01:00 on 28 October.
const L2ZoneCase kL2Berlin{kBerlin, {1704150000, 1711839600, 1711922400, 1719784800, 1729980000, 1730070000}};

void PrintTo(const L2ZoneCase& param, std::ostream* out)
{
    *out << param.zone.zone;
}

std::string L2ZoneName(const testing::TestParamInfo<L2ZoneCase>& info)
{
    return ZoneName(testing::TestParamInfo<ZoneCase>(info.param.zone, info.index));
}

std::string Interest(std::int32_t date, float a)
{
    return Le32(static_cast<std::uint32_t>(date)) + Le32(std::bit_cast<std::uint32_t>(a)) +
           Le32(std::bit_cast<std::uint32_t>(a + 1)) + Le32(std::bit_cast<std::uint32_t>(a + 2));
}

} // namespace

class CSHServiceL2Zones : public testing::TestWithParam<L2ZoneCase>
{
};

TEST_P(CSHServiceL2Zones, BigOrdersAreFilteredOnTheirTimesWithTheZonesBias)
{
    const L2ZoneCase param = GetParam();
    const std::int32_t bias = param.zone.biasMinutes * 60;
    struct Case
    {
        std::int32_t lastData;
        std::int32_t count;
        std::vector<std::int32_t> times;
    };
    for (const Case& c : {Case{150, 3, {200, 300}}, Case{100, 3, {200, 300}}, Case{300, 4, {100, 200, 300}},
                          Case{99, 4, {100, 200, 300}}}) {
        SCOPED_TRACE(c.lastData);
        Level2 l(param.zone.zone);
        const std::string records =
            Record(100 - bias, 220, 'a') + Record(200 - bias, 220, 'b') + Record(300 - bias, 220, 'c');
        l.m.StoreRecords(L2Path(1, 60), 1, 1000, 220, records);
        l.m.service->AddL2BigOrderRequest(1, c.lastData);
        Answer(l, L2Path(1, 60), records, 220);
        const auto frames = l.m.Frames(303, 533);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].count, c.count);
        ASSERT_EQ(frames[0].records.size(), c.times.size() + 1);
        EXPECT_EQ(frames[0].records[0].Int("code"), 1);
        for (std::size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(frames[0].records[i + 1].Int("time"), c.times[i]);
    }
}

TEST_P(CSHServiceL2Zones, AStatisticsUpdateTakesTheZonesBiasInBothParts)
{
    const L2ZoneCase param = GetParam();
    const std::int32_t bias = param.zone.biasMinutes * 60;
    Level2 l(param.zone.zone);
    std::string data;
    for (int i = 0; i < 2; ++i)
        data += Record(7000 + i, 332, 'o') + Record(8000 + i, 100, 't');
    Answer(l, L2Path(2, 61), data, 432);
    const auto orders = l.m.Frames(303, 534);
    const auto transactions = l.m.Frames(303, 535);
    ASSERT_EQ(orders.size(), 1u);
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(orders[0].count, 3);
    EXPECT_EQ(transactions[0].count, 3);
    ASSERT_EQ(orders[0].records.size(), 3u);
    ASSERT_EQ(transactions[0].records.size(), 3u);
    EXPECT_EQ(orders[0].records[1].Int("time"), 7000 + bias);
    EXPECT_EQ(orders[0].records[2].Int("time"), 7001 + bias);
    EXPECT_EQ(transactions[0].records[1].Int("time"), 8000 + bias);
    EXPECT_EQ(transactions[0].records[2].Int("time"), 8001 + bias);
}

TEST_P(CSHServiceL2Zones, OpenInterestDaysBecomeTheZonesLocalMidnightsAcrossClockChanges)
{
    const L2ZoneCase param = GetParam();
    Level2 l(param.zone.zone);
    l.m.service->AddCCLRequest(600, 20240101);
    const NodePath path{514, 21, 0x3036, 0x0030, 67};
    std::string records = Interest(20231229, 1); // not after the requested date: dropped
    for (std::size_t i = 0; i < kInterestDates.size(); ++i)
        records += Interest(kInterestDates[i], static_cast<float>(10 * (i + 1)));
    Answer(l, path, records, 16);
    const auto frames = l.m.Frames(303, 562);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, static_cast<std::int32_t>(kInterestDates.size() + 1));
    ASSERT_EQ(frames[0].records.size(), kInterestDates.size() + 1);
    EXPECT_EQ(frames[0].records[0].Int("code"), 600);
    std::string items;
    for (std::size_t i = 0; i < kInterestDates.size(); ++i) {
        SCOPED_TRACE(kInterestDates[i]);
        const auto value = static_cast<float>(10 * (i + 1));
        EXPECT_EQ(frames[0].records[i + 1].Int("time"), param.midnights[i]);
        EXPECT_EQ(frames[0].records[i + 1].Prices("values"),
                  (std::vector<double>{value, value + 1, value + 2}));
        items += Interest(param.midnights[i], value) + std::string(64, '\0');
    }
    // Byte for byte after the head: the identity item and the 80-byte items.
    const std::string expected = wire::Head(303, 562, static_cast<std::int32_t>(kInterestDates.size() + 1)) +
                                 wire::Identity(0x5A53, 600, 80) + items;
    ASSERT_FALSE(l.m.s.h.host.messages.empty());
    EXPECT_TRUE(EndsWith(l.m.s.h.host.messages.back().first, expected.substr(72)));
}

INSTANTIATE_TEST_SUITE_P(Zones, CSHServiceL2Zones, testing::Values(kL2Shanghai, kL2Berlin), L2ZoneName);
