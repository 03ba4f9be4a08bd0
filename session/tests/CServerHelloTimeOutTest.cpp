// A server that is slow to answer its first hellos (a simulator still busy)
// and prompt later: the hello time-out ends the slow sessions, the back-off
// spaces them, and the first session after the server is ready signs in. The
// time-out counts from the session's own connection, on the session's clock.
#include "session/tests/CServerFixture.h"

namespace sessiontest {

// Two sessions end on the hello time-out; the server then answers at once and
// the third session signs in and stays, however long the failed ones took.
TEST_F(CServer, TheFirstSessionAfterSlowHellosSignsIn)
{
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    auto& server = h.Server(1);
    for (int failures = 1; failures <= 2; ++failures) {
        SCOPED_TRACE(failures);
        ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == failures && server.IsConnected(); }));
        h.clock.Advance(Session::kAnswerTimeoutMs - 1);
        server.CheckTimeOuts();
        EXPECT_TRUE(server.IsConnected()) << "inside the time-out";
        h.clock.Advance(2);
        server.CheckTimeOuts();
        EXPECT_EQ(server.FailedSessions(), failures);
        h.clock.Advance(server.BackoffLeftMs());
        type.OnTimer();
        EXPECT_TRUE(server.IsRunning());
    }

    // Ready now: the third hello is answered as it arrives.
    peerA.AnswerHello(772);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(11) == 1; }));
    EXPECT_EQ(peerA.Count(31), 3);
    EXPECT_EQ(peerA.Connections(), 3);
    Feed(server, SignInAnswer(1, "<A/>"));
    ASSERT_EQ(server.m_bSignedIn, 1);
    Feed(server, AccessAnswer(513, 1));
    // No time-out armed by a failed session fires in this one.
    h.clock.Advance(Session::kAnswerTimeoutMs + 1);
    server.CheckTimeOuts();
    EXPECT_TRUE(server.IsConnected());
    EXPECT_EQ(server.FailedSessions(), 2);
    EXPECT_EQ(h.Type(1).m_nCurServer, 1);
}

// The sessions were made while the context held one clock and run after it
// was given another (as a program's end-to-end test does: it swaps in the
// system's clock). The hello time-out was armed on the connection's clock and
// read on the session's: every session not answered before the next check
// ended at once, logged as 15 s of silence, and under load every retry did.
TEST_F(CServer, TheHelloTimeOutCountsOnTheSessionsClock)
{
    CFakeClock later(5'000'000, 1'800'000'000);
    h.context.clock = &later;
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    auto& server = h.Server(1);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) >= 1; }));
    later.Advance(1000);
    server.CheckTimeOuts();
    EXPECT_TRUE(server.IsConnected()) << "one second after the hello";
    EXPECT_EQ(server.FailedSessions(), 0);
    EXPECT_EQ(peerA.Connections(), 1);
    later.Advance(Session::kAnswerTimeoutMs);
    server.CheckTimeOuts();
    EXPECT_EQ(server.FailedSessions(), 1);
    type.Stop();
    server.Stop();
    h.context.clock = &h.clock;
}

} // namespace sessiontest
