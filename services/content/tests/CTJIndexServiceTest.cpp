// The index day history service: one day node per request, answered with a
// 1027 record frame of the days newer than the request's start.
#include "services/content/CTJIndexService.h"

#include "services/content/tests/ContentTestSupport.h"

using namespace content_test;

namespace {

constexpr std::uint16_t kTjSid = 2062;
constexpr std::int32_t kTjCode = 1; // SH000001
const CFixedZone kBeijing(8 * 3600);

// Path parts are 16 bits wide, so the code is split with its low half first: 399001 is 0x61699,
// which gives 0x1699 and then 6. The cast to unsigned keeps sign bits out of the shift.
NodePath DayNode(std::uint16_t market, std::int32_t code = kTjCode)
{
    const auto value = static_cast<std::uint32_t>(code);
    return NodePath{kTjSid, market, 0, static_cast<std::uint16_t>(value & 0xFFFF),
                    static_cast<std::uint16_t>(value >> 16)};
}

// Builds one day record of 44 bytes: the date, then ten floats rising by one from `first`. Tests
// cut or extend this string to make partial records, so its length matters.
std::string Day(std::int32_t date, float first = 1.5f)
{
    ByteWriter out;
    out.I32(date);
    for (int i = 0; i < 10; ++i)
        out.F32(first + static_cast<float>(i));
    return out.Take();
}

struct TjItem
{
    std::int32_t date = 0;
    std::int32_t time = 0;
    std::vector<float> values;
};

struct Decoded
{
    std::int32_t count = 0;
    // Market and code stay -1 when the payload is too short for even the first item, so such a
    // frame cannot pass for one that names an index.
    std::int32_t market = -1;
    std::int32_t code = -1;
    std::vector<TjItem> days;
};

// The frame as the host reads it.
Decoded Decode(const Frame& frame)
{
    // These checks run for each decoded frame. They are EXPECT and not ASSERT because the function
    // returns a value, which a fatal assertion does not allow.
    EXPECT_EQ(frame.kind, 303);
    EXPECT_EQ(frame.subType, 1027);
    EXPECT_EQ(frame.payload.size(), static_cast<std::size_t>(frame.count) * 104);
    Decoded d;
    d.count = frame.count;
    const std::string_view p = frame.payload;
    if (p.size() < 104)
        return d;
    // The first item names the index and not a day: its date field reads -1, the market takes 16
    // bytes from offset 32, the code 32 bytes from offset 48, and the last 24 bytes are zero.
    EXPECT_EQ(Nibbles(p.substr(0, 32)), -1);
    d.market = JoinBitPairSplit16(Bytes(p.substr(32, 16))).value_or(0xFFFF);
    d.code = Nibbles(p.substr(48, 32));
    EXPECT_EQ(p.substr(80, 24), std::string(24, '\0'));
    // Days begin at the second item, so a count of 3 means two days. Within an item the date fills
    // bytes 0 to 31, the time 32 to 63, and ten 4-byte values end exactly at 104.
    for (std::size_t at = 104; at + 104 <= p.size(); at += 104) {
        TjItem item{Nibbles(p.substr(at, 32)), Nibbles(p.substr(at + 32, 32)), {}};
        for (int v = 0; v < 10; ++v)
            item.values.push_back(Decimal(p.substr(at + 64 + 4 * v, 4)));
        d.days.push_back(item);
    }
    return d;
}

struct TjRig
{
    CServiceHarness s;
    CTJIndexService* service = nullptr;

    // The zone is passed by address and must outlive the service, which kBeijing does as a
    // namespace-scope constant.
    TjRig()
    {
        ContentDeps deps;
        deps.zone = &kBeijing;
        service = &s.Add<CTJIndexService>(kTjSid, deps);
        EXPECT_TRUE(s.Connect());
        service->Start();
    }
    // Returns all frames the host has received so far, not only the new ones, so a test that calls
    // it again after a second answer sees both.
    std::vector<Decoded> Sent() const
    {
        std::vector<Decoded> sent;
        for (const auto& frame : Frames(s.h.host))
            sent.push_back(Decode(frame));
        return sent;
    }
};

// 15:00 Beijing time of 2024-02-29.
constexpr std::int32_t kLeapDayClose = 1709190000;

} // namespace

TEST(CTJIndexService, TheRequestAsksForTheDayNodeOfItsMarketOnce)
{
    TjRig rig;
    // A start of 0 lets the later close of a valid day pass, so tests that are not about the start
    // use it.
    rig.service->AddIndexHistRequest(2, 399001, 0);
    const auto requests = WaitRequests(rig.s, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 102); // no push
    EXPECT_EQ(requests[0].path, DayNode(2, 399001));
    EXPECT_EQ(rig.service->MarketSelector(), 2);
}

TEST(CTJIndexService, DaysAreCheckedAgainstTheCalendarAndTheStart)
{
    struct Case
    {
        std::int32_t date;
        bool sent;
        const char* why;
    };
    // The value 20200231 shows why the date is checked field by field: calendar arithmetic that
    // normalises its input would turn it into 2 March and send a day the record never named.
    const std::vector<Case> cases = {
        {20201231, true, "the last day of 2020"},
        {20210104, true, "a day of 2021 is a day like any other"},
        {20240229, true, "a leap day"},
        {20230229, false, "no 29 February in 2023"},
        {20200231, false, "31 February does not roll into March"},
        {20201301, false, "month 13"},
        {20201200, false, "day 0"},
        {19000101, false, "1900: before the seconds scale"},
        {19690615, false, "1969: 15:00 cannot be formed"},
        {0, false, "no date"},
        {-20200101, false, "a negative date"},
    };
    for (const auto& c : cases) {
        TjRig rig;
        rig.service->AddIndexHistRequest(1, kTjCode, 0);
        WaitRequests(rig.s, 1);
        // Each case between two good days: a bad record never cuts the rest short.
        Answer(*rig.service, DayNode(1), Day(20200102) + Day(c.date, 7.25f) + Day(20200103));
        const auto sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u) << c.why;
        EXPECT_EQ(sent[0].market, 1);
        EXPECT_EQ(sent[0].code, kTjCode);
        std::vector<std::int32_t> dates;
        for (const auto& d : sent[0].days) {
            dates.push_back(d.date);
            EXPECT_EQ(d.time, 150000);
        }
        // The two outer days must survive in order whatever stands between them.
        std::vector<std::int32_t> expected{20200102};
        if (c.sent)
            expected.push_back(c.date);
        expected.push_back(20200103);
        EXPECT_EQ(dates, expected) << c.why;
        // The count includes the identity item: a refused date leaves two days and a count of 3,
        // an accepted one gives 4.
        EXPECT_EQ(sent[0].count, static_cast<std::int32_t>(expected.size()) + 1) << c.why;
    }
}

TEST(CTJIndexService, ValuesTravelAsPackedDecimalsInRecordOrder)
{
    TjRig rig;
    rig.service->AddIndexHistRequest(1, kTjCode, 0);
    WaitRequests(rig.s, 1);
    Answer(*rig.service, DayNode(1), Day(20240229, 2.5f));
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].days.size(), 1u);
    // All these values are halves, which a float holds exactly, so the vectors can be compared
    // with plain equality.
    const std::vector<float> expected{2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f};
    EXPECT_EQ(sent[0].days[0].values, expected);
}

TEST(CTJIndexService, OnlyDaysAfterTheStartAreSent)
{
    struct Case
    {
        std::int32_t from;
        std::size_t days;
    };
    // The comparison is strict and uses the 15:00 close, not midnight: a start one second before
    // the close sends the day, a start equal to it does not.
    for (const auto& c :
         std::vector<Case>{{kLeapDayClose - 1, 1}, {kLeapDayClose, 0}, {kLeapDayClose + 1, 0}}) {
        TjRig rig;
        rig.service->AddIndexHistRequest(1, kTjCode, c.from);
        WaitRequests(rig.s, 1);
        Answer(*rig.service, DayNode(1), Day(20240229));
        const auto sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u) << c.from;
        EXPECT_EQ(sent[0].days.size(), c.days) << c.from; // the identity item alone is still sent
    }
}

TEST(CTJIndexService, NodesWithoutAWholeRecordSendNothing)
{
    TjRig rig;
    rig.service->AddIndexHistRequest(1, kTjCode, 0);
    WaitRequests(rig.s, 1);
    // With 43 of 44 bytes there is no whole record, so not even the identity item goes out. The
    // answer still ends the request, or the next one could not be sent.
    Answer(*rig.service, DayNode(1), Day(20240229).substr(0, 43));
    EXPECT_TRUE(rig.Sent().empty());
    // 44 bytes and a trailing piece: one record, the piece ignored.
    rig.service->AddIndexHistRequest(1, kTjCode, 0);
    WaitRequests(rig.s, 2);
    // Here 54 bytes hold one whole record, but its month is 13. The record counts as whole, so a
    // frame is sent, yet the day is refused and only the identity item remains.
    Answer(*rig.service, DayNode(1), Day(20241301) + std::string(10, '\x01'), 2);
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].count, 1);
}

TEST(CTJIndexService, APieceOfADayRecordIsLoggedAndNotSent)
{
    struct Case
    {
        std::size_t bytes;
        bool logged;
        const char* why;
    };
    const std::vector<Case> cases = {
        {1, true, "one byte"},
        {43, true, "one byte short of a day record"},
        {0, false, "an empty node holds nothing damaged"},
    };
    for (const auto& c : cases) {
        TjRig rig;
        rig.service->AddIndexHistRequest(2, 399001, 0);
        WaitRequests(rig.s, 1);
        // Capturing starts after the request has gone out, so the log holds what the answer
        // causes.
        testing::internal::CaptureStderr();
        Answer(*rig.service, DayNode(2, 399001), Day(20240229).substr(0, c.bytes));
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rig.Sent().empty()) << c.why;
        const auto at = log.find("CTJIndexService::BuildFrame");
        ASSERT_EQ(at != std::string::npos, c.logged) << c.why << "\n" << log;
        if (!c.logged)
            continue;
        // Code and byte count are looked for in the one line that names BuildFrame, so matching
        // numbers elsewhere in the log cannot satisfy the test.
        const auto line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find("code 399001"), std::string::npos) << line;
        EXPECT_NE(line.find(std::to_string(c.bytes) + " bytes"), std::string::npos) << line;
    }
}

TEST(CTJIndexService, OnlyTheAnswerOfItsOwnPathEndsTheRequest)
{
    TjRig rig;
    rig.service->AddIndexHistRequest(1, kTjCode, 0);
    WaitRequests(rig.s, 1);
    rig.service->AddIndexHistRequest(1, 2, 0); // waits
    // An answer for another code is forwarded to the host under its own code, but it leaves the
    // outstanding request open; the invalid node for 301 leaves it open as well.
    Answer(*rig.service, DayNode(1, 300), Day(20240229));
    rig.service->ReceiveInvalidNode(DayNode(1, 301));
    Settle();
    EXPECT_EQ(NodeRequests(rig.s).size(), 1u) << "the waiting request goes out only after the first's answer";
    ASSERT_EQ(rig.Sent().size(), 1u) << "another answer is still sent";
    EXPECT_EQ(rig.Sent()[0].code, 300);

    // An invalid node on the request's own path ends it just as data would, which releases the
    // waiting request for code 2.
    rig.service->ReceiveInvalidNode(DayNode(1));
    const auto requests = WaitRequests(rig.s, 2);
    EXPECT_EQ(requests[1].path, DayNode(1, 2));
    EXPECT_EQ(rig.Sent().size(), 1u) << "an invalid node sends nothing";
    Answer(*rig.service, DayNode(1, 2), Day(20240229));
    EXPECT_EQ(rig.Sent().size(), 2u);
    EXPECT_EQ(rig.service->m_nRequestState, CBaseService::kNoRequest);
}

TEST(CTJIndexService, TheCloseOfADayFollowsTheZone)
{
    EXPECT_EQ(CTJIndexService::CloseOfDay(20240229, kBeijing), kLeapDayClose);
    // The same calendar day closes eight hours later in absolute time when 15:00 is read as UTC
    // instead of Beijing time.
    EXPECT_EQ(CTJIndexService::CloseOfDay(20240229, CFixedZone(0)), kLeapDayClose + 8 * 3600);
    EXPECT_EQ(CTJIndexService::CloseOfDay(19700101, CFixedZone(0)), 15 * 3600);
    // 15:00 UTC on this day would be -32400 seconds, so no close is returned, while the first day
    // of 1970 gives 54000.
    EXPECT_FALSE(CTJIndexService::CloseOfDay(19691231, CFixedZone(0)));
}
