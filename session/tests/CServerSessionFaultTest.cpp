// Every end of a session that the driver decides after reaching the server
// (no first packet, a version it does not speak, silence, a stalled packet)
// names its reason: on the log page as the session ends, and in the line
// that the service type gives when no server of it is left to try.
#include "session/tests/CServerFixture.h"

#include <functional>

namespace sessiontest {

namespace {

// Runs the session's check every kTickMs for at most `forMs`, until the
// session has ended.
void TickUntilEnded(CSessionHarness& h, Session& server, std::int64_t forMs)
{
    for (std::int64_t ran = 0; server.IsRunning() && ran < forMs; ran += kTickMs) {
        h.clock.Advance(kTickMs);
        server.CheckTimeOuts();
    }
}

} // namespace

// Mended: only a packet that could not be framed left a reason. A session
// that the driver ended for silence, a stall, no first packet or a version
// below 772 left its type's line blaming the network ("无法连接任何一个服务器，
// 请检查网络"), though the server was reached and its fault was known.
TEST_F(CServer, EverySessionEndTheDriverDecidesNamesItsReason)
{
    struct Case
    {
        const char* name;
        std::function<void(CSessionHarness&, Session&)> end;
        std::string fault;
        std::string pageLine; // what the log page shows as the session ends
    };
    const auto signIn = [](Session& server) {
        Feed(server, HelloAnswer(772));
        Feed(server, SignInAnswer(1, "<A/>") + AccessAnswer(513, 1));
        ASSERT_EQ(server.m_bSignedIn, 1);
    };
    const std::string noFirst = Gbk("连接后 15001 毫秒内没有发来任何数据");
    const std::string below = Gbk("通信版本 771 低于 772");
    const std::string above = Gbk("通信版本高于 772，15000 毫秒内也没有提供升级");
    const std::string silent = Gbk("35002 毫秒内没有发来数据，也没有回应探测");
    const std::string stalled =
        Gbk("正在接收的数据包（应有 1000 字节，已收到 16 字节）30000 毫秒内只多收到 16 字节，少于 64 字节");
    const Case cases[] = {
        {"no first packet", [](CSessionHarness& local, Session& server) { local.ExpireAnswer(server); },
         noFirst, SessionEndLine("S1", noFirst)},
        {"a version below 772", [](CSessionHarness&, Session& server) { Feed(server, HelloAnswer(771)); },
         below, Gbk("S1 服务器版本太旧, 尝试其它服务器.")},
        {"a version above 772 and no upgrade",
         [](CSessionHarness& local, Session& server) {
             Feed(server, HelloAnswer(773));
             local.ExpireAnswer(server);
         },
         above, SessionEndLine("S1", above)},
        {"silence",
         [&](CSessionHarness& local, Session& server) {
             signIn(server);
             local.clock.Advance(Session::kProbeAfterMs + 1);
             server.CheckTimeOuts();
             ASSERT_TRUE(server.IsConnected()) << "the probe is sent";
             local.ExpireAnswer(server);
         },
         silent, SessionEndLine("S1", silent)},
        {"a stalled packet",
         [&](CSessionHarness& local, Session& server) {
             signIn(server);
             Feed(server, Header(1000, 772, 102) + std::string(4, '\x5a'));
             TickUntilEnded(local, server, Session::kProgressWindowMs);
         },
         stalled, SessionEndLine("S1", stalled)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoopbackQuoteServer peer;
        peer.AnswerHello(0);
        CSessionHarness local;
        // Server 1 alone: its session's end ends the type's round of servers.
        auto& server = local.AddServer(1, peer.Port(), 50);
        local.AddType(1, {1}, {513}).Start(0);
        ASSERT_TRUE(WaitFor([&] { return server.IsConnected(); }));
        c.end(local, server);
        // The session failed (and the type has already begun the next one).
        EXPECT_EQ(server.FailedSessions(), 1);
        EXPECT_EQ(server.m_nSpeed, -1);
        EXPECT_TRUE(Contains(local.settings.logPage, c.pageLine));
        // The server was reached: its row says that the connection was closed,
        // and no line says that it could not be reached.
        EXPECT_EQ(CountOf(local.settings.logPage, SessionEndLine("S1", c.fault)), 1);
        EXPECT_FALSE(Contains(local.settings.logPage, Gbk("无法连接")));
        const std::string line =
            Gbk("T1 的服务器会话中断，原因：") + "S1: " + c.fault + Gbk("\r\n系统会继续尝试连接。");
        ASSERT_EQ(local.ui.notices.size(), 1u);
        EXPECT_EQ(local.ui.notices[0].text, line) << "no advice about the network";
        EXPECT_TRUE(Contains(local.settings.logPage, line));
        local.Type(1).Stop();
    }
}

} // namespace sessiontest
