// A peer's outbox and the link's budget, without sockets: congestion, the
// give-up, what is refused, what a newer quote record replaces, what is
// owed and how long a write waits for the peer, on a fake clock.
#include "hostlink/link/CPeerOutbox.h"

#include "foundation/thread/CDataWnd.h"
#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkDrain.h"
#include "hostlink/link/CLinkMemory.h"
#include "hostlink/link/CPeerOutboxes.h"
#include "hostlink/link/tests/QueuedLink.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/PeerLoss.h"
#include "testsupport/CFakeClock.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMiB = 1 << 20;

std::string Quote(std::size_t bytes, char fill = 'q')
{
    return HostFrame::Head(kHostFrameSnapshot, 0, 1) + std::string(bytes - HostFrame::kHeadSize, fill);
}

// The memory the tests' messages are made in (the link's one way to make one).
CLinkMemory& TestMemory()
{
    static CLinkBudget lender;
    static CLinkMemory memory(lender);
    return memory;
}

// A message the link holds, in a buffer of exactly its bytes.
LinkMessage Message(std::string bytes, const HostPost& post)
{
    auto buffer = std::make_unique<WorkItem>();
    buffer->bytes = std::move(bytes);
    buffer->bytes.shrink_to_fit();
    return TestMemory().Make(std::move(buffer), post, CLinkMessage::Beside::For(post), 0);
}
LinkMessage Message(std::string bytes, HostPostKind kind)
{
    return Message(std::move(bytes), HostPost{kind, {}, {}});
}

// Two markets' frames, and a stock's own records.
const QuoteStream kStreamA{kHostFrameSnapshot, kHostSubTypeSnapshot, 18515, false};
const QuoteStream kStreamB{kHostFrameSnapshot, kHostSubTypeSnapshot, 18516, false};
const QuoteStream kStreamC{kHostFrameSnapshot, kHostSubTypeSnapshot, 18515, true};

// A stock's own record of `bytes`.
LinkMessage StockRecord(int stock, char fill, std::size_t bytes)
{
    return Message(Quote(bytes, fill), HostPost::Quote(HostQuote::Stock(kStreamC, stock)));
}

// A frame of `stocks` of `stream`: the head, then an entry of `entryBytes`
// for each stock, each entry filled by `entry(i)`.
template <class Entry>
LinkMessage FrameOf(const QuoteStream& stream, const std::vector<int>& stocks, std::size_t entryBytes,
                    Entry entry)
{
    std::string bytes =
        HostFrame::Head(kHostFrameSnapshot, kHostSubTypeSnapshot, static_cast<int>(stocks.size()));
    std::vector<QuoteEntry> entries;
    for (std::size_t i = 0; i < stocks.size(); ++i) {
        entries.push_back({stocks[i], static_cast<std::uint32_t>(bytes.size())});
        bytes += entry(i, entryBytes);
    }
    return Message(std::move(bytes), HostPost::Quote(HostQuote::Stocks(stream, entries)));
}
LinkMessage MarketFrame(const QuoteStream& stream, const std::vector<int>& stocks, char fill,
                        std::size_t entryBytes)
{
    return FrameOf(stream, stocks, entryBytes,
                   [fill](std::size_t, std::size_t bytes) { return std::string(bytes, fill); });
}
// Each entry holds its stock and the frame's number.
LinkMessage NumberedFrame(const std::vector<int>& stocks, int frame, std::size_t entryBytes)
{
    return FrameOf(kStreamA, stocks, entryBytes, [&](std::size_t i, std::size_t bytes) {
        std::string entry(bytes, 'e');
        std::memcpy(entry.data(), &stocks[i], sizeof stocks[i]);
        std::memcpy(entry.data() + sizeof stocks[i], &frame, sizeof frame);
        return entry;
    });
}
// The whole market's frame.
LinkMessage WholeFrame(const QuoteStream& stream, char fill)
{
    return Message(Quote(500, fill), HostPost::Quote(HostQuote::Whole(stream)));
}

struct Outbox
{
    QueuedLink link; // the budget and what it is posted through
    CFakeClock& clock = link.clock;
    CLinkBudget& budget = link.budget;
    std::vector<std::string> dropped; // what the outbox dropped, as it told
    std::vector<HostPostKind> droppedKinds;
    CPeerOutbox outbox{
        3, link.budget, link.memory, link.peerSignals.At(3),
        [this](int, const PeerSlot&, std::string_view message, const HostPost& post, const std::string&) {
            dropped.emplace_back(message);
            droppedKinds.push_back(post.kind);
        }};
    PeerSlot peer{};

    Outbox()
    {
        peer.processId = 4711;
        peer.window = 0x1234;
    }

    // Offers one message that holds `bytes` in all (its value with its
    // bytes; one smaller than a value has as many bytes) to the stalled
    // peer's outbox, as the sender does: a quote record (frame 302, its
    // poster's word kQuote) or another message. True when held; a refusal
    // is told as a drop.
    bool Offer(std::int64_t bytes, HostPostKind kind)
    {
        const auto length = static_cast<std::size_t>(
            bytes > 2 * CLinkMessage::kValueBytes ? bytes - CLinkMessage::kValueBytes : bytes);
        return Offer(kind == HostPostKind::kQuote ? Quote(length) : std::string(length, 'm'), kind);
    }
    bool Offer(std::string bytes, HostPostKind kind) { return Offer(Message(std::move(bytes), kind)); }
    // `written`: bytes of its envelope went out already (the first one's).
    bool Offer(const LinkMessage& message, std::size_t written = 0)
    {
        outbox.Open(peer, clock.TickMs(), false);
        return outbox.Offer(message, clock.TickMs(), written);
    }
    // The same for a message the rules let wait.
    void Hold(std::int64_t bytes, bool quote = false)
    {
        Hold(bytes, quote ? HostPostKind::kQuote : HostPostKind::kOther);
    }
    void Hold(std::int64_t bytes, HostPostKind kind) { ASSERT_TRUE(Offer(bytes, kind)) << bytes; }
    void Hold(std::string bytes, HostPostKind kind) { ASSERT_TRUE(Offer(std::move(bytes), kind)); }
    // Holds `total` bytes in messages of a mebibyte.
    void HoldMiB(int total)
    {
        for (int i = 0; i < total; ++i)
            Hold(kMiB);
    }
    void Later(std::int64_t ms)
    {
        clock.Advance(ms);
        outbox.UpdateCongestion(clock.TickMs());
    }
};

} // namespace

// A peer is congested once 4 MiB waited for it 200 ms, at once past 6 MiB,
// and stays so until what waits falls to 1 MiB.
TEST(CPeerOutbox, CongestionFollowsTheMarksAndTheirTime)
{
    struct Case
    {
        int heldMiB;
        std::int64_t laterMs;
        bool congested;
    };
    const Case cases[] = {
        {3, 10000, false},                                              // below the mark, however long
        {5, 0, false},                                                  // past the mark, not yet long enough
        {5, 199, false},   {5, 200, true}, {5, 0, false}, {6, 0, true}, // past the higher mark: at once
        {7, 0, true},
    };
    for (const Case& c : cases) {
        Outbox o;
        o.HoldMiB(c.heldMiB);
        o.Later(c.laterMs);
        EXPECT_EQ(o.outbox.Congested(), c.congested) << c.heldMiB << " MiB for " << c.laterMs << " ms";
    }
}

TEST(CPeerOutbox, CongestionEndsOnlyOnceWhatWaitsFallsToTheLowerMark)
{
    Outbox o;
    o.HoldMiB(6);
    o.Later(200);
    ASSERT_TRUE(o.outbox.Congested());
    const struct
    {
        std::size_t written;
        bool congested;
    } steps[] = {{2, true}, {2, true}, {1, false}}; // 4, 2, then 1 MiB left
    for (const auto& step : steps) {
        o.outbox.Wrote(step.written, 0, o.clock.TickMs());
        EXPECT_EQ(o.outbox.Congested(), step.congested) << o.outbox.Bytes() << " bytes left";
    }
    EXPECT_EQ(o.budget.WaitingBytes(), kMiB);
    EXPECT_EQ(o.budget.WaitingItems(), 1);
}

// A peer that took nothing for 30 s is given up; a message taken whole starts
// the clock again.
TEST(CPeerOutbox, TheGiveUpIsDueAfterThirtySecondsWithoutProgress)
{
    struct Case
    {
        std::int64_t wroteAtMs; // a message taken whole then (-1: none)
        std::int64_t askedAtMs;
        bool due;
    };
    const Case cases[] = {
        {-1, 29999, false},    {-1, 30000, true},    {20000, 30000, false},
        {20000, 49999, false}, {20000, 50000, true},
    };
    for (const Case& c : cases) {
        Outbox o;
        const std::int64_t start = o.clock.TickMs();
        o.HoldMiB(3);
        if (c.wroteAtMs >= 0) {
            o.clock.Advance(c.wroteAtMs);
            o.outbox.Wrote(1, 0, o.clock.TickMs());
        }
        EXPECT_EQ(o.outbox.GiveUpDue(start + c.askedAtMs), c.due) << c.wroteAtMs << " / " << c.askedAtMs;
    }
}

// What the outbox refuses a copy of: anything once given up, and what would
// take it past its bound (kMaxWaitingBytes).
TEST(CPeerOutbox, RefusesCopiesPastItsBoundAndOnceGivenUp)
{
    struct Case
    {
        int heldMiB;
        bool givenUp;
        std::int64_t bytes;
        bool refused;
    };
    constexpr int kBoundMiB = static_cast<int>(link_waiting::kMaxWaitingBytes / kMiB);
    const Case cases[] = {
        {0, false, link_waiting::kMaxWaitingBytes, false},
        {kBoundMiB - 1, false, kMiB, false},
        {kBoundMiB, false, 1, true},
        {1, true, 1, true},
    };
    for (const Case& c : cases) {
        Outbox o;
        o.HoldMiB(c.heldMiB);
        if (c.givenUp) {
            o.clock.Advance(30000);
            o.outbox.GiveUp(o.clock.TickMs());
        }
        EXPECT_EQ(!o.outbox.Refuses(c.bytes, HostPostKind::kOther).empty(), c.refused)
            << c.heldMiB << " MiB, given up " << c.givenUp << ", " << c.bytes << " bytes";
    }
}

// Giving up keeps only the message the peer stopped in; it stays congested
// until it takes that one, and the budget gets the rest back at once.
TEST(CPeerOutbox, AGivenUpPeerKeepsOnlyTheMessageItStoppedIn)
{
    Outbox o;
    o.HoldMiB(5);
    o.clock.Advance(30000);
    EXPECT_EQ(o.outbox.GiveUp(o.clock.TickMs()), 4u);
    EXPECT_EQ(o.dropped.size(), 4u);
    EXPECT_EQ(o.outbox.Size(), 1u);
    EXPECT_TRUE(o.outbox.GivenUp());
    EXPECT_TRUE(o.outbox.Congested());
    EXPECT_EQ(o.budget.QueuedBytes(), 0);
    EXPECT_EQ(o.budget.WaitingBytes(), kMiB);
    EXPECT_FALSE(o.outbox.ReadsAgain());

    o.outbox.Wrote(1, 0, o.clock.TickMs());
    EXPECT_FALSE(o.outbox.GivenUp());
    EXPECT_FALSE(o.outbox.Congested());
    EXPECT_TRUE(o.outbox.ReadsAgain());
    EXPECT_EQ(o.budget.WaitingBytes(), 0);
    EXPECT_EQ(o.budget.Items(), 0);
}

// What a peer lost is owed once it reads again, nothing waiting for it and
// the link not behind, and told once; a peer no longer listed is owed nothing.
TEST(CPeerOutbox, WhatAPeerLostIsOwedOnceItReadsAgain)
{
    struct Case
    {
        bool listed;
        int waitingMiB; // -1: nothing waits
        bool congested;
        bool behind;
        unsigned owed;
        bool keptForLater;
    };
    constexpr unsigned kBoth = link_loss::kLostQuotes | link_loss::kLostStates;
    const Case cases[] = {
        {true, -1, false, false, kBoth, false}, {true, -1, false, true, 0, true}, // behind: after the queue
        {true, 1, false, false, 0, true},                                         // a message still waits
        {true, 5, true, false, 0, true},                                          // congested
        {false, -1, false, false, 0, false},                                      // gone: forgotten
    };
    for (const Case& c : cases) {
        Outbox o;
        o.outbox.SetListed(c.listed);
        if (c.waitingMiB >= 0)
            o.HoldMiB(c.waitingMiB == 0 ? 1 : c.waitingMiB);
        o.Later(c.congested ? 200 : 0);
        ASSERT_EQ(o.outbox.Congested(), c.congested);
        o.outbox.NoteLost(link_loss::kLostQuotes);
        o.outbox.NoteLost(link_loss::kLostStates);
        EXPECT_EQ(o.outbox.TakeOwed(c.behind), c.owed);
        EXPECT_EQ(o.outbox.HasLost(), c.keptForLater);
        if (c.owed != 0) {
            EXPECT_EQ(o.outbox.TakeOwed(false), 0u) << "told once";
        }
    }
}

// The budget admits what fits its bytes and messages, nothing of what does
// not: in bytes, messages that hold the queue's bound or a mebibyte beside
// another's; in messages, the 50,000th, not the 50,001st; of a run of 11
// posted together beside 49,990, the ten that fit, one by one.
TEST(CLinkBudget, AdmitsOnlyWhatFitsBothBounds)
{
    constexpr std::int64_t kQueue = link_queue::kMaxQueuedBytes;
    constexpr std::int64_t kTiny = CLinkMessage::kValueBytes + 16;
    struct Case
    {
        std::int64_t heldBefore; // in one message, or in `itemsBefore` tiny ones
        int itemsBefore;
        std::int64_t held; // of each message posted then
        int items;         // posted together
        int taken;
    };
    const Case cases[] = {
        {0, 0, kQueue, 1, 1},
        {kQueue - kMiB, 1, kMiB, 1, 1},
        {kQueue - kMiB, 1, kMiB + 1, 1, 0},
        {49999 * kTiny, 49999, kTiny, 1, 1},
        {50000 * kTiny, 50000, kTiny, 1, 0},
        {49990 * kTiny, 49990, kTiny, 11, 10},
    };
    for (const Case& c : cases) {
        QueuedLink link;
        if (c.itemsBefore == 1) {
            ASSERT_EQ(link.Queue(c.heldBefore), 1);
        } else if (c.itemsBefore > 1) {
            ASSERT_EQ(link.QueueEach(c.itemsBefore, kTiny), c.itemsBefore);
        }
        std::vector<HostMessage> run;
        for (int i = 0; i < c.items; ++i)
            run.push_back(
                HostMessage::Share(std::make_shared<const std::string>(
                                       static_cast<std::size_t>(c.held - CLinkMessage::kValueBytes), 'n'),
                                   HostPost::Other(), 1));
        testing::internal::CaptureStderr();
        EXPECT_EQ(link.poster.Post(run), c.taken) << c.heldBefore << " + " << c.held;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(link.budget.QueuedBytes(), c.heldBefore + c.taken * c.held);
        EXPECT_EQ(link.budget.Items(), c.itemsBefore + c.taken);
    }
}

TEST(CLinkBudget, TheKeptBuffersLoanTakesTheQueuesRoomAndNothingElse)
{
    constexpr std::int64_t kQueue = link_queue::kMaxQueuedBytes;
    constexpr auto kLent = static_cast<std::int64_t>(link_kept::kKeptLentBytes);
    QueuedLink link;
    CLinkBudget& budget = link.budget;
    ASSERT_TRUE(budget.Lend(link_kept::kKeptLentBytes));
    EXPECT_EQ(budget.LentBytes(), kLent);
    EXPECT_EQ(budget.QueuedBytes(), 0);
    EXPECT_EQ(budget.Items(), 0);
    // A message through the link beside the loan was no backlog: no memory is due back.
    ASSERT_EQ(link.Queue(kMiB), 1);
    link.Send(1);
    link.clock.Advance(link_release::kReleaseAfterDrainedMs);
    EXPECT_EQ(budget.DueRelease(), CLinkBudget::Release::kNone);
    // The loan narrows the queue by its size (the poster's memory lends none
    // it could take back).
    testing::internal::CaptureStderr();
    EXPECT_EQ(link.Queue(kQueue - kLent + 1), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(link.QueueEach(7, kMiB), 7);
    link.clock.Advance(link_congestion::kCongestedAfterMs);
    budget.UpdateBehind();
    EXPECT_TRUE(budget.Behind()) << "7 MiB of messages past the mark for the time";
    link.Send(6);
    link.clock.Advance(1000);
    budget.UpdateBehind();
    EXPECT_FALSE(budget.Behind()) << "1 MiB of messages beside the loan";
    EXPECT_FALSE(budget.Lend(static_cast<std::size_t>(kQueue))) << "past the queue's room";

    budget.Repay(link_kept::kKeptLentBytes);
    EXPECT_EQ(budget.LentBytes(), 0);
    EXPECT_EQ(link.Queue(kQueue - kMiB), 1);
}

// The link is behind once its queue (not the outboxes) stayed past 4 MiB for
// 200 ms, or kept no more than 4 MiB of its 16 MiB room, until it falls to
// 1 MiB: a burst of 9 MiB a reader takes in time is not.
TEST(CLinkBudget, BehindCountsTheQueueNotTheOutboxes)
{
    struct Case
    {
        std::int64_t queued;
        std::int64_t waiting; // of those, in outboxes
        std::int64_t laterMs;
        bool behind;
    };
    const Case cases[] = {
        {3 * kMiB, 0, 10000, false},
        {5 * kMiB, 0, 199, false},
        {5 * kMiB, 0, 200, true},
        {9 * kMiB, 0, 0, false},
        {9 * kMiB, 0, 200, true},
        {12 * kMiB, 0, 0, true},
        {20 * kMiB, 17 * kMiB, 10000, false},
        {20 * kMiB, 15 * kMiB, 200, true},
    };
    for (const Case& c : cases) {
        QueuedLink link;
        std::vector<LinkMessage> waiting; // in outboxes, one by one
        for (std::int64_t moved = 0; moved < c.waiting; moved += kMiB) {
            waiting.push_back(Message(std::string(kMiB, 'w'), HostPostKind::kOther));
            link.budget.Wait(*waiting.back());
        }
        ASSERT_EQ(link.Queue(c.queued - c.waiting), 1);
        link.clock.Advance(c.laterMs);
        link.budget.UpdateBehind();
        EXPECT_EQ(link.budget.Behind(), c.behind) << c.queued << " queued, " << c.waiting << " waiting";
        for (const LinkMessage& message : waiting)
            link.budget.Unwait(*message);
    }
    QueuedLink link;
    ASSERT_EQ(link.QueueEach(12, kMiB), 12);
    ASSERT_TRUE(link.budget.Behind());
    link.Send(10);
    EXPECT_TRUE(link.budget.Behind()); // 2 MiB: between the marks
    link.Send(1);
    EXPECT_FALSE(link.budget.Behind());
}

// Pieces of a large market's state posted as long as the link takes them,
// however many before the send thread takes any, leave a service's frame
// (the queue's bound less kCongestedAtOnceBytes) its room in the queue; the
// queue takes pieces again once the send thread took them.
TEST(CLinkBudget, PiecesPostedWhileTheQueueTakesThemLeaveAFrameItsRoom)
{
    constexpr std::int64_t kFrame = link_queue::kMaxQueuedBytes - link_congestion::kCongestedAtOnceBytes;
    for (const std::int64_t piece : {kMiB / 2, 3 * kMiB, link_queue::kBehindRoomBytes}) {
        QueuedLink link;
        int pieces = 0;
        while (!link.budget.Behind() && link.budget.TakesPiece()) {
            ASSERT_EQ(link.QueueEach(1, piece), 1) << piece << " bytes, piece " << pieces;
            ++pieces;
        }
        EXPECT_FALSE(link.budget.Behind()) << piece;
        EXPECT_EQ(link.QueueEach(1, kFrame), 1) << "the frame beside " << pieces << " pieces of " << piece;
        link.Send(pieces);
        EXPECT_FALSE(link.budget.TakesPiece()) << "the frame is not taken yet";
        link.Send(1);
        EXPECT_TRUE(link.budget.TakesPiece());
    }
}

// Memory goes back once the link emptied after holding 4 MiB and stayed
// empty 3 s.
TEST(CLinkBudget, MemoryGoesBackOnceTheLinkStayedEmptyAfterABacklog)
{
    struct Case
    {
        std::int64_t peak;
        std::int64_t emptyForMs;
        CLinkBudget::Release due;
    };
    const Case cases[] = {
        {4 * kMiB - 1, 10000, CLinkBudget::Release::kNone},
        {4 * kMiB, 2999, CLinkBudget::Release::kLater},
        {4 * kMiB, 3000, CLinkBudget::Release::kNow},
    };
    for (const Case& c : cases) {
        QueuedLink link;
        ASSERT_EQ(link.Queue(c.peak), 1);
        link.Send(1);
        link.clock.Advance(c.emptyForMs);
        EXPECT_EQ(link.budget.DueRelease(), c.due) << c.peak << " for " << c.emptyForMs;
    }
    QueuedLink link;
    ASSERT_EQ(link.QueueEach(2, 2 * kMiB), 2);
    link.Send(1);
    link.clock.Advance(10000);
    EXPECT_EQ(link.budget.DueRelease(), CLinkBudget::Release::kNone); // not empty yet
    link.Send(1);
    link.clock.Advance(3000);
    EXPECT_EQ(link.budget.DueRelease(), CLinkBudget::Release::kNow);
    EXPECT_EQ(link.budget.DueRelease(), CLinkBudget::Release::kNone); // once
}

// A full link tells its first refusal, and once it drains how many it refused.
TEST(CLinkBudget, AFullLinkTellsItsFirstRefusalAndItsDrain)
{
    QueuedLink link;
    link.budget.SetLimits(2 * kMiB, 10);
    ASSERT_EQ(link.QueueEach(2, kMiB), 2);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(link.Queue(CLinkMessage::kValueBytes + 16), 0);
    link.Send(1);
    const std::string full = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    link.Send(1);
    const std::string drained = testing::internal::GetCapturedStderr();
    EXPECT_NE(full.find("send queue full (2 messages"), std::string::npos) << full;
    EXPECT_EQ(full.find("send queue full", full.find("send queue full") + 1), std::string::npos) << full;
    EXPECT_EQ(full.find("drained"), std::string::npos) << full;
    EXPECT_NE(drained.find("send queue drained: 3 messages were dropped while it was full"),
              std::string::npos)
        << drained;
}

// The give-up clock counts bytes: a peer that reads one large message slowly
// (a 16 MiB access list at 256 KiB a second, which it holds the start of) is
// not given up while it reads, however long it takes; one that stops within
// it is, 30 s after its last byte.
TEST(CPeerOutbox, APeerReadingALargeMessageSlowlyIsNotGivenUp)
{
    Outbox o;
    const std::int64_t start = o.clock.TickMs();
    ASSERT_TRUE(o.Offer(Message(std::string(16 * kMiB, 'm'), HostPostKind::kState), 1));
    std::size_t written = 0;
    for (int second = 1; second <= 40; ++second) {
        o.clock.Advance(1000);
        written += 256 << 10;
        o.outbox.Wrote(0, written, o.clock.TickMs());
        EXPECT_FALSE(o.outbox.GiveUpDue(o.clock.TickMs())) << second << " s";
    }
    EXPECT_EQ(o.outbox.FrontWritten(), written);
    const struct
    {
        std::int64_t stillForMs;
        bool due;
    } cases[] = {{29999, false}, {30000, true}};
    for (const auto& c : cases) {
        o.outbox.Wrote(0, written, start + 40000 + c.stillForMs); // nothing more went
        EXPECT_EQ(o.outbox.GiveUpDue(start + 40000 + c.stillForMs), c.due) << c.stillForMs;
    }
}

// While a peer stays given up, the message it stopped in does not keep the
// link from counting as drained: memory goes back 3 s later.
TEST(CLinkBudget, MemoryGoesBackWhileAPeerStaysGivenUp)
{
    Outbox o;
    o.HoldMiB(6);
    o.clock.Advance(30000);
    ASSERT_EQ(o.outbox.GiveUp(o.clock.TickMs()), 5u);
    EXPECT_EQ(o.budget.Items(), 1);
    o.clock.Advance(2999);
    EXPECT_EQ(o.budget.DueRelease(), CLinkBudget::Release::kLater);
    o.clock.Advance(1);
    EXPECT_EQ(o.budget.DueRelease(), CLinkBudget::Release::kNow);
    // Once it reads again, its message gone, the link is empty and nothing more is due.
    o.outbox.Wrote(1, 0, o.clock.TickMs());
    EXPECT_EQ(o.budget.Items(), 0);
    o.clock.Advance(10000);
    EXPECT_EQ(o.budget.DueRelease(), CLinkBudget::Release::kNone);
}

// How soon the send thread tries a peer again: a stalled one every 20 ms, a
// given-up one only now and then (it is tried after every batch besides).
TEST(CPeerOutbox, AGivenUpPeerIsNotPolledEveryTwentyMilliseconds)
{
    Outbox o;
    EXPECT_EQ(o.outbox.RetryMs(), -1); // nothing waits
    o.HoldMiB(2);
    EXPECT_EQ(o.outbox.RetryMs(), link_send::kStalledRetryMs);
    o.clock.Advance(30000);
    o.outbox.GiveUp(o.clock.TickMs());
    EXPECT_EQ(o.outbox.RetryMs(), link_send::kGivenUpRetryMs);
    EXPECT_GE(link_send::kGivenUpRetryMs, 1000);
}

// A congested peer keeps its quote records, each stock's newest: a backlog of
// other messages makes it congested, and the quote records of its stocks
// still wait, replaced only by newer ones of the same stocks; nothing is
// dropped, nothing refused, nothing owed.
TEST(CPeerOutbox, ACongestedPeerKeepsItsStocksNewestQuoteRecords)
{
    struct Case
    {
        const char* what;
        int records; // records of 64 KiB, of `stocks` stocks in turn, after one other message
        int stocks;
        int others; // other messages of 1 MiB held after them
        std::int64_t laterMs;
        bool congested;
        std::size_t kept;
    };
    const Case cases[] = {
        {"a few quote records wait", 4, 4, 0, 10000, false, 5},
        {"quote records in a backlog that lasted", 8, 8, 4, 200, true, 13},
        {"newer records of the same stocks in a backlog that lasted", 40, 8, 4, 200, true, 13},
        {"quote records in a backlog past the higher mark", 8, 8, 6, 0, true, 15},
    };
    for (const Case& c : cases) {
        Outbox o;
        o.Hold(1000);
        for (int i = 0; i < c.records; ++i)
            ASSERT_TRUE(o.Offer(StockRecord(i % c.stocks, static_cast<char>('a' + i % 26), 64 << 10)))
                << c.what;
        for (int i = 0; i < c.others; ++i)
            o.Hold(kMiB);
        o.Later(c.laterMs);
        EXPECT_EQ(o.outbox.Congested(), c.congested) << c.what;
        EXPECT_EQ(o.outbox.Size(), c.kept) << c.what;
        EXPECT_TRUE(o.dropped.empty()) << c.what;
        EXPECT_TRUE(o.outbox.Refuses(100, HostPostKind::kQuote).empty()) << c.what;
        EXPECT_EQ(o.budget.WaitingItems(), static_cast<int>(c.kept)) << c.what;
        o.outbox.SetListed(true);
        o.outbox.Wrote(o.outbox.Size(), 0, o.clock.TickMs());
        EXPECT_EQ(o.outbox.TakeOwed(false), 0u) << c.what;
    }
}

// Congestion ends only once what waits fell to the lower mark and the peer
// took something since: newer quote records replacing what waits are no
// reading.
TEST(CPeerOutbox, CongestionEndsOnlyOnceThePeerReads)
{
    Outbox o;
    o.Hold(1000);
    for (int stock = 0; stock < 5; ++stock)
        ASSERT_TRUE(o.Offer(MarketFrame(kStreamA, {stock}, 'a', kMiB)));
    o.Later(200);
    ASSERT_TRUE(o.outbox.Congested());
    ASSERT_TRUE(o.Offer(MarketFrame(kStreamA, {0, 1, 2, 3, 4}, 'b', 1000)));
    ASSERT_EQ(o.outbox.Size(), 2u) << "the newer frame replaced the five";
    ASSERT_LE(o.outbox.Bytes(), link_congestion::kCongestedOffBytes);
    o.Later(10000);
    EXPECT_TRUE(o.outbox.Congested()) << "it took nothing";
    o.outbox.Wrote(1, 0, o.clock.TickMs());
    EXPECT_FALSE(o.outbox.Congested());
}

// What a lost message costs a peer is its poster's word alone: a quote
// record its markets' newest state, a state its service sending it again; an
// answer or another message is logged, nothing owed. The bytes are not read:
// a quote-record frame said to be another message costs nothing.
TEST(CPeerOutbox, ALossCostsWhatThePostersWordSays)
{
    struct Case
    {
        HostPostKind kind;
        unsigned lost;
    };
    const Case cases[] = {
        {HostPostKind::kQuote, link_loss::kLostQuotes},
        {HostPostKind::kState, link_loss::kLostStates},
        {HostPostKind::kAnswer, 0u},
        {HostPostKind::kOther, 0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPeerOutbox::LossOf(c.kind), c.lost) << static_cast<int>(c.kind);
        Outbox o;
        o.Hold(1000); // it stalled in this one
        o.Hold(kMiB, c.kind);
        o.clock.Advance(link_send::kStallGiveUpMs);
        ASSERT_EQ(o.outbox.GiveUp(o.clock.TickMs()), 1u);
        ASSERT_EQ(o.droppedKinds, std::vector<HostPostKind>{c.kind});
        o.outbox.Wrote(1, 0, o.clock.TickMs());
        o.outbox.SetListed(true);
        EXPECT_EQ(o.outbox.TakeOwed(false), c.lost) << static_cast<int>(c.kind);
    }
    // A quote record's bytes posted as another message, and another
    // message's as a quote record: the word decides.
    Outbox o;
    o.Hold(1000);
    o.Hold(Quote(64 << 10), HostPostKind::kOther);
    EXPECT_EQ(o.outbox.QuoteBytes(), 0);
    o.Hold(std::string(64 << 10, 'm'), HostPostKind::kQuote);
    EXPECT_EQ(o.outbox.QuoteBytes(), (64 << 10) + CLinkMessage::kValueBytes);
    o.clock.Advance(link_send::kStallGiveUpMs);
    ASSERT_EQ(o.outbox.GiveUp(o.clock.TickMs()), 2u);
    EXPECT_EQ(o.droppedKinds, (std::vector<HostPostKind>{HostPostKind::kQuote, HostPostKind::kOther}));
}

// What a stalled peer's outbox refuses, by the poster's word: quote records
// once it is owed its newest state (it lost some); any message past its
// bound (kMaxWaitingBytes). A congested peer's quote records are no exception: they
// wait, each stock's newest.
TEST(CPeerOutbox, WhatAStalledPeersOutboxRefusesByThePostersWord)
{
    struct Case
    {
        const char* what;
        std::int64_t held; // bytes of states waiting (after one other message)
        unsigned owed;     // what it lost before
        bool congested;
        HostPostKind kind;
        std::int64_t bytes;
        bool refused;
    };
    // Up to the bound: a message of a mebibyte after one other message and
    // the states that leave two mebibytes of it; past it: one more.
    constexpr std::int64_t kUpTo = link_waiting::kMaxWaitingBytes - 2 * kMiB;
    constexpr std::int64_t kPast = link_waiting::kMaxWaitingBytes - kMiB;
    const Case cases[] = {
        {"a quote record", 0, 0, false, HostPostKind::kQuote, 16 << 10, false},
        {"a quote record up to the peer's bound", kUpTo, 0, false, HostPostKind::kQuote, kMiB, false},
        {"a quote record past the peer's bound", kPast, 0, false, HostPostKind::kQuote, kMiB, true},
        {"a quote record once quotes are owed", 0, link_loss::kLostQuotes, false, HostPostKind::kQuote, 100,
         true},
        {"a quote record once states are owed", 0, link_loss::kLostStates, false, HostPostKind::kQuote, 100,
         false},
        {"a quote record of a congested peer", 5 * kMiB, 0, true, HostPostKind::kQuote, 100, false},
        {"a state up to the peer's bound", kUpTo, 0, false, HostPostKind::kState, kMiB, false},
        {"a state past the peer's bound", kPast, 0, false, HostPostKind::kState, kMiB, true},
        {"an answer past the peer's bound", kPast, 0, false, HostPostKind::kAnswer, kMiB, true},
        {"a state once quotes are owed", 0, link_loss::kLostQuotes, false, HostPostKind::kState, 100, false},
    };
    for (const Case& c : cases) {
        Outbox o;
        o.Hold(1000);
        for (std::int64_t held = 0; held < c.held; held += kMiB)
            o.Hold(kMiB, HostPostKind::kState);
        if (c.owed != 0)
            o.outbox.NoteLost(c.owed);
        if (c.congested) {
            o.Later(link_congestion::kCongestedAfterMs);
            ASSERT_TRUE(o.outbox.Congested()) << c.what;
        }
        EXPECT_EQ(!o.outbox.Refuses(c.bytes, c.kind).empty(), c.refused) << c.what;
        EXPECT_EQ(!o.Offer(c.bytes, c.kind), c.refused) << c.what;
    }
}

// A stalled peer that lost a quote record (past its bound) keeps none: those
// waiting are dropped but the one it stopped in, and new ones are refused,
// for its markets' newest state replaces them once it reads; states and
// answers still wait.
TEST(CPeerOutbox, APeerOwedItsNewestStateKeepsNoQuoteRecord)
{
    Outbox o;
    o.Hold(64 << 10, HostPostKind::kQuote); // it stopped in this one
    for (int stock = 0; stock < 20; ++stock)
        ASSERT_TRUE(o.Offer(StockRecord(stock, 'r', 16 << 10)));
    constexpr int kStates = static_cast<int>(link_waiting::kMaxWaitingBytes / kMiB) - 2;
    for (int i = 0; i < kStates; ++i)
        o.Hold(kMiB, HostPostKind::kState);
    EXPECT_FALSE(o.Offer(2 * kMiB, HostPostKind::kQuote)) << "past the peer's bound";
    EXPECT_EQ(o.outbox.QuoteBytes(), 64 << 10) << "only the one it stopped in";
    EXPECT_FALSE(o.Offer(StockRecord(3, 's', 16 << 10)));
    EXPECT_TRUE(o.Offer(4096, HostPostKind::kState));
    EXPECT_TRUE(o.Offer(200, HostPostKind::kAnswer));
    EXPECT_EQ(o.outbox.Size(), 1u + kStates + 2u);
    EXPECT_EQ(o.droppedKinds, std::vector<HostPostKind>(22, HostPostKind::kQuote));
    // It reads again: it is owed its newest state, once.
    o.outbox.SetListed(true);
    o.outbox.Wrote(o.outbox.Size(), 0, o.clock.TickMs());
    EXPECT_EQ(o.outbox.TakeOwed(false), link_loss::kLostQuotes);
    EXPECT_EQ(o.outbox.TakeOwed(false), 0u);
}

// The rule of what a newer quote record replaces while it waits, by its
// poster's word: a newer whole-market frame the waiting frames of its
// market; a stock's record its older one; a frame of many stocks the older
// entries of its stocks (a frame with none left goes, one more than half
// stale is cut to what stays). Nothing else is replaced, never the message
// the peer holds the start of, and what stays keeps its place.
TEST(CPeerOutbox, ANewerQuoteRecordReplacesOnlyWhatItMakesStale)
{
    enum Kind
    {
        kRecord, // a stock's own record (stream C)
        kFrame,  // a frame of many stocks of a market
        kWhole,  // the whole market's frame
        kPlain,  // a quote record that says nothing of what it replaces
        kState,
    };
    struct Post
    {
        char label;
        Kind kind;
        QuoteStream stream;
        std::vector<int> stocks;
    };
    struct Left
    {
        char label;
        std::vector<int> stocks; // of a record or a frame of many stocks
        bool operator==(const Left&) const = default;
    };
    struct Case
    {
        const char* what;
        bool frontHeld; // the first one is written in part
        std::vector<Post> posts;
        std::vector<Left> left;
    };
    const Case cases[] = {
        {"a newer whole-market frame replaces the waiting one",
         false,
         {{'a', kWhole, kStreamA, {}}, {'b', kWhole, kStreamA, {}}},
         {{'b', {}}}},
        {"a whole-market frame of another market replaces nothing",
         false,
         {{'a', kWhole, kStreamA, {}}, {'b', kWhole, kStreamB, {}}},
         {{'a', {}}, {'b', {}}}},
        {"a stock's record replaces its older one",
         false,
         {{'a', kRecord, kStreamC, {1}}, {'b', kRecord, kStreamC, {1}}},
         {{'b', {1}}}},
        {"another stock's record replaces nothing",
         false,
         {{'a', kRecord, kStreamC, {1}}, {'b', kRecord, kStreamC, {2}}},
         {{'a', {1}}, {'b', {2}}}},
        {"what stays keeps its place",
         false,
         {{'a', kRecord, kStreamC, {1}},
          {'b', kState, {}, {}},
          {'c', kRecord, kStreamC, {2}},
          {'d', kRecord, kStreamC, {1}}},
         {{'b', {}}, {'c', {2}}, {'d', {1}}}},
        {"a stock's own record and its market's frame stand apart",
         false,
         {{'a', kRecord, kStreamC, {1}}, {'b', kFrame, kStreamA, {1}}},
         {{'a', {1}}, {'b', {1}}}},
        {"a frame whose every stock has a newer entry goes",
         false,
         {{'a', kFrame, kStreamA, {1, 2, 3}}, {'b', kFrame, kStreamA, {3, 2, 1}}},
         {{'b', {3, 2, 1}}}},
        {"a frame half stale stays whole",
         false,
         {{'a', kFrame, kStreamA, {1, 2, 3, 4}}, {'b', kFrame, kStreamA, {1, 2}}},
         {{'a', {1, 2, 3, 4}}, {'b', {1, 2}}}},
        {"a frame more than half stale is cut to what stays, in its place",
         false,
         {{'a', kFrame, kStreamA, {1, 2, 3, 4}},
          {'b', kFrame, kStreamA, {1, 2}},
          {'c', kFrame, kStreamA, {3}}},
         {{'a', {4}}, {'b', {1, 2}}, {'c', {3}}}},
        {"another market's frame replaces nothing",
         false,
         {{'a', kFrame, kStreamA, {1, 2}}, {'b', kFrame, kStreamB, {1, 2}}},
         {{'a', {1, 2}}, {'b', {1, 2}}}},
        {"a whole-market frame replaces the frames of its market",
         false,
         {{'a', kFrame, kStreamA, {1, 2}}, {'b', kRecord, kStreamC, {1}}, {'c', kWhole, kStreamA, {}}},
         {{'b', {1}}, {'c', {}}}},
        {"a whole-market frame is not cut by the frames after it",
         false,
         {{'a', kWhole, kStreamA, {}}, {'b', kFrame, kStreamA, {1}}, {'c', kFrame, kStreamA, {1}}},
         {{'a', {}}, {'c', {1}}}},
        // A large market's basic snapshot in pieces: the whole-market frame
        // for its first stocks, then frames of the rest.
        {"a basic snapshot's first piece replaces the older frames, its later pieces none of it",
         false,
         {{'a', kFrame, kStreamA, {1, 5}},
          {'b', kWhole, kStreamA, {}},
          {'c', kFrame, kStreamA, {4, 5}},
          {'d', kFrame, kStreamA, {6, 7}}},
         {{'b', {}}, {'c', {4, 5}}, {'d', {6, 7}}}},
        {"a newer basic snapshot's first piece replaces every piece of the older",
         false,
         {{'a', kWhole, kStreamA, {}},
          {'b', kFrame, kStreamA, {4, 5}},
          {'c', kFrame, kStreamA, {6, 7}},
          {'d', kWhole, kStreamA, {}},
          {'e', kFrame, kStreamA, {4, 5}}},
         {{'d', {}}, {'e', {4, 5}}}},
        {"an update after the pieces replaces its stock's entry in them",
         false,
         {{'a', kWhole, kStreamA, {}}, {'b', kFrame, kStreamA, {4, 5}}, {'c', kFrame, kStreamA, {4, 5}}},
         {{'a', {}}, {'c', {4, 5}}}},
        {"the record the peer holds the start of is not replaced",
         true,
         {{'a', kRecord, kStreamC, {1}}, {'b', kRecord, kStreamC, {1}}, {'c', kRecord, kStreamC, {1}}},
         {{'a', {1}}, {'c', {1}}}},
        {"the frame the peer holds the start of is not cut",
         true,
         {{'a', kFrame, kStreamA, {1, 2, 3}}, {'b', kFrame, kStreamA, {1, 2, 3}}},
         {{'a', {1, 2, 3}}, {'b', {1, 2, 3}}}},
        {"nor replaced by a whole-market frame",
         true,
         {{'a', kFrame, kStreamA, {1}}, {'b', kFrame, kStreamA, {2}}, {'c', kWhole, kStreamA, {}}},
         {{'a', {1}}, {'c', {}}}},
        {"a quote record that names nothing it replaces replaces nothing",
         false,
         {{'a', kPlain, {}, {}}, {'b', kPlain, {}, {}}},
         {{'a', {}}, {'b', {}}}},
        {"other messages are never replaced",
         false,
         {{'a', kState, {}, {}}, {'b', kState, {}, {}}},
         {{'a', {}}, {'b', {}}}},
    };
    for (const Case& c : cases) {
        Outbox o;
        bool first = true;
        for (const Post& post : c.posts) {
            LinkMessage message;
            switch (post.kind) {
            case kRecord:
                message = StockRecord(post.stocks.front(), post.label, 300);
                break;
            case kFrame:
                message = MarketFrame(post.stream, post.stocks, post.label, 100);
                break;
            case kWhole:
                message = WholeFrame(post.stream, post.label);
                break;
            case kPlain:
                message = Message(Quote(300, post.label), HostPostKind::kQuote);
                break;
            case kState:
                message = Message(Quote(300, post.label), HostPostKind::kState);
                break;
            }
            ASSERT_TRUE(o.Offer(message, first && c.frontHeld ? 10 : 0)) << c.what;
            first = false;
        }
        std::vector<LinkMessage> waiting;
        o.outbox.Front(100, waiting);
        std::vector<Left> left;
        for (const auto& message : waiting) {
            Left one{message->Bytes()[HostFrame::kHeadSize], {}};
            const HostQuote& quote = message->Quote();
            if (quote.scope == HostQuote::Scope::kStock)
                one.stocks.push_back(quote.code);
            for (const QuoteEntry& entry : quote.entries)
                one.stocks.push_back(entry.code);
            left.push_back(one);
            if (quote.scope == HostQuote::Scope::kStocks) {
                // The frame as the host reads it: its count and its entries' bytes.
                const auto frame = ParseHostFrame(message->Bytes());
                ASSERT_TRUE(frame) << c.what;
                EXPECT_EQ(frame->count, static_cast<std::int32_t>(one.stocks.size())) << c.what;
                EXPECT_EQ(frame->payload, std::string(100 * one.stocks.size(), one.label)) << c.what;
            }
        }
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(o.budget.WaitingBytes(), o.outbox.Bytes()) << c.what;
        EXPECT_EQ(o.budget.WaitingItems(), static_cast<int>(o.outbox.Size())) << c.what;
        EXPECT_TRUE(o.dropped.empty()) << c.what;
    }
}

// A peer that pauses while a market moves: frames of 400 of 1,000 stocks each,
// 100 of them. What waits for it stays within twice the market's whole state
// (a frame is cut once more than half of it is stale), never near the 4 MB
// posted; read in order, it brings every stock's newest entry last and never
// an older entry after a newer one.
TEST(CPeerOutbox, APausedPeerHoldsEachStocksNewestWithinTwiceTheMarketsState)
{
    constexpr int kStocks = 1000;
    constexpr int kFrames = 100;
    constexpr int kPerFrame = 400;
    constexpr std::size_t kEntry = 100;
    constexpr std::int64_t kWholeState = kStocks * static_cast<std::int64_t>(kEntry + sizeof(QuoteEntry));
    Outbox o;
    std::mt19937 random(7);
    std::vector<int> all(kStocks);
    std::iota(all.begin(), all.end(), 0);
    std::map<int, int> newest; // stock: the frame that carried it last
    for (int frame = 0; frame < kFrames; ++frame) {
        std::shuffle(all.begin(), all.end(), random);
        std::vector<int> stocks(all.begin(), all.begin() + kPerFrame);
        std::sort(stocks.begin(), stocks.end());
        ASSERT_TRUE(o.Offer(NumberedFrame(stocks, frame, kEntry))) << frame;
        for (int stock : stocks)
            newest[stock] = frame;
        ASSERT_LE(o.outbox.QuoteBytes(), 2 * kWholeState + o.outbox.Size() * HostFrame::kHeadSize) << frame;
    }
    std::vector<LinkMessage> waiting;
    o.outbox.Front(kFrames, waiting);
    std::map<int, int> read; // stock: the frame of the last entry read
    for (const auto& message : waiting) {
        const auto& entries = message->Quote().entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string_view entry = message->Bytes().substr(entries[i].offset, kEntry);
            int stock = 0, frame = 0;
            std::memcpy(&stock, entry.data(), sizeof stock);
            std::memcpy(&frame, entry.data() + sizeof stock, sizeof frame);
            EXPECT_EQ(stock, entries[i].code);
            const auto [last, first] = read.emplace(stock, frame);
            EXPECT_TRUE(first || last->second < frame)
                << "stock " << stock << ": frame " << frame << " after " << last->second;
            last->second = frame;
        }
    }
    EXPECT_EQ(read, newest);
    EXPECT_TRUE(o.dropped.empty());
}

// What waits for stalled peers within its bounds takes no room of the queue:
// a peer that stopped reading holding all it may (of messages it holds no
// part of) leaves the whole queue to the peers that read, and the outboxes
// together never pass their total. Only what a stalled peer holds the start
// of may pass it, and that narrows the queue (the next test).
TEST(CLinkBudget, WhatWaitsForStalledPeersWithinItsBoundsTakesNoRoomOfTheQueue)
{
    struct Case
    {
        std::int64_t waiting; // held in an outbox first
        std::int64_t queued;  // then queued for the readers
        bool admitted;
    };
    const Case cases[] = {
        {link_waiting::kMaxWaitingBytes, link_queue::kMaxQueuedBytes, true},
        {link_waiting::kMaxWaitingTotalBytes, kMiB, true},
        {0, link_queue::kMaxQueuedBytes + 1, false},
    };
    for (const Case& c : cases) {
        Outbox o;
        for (std::int64_t held = 0; held < c.waiting; held += kMiB)
            o.Hold(kMiB);
        testing::internal::CaptureStderr();
        EXPECT_EQ(o.link.Queue(c.queued), c.admitted ? 1 : 0) << c.waiting << " waiting, " << c.queued;
        testing::internal::GetCapturedStderr();
    }
    // The outboxes' total: full, a new message does not fit, one that waits
    // for a peer already does (it is held once).
    Outbox o;
    for (std::int64_t held = 0; held < link_waiting::kMaxWaitingTotalBytes; held += kMiB)
        o.Hold(kMiB);
    const LinkMessage fresh = Message(std::string(1000, 'n'), HostPostKind::kOther);
    EXPECT_FALSE(o.budget.FitsWaiting(*fresh)) << "the outboxes' total";
    std::vector<LinkMessage> waiting;
    o.outbox.Front(1, waiting);
    EXPECT_TRUE(o.budget.FitsWaiting(*waiting.front()));
    EXPECT_EQ(o.link.Queue(link_queue::kMaxQueuedBytes), 1);
    EXPECT_EQ(o.budget.QueuedBytes() + o.budget.WaitingBytes(),
              link_waiting::kMaxWaitingTotalBytes + link_queue::kMaxQueuedBytes);
}

// A message a stalled peer holds the start of waits past the outboxes' total
// (its write goes on from there), here another peer's beside the first one's
// messages; what it takes past the total, the queue gives up, so that the
// link's two parts never pass the sum of their bounds.
TEST(CLinkBudget, WhatWaitsPastTheOutboxesTotalNarrowsTheQueue)
{
    constexpr std::int64_t kQueue = link_queue::kMaxQueuedBytes;
    constexpr int kTotalMiB = static_cast<int>(link_waiting::kMaxWaitingTotalBytes / kMiB);
    struct Case
    {
        int waitingMiB;   // held in the outbox first
        int stoppedInMiB; // then a message the peer holds the start of
        std::int64_t queued;
        bool admitted;
    };
    const Case cases[] = {
        {kTotalMiB - 4, 4, kQueue, true},        // within the total: the queue whole
        {kTotalMiB - 4, 5, kQueue, false},       // a mebibyte past it
        {kTotalMiB - 4, 5, kQueue - kMiB, true}, // the queue gives that up
        {kTotalMiB - 1, 14, kQueue - 13 * kMiB, true},
        {kTotalMiB - 1, 14, kQueue - 13 * kMiB + 1, false},
    };
    for (const Case& c : cases) {
        Outbox o;
        o.HoldMiB(c.waitingMiB);
        // Another stalled peer, stopped inside a message of its own.
        CPeerOutbox other(4, o.budget, o.link.memory, o.link.peerSignals.At(4),
                          [](int, const PeerSlot&, std::string_view, const HostPost&, const std::string&) {
                              FAIL() << "nothing is dropped";
                          });
        other.Open(o.peer, o.clock.TickMs(), false);
        ASSERT_TRUE(other.Offer(
            Message(
                std::string(static_cast<std::size_t>(c.stoppedInMiB * kMiB - CLinkMessage::kValueBytes), 'p'),
                HostPostKind::kState),
            o.clock.TickMs(), 1));
        testing::internal::CaptureStderr();
        EXPECT_EQ(o.link.Queue(c.queued), c.admitted ? 1 : 0)
            << c.waitingMiB << " + " << c.stoppedInMiB << " MiB waiting, " << c.queued << " queued";
        testing::internal::GetCapturedStderr();
        EXPECT_LE(o.budget.QueuedBytes() + o.budget.WaitingBytes(),
                  link_queue::kMaxQueuedBytes + link_waiting::kMaxWaitingTotalBytes);
        other.DropAll({});
    }
}

// A message is counted once: in the queue's part until its batch is sent,
// then in the waiting part while outboxes hold it, however many (and in
// neither once they let it go).
TEST(CLinkBudget, AMessageIsCountedOnceHoweverManyPeersWaitForIt)
{
    QueuedLink link;
    CLinkBudget& budget = link.budget;
    ASSERT_EQ(link.Queue(kMiB, HostPost::State()), 1);
    CLinkBatch batch; // the send thread's, its entry of the message
    ASSERT_TRUE(link.queue.NextBatch(batch));
    const LinkMessage message = batch.Share(0, link.memory);
    ASSERT_TRUE(message);
    const std::int64_t held = message->Held();
    const struct
    {
        const char* step;
        std::function<void()> apply;
        std::int64_t queued;
        std::int64_t waiting;
        int items;
    } steps[] = {
        {"queued", [] {}, held, 0, 1},
        {"three peers stalled in its batch",
         [&] { budget.Wait(*message), budget.Wait(*message), budget.Wait(*message); }, held, 0, 1},
        {"its batch sent", [&] { budget.Sent(batch), batch.Release(link.memory.Pool()); }, 0, held, 1},
        {"one peer reads it", [&] { budget.Unwait(*message); }, 0, held, 1},
        {"another peer waits for it", [&] { budget.Wait(*message); }, 0, held, 1},
        {"every peer read it",
         [&] { budget.Unwait(*message), budget.Unwait(*message), budget.Unwait(*message); }, 0, 0, 0},
    };
    for (const auto& step : steps) {
        step.apply();
        EXPECT_EQ(budget.QueuedBytes(), step.queued) << step.step;
        EXPECT_EQ(budget.WaitingBytes(), step.waiting) << step.step;
        EXPECT_EQ(budget.Items(), step.items) << step.step;
    }
}

// A dropped answer is logged as an answer, with its request, each one on its
// own line; the quote records around it are one run.
TEST(CPeerOutbox, ADroppedAnswerHasItsOwnLineWithItsRequest)
{
    Outbox o;
    const std::string reason = "it took nothing for 30000 ms and is given up until it reads";
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        o.outbox.NoteDropped(o.peer, Quote(100), HostPost::Quote(), reason);
    o.outbox.NoteDropped(o.peer, std::string(500, 'a'), HostPost::Answer("stock list of market 1"), reason);
    o.outbox.NoteDropped(o.peer, std::string(300, 'a'), HostPost::Answer("quote of 600000"), reason);
    o.outbox.NoteDropped(o.peer, Quote(100), HostPost::Quote(), reason);
    o.outbox.NoteDropped(o.peer, std::string(40, 's'), HostPost::State(), reason);
    o.outbox.EndDropRun();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        log.find("answer to stock list of market 1 of 500 bytes to slot 3 (process 4711) dropped: " + reason),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("answer to quote of 600000 of 300 bytes to slot 3 (process 4711) dropped: " + reason),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("quote record of 100 bytes to slot 3 (process 4711) dropped"), std::string::npos)
        << log;
    EXPECT_NE(
        log.find("5 messages to slot 3 dropped in all: " + reason +
                 "; 4 quote records, whose stocks' newest state goes once it reads; 1 states, sent again "
                 "once it reads"),
        std::string::npos)
        << log;
}

// How long a write waits for a peer: beside a peer that reads, 50 ms, and
// nothing at all for one whose messages waited within the last second (a
// host that pauses again and again holds the reader up once, not at each
// pause); a peer alone is waited for the whole send time-out.
TEST(CPeerOutboxes, AWriteWaitsNotForAPeerThatStalledLatelyWhileAnotherReads)
{
    QueuedLink link;
    CDataWnd mainThread;
    CPeerOutboxes outboxes(link.budget, link.memory, link.peerSignals, mainThread);
    constexpr int kHost = 0, kReader = 2, kTimeoutMs = 1000;
    outboxes.Outbox(kHost).SetListed(true);
    const auto now = [&] { return link.clock.TickMs(); };
    const auto waitMs = [&](int slot) { return outboxes.WaitMs(slot, kTimeoutMs, now()); };
    EXPECT_EQ(waitMs(kHost), kTimeoutMs) << "a peer alone";
    outboxes.Outbox(kReader).SetListed(true);
    EXPECT_EQ(waitMs(kHost), link_send::kSharedWaitMs) << "beside a reader";

    // The host stalls: one message waits for it, and goes once it reads.
    PeerSlot peer{};
    peer.processId = 4711;
    peer.window = 0x1234;
    CPeerOutbox& host = outboxes.Outbox(kHost);
    host.Open(peer, now(), false);
    ASSERT_TRUE(host.Offer(Message(Quote(1000), HostPostKind::kQuote), now()));
    EXPECT_EQ(waitMs(kReader), kTimeoutMs) << "beside a stalled peer, the reader is the only one that reads";
    link.clock.Advance(300);
    host.Wrote(1, 0, now());
    ASSERT_TRUE(host.Empty());
    const struct
    {
        std::int64_t laterMs;
        int hostWaitMs;
    } cases[] = {
        {0, 0},
        {link_send::kStalledLatelyMs - 1, 0},
        {1, link_send::kSharedWaitMs},
    };
    for (const auto& c : cases) {
        link.clock.Advance(c.laterMs);
        EXPECT_EQ(waitMs(kHost), c.hostWaitMs) << c.laterMs;
        EXPECT_EQ(waitMs(kReader), link_send::kSharedWaitMs) << "the reader never stalled";
    }
    outboxes.Outbox(kReader).SetListed(false);
    host.Open(peer, now(), false);
    ASSERT_TRUE(host.Offer(Message(Quote(1000), HostPostKind::kQuote), now()));
    host.Wrote(1, 0, now());
    EXPECT_EQ(waitMs(kHost), kTimeoutMs) << "a peer alone, stalled lately or not";
}

namespace {

// The host (slot 0) and a peer that joins (slot 2) with their outboxes, the
// joining peer being made whole alone. What they are sent is posted as a
// service or a make-good posts it, and waits for them as the send thread
// holds it for peers that take nothing.
struct HostAndJoiningPeer
{
    static constexpr int kHost = 0, kJoining = 2;
    QueuedLink link;
    std::vector<int> lostBy; // the slots whose outboxes dropped a message
    std::vector<std::string> reasons;
    CPeerOutbox host{kHost, link.budget, link.memory, link.peerSignals.At(kHost), Dropped()};
    CPeerOutbox joining{kJoining, link.budget, link.memory, link.peerSignals.At(kJoining), Dropped()};
    PeerSlot hostPeer{}, joiningPeer{};

    HostAndJoiningPeer()
    {
        hostPeer.processId = 100;
        hostPeer.window = 0x100;
        joiningPeer.processId = 200;
        joiningPeer.window = 0x200;
        link.peerSignals.At(kJoining).Mend(joiningPeer);
    }
    CPeerOutbox::DropNote Dropped()
    {
        return
            [this](int slot, const PeerSlot&, std::string_view, const HostPost&, const std::string& reason) {
                lostBy.push_back(slot);
                reasons.push_back(reason);
            };
    }
    std::int64_t Now() const { return link.clock.TickMs(); }
    // Posts `message` and holds what was queued for the peer in `slot`
    // (another's entries let go as sent): true when it waits there.
    bool PostAndHold(int slot, HostMessage message)
    {
        CPeerOutbox& outbox = slot == kHost ? host : joining;
        outbox.Open(slot == kHost ? hostPeer : joiningPeer, Now(), false);
        if (link.poster.Post(std::span<HostMessage>(&message, 1)) != 1)
            return false;
        bool waits = false;
        CLinkBatch batch;
        while (link.queue.NextBatch(batch)) {
            for (std::size_t i = 0; i < batch.Size(); ++i)
                waits = outbox.Offer(batch.Share(i, link.memory), Now()) || waits;
            link.budget.Sent(batch);
            batch.Release(link.memory.Pool());
        }
        return waits;
    }
    // A message of `held` bytes in all, of `kind`, posted by name to `slot`
    // or for every peer, held for the peer in `slot`: true when it waits.
    bool Offer(int slot, std::int64_t held, HostPostKind kind, bool byName)
    {
        const auto length = static_cast<std::size_t>(held - CLinkMessage::kValueBytes);
        return PostAndHold(slot, HostMessage::Share(std::make_shared<const std::string>(length, 'm'),
                                                    HostPost{kind, {}, {}}, byName ? slot : kEveryPeer));
    }
    // The joining peer's make-good sends pieces of `piece` bytes for as long
    // as the link says the peer takes one (MakeGoodTakes and OutboxTakes, as
    // CLinkSender asks them), its socket taking none: how many wait for it.
    int MakeGoodSends(std::int64_t piece)
    {
        int pieces = 0;
        while (link.budget.MakeGoodTakes(piece) && link.peerSignals.OutboxTakes(kJoining, piece) &&
               pieces < 16) {
            EXPECT_TRUE(Offer(kJoining, CLinkMessage::HeldBy(static_cast<std::size_t>(piece)),
                              HostPostKind::kQuote, true))
                << "piece " << pieces;
            ++pieces;
        }
        return pieces;
    }
};

} // namespace

// What makes a peer whole waits in a room of its own: a peer that joins holds
// all its make-good's pacing lets it hold (a piece of the largest size a
// poster may send, and smaller ones beside it up to a reader's burst), its
// socket taking none, while the host pauses. The host holds as much of its
// quote records as it would alone, loses none and is owed nothing; the
// queue, which gave up the make-good's room, still takes a service's frame
// and is behind (so the services hold their records back) before it refuses.
TEST(CLinkBudget, WhatMakesAPeerWholeLeavesTheHostItsRoom)
{
    for (const std::int64_t piece : {link_promise::kPieceBytes, 2 * kMiB, kMiB}) {
        HostAndJoiningPeer link;
        int pieces = link.MakeGoodSends(link_promise::kPieceBytes);
        pieces += link.MakeGoodSends(piece);
        EXPECT_GE(link.joining.Bytes(), link_promise::kPieceBytes) << piece;
        EXPECT_EQ(link.link.budget.MakeGoodBytes(), link.joining.Bytes()) << piece;
        // The host pauses: a mebibyte of quote records at a time, up to its bound.
        int records = 0;
        for (std::int64_t held = 0; held < link_waiting::kMaxWaitingBytes; held += kMiB)
            records += link.Offer(HostAndJoiningPeer::kHost, kMiB, HostPostKind::kQuote, false) ? 1 : 0;
        EXPECT_EQ(records, link_waiting::kMaxWaitingBytes / kMiB)
            << "beside " << pieces << " pieces, of " << piece << " bytes after the first";
        EXPECT_EQ(std::count(link.lostBy.begin(), link.lostBy.end(), HostAndJoiningPeer::kHost), 0);
        EXPECT_EQ(link.link.peerSignals.At(HostAndJoiningPeer::kHost).lost.load(), 0u)
            << "the host is owed nothing";
        EXPECT_TRUE(link.lostBy.empty()) << "the joining peer lost nothing either";
        // A service's frame still finds its room, and the queue is behind with it.
        EXPECT_FALSE(link.link.budget.Behind());
        EXPECT_EQ(link.link.QueueEach(1, link_promise::kFrameBytes), 1) << piece;
        EXPECT_TRUE(link.link.budget.Behind()) << "the posters see the queue behind before it refuses";
        EXPECT_LE(link.link.budget.QueuedBytes() + link.link.budget.WaitingBytes(),
                  link_queue::kMaxQueuedBytes + link_waiting::kMaxWaitingTotalBytes);
        link.host.DropAll({});
        link.joining.DropAll({});
        EXPECT_EQ(link.link.budget.MakeGoodBytes(), 0);
    }
}

// The make-good's room has a bound of its own, for what is sent by name to a
// peer being made whole and nothing else, held whatever comes: a message
// finds its room there at its post, counted by the bytes it holds for
// sending (its value and its bytes, its poster's larger buffer left with the
// poster), or is no part of it (one larger than the whole room, or one that
// finds it full, waits beside what waits for the others as any message
// does); and the queue gives up only what of the room waits, so that it
// always takes a service's frame beside it. A message for every peer, or by
// name to a peer not being made whole, waits beside the others.
TEST(CLinkBudget, TheMakeGoodsRoomHoldsWhatIsSentByNameToAPeerBeingMadeWhole)
{
    constexpr std::int64_t kRoom = link_mend::kMakeGoodBytes;
    constexpr std::int64_t kValue = CLinkMessage::kValueBytes;
    struct Case
    {
        const char* what;
        std::int64_t before; // bytes sent by name to the joining peer first, in the room
        std::int64_t bytes;  // then a state of these bytes, to the peer
        bool byName;
        bool makingWhole;
        std::int64_t makeGood; // the make-good's room holds then
    };
    const Case cases[] = {
        {"a piece beside another, within the room", 4 * kMiB, 2 * kMiB - 2 * kValue, true, true, kRoom},
        {"a piece past the room", 4 * kMiB, 3 * kMiB, true, true, 4 * kMiB + kValue},
        {"a state larger than the room, alone", 0, 8 * kMiB, true, true, 0},
        {"a state of the whole room", 0, kRoom - kValue, true, true, kRoom},
        {"a state a byte larger than the whole room", 0, kRoom - kValue + 1, true, true, 0},
        {"a message for every peer", 4 * kMiB, 2 * kMiB, false, true, 4 * kMiB + kValue},
        {"by name to a peer not made whole", 0, 3 * kMiB, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostAndJoiningPeer link;
        if (!c.makingWhole)
            link.link.peerSignals.At(HostAndJoiningPeer::kJoining).StopMending();
        if (c.before > 0) {
            ASSERT_TRUE(
                link.Offer(HostAndJoiningPeer::kJoining, c.before + kValue, HostPostKind::kQuote, true));
        }
        // In a poster's buffer of twice its bytes, handed over.
        std::string state(static_cast<std::size_t>(2 * c.bytes), 's');
        state.resize(static_cast<std::size_t>(c.bytes));
        EXPECT_TRUE(link.PostAndHold(HostAndJoiningPeer::kJoining,
                                     HostMessage::Own(std::move(state), HostPost::State(),
                                                      c.byName ? HostAndJoiningPeer::kJoining : kEveryPeer)));
        EXPECT_EQ(link.link.budget.MakeGoodBytes(), c.makeGood);
        EXPECT_EQ(link.link.budget.MakeGoodWaitingBytes(), c.makeGood);
        EXPECT_LE(link.link.budget.MakeGoodBytes(), kRoom);
        EXPECT_EQ(link.link.budget.QueueRoom(), link_queue::kMaxQueuedBytes - c.makeGood);
        EXPECT_GE(link.link.budget.QueueRoom(), link_promise::kFrameBytes);
        EXPECT_EQ(link.link.QueueEach(1, link_promise::kFrameBytes), 1) << "a service's frame finds its room";
        EXPECT_TRUE(link.lostBy.empty());
        link.link.Send(1);
        link.joining.DropAll({});
        EXPECT_EQ(link.link.budget.MakeGoodBytes(), 0);
        EXPECT_EQ(link.link.budget.WaitingBytes(), 0);
        EXPECT_EQ(link.link.budget.QueuedBytes(), 0);
    }
}

// What is sent by name to a peer being made whole holds the make-good's room
// from its post, queued or waiting, so that the room holds its bound however
// the make-goods of several peers post before their messages wait: a piece
// that the peer holds the start of waits in the room it took, and the next
// finds no room until the first leaves the link.
TEST(CLinkBudget, TheMakeGoodsRoomCountsWhatIsQueuedForItAndWhatThePeerHoldsTheStartOf)
{
    HostAndJoiningPeer link;
    const std::int64_t piece = link_promise::kPieceBytes;
    ASSERT_TRUE(link.link.budget.MakeGoodTakes(piece));
    ASSERT_EQ(link.link.Queue(CLinkMessage::HeldBy(static_cast<std::size_t>(piece)), HostPost::State(),
                              HostAndJoiningPeer::kJoining),
              1);
    EXPECT_EQ(link.link.budget.MakeGoodBytes(), CLinkMessage::HeldBy(static_cast<std::size_t>(piece)))
        << "counted from its post";
    EXPECT_EQ(link.link.budget.MakeGoodWaitingBytes(), 0);
    EXPECT_FALSE(link.link.budget.MakeGoodTakes(piece)) << "a second piece, posted before the first waits";
    // The send thread writes a part of it, and the rest waits for the peer.
    CLinkBatch batch;
    ASSERT_TRUE(link.link.queue.NextBatch(batch));
    link.joining.Open(link.joiningPeer, link.Now(), false);
    ASSERT_TRUE(link.joining.Offer(batch.Share(0, link.link.memory), link.Now(), 1000));
    link.link.budget.Sent(batch);
    batch.Release(link.link.memory.Pool());
    EXPECT_EQ(link.link.budget.MakeGoodBytes(), CLinkMessage::HeldBy(static_cast<std::size_t>(piece)));
    EXPECT_EQ(link.link.budget.MakeGoodWaitingBytes(), link.link.budget.MakeGoodBytes());
    EXPECT_FALSE(link.link.budget.MakeGoodTakes(piece));
    link.joining.Wrote(1, 0, link.Now());
    EXPECT_EQ(link.link.budget.MakeGoodBytes(), 0);
    EXPECT_TRUE(link.link.budget.MakeGoodTakes(piece));
    // Sent whole at once: the room is free as the batch leaves the queue.
    ASSERT_EQ(link.link.Queue(CLinkMessage::HeldBy(static_cast<std::size_t>(piece)), HostPost::State(),
                              HostAndJoiningPeer::kJoining),
              1);
    link.link.Send(1);
    EXPECT_EQ(link.link.budget.MakeGoodBytes(), 0);
}

// Eight peers joining at once, each made whole alone and each standing still
// in what it was sent (it holds the start of the first message that waits
// for it), their make-goods sending pieces and states as large as a market's
// code table as the link says each takes one, while the host pauses: what
// the link holds stays within the sum of its parts' bounds, the make-good's
// room within its own, and the queue keeps a service's frame its room.
TEST(CLinkBudget, EightPeersMadeWholeAtOnceHoldWithinTheLinksTotal)
{
    constexpr int kHost = 0;
    QueuedLink link;
    std::map<int, std::unique_ptr<CPeerOutbox>> outboxes;
    for (int slot = kHost; slot <= 9; ++slot) {
        if (slot == 1)
            continue;
        outboxes[slot] =
            std::make_unique<CPeerOutbox>(slot, link.budget, link.memory, link.peerSignals.At(slot));
        PeerSlot peer;
        peer.processId = static_cast<std::uint32_t>(100 + slot);
        peer.window = static_cast<std::uint32_t>(0x100 + slot);
        outboxes[slot]->Open(peer, link.clock.TickMs(), false);
        if (slot != kHost)
            link.peerSignals.At(slot).Mend(peer);
    }
    // Posts `bytes` by name to `slot` (a record for every peer to the host),
    // and holds it for its peer, which holds the start of the first that waits.
    const auto postAndHold = [&](int slot, std::size_t bytes, const HostPost& post) {
        HostMessage message =
            HostMessage::Own(std::string(bytes, 'm'), post, slot == kHost ? kEveryPeer : slot);
        if (link.poster.Post(std::span<HostMessage>(&message, 1)) != 1)
            return;
        CLinkBatch batch;
        while (link.queue.NextBatch(batch)) {
            CPeerOutbox& outbox = *outboxes[slot];
            for (std::size_t i = 0; i < batch.Size(); ++i)
                outbox.Offer(batch.Share(i, link.memory), link.clock.TickMs(), outbox.Empty() ? 1000 : 0);
            link.budget.Sent(batch);
            batch.Release(link.memory.Pool());
        }
    };
    const auto withinBounds = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_LE(link.budget.MakeGoodBytes(), link_mend::kMakeGoodBytes);
        EXPECT_LE(link.budget.QueuedBytes() + link.budget.WaitingBytes(),
                  link_queue::kMaxQueuedBytes + link_waiting::kMaxWaitingTotalBytes);
        EXPECT_GE(link.budget.QueueRoom(), link_promise::kFrameBytes);
    };
    constexpr std::size_t kCodeTable = 8u << 20; // a market's of 100,000 stocks
    constexpr std::size_t kPiece = 4u << 20;
    int sent = 0;
    for (int round = 0; round < 4; ++round) {
        for (int slot = 2; slot <= 9; ++slot) {
            for (const std::size_t bytes : {kCodeTable, kPiece}) {
                const auto asked = static_cast<std::int64_t>(bytes);
                if (!link.budget.MakeGoodTakes(asked) || !link.peerSignals.OutboxTakes(slot, asked))
                    continue;
                postAndHold(slot, bytes, bytes == kCodeTable ? HostPost::State() : HostPost::Quote());
                ++sent;
                withinBounds("a make-good's message");
            }
        }
        for (int record = 0; record < 12; ++record) {
            postAndHold(kHost, 1u << 20, HostPost::Quote());
            withinBounds("the host's records");
        }
    }
    EXPECT_GT(sent, 1) << "nothing was sent: nothing was tested";
    EXPECT_GT(link.budget.MakeGoodBytes(), 0);
    EXPECT_EQ(link.QueueEach(1, link_promise::kFrameBytes), 1) << "a service's frame finds its room";
    for (auto& [slot, outbox] : outboxes)
        outbox->DropAll({});
    link.Send(1);
    EXPECT_EQ(link.budget.HeldBytes(), 0);
}

// Whether a make-good's next message finds its room: within the make-good's
// room, counted as the link counts it there (its value and its bytes); one
// larger than the whole room goes alone, while nothing waits in the link.
TEST(CLinkBudget, AMakeGoodsMessageIsTakenWithinItsRoomOrBesideWhatWaitsForTheOthers)
{
    constexpr std::int64_t kRoom = link_mend::kMakeGoodBytes;
    constexpr std::int64_t kValue = CLinkMessage::kValueBytes;
    struct Case
    {
        const char* what;
        std::int64_t inRoom;    // held in the make-good's room first
        std::int64_t hostWaits; // waiting for the host that stopped reading
        std::int64_t bytes;     // the message asked about
        bool takes;
    };
    const Case cases[] = {
        {"a piece, the room empty", 0, 0, link_promise::kPieceBytes, true},
        {"the whole room", 0, 0, kRoom - kValue, true},
        {"a piece beside another", 4 * kMiB, 0, 2 * kMiB - kValue, true},
        {"a piece past the room", 4 * kMiB, 0, 2 * kMiB, false},
        {"a byte past the room, nothing waiting", 0, 0, kRoom - kValue + 1, true},
        {"larger than the room, beside a piece", 4 * kMiB, 0, 8 * kMiB, false},
        {"larger than the room, beside the host's", 0, kMiB, 8 * kMiB, false},
        {"a piece past the room, beside the host's", 4 * kMiB, 4 * kMiB, 2 * kMiB, false},
        {"a piece beside the host's", 0, 8 * kMiB, link_promise::kPieceBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostAndJoiningPeer link;
        if (c.inRoom > 0) {
            ASSERT_TRUE(link.Offer(HostAndJoiningPeer::kJoining, c.inRoom, HostPostKind::kState, true));
        }
        if (c.hostWaits > 0) {
            ASSERT_TRUE(link.Offer(HostAndJoiningPeer::kHost, c.hostWaits, HostPostKind::kQuote, false));
        }
        EXPECT_EQ(link.link.budget.MakeGoodTakes(c.bytes), c.takes);
        link.host.DropAll({});
        link.joining.DropAll({});
    }
}

// A frame of the make-good cut to what stays, when a newer one makes most
// of it stale, stays in the make-good's room: the room counts both, and
// nothing once they went.
TEST(CLinkBudget, AMakeGoodsFrameCutToWhatStaysStaysInItsRoom)
{
    HostAndJoiningPeer link;
    std::vector<int> first(10), newer(6);
    std::iota(first.begin(), first.end(), 1);
    std::iota(newer.begin(), newer.end(), 1);
    const LinkMessage older = MarketFrame(kStreamA, first, 'a', 100000);
    const LinkMessage newest = MarketFrame(kStreamA, newer, 'b', 100000);
    constexpr int kJoining = HostAndJoiningPeer::kJoining;
    ASSERT_TRUE(link.PostAndHold(kJoining, HostMessage::Copy(older->Bytes(), older->Post(), kJoining)));
    ASSERT_TRUE(link.PostAndHold(kJoining, HostMessage::Copy(newest->Bytes(), newest->Post(), kJoining)));
    ASSERT_EQ(link.joining.Size(), 2u);
    EXPECT_LT(link.joining.Bytes(), older->Held() + newest->Held()) << "the older frame was cut";
    EXPECT_EQ(link.link.budget.MakeGoodBytes(), link.joining.Bytes());
    EXPECT_EQ(link.link.budget.WaitingBytes(), link.joining.Bytes());
    link.joining.DropAll({});
    EXPECT_EQ(link.link.budget.MakeGoodBytes(), 0);
    EXPECT_EQ(link.link.budget.WaitingBytes(), 0);
}
