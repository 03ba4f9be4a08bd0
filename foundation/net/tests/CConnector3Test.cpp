#include "foundation/net/tests/FloodPeer.h"
#include "foundation/net/tests/LoopbackPeer.h"
#include "foundation/net/tests/RecordingConnector.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/WaitFor.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>

namespace {

constexpr int kManualOnly = 1000000; // periods so long that only the test runs the check

// A peer that accepts and keeps the connection open, sending `greeting` (if any).
LoopbackPeer QuietPeer(std::string greeting = {})
{
    PeerStep step;
    if (!greeting.empty())
        step.replies.push_back(std::move(greeting));
    return LoopbackPeer({step});
}

void StartOn(RecordingConnector& c, quint16 port, int timeoutS, int receiveOn, int lifetimeS, int maxConnects)
{
    c.SetServer("127.0.0.1", port, timeoutS, receiveOn, lifetimeS, maxConnects);
    ASSERT_EQ(c.Start(), 1);
}

} // namespace

TEST(CConnector3, UnreachableServerWithOneAttemptClosesThenStops)
{
    const RefusingPort refusing;
    RecordingConnector c;
    c.SetCheckPeriods(5, 10);
    StartOn(c, refusing.Port(), 10, 0, 0, 1);
    ASSERT_TRUE(WaitFor([&] { return c.RunningState() == 2; }));
    const std::vector<std::string> expected{"start", "connecting", "close:3:10061", "stop:9"};
    EXPECT_EQ(c.events, expected);
}

// An attempt that fails at once is reported through OnClose like any other failure.
TEST(CConnector3, ImmediateConnectFailureIsReported)
{
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(kManualOnly, kManualOnly);
    c.SetResolver([](const std::string&) { return 0u; }); // nothing resolves
    c.SetProxy({static_cast<int>(ProxyType::Socks4), "127.0.0.1", 1080, "", ""});
    StartOn(c, 80, 10, 0, 0, 1);
    const std::vector<std::string> reported{"start", "connecting", "close:2:0"};
    EXPECT_EQ(c.events, reported);
    c.CheckState();
    EXPECT_EQ(c.Last(), "stop:9");
}

// Consecutive failures wait 0, 0, 1, 2, 4 ... seconds before the next attempt
// instead of retrying every check forever.
TEST(CConnector3, RetriesBackOffAfterRepeatedFailures)
{
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(kManualOnly, kManualOnly);
    c.SetResolver([](const std::string&) { return 0u; });
    c.SetProxy({static_cast<int>(ProxyType::Socks4), "127.0.0.1", 1080, "", ""});
    StartOn(c, 80, 10, 0, 0, 0);
    auto checks = [&](int n) {
        for (int i = 0; i < n; ++i)
            c.CheckState();
    };
    checks(20);
    // Attempt 1 at Start, attempt 2 at once after its report, then the wait begins.
    EXPECT_EQ(c.Count("connecting"), 2);
    EXPECT_EQ(c.Count("close:2:0"), 2);
    clock.Advance(1000);
    checks(20);
    EXPECT_EQ(c.Count("connecting"), 3);
    clock.Advance(1000);
    checks(20);
    EXPECT_EQ(c.Count("connecting"), 3); // now 2 s
    clock.Advance(1000);
    checks(20);
    EXPECT_EQ(c.Count("connecting"), 4);
    clock.Advance(3000);
    checks(20);
    EXPECT_EQ(c.Count("connecting"), 4); // 4 s wait
    clock.Advance(1000);
    checks(20);
    EXPECT_EQ(c.Count("connecting"), 5);
    for (int i = 0; i < 20; ++i) {
        clock.Advance(31000);
        checks(3);
    }
    EXPECT_EQ(c.Count("connecting"), 25); // capped at 30 s
    EXPECT_EQ(c.RunningState(), 1);
}

TEST(CConnector3, FlappingServerIsRetriedIndefinitely)
{
    PeerStep closeAtOnce;
    closeAtOnce.closeAfter = true;
    LoopbackPeer peer({closeAtOnce});
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(5, 10);
    StartOn(c, peer.Port(), 10, 0, 0, 3);
    ASSERT_TRUE(WaitFor([&] { return c.Count("connect") >= 5; }));
    EXPECT_GE(c.Count("close:5:0"), 4);
    EXPECT_FALSE(c.Has("stop:9"));
    EXPECT_EQ(c.RunningState(), 1);
}

TEST(CConnector3, ConnectTimeoutDropsAPendingConnectionWithCodeFour)
{
    // A proxy that accepts the TCP connection and never answers keeps the
    // connection from coming up.
    PeerStep never;
    never.complete = [](std::string_view) { return std::size_t{0}; };
    LoopbackPeer proxy({never});
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(kManualOnly, kManualOnly);
    c.SetProxy({static_cast<int>(ProxyType::HttpConnect), "127.0.0.1", proxy.Port(), "", ""});
    StartOn(c, 7709, 10, 1, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return proxy.Connections() == 1; }));
    Pump(20);
    clock.Advance(10000);
    c.CheckState();
    EXPECT_FALSE(c.Has("close:4:0"));
    clock.Advance(1000);
    c.CheckState();
    EXPECT_EQ(c.Last(), "close:4:0");
}

TEST(CConnector3, ReceiveTimeoutDropsASilentConnectionWithCodeSix)
{
    LoopbackPeer peer = QuietPeer();
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(kManualOnly, kManualOnly);
    StartOn(c, peer.Port(), 30, 1, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return c.Has("connect"); }));
    clock.Advance(30000);
    c.CheckState();
    EXPECT_FALSE(c.Has("close:6:0"));
    clock.Advance(1000);
    c.CheckState();
    EXPECT_EQ(c.Last(), "close:6:0");
}

TEST(CConnector3, KeepAliveAfterMoreThanFiveSecondsWithoutSending)
{
    LoopbackPeer peer = QuietPeer();
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(kManualOnly, kManualOnly);
    StartOn(c, peer.Port(), 10, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return c.Has("connect"); }));
    clock.Advance(5000);
    c.CheckState();
    EXPECT_EQ(c.Count("keepalive"), 0);
    clock.Advance(1000);
    c.CheckState();
    c.CheckState();
    EXPECT_EQ(c.Count("keepalive"), 1);
    clock.Advance(5000);
    c.CheckState();
    EXPECT_EQ(c.Count("keepalive"), 1);
    clock.Advance(1000);
    c.CheckState();
    EXPECT_EQ(c.Count("keepalive"), 2);
    // Sending postpones it.
    clock.Advance(4000);
    ASSERT_EQ(c.Send("ping", 4), 1);
    clock.Advance(2000);
    c.CheckState();
    EXPECT_EQ(c.Count("keepalive"), 2);
}

TEST(CConnector3, ThreeThousandBytesArriveWholeInOrderAndZeroTerminated)
{
    std::string bytes(3000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    LoopbackPeer peer = QuietPeer(bytes);
    RecordingConnector c;
    c.SetCheckPeriods(5, 10);
    StartOn(c, peer.Port(), 10, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return c.received.size() >= 3000; }));
    EXPECT_EQ(c.received, bytes);
    EXPECT_TRUE(c.zeroTerminated);
    for (int n : c.chunks)
        EXPECT_LE(n, CConnector3::kReadChunk);
}

// A peer that sends faster than its bytes are used: the platform holds no more
// than the read window, the connector takes it in large reads, and the bytes
// arrive whole and in order.
TEST(CConnector3, AFloodingPeerIsHeldToTheReadWindowAndReadInLargeChunks)
{
    class FloodReader : public RecordingConnector
    {
    public:
        std::uint64_t total = 0;
        std::int64_t mostHeld = 0; // bytes the platform held before a read
        int largest = 0;
        bool inOrder = true;

    protected:
        void OnReceiveData(const char* data, int len) override
        {
            mostHeld = std::max(mostHeld, Socket()->BytesAvailable() + len);
            largest = std::max(largest, len);
            for (int i = 0; i < len && inOrder; ++i)
                inOrder = data[i] == FloodPeer::FillerAt(total + static_cast<std::uint64_t>(i));
            total += static_cast<std::uint64_t>(len);
        }
    };
    constexpr std::uint64_t kTotal = std::uint64_t{48} << 20;
    FloodPeer peer({}, false, kTotal);
    FloodReader c;
    c.SetCheckPeriods(5, 10);
    StartOn(c, peer.Port(), 30, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return c.total >= kTotal || !c.inOrder; }, 60000)) << c.total;
    EXPECT_TRUE(c.inOrder);
    EXPECT_EQ(c.total, kTotal);
    EXPECT_EQ(c.Socket()->ReadBufferSize(), CAsyncProxySocket::kReadWindow);
    EXPECT_LE(c.mostHeld, CAsyncProxySocket::kReadWindow);
    EXPECT_GT(c.largest, 1024);
}

TEST(CConnector3, SendBeforeConnectOrAfterAFailureBuffersNothing)
{
    LoopbackPeer peer = QuietPeer();
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(kManualOnly, kManualOnly);
    StartOn(c, peer.Port(), 30, 1, 0, 0);
    EXPECT_EQ(c.Send("x", 1), 0);
    ASSERT_TRUE(WaitFor([&] { return c.Has("connect"); }));
    EXPECT_EQ(c.Send("x", 1), 1);
    clock.Advance(31000);
    c.CheckState(); // receive time-out: the failure is recorded ...
    EXPECT_EQ(c.Send("x", 1), 0);
    EXPECT_EQ(c.Socket(), nullptr); // ... and the socket dropped at the same check
}

TEST(CConnector3, BytesArrivingAfterStopAreNotDelivered)
{
    PeerStep late;
    late.replies = {std::string(), "late bytes"};
    LoopbackPeer peer({late});
    RecordingConnector c;
    c.SetCheckPeriods(5, 10);
    c.onConnect = [&] { c.Stop(1); };
    StartOn(c, peer.Port(), 10, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return c.Has("stop:1"); }));
    Pump(50);
    EXPECT_TRUE(c.received.empty());
    EXPECT_EQ(c.Last(), "stop:1");
}

// The lifetime ends one connection; the next connection gets a lifetime of its
// own instead of being dropped at its first check.
TEST(CConnector3, LifetimeEndsOneConnectionAndSparesTheNext)
{
    LoopbackPeer peer = QuietPeer();
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(kManualOnly, kManualOnly);
    StartOn(c, peer.Port(), 0, 0, 10, 0);
    ASSERT_TRUE(WaitFor([&] { return c.Count("connect") == 1; }));
    clock.Advance(11000);
    c.CheckState();
    EXPECT_EQ(c.Last(), "close:6:0");
    c.CheckState(); // reconnects
    ASSERT_TRUE(WaitFor([&] { return c.Count("connect") == 2; }));
    c.CheckState();
    clock.Advance(5000);
    c.CheckState();
    EXPECT_EQ(c.Count("close:6:0"), 1);
    EXPECT_TRUE(c.IsConnected());
    clock.Advance(6000);
    c.CheckState();
    EXPECT_EQ(c.Count("close:6:0"), 2);
}

// A peer that does not read ends the connection with a send error instead of
// letting the send buffer grow without limit.
TEST(CConnector3, SendBufferIsBoundedAgainstAPeerThatDoesNotRead)
{
    LoopbackPeer peer = QuietPeer();
    peer.StallReading(true);
    CFakeClock clock;
    RecordingConnector c(&clock);
    c.SetCheckPeriods(kManualOnly, kManualOnly);
    c.SetSendLimit(256 * 1024);
    StartOn(c, peer.Port(), 10, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return c.Has("connect"); }));
    const std::string block(64 * 1024, 'b');
    int refusedAt = -1;
    for (int i = 0; i < 1000 && refusedAt < 0; ++i) {
        if (c.Send(block.data(), static_cast<int>(block.size())) == 0)
            refusedAt = i;
        else
            Pump(1);
        if (c.Socket()) {
            ASSERT_LE(c.Socket()->Buffered(), 256u * 1024);
        }
    }
    ASSERT_GE(refusedAt, 0);
    c.CheckState();
    EXPECT_EQ(c.Last(), "close:7:10055");
}

TEST(CConnector3, LargeSendsArriveWholeAndReportCompletion)
{
    LoopbackPeer peer = QuietPeer();
    RecordingConnector c;
    c.SetCheckPeriods(5, 10);
    StartOn(c, peer.Port(), 10, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return c.Has("connect"); }));
    const std::string block(100 * 1024, 's');
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(c.Send(block.data(), static_cast<int>(block.size())), 1);
    ASSERT_TRUE(WaitFor([&] { return peer.TunnelBytes().size() == 10 * block.size(); }));
    EXPECT_GE(c.sendCompletes, 1);
    EXPECT_EQ(c.Socket()->Buffered(), 0u);
}

TEST(CConnector3, StopWhileNotRunningDoesNothingAndARestartWorks)
{
    LoopbackPeer peer = QuietPeer();
    RecordingConnector c;
    c.SetCheckPeriods(5, 10);
    c.Stop(4);
    EXPECT_TRUE(c.events.empty());
    StartOn(c, peer.Port(), 10, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return c.Has("connect"); }));
    c.Stop(4);
    c.Stop(4);
    EXPECT_EQ(c.Count("stop:4"), 1);
    ASSERT_EQ(c.Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return c.Count("connect") == 2 && c.ticks > 0; }));
}

namespace {

// Deletes itself from a hook, as an owner that drops a finished link does.
class SelfDeletingConnector : public RecordingConnector
{
public:
    SelfDeletingConnector(std::unique_ptr<SelfDeletingConnector>* holder, std::string when)
        : m_holder(holder), m_when(std::move(when))
    {}

protected:
    void OnStop(int reason) override
    {
        RecordingConnector::OnStop(reason);
        Drop("stop");
    }
    void OnReceiveData(const char* data, int len) override
    {
        RecordingConnector::OnReceiveData(data, len);
        Drop("receive");
    }
    void OnTick() override
    {
        RecordingConnector::OnTick();
        Drop("tick");
    }

private:
    void Drop(const char* when)
    {
        if (m_when == when)
            m_holder->reset();
    }
    std::unique_ptr<SelfDeletingConnector>* m_holder;
    std::string m_when;
};

} // namespace

TEST(CConnector3, AHookMayDeleteItsOwnConnector)
{
    for (const char* when : {"stop", "receive", "tick"}) {
        SCOPED_TRACE(when);
        LoopbackPeer peer = QuietPeer(std::string(3000, 'd'));
        const RefusingPort refusing;
        const quint16 port = std::string(when) == "stop" ? refusing.Port() : peer.Port();
        std::unique_ptr<SelfDeletingConnector> c = std::make_unique<SelfDeletingConnector>(&c, when);
        c->SetCheckPeriods(5, 10);
        c->SetServer("127.0.0.1", port, 10, 0, 0, 1);
        ASSERT_EQ(c->Start(), 1);
        ASSERT_TRUE(WaitFor([&] { return c == nullptr; }));
        Pump(30);
    }
}
