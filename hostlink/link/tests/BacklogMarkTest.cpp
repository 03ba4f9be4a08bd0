// The rule of a backlog too long (BacklogMark), run against a writer and a
// reader millisecond by millisecond on a clock of the test's own: a reader
// that keeps up through short pauses is never congested, one that stops is
// within the time, and a backlog that grows faster than it is drained is
// before its room fills.
#include "hostlink/link/BacklogMark.h"

#include "hostlink/link/CLinkBudget.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kMiBytes = 1 << 20;
// The queue's room and the backlog it is behind at once at, as the budget has them.
constexpr std::int64_t kQueueRoom = link_queue::kMaxQueuedBytes;
constexpr std::int64_t kQueueAtOnce = kQueueRoom - link_queue::kBehindRoomBytes;

// A writer at `writeBytesPerMs` and a reader that takes up to
// `readBytesPerMs` of the backlog each millisecond it reads; the rule asked
// once a millisecond, as posts and writes ask it.
struct Backlog
{
    std::int64_t writeBytesPerMs = 0;
    std::int64_t readBytesPerMs = 0;
    std::int64_t atOnceBytes = kQueueAtOnce;
    std::int64_t nowMs = 0;
    std::int64_t bytes = 0;
    std::int64_t sinceMs = -1;
    bool congested = false;
    std::int64_t highest = 0;

    // One millisecond; `reads`: whether the reader reads in it.
    void Step(bool reads)
    {
        ++nowMs;
        bytes += writeBytesPerMs;
        highest = std::max(highest, bytes);
        if (reads)
            bytes -= std::min(bytes, readBytesPerMs);
        congested = BacklogMark::Passed(congested, bytes, atOnceBytes, sinceMs, [this] { return nowMs; });
    }
};

} // namespace

// At 300,000 updates a second the driver writes some 200 MB a second; a
// reader that takes twice that, but loses its processor for a while every
// 400 ms, holds a backlog past the old 6 MiB mark each time and takes it in
// time: never congested, whether the queue or a peer's outbox waits for it.
TEST(BacklogMark, AReaderThatKeepsUpThroughShortPausesIsNeverCongested)
{
    struct Case
    {
        int pauseMs;
        std::int64_t atOnceBytes;
        std::int64_t highestAtLeast; // the backlog each pause leaves
    };
    const Case cases[] = {
        {10, link_congestion::kCongestedAtOnceBytes, 2 * kMiBytes},
        {35, kQueueAtOnce, 6 * kMiBytes + 1},
        {55, kQueueAtOnce, 10 * kMiBytes},
    };
    for (const Case& c : cases) {
        Backlog b{.writeBytesPerMs = 200000, .readBytesPerMs = 400000, .atOnceBytes = c.atOnceBytes};
        for (int ms = 0; ms < 4000; ++ms) {
            b.Step(ms % 400 >= c.pauseMs);
            ASSERT_FALSE(b.congested)
                << "pauses of " << c.pauseMs << " ms, at " << ms << " ms, " << b.bytes << " bytes behind";
        }
        EXPECT_GE(b.highest, c.highestAtLeast) << "pauses of " << c.pauseMs << " ms";
        EXPECT_LT(b.highest, kQueueRoom);
    }
}

// A reader that stops is congested once its backlog stayed past the mark for
// kCongestedAfterMs, not a millisecond before, however slowly it grows; it
// stays so until it drained to kCongestedOffBytes, and a new backlog then
// counts its time from the start.
TEST(BacklogMark, AReaderThatStopsIsCongestedOnceItStayedBehindForTheTime)
{
    for (const std::int64_t atOnce : {kQueueAtOnce, link_congestion::kCongestedAtOnceBytes}) {
        Backlog b{.writeBytesPerMs = 10000, .readBytesPerMs = 100000, .atOnceBytes = atOnce};
        while (b.bytes < link_congestion::kCongestedOnBytes)
            b.Step(false);
        const std::int64_t pastMarkMs = b.nowMs;
        for (int ms = 1; ms < link_congestion::kCongestedAfterMs; ++ms) {
            b.Step(false);
            ASSERT_FALSE(b.congested) << ms << " ms past the mark";
        }
        b.Step(false);
        EXPECT_TRUE(b.congested);
        EXPECT_EQ(b.nowMs - pastMarkMs, link_congestion::kCongestedAfterMs);
        // It reads again: congested until it is down to the lower mark.
        while (b.bytes > link_congestion::kCongestedOffBytes) {
            ASSERT_TRUE(b.congested) << b.bytes << " bytes behind";
            b.Step(true);
        }
        EXPECT_FALSE(b.congested);
        EXPECT_EQ(b.sinceMs, -1);
    }
}

// A reader that reads, but slower than the writer writes, is congested before
// its backlog fills the room and before the time it would stay behind: the
// queue keeps the room of a piece of a market's state past it, a peer's
// outbox a mebibyte of its own bound.
TEST(BacklogMark, ABacklogGrowingFasterThanItIsDrainedIsCongestedBeforeTheRoomFills)
{
    struct Case
    {
        std::int64_t atOnceBytes;
        std::int64_t room;
        std::int64_t kept; // of the room, when it is found congested
        std::int64_t readBytesPerMs;
    };
    const Case cases[] = {
        {kQueueAtOnce, kQueueRoom, link_queue::kBehindRoomBytes, 100000},
        {kQueueAtOnce, kQueueRoom, link_queue::kBehindRoomBytes, 0},
        {link_congestion::kCongestedAtOnceBytes, link_waiting::kMaxWaitingBytes, kMiBytes, 150000},
    };
    for (const Case& c : cases) {
        Backlog b{
            .writeBytesPerMs = 200000, .readBytesPerMs = c.readBytesPerMs, .atOnceBytes = c.atOnceBytes};
        std::int64_t pastMarkMs = -1;
        while (!b.congested) {
            b.Step(true);
            if (pastMarkMs < 0 && b.bytes >= link_congestion::kCongestedOnBytes)
                pastMarkMs = b.nowMs;
        }
        EXPECT_LE(b.bytes + c.kept, c.room + b.writeBytesPerMs) << "read " << c.readBytesPerMs;
        EXPECT_LT(b.nowMs - pastMarkMs, link_congestion::kCongestedAfterMs) << "read " << c.readBytesPerMs;
    }
}
