// The level-2 request kinds: one pending request replaced by the next, one in
// flight ended only by its own path's answer, the time-out on the caller's
// clock; the answer filter (bias, last-data value); the record frames of the
// four sub-types written from their tables; open-interest items through the
// calendar check.
#include "session/L2Requests.h"

#include "session/FrameRoom.h"
#include "session/LocalCalendar.h"
#include "session/tests/RecordTestSupport.h"
#include "testsupport/LogLineCheck.h"

#include <bit>
#include <gtest/gtest.h>

namespace {

using namespace wire;

NodePath PathOf(std::int32_t code)
{
    return NodePath({513, 21, static_cast<std::uint16_t>(code), 60});
}

struct Sent
{
    std::vector<L2Request> requests;
    CL2RequestKind::Sender Sender()
    {
        return [this](L2Request& request) {
            requests.push_back(request);
            return PathOf(request.code);
        };
    }
};

TEST(CL2RequestKind, APendingRequestIsReplacedAndGoesOutAfterTheAnswer)
{
    CL2RequestKind kind("big orders", 60);
    Sent sent;
    kind.SetPending({0, 1, 0, 100});
    EXPECT_EQ(kind.StartIfIdle(0, sent.Sender()), 1);
    kind.SetPending({0, 2, 0, 200});
    EXPECT_EQ(kind.StartIfIdle(0, sent.Sender()), 0); // busy: waits
    kind.SetPending({0, 3, 0, 300});                  // replaces 2
    EXPECT_EQ(kind.pending, (L2Request{0, 3, 0, 300}));
    EXPECT_FALSE(kind.Answers(PathOf(2))); // another path ends nothing
    EXPECT_TRUE(kind.Busy());
    EXPECT_TRUE(kind.Answers(PathOf(1)));
    EXPECT_FALSE(kind.Busy());
    EXPECT_FALSE(kind.Answers(PathOf(1))); // a second answer of it: nothing in flight
    EXPECT_EQ(kind.StartIfIdle(0, sent.Sender()), 1);
    ASSERT_EQ(sent.requests.size(), 2u);
    EXPECT_EQ(sent.requests[1], (L2Request{0, 3, 0, 300}));
    EXPECT_EQ(kind.pending, L2Request{});
    EXPECT_EQ(kind.InFlightPath(), PathOf(3));
}

TEST(CL2RequestKind, AnUnansweredRequestTimesOutOnTheInjectedClock)
{
    CL2RequestKind kind("order statistics", 58);
    Sent sent;
    kind.SetPending({0, 1, 0, 0});
    kind.Start(1000, sent.Sender());
    EXPECT_FALSE(kind.TimedOut(1000 + CL2RequestKind::kTimeoutMs - 1));
    EXPECT_TRUE(kind.Busy());
    EXPECT_TRUE(kind.TimedOut(1000 + CL2RequestKind::kTimeoutMs));
    EXPECT_FALSE(kind.Busy());
    EXPECT_FALSE(kind.TimedOut(1000 + 2 * CL2RequestKind::kTimeoutMs)); // idle: nothing to give up
    EXPECT_FALSE(kind.Answers(PathOf(1)));                              // the late answer ends nothing
}

TEST(CL2RequestKind, ResetClearsThePendingRequestAndTheFlightButKeepsTheInFlightRecord)
{
    CL2RequestKind kind("open interest", 67);
    Sent sent;
    kind.SetPending({0, 5, 0, 20240102});
    kind.Start(0, sent.Sender());
    kind.SetPending({0, 6, 0, 20240103});
    kind.Reset();
    EXPECT_FALSE(kind.Busy());
    EXPECT_EQ(kind.pending, L2Request{});
    EXPECT_EQ(kind.inFlight, (L2Request{0, 5, 0, 20240102}));
    EXPECT_EQ(kind.Start(0, sent.Sender()), 0); // nothing pending
}

std::string Record(std::int32_t time, std::size_t size, char fill)
{
    std::string record = Le32(static_cast<std::uint32_t>(time));
    record.resize(size, fill);
    return record;
}

TEST(FilterL2Records, TimesTakeTheBiasAndOnlyNewerRecordsAreKeptUnlessNoneIs)
{
    const std::int32_t bias = -28800;
    const std::string data = Record(100 + 28800, 220, 'a') + Record(200 + 28800, 220, 'b') +
                             Record(300 + 28800, 220, 'c') + "tail";
    const std::string newer = FilterL2Records(data, 220, bias, 150);
    EXPECT_EQ(newer, Record(200, 220, 'b') + Record(300, 220, 'c'));
    EXPECT_EQ(FilterL2Records(data, 220, bias, 300),
              Record(100, 220, 'a') + Record(200, 220, 'b') + Record(300, 220, 'c'));
    EXPECT_EQ(FilterL2Records(data, 220, bias, 0).size(), 660u);
    EXPECT_TRUE(FilterL2Records("abc", 220, bias, 0).empty());
}

TEST(BuildL2Frame, EachSubTypeIsItsHeadTheIdentityPaddedToTheItemAndTheRecords)
{
    struct Case
    {
        std::int32_t subType;
        std::size_t item;
    };
    for (const Case c : {Case{533, 220}, Case{534, 332}, Case{535, 100}, Case{562, 80}}) {
        const std::string records = Record(1, c.item, 'x') + Record(2, c.item, 'y');
        const std::string expected = Head(303, c.subType, 3) + Identity(0x4853, 600000, c.item) + records;
        EXPECT_EQ(BuildL2Frame(c.subType, c.item, 0x4853, 600000, records), expected) << c.subType;
    }
}

// Records that would pass the room of one frame in the host link go as the
// identity item alone, a line saying so; those that fill it go whole.
TEST(BuildL2Frame, RecordsPastTheRoomOfOneFrameGoAsTheIdentityItemAlone)
{
    constexpr std::size_t kItem = 332;
    const std::size_t fit = FrameRoom::MaxItems(kItem) - 1; // the identity item takes one
    const std::string records(fit * kItem, 'r');
    const std::string full = BuildL2Frame(534, kItem, 0x4853, 600000, records);
    EXPECT_EQ(full.size(), HostFrame::kHeadSize + (fit + 1) * kItem);
    EXPECT_EQ(full.substr(0, HostFrame::kHeadSize), Head(303, 534, static_cast<std::int32_t>(fit + 1)));

    const logcheck::CLogLines lines;
    EXPECT_EQ(BuildL2Frame(534, kItem, 0x4853, 600000, records + std::string(kItem, 'r')),
              Head(303, 534, 1) + Identity(0x4853, 600000, kItem));
    EXPECT_NE(lines.Since().find("level-2 records of 600000: " + std::to_string(fit + 2) + " items"),
              std::string::npos)
        << lines.Since();
}

std::string Interest(std::int32_t date, float a, float b, float c)
{
    return Le32(static_cast<std::uint32_t>(date)) + Le32(std::bit_cast<std::uint32_t>(a)) +
           Le32(std::bit_cast<std::uint32_t>(b)) + Le32(std::bit_cast<std::uint32_t>(c));
}

std::string Item(std::int32_t time, float a, float b, float c)
{
    return Interest(time, a, b, c) + std::string(64, '\0');
}

TEST(OpenInterestItems, DatesBecomeLocalMidnightsImpossibleOnesAreDroppedAndOlderOnesFiltered)
{
    const auto shanghai = MakeLocalCalendar("Asia/Shanghai");
    const std::string data = Interest(20240102, 1, 2, 3) + Interest(20230229, 4, 5, 6) +
                             Interest(20240229, 7, 8, 9) + Interest(20371231, 10, 11, 12);
    std::vector<std::int32_t> refused;
    EXPECT_EQ(OpenInterestItems(data, 20240102, *shanghai, &refused),
              Item(1709136000, 7, 8, 9) + Item(2145801600, 10, 11, 12));
    EXPECT_EQ(refused, std::vector<std::int32_t>{20230229});
    // Nothing later than the date: all valid records.
    EXPECT_EQ(OpenInterestItems(data, 20380101, *shanghai).size(), 3 * 80u);
    // 2024-01-02 00:00 in Shanghai.
    EXPECT_EQ(OpenInterestItems(data, 0, *shanghai).substr(0, 80), Item(1704124800, 1, 2, 3));
}

} // namespace
