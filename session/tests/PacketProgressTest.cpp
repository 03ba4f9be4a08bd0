#include "session/PacketProgress.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

// The least bytes over the window is progress and starts the next window;
// one byte fewer is a stall, with its figures.
TEST(PacketProgress, AWindowWithFewerThanTheLeastBytesIsAStall)
{
    struct Case
    {
        const char* name;
        std::size_t gained;
        bool stall;
    };
    for (const Case& c : {Case{"the least bytes", 64, false}, Case{"one byte fewer", 63, true}}) {
        SCOPED_TRACE(c.name);
        PacketProgress progress(30000, 64);
        progress.OnFramed(1000, 12, 12); // a header
        progress.OnFramed(2000, c.gained - 12, 200);
        EXPECT_FALSE(progress.Check(30999)) << "the window has not run its time";
        const auto stall = progress.Check(31000);
        ASSERT_EQ(stall.has_value(), c.stall);
        if (c.stall) {
            EXPECT_EQ(stall->gainedBytes, 63);
            EXPECT_EQ(stall->windowMs, 30000);
        } else {
            EXPECT_FALSE(progress.Check(60999)) << "a new window from 31000";
            EXPECT_TRUE(progress.Check(61000));
        }
    }
}

// The whole packets framed before a packet begins its flight are not its
// progress; once it is in flight, every byte received is.
TEST(PacketProgress, OnlyThePacketInFlightCountsFromItsFirstByte)
{
    PacketProgress progress(30000, 64);
    progress.OnFramed(0, 80 + 12, 12); // an 80-byte packet whole, then a header
    EXPECT_EQ(progress.LastProgressMs(), -1) << "a packet just begun is not yet slow";
    progress.OnFramed(20000, 12, 24); // a probe's answer written into the packet
    EXPECT_EQ(progress.LastProgressMs(), 20000);
    const auto stall = progress.Check(30000);
    ASSERT_TRUE(stall);
    EXPECT_EQ(stall->gainedBytes, 24);
}

// Nothing left buffered ends the flight: silence is no stall here (the probe
// finds a silent server). The bytes that completed a slow packet were its last
// progress; a packet that came whole in one receive is none, and neither is
// anything after the connection ended.
TEST(PacketProgress, NothingBufferedIsNoPacketInFlight)
{
    PacketProgress progress(30000, 64);
    progress.OnFramed(0, 12, 12);
    progress.OnFramed(1500, 88, 0); // the packet completed
    EXPECT_FALSE(progress.InFlight());
    EXPECT_EQ(progress.LastProgressMs(), 1500);
    progress.OnFramed(2000, 50, 0);
    EXPECT_EQ(progress.LastProgressMs(), 1500);
    EXPECT_FALSE(progress.Check(100000));
    progress.Reset();
    EXPECT_EQ(progress.LastProgressMs(), -1);
}

// A live feed: packets of 1537 bytes cut by receives of 1000 bytes every
// 100 ms, so that every receive ends inside a packet for a minute. Each packet
// is quick (the next receive or the one after completes it), so none is
// progress toward an answer, though a packet is always in flight.
TEST(PacketProgress, AStreamOfQuickPacketsIsNoProgress)
{
    PacketProgress progress(30000, 64);
    std::int64_t stream = 0; // bytes received so far
    for (std::int64_t now = 100; now <= 60000; now += 100) {
        stream += 1000;
        const auto buffered = static_cast<std::size_t>(stream % 1537);
        ASSERT_NE(buffered, 0u);
        progress.OnFramed(now, 1000, buffered);
        ASSERT_TRUE(progress.InFlight());
        ASSERT_EQ(progress.LastProgressMs(), -1) << "at " << now;
    }
    EXPECT_FALSE(progress.Check(60000)) << "nor is the feed a stall";
}

// A packet is slow once it has been in flight PacketProgress::kSlowPacketMs:
// from then on each receive into it is progress, and so is the one that
// completes it; the quick packets after it move nothing. Also when its first
// bytes came behind whole packets of the same receive, and when the receive
// that completes it begins the next.
TEST(PacketProgress, ASlowPacketIsProgressFromItsFirstSecondToItsCompletion)
{
    struct Case
    {
        const char* name;
        std::size_t wholeBefore; // bytes of whole packets ahead of its first bytes
        std::size_t nextAfter;   // bytes of the next packet after its last bytes
    };
    for (const Case& c : {Case{"alone", 0, 0}, Case{"amid a feed", 300, 40}}) {
        SCOPED_TRACE(c.name);
        PacketProgress progress(30000, 64);
        progress.OnFramed(0, c.wholeBefore + 100, 100); // 100 of 5000 bytes
        progress.OnFramed(PacketProgress::kSlowPacketMs - 1, 100, 200);
        EXPECT_EQ(progress.LastProgressMs(), -1) << "not yet slow";
        progress.OnFramed(PacketProgress::kSlowPacketMs, 100, 300);
        EXPECT_EQ(progress.LastProgressMs(), PacketProgress::kSlowPacketMs);
        progress.OnFramed(20000, 4600, 4900);
        EXPECT_EQ(progress.LastProgressMs(), 20000);
        progress.OnFramed(25000, 100 + c.nextAfter, c.nextAfter); // completed
        EXPECT_EQ(progress.LastProgressMs(), 25000);
        progress.OnFramed(25100, 1000, 1000 + c.nextAfter);
        progress.OnFramed(25200, 1000, (2000 + c.nextAfter) % 1537);
        EXPECT_EQ(progress.LastProgressMs(), 25000) << "quick packets after it";
    }
}

namespace {

// A stream of packets as a link hands it over: `bytes` every `everyMs`,
// framed as the session frames it. Segments that complete in a receive are
// noted before the receive's framing is, as the session dispatches them.
struct LinkRun
{
    struct Packet
    {
        std::size_t bytes;
        bool segment = false;     // a segment of an answer (command 105)
        bool lastSegment = false; // its answer's last
    };
    std::vector<Packet> packets;
    std::size_t bytes = 0;
    std::int64_t everyMs = 0;
};

// 75 segments of 16 KiB, 2,000 bytes every 100 ms (20 KB/s): each whole in
// 0.82 s, the answer in 61 s.
LinkRun SegmentsAt20KBps()
{
    LinkRun run{{}, 2000, 100};
    for (int i = 1; i <= 75; ++i)
        run.packets.push_back({16384, true, i == 75});
    return run;
}

// A minute of a live feed: packets of 1537 bytes, 1,000 bytes every 100 ms.
LinkRun QuickFeed()
{
    LinkRun run{{}, 1000, 100};
    for (int i = 0; i < 60000 / 100 * 1000 / 1537; ++i)
        run.packets.push_back({1537});
    return run;
}

} // namespace

// The path of the answer the link runs carry.
const NodePath kAnswer{2064, 5};

// An answer asked for at 0 is late 30 s after the later of the request and
// the last progress: a quick feed and no answer is late at 30,000 ms; an
// answer that keeps coming over a slow link, as one slow packet or as quick
// segments, completes however long it takes.
TEST(PacketProgress, AnAnswerThatKeepsComingIsNeverLate)
{
    constexpr std::int64_t kWaitMs = 30000;
    struct Case
    {
        const char* name;
        LinkRun run;
        std::int64_t lateAtMs; // -1: never late while the answer comes
    };
    const Case cases[] = {
        {"a quick feed and no answer", QuickFeed(), 30000},
        {"507 B at 10 B/s", {{{507}}, 10, 1000}, -1},
        {"600,000 B at 10,000 B/s", {{{600000}}, 10000, 1000}, -1},
        {"16 KiB segments at 20 KB/s", SegmentsAt20KBps(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketProgress progress(30000, 64);
        std::size_t total = 0;
        for (const auto& packet : c.run.packets)
            total += packet.bytes;
        std::size_t at = 0;     // bytes received so far
        std::size_t packet = 0; // the first packet not yet whole
        std::size_t packetEnd = c.run.packets[0].bytes;
        std::int64_t now = 0;
        std::int64_t lateAt = -1;
        while (at < total) {
            now += c.run.everyMs;
            if (IsAnswerLate(0, progress.LastProgressMs(kAnswer), now, kWaitMs)) {
                lateAt = now;
                break;
            }
            const std::size_t received = std::min(c.run.bytes, total - at);
            at += received;
            for (; packet < c.run.packets.size() && packetEnd <= at; ++packet) {
                if (c.run.packets[packet].segment)
                    progress.OnAnswerSegment(now, kAnswer, c.run.packets[packet].lastSegment);
                if (packet + 1 < c.run.packets.size())
                    packetEnd += c.run.packets[packet + 1].bytes;
            }
            const std::size_t buffered =
                packet < c.run.packets.size() ? at - (packetEnd - c.run.packets[packet].bytes) : 0;
            progress.OnFramed(now, received, buffered);
        }
        EXPECT_EQ(lateAt, c.lateAtMs);
        if (c.lateAtMs < 0) {
            EXPECT_EQ(at, total) << "whole";
            EXPECT_GT(now, kWaitMs) << "and longer than the wait";
        }
    }
}

// Mended: a segment of any answer put off every answer of the session, so a
// server that sent one segment of some path every 29 s kept every other
// answer from ever being late. A segment is progress for its own answer only;
// the last one ends that answer's progress.
TEST(PacketProgress, ASegmentIsProgressOnlyForItsOwnAnswer)
{
    constexpr std::int64_t kWaitMs = 30000;
    const NodePath trickled{2064, 1, 6}, other{2064, 1, 1};
    PacketProgress progress(30000, 64);
    for (std::int64_t now = 29000; now <= 5 * 29000; now += 29000) {
        progress.OnAnswerSegment(now, trickled, false);
        progress.OnFramed(now, 60, 0); // the segment came whole
        EXPECT_EQ(progress.LastProgressMs(trickled), now);
        EXPECT_FALSE(IsAnswerLate(0, progress.LastProgressMs(trickled), now + 29000, kWaitMs)) << now;
        EXPECT_EQ(progress.LastProgressMs(other), -1) << now;
        EXPECT_EQ(progress.LastProgressMs(), -1) << now;
    }
    EXPECT_TRUE(IsAnswerLate(0, progress.LastProgressMs(other), kWaitMs, kWaitMs));
    progress.OnAnswerSegment(5 * 29000 + 1, trickled, true);
    EXPECT_EQ(progress.LastProgressMs(trickled), -1) << "the last segment ends it";
}

// The answers in segments kept at once are bounded: a segment of one more
// forgets the one whose segments stopped longest ago.
TEST(PacketProgress, TheSegmentedAnswersKeptAreBounded)
{
    PacketProgress progress(30000, 64);
    const auto path = [](std::size_t i) { return NodePath{2064, static_cast<std::uint16_t>(i)}; };
    for (std::size_t i = 0; i <= PacketProgress::kMaxSegmentedAnswers; ++i)
        progress.OnAnswerSegment(static_cast<std::int64_t>(i) + 1, path(i), false);
    EXPECT_EQ(progress.LastProgressMs(path(0)), -1);
    EXPECT_EQ(progress.LastProgressMs(path(1)), 2);
    EXPECT_EQ(progress.LastProgressMs(path(PacketProgress::kMaxSegmentedAnswers)),
              static_cast<std::int64_t>(PacketProgress::kMaxSegmentedAnswers) + 1);
    progress.Reset();
    EXPECT_EQ(progress.LastProgressMs(path(1)), -1);
}
