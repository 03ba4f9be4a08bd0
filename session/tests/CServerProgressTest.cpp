// A session whose packet in flight makes too little progress ends and its
// types move on: a server that trickles a byte every few seconds, one whose
// packet never completes while it answers the probes, one that stops within a
// header.
#include "session/tests/CServerFixture.h"

namespace sessiontest {

namespace {

constexpr std::int64_t kLeftWithinMs = 65000;

// A node-data packet of `length` bytes whose body never matters.
std::string PacketOf(std::int32_t length)
{
    return Header(length, 772, 102) + std::string(static_cast<std::size_t>(length) - 12, '\x5a');
}

struct StallCase
{
    const char* name;
    std::string start;      // sent at once
    std::string trickle;    // then one byte of it every trickleMs
    std::int64_t trickleMs; // 0: nothing trickles
    bool answersProbes;     // every probe gets its hello answer, written into the packet in flight
    const char* expected;   // the log line's expected size
};

const StallCase kStallCases[] = {
    {"AByteEvery2Seconds", "", PacketOf(1000), 2000, false, "（应有 1000 字节，已收到 16 字节）"},
    // Not even the header is whole when the window ends.
    {"AByteEvery3Seconds", "", PacketOf(1000), 3000, false, "（已收到 11 字节）"},
    {"APacketThatNeverCompletesWhileTheProbesAreAnswered", Header(100, 772, 102), "", 0, true,
     "（应有 100 字节，已收到 24 字节）"},
    {"HalfAHeaderThenNothing", Header(100, 772, 102).substr(0, 6), "", 0, false, "（已收到 6 字节）"},
};

void PrintTo(const StallCase& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace

class CServerStall : public CServer, public testing::WithParamInterface<StallCase>
{
};

// The session ends within 65 s with one log line of the figures, counts as a
// failed one, and the type moves to the healthy server 2.
TEST_P(CServerStall, TheSessionEndsAndTheTypeMovesToTheHealthyServer)
{
    const StallCase& c = GetParam();
    auto& server = SignedIn();
    Feed(server, AccessAnswer(513, 1) + c.start);
    testing::internal::CaptureStderr();
    const std::int64_t start = h.clock.TickMs();
    std::int64_t lastBytes = start;
    std::size_t trickled = 0;
    int probes = 0;
    while (server.IsRunning() && h.clock.TickMs() - start < kLeftWithinMs) {
        h.clock.Advance(kTickMs);
        const std::int64_t now = h.clock.TickMs();
        if (c.trickleMs > 0 && (now - start) % c.trickleMs == 0 && trickled < c.trickle.size()) {
            Feed(server, c.trickle.substr(trickled++, 1));
            lastBytes = now;
        }
        server.CheckTimeOuts();
        if (c.answersProbes && server.IsRunning() && now - lastBytes > Session::kProbeAfterMs) {
            ++probes;
            ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 1 + probes; })) << "probe " << probes;
            Feed(server, HelloAnswer());
            lastBytes = now;
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(server.IsRunning()) << "kept " << h.clock.TickMs() - start << " ms";
    EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    EXPECT_NE(log.find("）30000 毫秒内只多收到 "), std::string::npos) << log;
    EXPECT_NE(log.find(" 字节，少于 64 字节; the session ends"), std::string::npos) << log;
    if (c.answersProbes) {
        EXPECT_GE(probes, 1);
    }
    EXPECT_EQ(server.m_nSpeed, -1);
    EXPECT_EQ(server.FailedSessions(), 1);
    ExpectMovedToServer2();
}

INSTANTIATE_TEST_SUITE_P(CServer, CServerStall, testing::ValuesIn(kStallCases),
                         [](const testing::TestParamInfo<StallCase>& info) { return info.param.name; });

} // namespace sessiontest

namespace sessiontest {

// Mended: every node-data segment of any service was progress for every
// answer of the session, so a server that sent one segment of some path every
// 29 s kept every other answer from ever being late. On the session's clock a
// trickled answer is put off by its own segments, and another answer is late
// 30 s after it was asked for.
TEST_F(CServer, ASegmentOfOneAnswerPutsOffNoOtherAnswer)
{
    constexpr std::int64_t kWaitMs = 30000;
    auto& server = SignedIn();
    const NodePath trickled{513, 7}, awaited{513, 8};
    const std::int64_t asked = h.clock.TickMs();
    for (int segment = 1; segment <= 4; ++segment) {
        h.clock.Advance(29000);
        Feed(server, NodeDataSegPacket(trickled, false) + AccessAnswer(513, 1));
        server.CheckTimeOuts();
        ASSERT_TRUE(server.IsRunning());
        EXPECT_EQ(server.LastProgressMs(trickled), h.clock.TickMs()) << segment;
        EXPECT_EQ(server.LastProgressMs(awaited), -1) << segment;
    }
    EXPECT_TRUE(IsAnswerLate(asked, server.LastProgressMs(awaited), h.clock.TickMs(), kWaitMs));
    EXPECT_FALSE(IsAnswerLate(asked, server.LastProgressMs(trickled), h.clock.TickMs(), kWaitMs));
    EXPECT_EQ(h.Service(513).segments.size(), 4u) << "each segment reached its service";
}

} // namespace sessiontest
