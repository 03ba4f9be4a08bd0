// The market history service: its frames built from XOR-chained records (a
// pure function, tested alone), and the queue of the four nodes per market
// that starts the service's type and stops it once the queue runs empty.
#include "services/content/CMktHistService.h"

#include "services/content/MktHistFrames.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/CodecTestUtil.h"
#include "testsupport/LogLineCheck.h"

#include <cmath>
#include <limits>

using namespace content_test;
using SimContent::HistRecord;

namespace {

constexpr std::uint16_t kHistSid = 3073;
constexpr std::int32_t kShanghai = 8 * 3600;
// 2023-01-03 07:00 UTC: 15:00 in Shanghai.
constexpr std::int32_t kHistDay = 1672729200;

// One history item turned back into numbers. Date and time are decimal digits run together, such
// as 20230103 and 150000, and prices are in whole units, not the thousandths the records hold.
struct HistItem
{
    std::int32_t date = 0, time = 0;
    float open = 0, high = 0, low = 0, close = 0;
    std::int32_t volume = 0;
    std::int64_t amount = 0;
};

// Every frame's items: identity items as {-1, market, code}, history items decoded.
struct HistFrame
{
    std::int32_t count = 0;
    // Each entry is the raw 208 bytes of one item. IsIdentity and HistoryItem do the decoding, so
    // a test picks the reader that suits the position.
    std::vector<std::string> items;
};

// Checks each frame's kind, its sub-type and that its count agrees with its payload length, then
// cuts the payload into items. The checks don't stop the test, so the loop takes whole items only
// and a short payload can't be read past its end.
std::vector<HistFrame> Decode(const std::vector<std::string>& messages)
{
    std::vector<HistFrame> frames;
    for (const auto& frame : Frames(messages)) {
        EXPECT_EQ(frame.kind, 303);
        EXPECT_EQ(frame.subType, 259);
        EXPECT_EQ(frame.payload.size(), static_cast<std::size_t>(frame.count) * 208);
        HistFrame decoded{frame.count, {}};
        for (std::size_t at = 0; at + 208 <= frame.payload.size(); at += 208)
            decoded.items.push_back(frame.payload.substr(at, 208));
        frames.push_back(std::move(decoded));
    }
    return frames;
}

using codec_test::Hex;

// An identity item opens each block's items and has -1 where a history item has its date. The
// market fills 16 bytes from 32, the code 32 bytes from 48, and the other 128 bytes must be zero.
// A market that can't be joined reads as 0, which matches neither market used here.
bool IsIdentity(const std::string& item, std::uint16_t market, std::int32_t code)
{
    return Nibbles(item.substr(0, 32)) == -1 &&
           JoinBitPairSplit16(Bytes(item.substr(32, 16))).value_or(0) == market &&
           Nibbles(item.substr(48, 32)) == code && item.substr(80) == std::string(128, '\0');
}

// The fields lie end to end: date at 0, time at 32, four prices of 4 bytes from 64, volume at 80,
// amount at 112. The 32 bytes from 176 are left over and must be zero. An amount that can't be
// joined reads as -1.
HistItem HistoryItem(const std::string& item)
{
    HistItem out;
    out.date = Nibbles(item.substr(0, 32));
    out.time = Nibbles(item.substr(32, 32));
    out.open = Decimal(item.substr(64, 4));
    out.high = Decimal(item.substr(68, 4));
    out.low = Decimal(item.substr(72, 4));
    out.close = Decimal(item.substr(76, 4));
    out.volume = Nibbles(item.substr(80, 32));
    out.amount = JoinByteSplit64(Bytes(item.substr(112, 64))).value_or(-1);
    EXPECT_EQ(item.substr(176), std::string(32, '\0'));
    return out;
}

// Prices are integers in thousandths, with high, low and close set off from the open. An open of
// 1000 gives 1010, 990 and 1005, which the items show as 1.0, 1.01, 0.99 and 1.005.
HistRecord Rec(std::int32_t time, std::int32_t open, std::int32_t volume = 100, float amount = 1000.5f)
{
    return {time, open, open + 10, open - 10, open + 5, volume, amount};
}

// One record a day from kHistDay, 86400 seconds apart, so no two times in a block are equal. The
// open rises by one each day, which makes neighbouring records differ.
std::vector<HistRecord> Days(int count)
{
    std::vector<HistRecord> records;
    for (int d = 0; d < count; ++d)
        records.push_back(Rec(kHistDay + d * 86400, 10000 + d));
    return records;
}

// Collects the frames BuildHistoryFrames hands to its callback, copying each one. The default
// market 0x4853 is the label "SH" with its first letter in the low byte: S is 0x53 and H is 0x48.
std::vector<std::string> Build(std::string_view bytes, const ILocalZone& zone, std::uint16_t market = 0x4853)
{
    std::vector<std::string> frames;
    MktHist::BuildHistoryFrames(bytes, market, zone, [&](std::string_view f) { frames.emplace_back(f); });
    return frames;
}

// A zone that counts its conversions.
class CCountingZone final : public ILocalZone
{
public:
    bool ToLocal(std::int64_t seconds, CivilTime& out) const override
    {
        ++calls;
        return m_zone.ToLocal(seconds, out);
    }
    // Mutable because ToLocal is const in the interface and still has to count.
    mutable int calls = 0;

private:
    CFixedZone m_zone{kShanghai};
};

// Every conversion fails, which stands for times the zone can't express.
class CNoZone final : public ILocalZone
{
public:
    bool ToLocal(std::int64_t, CivilTime&) const override { return false; }
};

} // namespace

// ---------------------------------------------------------------------------
// BuildHistoryFrames

TEST(CMktHistService, RecordsAreRestoredFromTheirXorChainIntoItems)
{
    // The three records cover a plain bar, a negative amount and time 0. Since each is chained to
    // the one before it, a fault in restoring one would also show in those after it.
    const std::vector<HistRecord> records = {Rec(kHistDay, 12345, 700, 8636.5f),
                                             Rec(kHistDay + 86400, 12350, 800, -2.75f), Rec(0, 1, 0, 0)};
    const auto frames = Decode(Build(SimContent::HistBlock(600000, records), CFixedZone(kShanghai)));
    ASSERT_EQ(frames.size(), 1u);
    // One identity item and three history items.
    ASSERT_EQ(frames[0].count, 4);
    EXPECT_TRUE(IsIdentity(frames[0].items[0], 0x4853, 600000));
    auto first = HistoryItem(frames[0].items[1]);
    EXPECT_EQ(first.date, 20230103);
    EXPECT_EQ(first.time, 150000);
    EXPECT_FLOAT_EQ(first.open, 12.345f);
    EXPECT_FLOAT_EQ(first.high, 12.355f);
    EXPECT_FLOAT_EQ(first.low, 12.335f);
    EXPECT_FLOAT_EQ(first.close, 12.35f);
    EXPECT_EQ(first.volume, 700);
    EXPECT_EQ(first.amount, 8636);
    auto second = HistoryItem(frames[0].items[2]);
    EXPECT_EQ(second.date, 20230104);
    EXPECT_FLOAT_EQ(second.open, 12.35f);
    EXPECT_EQ(second.amount, -2) << "cut toward zero";
    // Time 0 is 1970-01-01 00:00:00 UTC, at 08:00 in the zone.
    auto third = HistoryItem(frames[0].items[3]);
    EXPECT_EQ(third.date, 19700101);
    EXPECT_EQ(third.time, 80000);
    EXPECT_FLOAT_EQ(third.open, 0.001f);
}

TEST(CMktHistService, FramesAreSentAfterTheBlockThatTakesThemPastTwoHundredItems)
{
    struct Case
    {
        const char* name;
        std::vector<int> blocks;          // record counts
        std::vector<std::int32_t> frames; // item counts
    };
    // A block makes one identity item and one item per record. Blocks of 150, 60 and 10 records
    // make 151, 61 and 11 items: 151 isn't past 200, so the frame stays open; 212 is, so it goes
    // out; the last 11 leave when the bytes end. A block is never split, so 250 records make one
    // frame of 251.
    const std::vector<Case> cases = {
        {"no records", {0}, {1}},
        {"250 records", {250}, {251}},
        {"150 then 49", {150, 49}, {201}},
        {"150 then 50", {150, 50}, {202}},
        {"150, 60, 10", {150, 60, 10}, {212, 11}},
        {"ten blocks of one record", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {20}},
    };
    for (const auto& c : cases) {
        std::string bytes;
        std::int32_t code = 1;
        for (int n : c.blocks)
            bytes += SimContent::HistBlock(code++, Days(n));
        std::vector<std::int32_t> counts;
        for (const auto& frame : Decode(Build(bytes, CFixedZone(kShanghai))))
            counts.push_back(frame.count);
        EXPECT_EQ(counts, c.frames) << c.name;
    }
}

// Mended: each block head of 8 bytes made an item of 208 (16 MiB of empty
// blocks made two million identity items), and a block's items went in one
// frame however many (one block of 16 MiB made a frame of 125 MB). A node
// makes at most two items for each record's worth of its bytes, and no block
// more than a frame takes, or nothing, with one line.
TEST(CMktHistService, ANodeOfMoreItemsThanItsRecordsCouldMakeIsRefusedWhole)
{
    // A block is a head of 8 bytes and 28 bytes per record, so this one takes 92 bytes and makes
    // four items. Eight zero bytes are a whole block too, with code 0 and no records, which is how
    // the cases below add empty ones.
    const auto records = SimContent::HistBlock(1, Days(3));
    struct Case
    {
        const char* name;
        std::string bytes;
        std::size_t frames;
    };
    // With eleven empty blocks the node has 180 bytes, still six whole records' worth, so the
    // limit stays at fourteen while the blocks make 4 + 11 = 15. The node is then dropped whole,
    // including the block that does hold records.
    const std::vector<Case> cases = {
        {"one empty block", SimContent::HistBlock(1, {}), 1},
        // 172 bytes: six records' worth, fourteen items at most; the blocks make 4 + 10.
        {"three records and ten empty blocks", records + std::string(10 * 8, '\0'), 1},
        {"three records and eleven empty blocks", records + std::string(11 * 8, '\0'), 0},
        {"a block of records and a thousand empty ones", records + std::string(8000, '\0'), 0},
    };
    for (const auto& c : cases) {
        logcheck::CLogLines lines;
        EXPECT_EQ(Build(c.bytes, CFixedZone(kShanghai)).size(), c.frames) << c.name;
        // The line must be there exactly when the node is refused, so a node that passes has to
        // stay quiet about it.
        EXPECT_EQ(lines.Since().find("history node of") != std::string::npos, c.frames == 0)
            << c.name << ": " << lines.Since();
    }
}

TEST(CMktHistService, ABlockThatDoesNotFitEndsTheNode)
{
    // Three heads that can't be true: a negative count, a count of 10 with far fewer bytes behind
    // it, and the largest count, whose size at 28 bytes a record doesn't fit in 32 bits.
    const auto good = SimContent::HistBlock(1, Days(2));
    ByteWriter negative;
    negative.I32(2).I32(-1);
    ByteWriter past;
    past.I32(3).I32(10).Bytes(std::string(2 * 28, '\0'));
    ByteWriter huge;
    huge.I32(4).I32(0x7FFFFFFF);
    // A sound block follows each bad one and must not appear. With the bad block's length unknown
    // there is no telling where the next begins, so reading stops, but what came before it is
    // still sent.
    for (const auto& tail : {negative.Take(), past.Take(), huge.Take()}) {
        testing::internal::CaptureStderr();
        const auto frames =
            Decode(Build(good + tail + SimContent::HistBlock(5, Days(1)), CFixedZone(kShanghai)));
        const auto log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].count, 3) << "the good block alone";
        EXPECT_NE(log.find("the node ends there"), std::string::npos) << log;
    }
    // Bytes too few for a block's head end the node quietly.
    const auto frames = Decode(Build(good + std::string("\x01\x02\x03", 3), CFixedZone(kShanghai)));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 3);
    EXPECT_TRUE(Build("", CFixedZone(kShanghai)).empty());
}

// Twenty blocks share the same five times, so 100 history items need only five conversions. The
// count holds across blocks, not just within one.
TEST(CMktHistService, EachDistinctTimeIsConvertedOnce)
{
    CCountingZone zone;
    std::string bytes;
    for (std::int32_t code = 1; code <= 20; ++code)
        bytes += SimContent::HistBlock(code, Days(5));
    EXPECT_EQ(Decode(Build(bytes, zone))[0].count, 20 * 6);
    EXPECT_EQ(zone.calls, 5);
}

TEST(CMktHistService, TimesThatCannotBeConvertedGiveDateZeroAndTimeMinusOnes)
{
    const auto frames = Decode(Build(SimContent::HistBlock(1, Days(1)), CNoZone()));
    auto item = HistoryItem(frames.at(0).items.at(1));
    EXPECT_EQ(item.date, 0);
    // Hour, minute and second are each -1 here, and joined as digits they make -1 * 10000 - 1 *
    // 100 - 1 = -10101.
    EXPECT_EQ(item.time, -10101);
}

TEST(CMktHistService, AmountsConvertSaturatingAndNotANumberAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Casting a float outside the 64-bit range, or one that is not a number, is undefined in C++,
    // so these need their own results. The last case is the largest float below 2^63, which is
    // 2^63 - 2^39: it still fits and must convert exactly instead of saturating.
    const std::vector<std::pair<float, std::int64_t>> cases = {
        {123.9f, 123},
        {-123.9f, -123},
        {nan, 0},
        {1e30f, std::numeric_limits<std::int64_t>::max()},
        {-1e30f, std::numeric_limits<std::int64_t>::min()},
        {inf, std::numeric_limits<std::int64_t>::max()},
        {-inf, std::numeric_limits<std::int64_t>::min()},
        {9.2233715e18f, 9223371487098961920LL},
    };
    for (const auto& [amount, expected] : cases)
        EXPECT_EQ(MktHist::AmountOf(amount), expected) << amount;
}

// ---------------------------------------------------------------------------
// The service

namespace {

// The history service in its own type, with a second type holding market services 513 and 514.
// Their labels SH and SZ are where the market ids in the identity items come from. The service
// isn't started here, so a test can queue markets first.
struct HistRig
{
    CServiceHarness s;
    CRecordingHostSender host;
    CFixedZone zone{kShanghai};
    CMktHistService* service = nullptr;
    CServiceType* markets = nullptr;

    HistRig()
    {
        s.h.context.host = &host; // the send thread sends from its own thread
        ContentDeps deps;
        deps.zone = &zone;
        service = &s.Add<CMktHistService>(kHistSid, deps);
        markets = &s.h.AddType(2, {}, {513, 514});
        s.h.Service(513).SetLabel("SH");
        s.h.Service(514).SetLabel("SZ");
    }
    CServiceType& Type() { return s.h.Type(CServiceHarness::kTypeId); }
    // Waits for the type's connection, then starts the service as the start sequencing does.
    void StartService()
    {
        EXPECT_TRUE(WaitFor([&] { return s.h.Server(CServiceHarness::kServerId).IsConnected(); }));
        service->Start();
    }
    // Runs a step and returns only the requests it caused. After the expected number has arrived
    // it settles and reads the list again, so a surplus request shows up in the result. With 0
    // expected, an empty result means that nothing was asked for.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        step();
        auto all = WaitRequests(s, before + expected);
        Settle();
        all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    // The sequence matters for day node 3, which has to reach the target taken from the index
    // node. Nodes 1 and 2 move the queue on with the default of 1, even when the target is higher.
    void AnswerHistory(std::uint16_t key, std::uint16_t node, const std::string& blocks,
                       std::int32_t sequence = 1)
    {
        Answer(*service, NodePath{kHistSid, key, node}, SimContent::PackTwoStage(blocks), 1, sequence);
    }
};

// Differs from the path of history node 3 only by the closing 0xFFFF, so the two must not be taken
// for each other when an answer is matched to the queue.
NodePath Index(std::uint16_t key)
{
    return NodePath{kHistSid, key, 3, 0xFFFF};
}
NodePath History(std::uint16_t key, std::uint16_t node)
{
    return NodePath{kHistSid, key, node};
}

} // namespace

TEST(CMktHistService, FetchesTheFourNodesInOrderAndStopsItsTypeAfterwards)
{
    HistRig rig;
    EXPECT_EQ(rig.Type().m_bStarted, 0);
    // Queuing a market starts the type at once, but its first request goes out only when the
    // service itself starts.
    rig.service->AddMarketRequest(513);
    EXPECT_EQ(rig.Type().m_bStarted, 1) << "the code table started the type";
    auto requests = rig.After([&] { rig.StartService(); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, Index(513)}}));

    // Each accepted answer takes the first request off the queue and sends the next, so there is
    // one request at a time. Here the index holds two records, 9 and 5, and the target comes from
    // the last.
    requests = rig.After(
        [&] {
            Answer(*rig.service, Index(513), SimContent::HistIndexRecord(9) + SimContent::HistIndexRecord(5));
        },
        1);
    EXPECT_EQ(rig.service->m_nDayTarget, 5) << "the last whole record's first value";
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, History(513, 1)}}));

    requests = rig.After(
        [&] {
            rig.AnswerHistory(513, 1,
                              SimContent::HistBlock(600001, {}) + SimContent::HistBlock(600002, Days(250)));
        },
        1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, History(513, 2)}}));
    requests = rig.After([&] { rig.AnswerHistory(513, 2, SimContent::HistBlock(600003, Days(3))); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, History(513, 3)}}));

    // Sequence 5 reaches the target of 5, so the day node is accepted and the queue runs empty.
    // The type is stopped a little later, not from within the call that delivers the answer, hence
    // the check before the wait.
    rig.AnswerHistory(513, 3, SimContent::HistBlock(600005, Days(2)), 5);
    EXPECT_EQ(rig.Type().m_bStarted, 1) << "not stopped inside the receipt";
    ASSERT_TRUE(WaitFor([&] { return rig.Type().m_bStarted == 0; }));
    EXPECT_EQ(rig.service->m_bRunning, 0);
    EXPECT_TRUE(rig.service->m_vecMarkets.empty());

    ASSERT_TRUE(WaitFor([&] { return rig.host.Count() == 3; }));
    const auto frames = Decode(rig.host.Messages());
    ASSERT_EQ(frames.size(), 3u);
    // Both blocks of node 1 share a frame: 1 item for the empty block and 251 for the other. The
    // last item is day 249 counted from 3 January 2023, which is 9 September.
    EXPECT_EQ(frames[0].count, 252);
    EXPECT_TRUE(IsIdentity(frames[0].items[0], 0x4853, 600001)) << "the market id of service 513 (SH)";
    EXPECT_TRUE(IsIdentity(frames[0].items[1], 0x4853, 600002));
    EXPECT_EQ(HistoryItem(frames[0].items[251]).date, 20230909);
    EXPECT_EQ(frames[1].count, 4);
    EXPECT_EQ(frames[2].count, 3);
}

// A history node as the server packs it, written byte by byte from the
// block layouts: a stored block (S = U = 32, the zlib stream would not be
// shorter) holding the zero-word block of one history block {600005, 1 record}.
TEST(CMktHistService, AHistoryNodeInTheTwoStageLayoutIsReadAndSent)
{
    const std::string golden = Hex("20000000 20000000" // stored and unpacked length
                                   "24000000"          // the data's 36 bytes
                                   "ff 03"             // words 0-6 and 7-8 are non-zero
                                   "97 fe cc 99 e1 01" // the non-zero bytes of the 36
                                   "c5270901 70d2b363 e803 f203de 03ed03 64207a 44"
                                   "00");
    HistRig rig;
    rig.service->AddMarketRequest(513);
    rig.After([&] { rig.StartService(); }, 1);
    // Node 2 is answered while the index node is still first in the queue, so no new request
    // follows, yet its bars are sent.
    rig.After([&] { Answer(*rig.service, History(513, 2), golden); }, 0);
    ASSERT_TRUE(WaitFor([&] { return rig.host.Count() == 1; }));
    const auto frames = Decode(rig.host.Messages());
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].count, 2);
    EXPECT_TRUE(IsIdentity(frames[0].items[0], 0x4853, 600005));
    const HistItem bar = HistoryItem(frames[0].items[1]);
    EXPECT_EQ(bar.date, 20230103);
    EXPECT_EQ(bar.time, 150000);
    EXPECT_FLOAT_EQ(bar.open, 1.0f);
    EXPECT_FLOAT_EQ(bar.high, 1.01f);
    EXPECT_FLOAT_EQ(bar.low, 0.99f);
    EXPECT_FLOAT_EQ(bar.close, 1.005f);
    EXPECT_EQ(bar.volume, 100);
    EXPECT_EQ(bar.amount, 1000);
    // The simulator's packer writes the same bytes.
    EXPECT_EQ(SimContent::PackTwoStage(SimContent::HistBlock(600005, {Rec(kHistDay, 1000, 100, 1000.5f)})),
              golden);
}

TEST(CMktHistService, AMarketAlreadyQueuedIsQueuedAgainOnlyAfterTheTypeStopped)
{
    HistRig rig;
    rig.service->AddMarketRequest(513);
    rig.service->AddMarketRequest(513);
    rig.service->AddMarketRequest(514);
    // Four nodes for each of two markets; the second call for 513 added nothing.
    EXPECT_EQ(rig.service->m_deqRequests.size(), 8u);
    rig.StartService();
    rig.Type().Stop();
    // Stopping the type empties the queue and forgets the markets, so 513 can be queued afresh and
    // starts the type again.
    EXPECT_TRUE(rig.service->m_deqRequests.empty());
    rig.service->AddMarketRequest(513);
    EXPECT_EQ(rig.service->m_deqRequests.size(), 4u);
    EXPECT_EQ(rig.Type().m_bStarted, 1);
}

// The target is 7 and the day node comes with sequence 6. Its bars still go to the host, but the
// request stays in the queue to wait for a newer answer. Only the time-out moves past it.
TEST(CMktHistService, ADayNodeBelowItsTargetIsSentAndWaitedForUntilTheTimeOut)
{
    for (const FeedCase& session : kFeedCases) {
        SCOPED_TRACE(session.name);
        HistRig rig;
        auto feed = QuoteFeed(rig.s, session.live);
        rig.service->AddMarketRequest(514);
        rig.After([&] { rig.StartService(); }, 1);
        rig.After([&] { Answer(*rig.service, Index(514), SimContent::HistIndexRecord(7)); }, 1);
        rig.After([&] { rig.AnswerHistory(514, 1, SimContent::HistBlock(1, Days(1))); }, 1);
        rig.After([&] { rig.AnswerHistory(514, 2, SimContent::HistBlock(2, Days(1))); }, 1);
        auto requests =
            rig.After([&] { rig.AnswerHistory(514, 3, SimContent::HistBlock(3, Days(1)), 6); }, 0);
        EXPECT_TRUE(requests.empty());
        ASSERT_TRUE(WaitFor([&] { return rig.host.Count() == 3; })) << "read and sent all the same";
        const auto frames = Decode(rig.host.Messages());
        EXPECT_TRUE(IsIdentity(frames[2].items[0], 0x5A53, 3)) << "the market id of service 514 (SZ)";
        EXPECT_EQ(rig.service->m_deqRequests.size(), 1u);

        // The session is signed in, as it is long before a node waits this
        // long: one left unanswered ends at the sign-in time-out, which the
        // clock passes here, if its timer looks in between.
        auto& server = rig.s.h.Server(CServiceHarness::kServerId);
        const std::string signedIn = SignInAnswer(1, "<A/>");
        server.Connector().OnReceiveData(signedIn.data(), static_cast<int>(signedIn.size()));
        // One millisecond short of the time-out the request must still be queued; the next
        // millisecond reaches it, and CheckTimeOut passes the node.
        feed.Run(CMktHistService::kAnswerTimeoutMs - 1);
        rig.service->CheckTimeOut();
        EXPECT_EQ(rig.service->m_deqRequests.size(), 1u);
        feed.Run(1);
        testing::internal::CaptureStderr();
        rig.service->CheckTimeOut();
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("node 3-3073-514-3: no accepted answer after 30000 ms; passed"), std::string::npos)
            << log;
        // The node passed over was the last in the queue, so the type stops just as it does after
        // an accepted answer.
        ASSERT_TRUE(WaitFor([&] { return rig.Type().m_bStarted == 0; }));
    }
}

TEST(CMktHistService, AnInvalidFirstRequestMovesTheQueueOnAndOtherAnswersOnlySend)
{
    HistRig rig;
    rig.service->AddMarketRequest(513);
    rig.After([&] { rig.StartService(); }, 1);
    // Node 2 is queued but not first, so being told it is invalid changes nothing. Only the first
    // request is waited for, and only its failure may move the queue on.
    auto requests = rig.After([&] { rig.service->ReceiveInvalidNode(History(513, 2)); }, 0);
    EXPECT_TRUE(requests.empty()) << "not the first request";
    requests = rig.After([&] { rig.service->ReceiveInvalidNode(Index(513)); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, History(513, 1)}}));
    EXPECT_EQ(rig.service->m_nDayTarget, 0) << "the target keeps its value";

    // An answer that is not the first request is read and sent, and moves nothing.
    requests = rig.After([&] { rig.AnswerHistory(513, 2, SimContent::HistBlock(9, Days(1))); }, 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(rig.service->m_deqRequests.front().ToNodePath(), History(513, 1));
    ASSERT_TRUE(WaitFor([&] { return rig.host.Count() == 1; }));
}

TEST(CMktHistService, AnEmptyQueueAtStartStopsTheTypeOnceTheStartHasReturned)
{
    HistRig rig;
    // No market is queued to start the type, so the harness connects it here; StartService would
    // only wait for a connection.
    ASSERT_TRUE(rig.s.Connect());
    rig.service->Start();
    // Start finds nothing to ask for, yet the type is still started when it returns. The stop
    // comes afterwards, so the type isn't taken down while its service is being started.
    EXPECT_EQ(rig.Type().m_bStarted, 1);
    EXPECT_EQ(rig.service->m_bRunning, 1);
    ASSERT_TRUE(WaitFor([&] { return rig.Type().m_bStarted == 0; }));
    EXPECT_EQ(rig.service->m_bRunning, 0);
}

TEST(CMktHistService, HistoryOfAMarketWithoutItsServiceIsNotSent)
{
    HistRig rig;
    // No service 600 exists, so there is no label to make a market id from. The queue still
    // advances through the index and node 1; only the sending is dropped, with a line in the log.
    rig.service->AddMarketRequest(600);
    rig.After([&] { rig.StartService(); }, 1);
    testing::internal::CaptureStderr();
    rig.After([&] { Answer(*rig.service, Index(600), SimContent::HistIndexRecord(1)); }, 1);
    rig.After([&] { rig.AnswerHistory(600, 1, SimContent::HistBlock(1, Days(1))); }, 1);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no market service 600"), std::string::npos) << log;
    // Sending happens on another thread, so a frame sent by mistake is given time to arrive before
    // the count is checked.
    Pump(20);
    EXPECT_EQ(rig.host.Count(), 0u);
}
