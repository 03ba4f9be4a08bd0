#include "session/PacketProgress.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(progress.LastProgressMs(), 0);
    progress.OnFramed(20000, 12, 24); // a probe's answer written into the packet
    EXPECT_EQ(progress.LastProgressMs(), 20000);
    const auto stall = progress.Check(30000);
    ASSERT_TRUE(stall);
    EXPECT_EQ(stall->gainedBytes, 24);
}

// Nothing left buffered ends the flight: silence is no stall here (the probe
// finds a silent server). The bytes that completed the packet were its last
// progress; a packet that came whole in one receive is none, and neither is
// anything after the connection ended.
TEST(PacketProgress, NothingBufferedIsNoPacketInFlight)
{
    PacketProgress progress(30000, 64);
    progress.OnFramed(0, 12, 12);
    progress.OnFramed(100, 88, 0); // the packet completed
    EXPECT_FALSE(progress.InFlight());
    EXPECT_EQ(progress.LastProgressMs(), 100);
    progress.OnFramed(200, 50, 0);
    EXPECT_EQ(progress.LastProgressMs(), 100);
    EXPECT_FALSE(progress.Check(100000));
    progress.Reset();
    EXPECT_EQ(progress.LastProgressMs(), -1);
}
