// A peer's outbox and the link's budget, without sockets: congestion, the
// give-up, what is refused a copy and what is owed, on a fake clock.
#include "hostlink/CPeerOutbox.h"

#include "hostlink/CLinkBudget.h"
#include "hostlink/HostMessages.h"
#include "testsupport/CFakeClock.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMiB = 1 << 20;

std::string Quote(std::size_t bytes)
{
    return HostFrame::Head(kHostFrameSnapshot, 0, 1) + std::string(bytes - HostFrame::kHeadSize, 'q');
}

// A message the link holds, in a buffer of exactly its bytes.
LinkMessage Message(std::string bytes, HostPostKind kind)
{
    auto buffer = std::make_unique<WorkItem>();
    buffer->bytes = std::move(bytes);
    buffer->bytes.shrink_to_fit();
    return std::make_shared<const CLinkMessage>(std::move(buffer), HostPost{kind, {}}, nullptr);
}

struct Outbox
{
    CFakeClock clock;
    CLinkBudget budget{&clock};
    std::vector<std::string> dropped; // what the outbox dropped, as it told
    std::vector<HostPostKind> droppedKinds;
    CPeerOutbox outbox{
        3, budget,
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

    // Offers one message of `bytes` to the stalled peer's outbox, as the
    // sender does: a quote record (frame 302, its poster's word kQuote) or
    // another message. True when held; a refusal is told as a drop.
    bool Offer(std::int64_t bytes, HostPostKind kind)
    {
        return Offer(kind == HostPostKind::kQuote ? Quote(static_cast<std::size_t>(bytes))
                                                  : std::string(static_cast<std::size_t>(bytes), 'm'),
                     kind);
    }
    bool Offer(std::string bytes, HostPostKind kind)
    {
        outbox.Open(peer, clock.TickMs(), false);
        return outbox.Offer(Message(std::move(bytes), kind), clock.TickMs());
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

// A peer is congested once 4 MiB waited for it 200 ms, at once past 12 MiB,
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
        {3, 10000, false}, // below the mark, however long
        {5, 0, false},     // past the mark, not yet long enough
        {5, 199, false},   {5, 200, true}, {11, 0, false}, {12, 0, true}, // past the higher mark: at once
        {24, 0, true},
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
    EXPECT_EQ(o.budget.Bytes(), kMiB);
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
// take it past 24 MiB.
TEST(CPeerOutbox, RefusesCopiesPastItsBoundAndOnceGivenUp)
{
    struct Case
    {
        int heldMiB;
        bool givenUp;
        std::int64_t bytes;
        bool refused;
    };
    const Case cases[] = {
        {0, false, 24 * kMiB, false},
        {23, false, kMiB, false},
        {24, false, 1, true},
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
    EXPECT_EQ(o.budget.Bytes(), kMiB);
    EXPECT_EQ(o.budget.WaitingBytes(), kMiB);
    EXPECT_FALSE(o.outbox.ReadsAgain());

    o.outbox.Wrote(1, 0, o.clock.TickMs());
    EXPECT_FALSE(o.outbox.GivenUp());
    EXPECT_FALSE(o.outbox.Congested());
    EXPECT_TRUE(o.outbox.ReadsAgain());
    EXPECT_EQ(o.budget.Bytes(), 0);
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
    constexpr unsigned kBoth = LinkBounds::kLostQuotes | LinkBounds::kLostStates;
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
        o.outbox.NoteLost(LinkBounds::kLostQuotes);
        o.outbox.NoteLost(LinkBounds::kLostStates);
        EXPECT_EQ(o.outbox.TakeOwed(c.behind), c.owed);
        EXPECT_EQ(o.outbox.HasLost(), c.keptForLater);
        if (c.owed != 0) {
            EXPECT_EQ(o.outbox.TakeOwed(false), 0u) << "told once";
        }
    }
}

// The budget admits what fits its bytes and messages, nothing of what does not.
TEST(CLinkBudget, AdmitsOnlyWhatFitsBothBounds)
{
    struct Case
    {
        std::int64_t heldBefore;
        int itemsBefore;
        std::int64_t bytes;
        int items;
        bool admitted;
    };
    const Case cases[] = {
        {0, 0, 32 * kMiB, 1, true}, {31 * kMiB, 1, kMiB, 1, true}, {31 * kMiB, 1, kMiB + 1, 1, false},
        {0, 49999, 1, 1, true},     {0, 50000, 1, 1, false},       {0, 49990, 10, 11, false},
    };
    for (const Case& c : cases) {
        CFakeClock clock;
        CLinkBudget budget(&clock);
        if (c.itemsBefore > 0) {
            ASSERT_TRUE(budget.Reserve(c.heldBefore, c.itemsBefore));
        }
        EXPECT_EQ(budget.Reserve(c.bytes, c.items), c.admitted) << c.heldBefore << " + " << c.bytes;
        EXPECT_EQ(budget.Bytes(), c.heldBefore + (c.admitted ? c.bytes : 0));
        EXPECT_EQ(budget.Items(), c.itemsBefore + (c.admitted ? c.items : 0));
    }
}

// The link is behind once its queue (not the outboxes) stayed past 4 MiB for
// 200 ms, or passed 12 MiB, until it falls to 1 MiB.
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
        {12 * kMiB, 0, 0, true},
        {20 * kMiB, 17 * kMiB, 10000, false},
        {20 * kMiB, 15 * kMiB, 200, true},
    };
    for (const Case& c : cases) {
        CFakeClock clock;
        CLinkBudget budget(&clock);
        for (std::int64_t moved = 0; moved < c.waiting; moved += kMiB) // copies into outboxes, one by one
            ASSERT_TRUE(budget.Reserve(kMiB, 1, CLinkBudget::Part::kWaiting));
        ASSERT_TRUE(budget.Reserve(c.queued - c.waiting, 1));
        clock.Advance(c.laterMs);
        budget.UpdateBehind();
        EXPECT_EQ(budget.Behind(), c.behind) << c.queued << " queued, " << c.waiting << " waiting";
    }
    CFakeClock clock;
    CLinkBudget budget(&clock);
    ASSERT_TRUE(budget.Reserve(12 * kMiB, 12));
    ASSERT_TRUE(budget.Behind());
    budget.Unqueue(10 * kMiB, 10);
    EXPECT_TRUE(budget.Behind()); // 2 MiB: between the marks
    budget.Unqueue(kMiB, 1);
    EXPECT_FALSE(budget.Behind());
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
        CFakeClock clock;
        CLinkBudget budget(&clock);
        ASSERT_TRUE(budget.Reserve(c.peak, 1));
        budget.Unqueue(c.peak, 1);
        clock.Advance(c.emptyForMs);
        EXPECT_EQ(budget.DueRelease(), c.due) << c.peak << " for " << c.emptyForMs;
    }
    CFakeClock clock;
    CLinkBudget budget(&clock);
    ASSERT_TRUE(budget.Reserve(4 * kMiB, 2));
    budget.Unqueue(2 * kMiB, 1);
    clock.Advance(10000);
    EXPECT_EQ(budget.DueRelease(), CLinkBudget::Release::kNone); // not empty yet
    budget.Unqueue(2 * kMiB, 1);
    clock.Advance(3000);
    EXPECT_EQ(budget.DueRelease(), CLinkBudget::Release::kNow);
    EXPECT_EQ(budget.DueRelease(), CLinkBudget::Release::kNone); // once
}

// A full link tells its first refusal, and once it drains how many it refused.
TEST(CLinkBudget, AFullLinkTellsItsFirstRefusalAndItsDrain)
{
    CFakeClock clock;
    CLinkBudget budget(&clock);
    budget.SetLimits(2 * kMiB, 10);
    ASSERT_TRUE(budget.Reserve(2 * kMiB, 2));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(budget.Reserve(1, 1));
        budget.NoteRefused();
    }
    budget.Unqueue(kMiB, 1);
    const std::string full = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    budget.Unqueue(kMiB, 1);
    const std::string drained = testing::internal::GetCapturedStderr();
    EXPECT_NE(full.find("send queue full (2 messages"), std::string::npos) << full;
    EXPECT_EQ(full.find("send queue full", full.find("send queue full") + 1), std::string::npos) << full;
    EXPECT_EQ(full.find("drained"), std::string::npos) << full;
    EXPECT_NE(drained.find("send queue drained: 3 messages were dropped while it was full"),
              std::string::npos)
        << drained;
}

// The give-up clock counts bytes: a peer that reads one large message slowly
// (a 16 MiB access list at 256 KiB a second) is not given up while it reads,
// however long it takes; one that stops within it is, 30 s after its last byte.
TEST(CPeerOutbox, APeerReadingALargeMessageSlowlyIsNotGivenUp)
{
    Outbox o;
    const std::int64_t start = o.clock.TickMs();
    o.Hold(16 * kMiB);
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
    o.HoldMiB(8);
    o.clock.Advance(30000);
    ASSERT_EQ(o.outbox.GiveUp(o.clock.TickMs()), 7u);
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
    EXPECT_EQ(o.outbox.RetryMs(), LinkBounds::kStalledRetryMs);
    o.clock.Advance(30000);
    o.outbox.GiveUp(o.clock.TickMs());
    EXPECT_EQ(o.outbox.RetryMs(), LinkBounds::kGivenUpRetryMs);
    EXPECT_GE(LinkBounds::kGivenUpRetryMs, 1000);
}

// A congested peer keeps no quote record: those that waited when it was found
// congested are dropped but the one it stopped in, new ones are refused, and
// its newest state replaces them once it reads. Other messages still wait.
TEST(CPeerOutbox, ACongestedPeerKeepsNoQuoteRecord)
{
    struct Case
    {
        const char* what;
        int quotes; // records of 64 KiB held, after one other message
        int others; // other messages of 1 MiB held after them
        std::int64_t laterMs;
        bool congested;
        std::size_t kept; // messages left once the rule ran
        bool quoteRefused;
    };
    const Case cases[] = {
        {"a few quote records wait", 4, 0, 10000, false, 5, false},
        {"quote records in a backlog that lasted", 8, 4, 200, true, 5, true},
        {"quote records in a backlog not yet", 8, 4, 199, false, 13, false},
        {"quote records in a backlog past the higher mark", 8, 12, 0, true, 13, true},
        {"a backlog of other messages lasted", 2, 5, 200, true, 6, true},
        {"a backlog of other messages not yet", 2, 5, 199, false, 8, false},
    };
    for (const Case& c : cases) {
        Outbox o;
        o.Hold(1000);
        for (int i = 0; i < c.quotes; ++i)
            o.Hold(64 << 10, true);
        for (int i = 0; i < c.others; ++i)
            o.Hold(kMiB);
        o.Later(c.laterMs);
        EXPECT_EQ(o.outbox.Congested(), c.congested) << c.what;
        EXPECT_EQ(o.outbox.Size(), c.kept) << c.what;
        EXPECT_EQ(o.dropped.size(), c.congested ? static_cast<std::size_t>(c.quotes) : 0u) << c.what;
        EXPECT_EQ(!o.outbox.Refuses(100, HostPostKind::kQuote).empty(), c.quoteRefused) << c.what;
        EXPECT_TRUE(o.outbox.Refuses(100, HostPostKind::kOther).empty()) << c.what;
        EXPECT_EQ(o.budget.WaitingItems(), static_cast<int>(c.kept)) << c.what;
    }
}

// Congestion ends only once what waits fell to the lower mark and the peer
// took something since: dropping its quote records is no reading.
TEST(CPeerOutbox, CongestionEndsOnlyOnceThePeerReads)
{
    Outbox o;
    o.Hold(1000);
    for (int i = 0; i < 8; ++i)
        o.Hold(64 << 10, true);
    o.HoldMiB(4);
    o.Later(200);
    ASSERT_TRUE(o.outbox.Congested());
    ASSERT_EQ(o.outbox.Size(), 5u);
    o.Later(10000);
    EXPECT_TRUE(o.outbox.Congested()) << "it took nothing";
    o.outbox.Wrote(3, 0, o.clock.TickMs());
    EXPECT_TRUE(o.outbox.Congested()) << "2 MiB left";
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
        {HostPostKind::kQuote, LinkBounds::kLostQuotes},
        {HostPostKind::kState, LinkBounds::kLostStates},
        {HostPostKind::kAnswer, 0u},
        {HostPostKind::kOther, 0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPeerOutbox::LossOf(c.kind), c.lost) << static_cast<int>(c.kind);
        Outbox o;
        o.Hold(1000); // it stalled in this one
        o.Hold(kMiB, c.kind);
        o.clock.Advance(LinkBounds::kStallGiveUpMs);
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
    EXPECT_EQ(o.outbox.QuoteBytes(), 64 << 10);
    o.clock.Advance(LinkBounds::kStallGiveUpMs);
    ASSERT_EQ(o.outbox.GiveUp(o.clock.TickMs()), 2u);
    EXPECT_EQ(o.droppedKinds, (std::vector<HostPostKind>{HostPostKind::kQuote, HostPostKind::kOther}));
}

// What a stalled peer's outbox refuses, by the poster's word: quote records
// past 1 MiB of them, or once it is owed its newest state (it lost some),
// or while congested; states, answers and other messages up to 24 MiB.
TEST(CPeerOutbox, AStalledPeersQuoteRecordsHaveABoundOfTheirOwn)
{
    struct Case
    {
        const char* what;
        std::int64_t quotesHeld; // bytes of quote records waiting (after one other message)
        std::int64_t othersHeld; // bytes of states waiting after them
        unsigned owed;           // what it lost before
        HostPostKind kind;
        std::int64_t bytes;
        bool refused;
    };
    constexpr std::int64_t kRecord = 16 << 10;
    const Case cases[] = {
        {"the first quote record", 0, 0, 0, HostPostKind::kQuote, kRecord, false},
        {"a quote record up to the bound", kMiB - kRecord, 0, 0, HostPostKind::kQuote, kRecord, false},
        {"a quote record past the bound", kMiB, 0, 0, HostPostKind::kQuote, 1, true},
        {"a state past the quotes' bound", kMiB, 0, 0, HostPostKind::kState, kMiB, false},
        {"an answer past the quotes' bound", kMiB, 0, 0, HostPostKind::kAnswer, kMiB, false},
        {"another message past the quotes' bound", kMiB, 0, 0, HostPostKind::kOther, kMiB, false},
        {"a quote record once quotes are owed", 0, 0, LinkBounds::kLostQuotes, HostPostKind::kQuote, 100,
         true},
        {"a quote record once states are owed", 0, 0, LinkBounds::kLostStates, HostPostKind::kQuote, 100,
         false},
        {"a state up to the peer's bound", 0, 22 * kMiB, 0, HostPostKind::kState, kMiB, false},
        {"a state past the peer's bound", 0, 23 * kMiB, 0, HostPostKind::kState, kMiB, true},
        {"an answer past the peer's bound", 0, 23 * kMiB, 0, HostPostKind::kAnswer, kMiB, true},
    };
    for (const Case& c : cases) {
        Outbox o;
        o.Hold(1000);
        for (std::int64_t held = 0; held < c.quotesHeld; held += kRecord)
            o.Hold(kRecord, HostPostKind::kQuote);
        for (std::int64_t held = 0; held < c.othersHeld; held += kMiB)
            o.Hold(kMiB, HostPostKind::kState);
        if (c.owed != 0)
            o.outbox.NoteLost(c.owed);
        EXPECT_EQ(!o.outbox.Refuses(c.bytes, c.kind).empty(), c.refused) << c.what;
    }
}

// A push of quote records among states to a stalled peer that is not (yet)
// congested: its outbox never holds more than 1 MiB of quote records; once
// one is refused, those waiting are dropped too (but the one it stopped in)
// and no more are copied, for it is owed its newest state; every state and
// answer still waits.
TEST(CPeerOutbox, AStalledPeerKeepsNoQuoteRecordItWillBeMadeWholeFor)
{
    Outbox o;
    o.Hold(64 << 10, HostPostKind::kQuote); // it stopped in this one
    constexpr std::int64_t kRecord = 16 << 10;
    int states = 0, answers = 0;
    for (int i = 0; i < 400; ++i) { // 6.25 MiB of quote records
        o.Offer(kRecord, HostPostKind::kQuote);
        EXPECT_LE(o.outbox.QuoteBytes(), LinkBounds::kMaxWaitingQuoteBytes) << i;
        if (i % 50 == 0)
            states += o.Offer(4096, HostPostKind::kState) ? 1 : 0;
        if (i % 100 == 0)
            answers += o.Offer(200, HostPostKind::kAnswer) ? 1 : 0;
    }
    EXPECT_FALSE(o.outbox.Congested()) << "not congested: the bound alone kept them out";
    EXPECT_EQ(o.outbox.QuoteBytes(), 64 << 10) << "only the one it stopped in";
    EXPECT_EQ(states, 8);
    EXPECT_EQ(answers, 4);
    EXPECT_EQ(o.outbox.Size(), 1u + 8u + 4u);
    EXPECT_EQ(o.budget.WaitingItems(), 13);
    for (HostPostKind kind : o.droppedKinds)
        EXPECT_EQ(kind, HostPostKind::kQuote);
    EXPECT_EQ(o.droppedKinds.size() + 1, 401u);
    // It reads again: it is owed its newest state, once.
    o.outbox.SetListed(true);
    o.outbox.Wrote(o.outbox.Size(), 0, o.clock.TickMs());
    EXPECT_EQ(o.outbox.TakeOwed(false), LinkBounds::kLostQuotes);
}

// What waits for stalled peers has bounds of its own, apart from the queue's:
// a peer that stopped reading holding all it may never makes a message for
// the peers that read be refused, and the outboxes together never pass their
// total.
TEST(CLinkBudget, WhatWaitsForStalledPeersNeverCausesAReadersMessageToBeRefused)
{
    struct Case
    {
        std::int64_t waiting; // held in outboxes first
        std::int64_t queued;  // then queued for the readers
        bool admitted;
    };
    const Case cases[] = {
        {LinkBounds::kMaxWaitingBytes, LinkBounds::kMaxQueuedBytes, true},
        {LinkBounds::kMaxWaitingTotalBytes, kMiB, true},
        {0, LinkBounds::kMaxQueuedBytes + 1, false},
    };
    for (const Case& c : cases) {
        Outbox o;
        for (std::int64_t held = 0; held < c.waiting; held += kMiB) // this peer's, then another's
            if (held < LinkBounds::kMaxWaitingBytes)
                o.Hold(kMiB);
            else
                ASSERT_TRUE(o.budget.Reserve(kMiB, 1, CLinkBudget::Part::kWaiting));
        EXPECT_EQ(o.budget.Reserve(c.queued, 1), c.admitted) << c.waiting << " waiting, " << c.queued;
    }
    CFakeClock clock;
    CLinkBudget budget(&clock);
    EXPECT_EQ(budget.MaxWaitingBytesOfOne(), 24 * kMiB);
    // One peer holding all it may leaves 8 MiB for the others together.
    ASSERT_TRUE(budget.Reserve(24 * kMiB, 1, CLinkBudget::Part::kWaiting));
    ASSERT_TRUE(budget.Reserve(8 * kMiB, 1, CLinkBudget::Part::kWaiting));
    EXPECT_FALSE(budget.Reserve(1, 1, CLinkBudget::Part::kWaiting)) << "the outboxes' total";
    EXPECT_TRUE(budget.Reserve(LinkBounds::kMaxQueuedBytes, 1));
    EXPECT_EQ(budget.Bytes(), LinkBounds::kMaxWaitingTotalBytes + LinkBounds::kMaxQueuedBytes);
    budget.Unwait(LinkBounds::kMaxWaitingTotalBytes, 2);
    budget.Unqueue(LinkBounds::kMaxQueuedBytes, 1);
    EXPECT_EQ(budget.Items(), 0);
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
