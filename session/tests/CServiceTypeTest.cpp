// Service types: the choice of server, connecting and joining sessions,
// sending, stopping and the reconnect timer.
#include "testsupport/RefusingPort.h"
#include "testsupport/SessionTestSupport.h"

namespace {

// A packet header: length, version, command.
std::string PacketHeaderBytes(std::int32_t length, std::int32_t version, std::int32_t command)
{
    ByteWriter writer;
    writer.I32(length).I32(version).I32(command);
    return writer.Take();
}

// Every server of the choice tests points at a refusing port: only the choice matters.
class Choice
{
public:
    CServer& Server(int id, int speed, int netType)
    {
        return h.AddServer(id, m_refusing.Port(), speed, netType);
    }

    CSessionHarness h;

private:
    RefusingPort m_refusing;
};

} // namespace

// Candidates 1 (120 ms, net type 2), 2 (80 ms, net type 1), 3 (failed, net
// type 1), preferred net type 1.
TEST(CServiceType, ChoosesTheFastestMeasuredThenTheFailedServers)
{
    Choice c;
    c.Server(1, 120, 2);
    c.Server(2, 80, 1);
    c.Server(3, -1, 1);
    auto& type = c.h.AddType(1, {1, 2, 3}, {513});
    type.m_bStarted = 1;

    const int expected[] = {2, 1, 3};
    for (int id : expected) {
        type.ChooseServer();
        ASSERT_EQ(type.m_nCurServer, id);
        type.Connect();
        c.h.Server(id).m_nSpeed = -1; // the attempt failed
        c.h.settings.runServers.erase(id);
    }
    EXPECT_TRUE(c.h.ui.notices.empty());
    type.ChooseServer();
    EXPECT_EQ(type.m_nCurServer, 2) << "among three failed servers: net type 1, smallest id";
    ASSERT_EQ(c.h.ui.notices.size(), 1u);
    EXPECT_EQ(c.h.ui.notices[0].text, Gbk("T1 无法连接任何一个服务器，请检查网络。\r\n系统会继续尝试连接。"));
    EXPECT_EQ(c.h.ui.notices[0].kind, 3);
    EXPECT_EQ(c.h.ui.notices[0].stayMs, 10000);
    EXPECT_TRUE(Contains(c.h.settings.logPage, Gbk("T1 无法连接任何一个服务器")));
}

// Mended: when no server of a type could be reached, the notice blamed the
// network alone while the log had the reason; it names each server's failure
// in the system's words, as the proxy notice does.
TEST(CServiceType, TheCannotConnectNoticeNamesEachServersFailure)
{
    CSessionHarness h;
    const RefusingPort refusing1, refusing2;
    const quint16 first = refusing1.Port();
    const quint16 second = refusing2.Port();
    h.AddServer(1, first, 10);
    h.AddServer(2, second, 20);
    auto& type = h.AddType(1, {1, 2}, {513});
    type.Start(0);
    ASSERT_TRUE(WaitFor([&] { return !h.ui.notices.empty(); }));
    const auto refused = [](quint16 port) {
        return Gbk("服务器 127.0.0.1:") + std::to_string(port) + Gbk(" 无法连接（连接被拒绝）");
    };
    // The reason before the advice; each server by its name.
    const std::string expected = Gbk("T1 无法连接任何一个服务器，原因：") + "S1: " + refused(first) +
                                 "; S2: " + refused(second) + Gbk("\r\n请检查网络。系统会继续尝试连接。");
    EXPECT_EQ(h.ui.notices[0].text, expected);
    EXPECT_EQ(h.ui.notices[0].kind, 3);
    EXPECT_TRUE(Contains(h.settings.logPage, expected)) << "the log page has it whole";
    EXPECT_EQ(h.Server(1).LastConnectFailure(), refused(first));
    type.Stop();
}

// Mended: a session that the driver ended for a packet of an impossible
// length left no reason for its type, which then told the log page and the
// notice that no server could be reached and to check the network. What the
// server sent is named: on the log page as the session ends, and in the
// type's line, with the advice about the network only where some server was
// not reached.
TEST(CServiceType, AServerThatSentAnImpossiblePacketIsNamedWithIt)
{
    struct Case
    {
        const char* name;
        bool firstRefuses; // server 1's port is closed
    };
    for (const Case& c : {Case{"both reached", false}, Case{"one refused", true}}) {
        SCOPED_TRACE(c.name);
        CSessionHarness h;
        CLoopbackQuoteServer peer1, peer2;
        const RefusingPort refusing;
        const quint16 closed = refusing.Port();
        h.AddServer(1, c.firstRefuses ? closed : peer1.Port(), 10);
        h.AddServer(2, peer2.Port(), 20);
        auto& type = h.AddType(1, {1, 2}, {513});
        type.Start(0);
        const std::string first = Gbk("数据包长度 99999999 超出范围 12..16777216（命令 21）");
        const std::string second = Gbk("数据包长度 16777217 超出范围 12..16777216（命令 102）");
        if (!c.firstRefuses) {
            ASSERT_TRUE(WaitFor([&] { return peer1.Count(31) == 1; }));
            peer1.Send(PacketHeaderBytes(99999999, 772, 21));
        }
        ASSERT_TRUE(WaitFor([&] { return peer2.Count(31) == 1; })) << "server 2 is next";
        EXPECT_TRUE(h.ui.notices.empty()) << "a cycle is not over yet";
        peer2.Send(PacketHeaderBytes(16777217, 772, 102));
        ASSERT_TRUE(WaitFor([&] { return !h.ui.notices.empty(); }));

        // One server reached and one not: neither heading alone is true of
        // both, and only the one not reached gets the advice.
        const std::string reached = "S2: " + second;
        const std::string expected =
            c.firstRefuses
                ? Gbk("T1 的服务器都无法使用，原因：") + "S1: " + Gbk("服务器 127.0.0.1:") +
                      std::to_string(closed) + Gbk(" 无法连接（连接被拒绝）") +
                      Gbk("（无法连接，请检查网络）") + "; " + reached + Gbk("\r\n系统会继续尝试连接。")
                : Gbk("T1 的服务器会话中断，原因：") + "S1: " + first + "; " + reached +
                      Gbk("\r\n系统会继续尝试连接。");
        EXPECT_EQ(h.ui.notices[0].text, expected);
        EXPECT_TRUE(Contains(h.settings.logPage, expected)) << "the log page has it whole";
        EXPECT_TRUE(Contains(h.settings.logPage, SessionEndLine("S2", second)));
        EXPECT_EQ(Contains(h.settings.logPage, SessionEndLine("S1", first)), !c.firstRefuses);
        type.Stop();
    }
}

// Mended: two servers that both answered the hello and then ended the session
// themselves were told as unreachable. A close after the hello was kept as a
// connect failure ("无法连接任何一个服务器，原因：the server … closed the
// connection … 请检查网络"), a server message's <Disconnect/> left no reason
// at all ("无法连接任何一个服务器，请检查网络"), and each server's row read
// "无法连接". Each is named with why the server ended its session, with no
// advice about the network, and no line says that a server could not be reached.
TEST(CServiceType, ServersThatEndedTheSessionThemselvesAreNamedWithWhy)
{
    struct Case
    {
        const char* name;
        // What server 1 and server 2 do once they have answered the hello.
        std::function<void(CLoopbackQuoteServer&)> end1, end2;
        // Their reasons; "%d" stands for the server's port.
        const char* reason1;
        const char* reason2;
    };
    const auto close = [](CLoopbackQuoteServer& peer) { peer.CloseNewest(); };
    const Case cases[] = {
        {"each closes the connection", close, close, "服务器 127.0.0.1:%d 关闭了连接",
         "服务器 127.0.0.1:%d 关闭了连接"},
        {"each sends <Disconnect/>",
         [](CLoopbackQuoteServer& peer) {
             peer.Send(InfoPacket("<m><Info>maintenance until 20:00</Info><Message/><Disconnect/></m>"));
         },
         [](CLoopbackQuoteServer& peer) { peer.Send(InfoPacket("<m><Disconnect/></m>")); },
         "服务器结束了会话：maintenance until 20:00", "服务器结束了会话"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSessionHarness h;
        CLoopbackQuoteServer peer1, peer2;
        h.AddServer(1, peer1.Port(), 10);
        h.AddServer(2, peer2.Port(), 20);
        auto& type = h.AddType(1, {1, 2}, {513});
        type.Start(0);
        ASSERT_TRUE(WaitFor([&] { return peer1.Count(11) == 1; })) << "server 1 answered the hello";
        c.end1(peer1);
        ASSERT_TRUE(WaitFor([&] { return peer2.Count(11) == 1; })) << "server 2 is next";
        EXPECT_TRUE(h.ui.notices.empty()) << "a cycle is not over yet";
        c.end2(peer2);
        ASSERT_TRUE(WaitFor([&] { return !h.ui.notices.empty(); }));

        const auto withPort = [](std::string reason, quint16 port) {
            if (const auto at = reason.find("%d"); at != std::string::npos)
                reason.replace(at, 2, std::to_string(port));
            return reason;
        };
        const std::string reason1 = withPort(Gbk(c.reason1), peer1.Port());
        const std::string reason2 = withPort(Gbk(c.reason2), peer2.Port());
        const std::string expected = Gbk("T1 的服务器会话中断，原因：") + "S1: " + reason1 +
                                     "; S2: " + reason2 + Gbk("\r\n系统会继续尝试连接。");
        EXPECT_EQ(h.ui.notices[0].text, expected);
        EXPECT_TRUE(Contains(h.settings.logPage, expected)) << "the log page has it whole";
        EXPECT_EQ(CountOf(h.settings.logPage, SessionEndLine("S1", reason1)), 1);
        EXPECT_EQ(CountOf(h.settings.logPage, SessionEndLine("S2", reason2)), 1);
        // Each server's row says it too (the next cycle has begun meanwhile).
        for (int id : {1, 2}) {
            EXPECT_TRUE(Contains(h.settings.rows, "1|" + std::to_string(id) + "|" + Gbk("连接被关闭") + "|S" +
                                                      std::to_string(id) + ": " +
                                                      (id == 1 ? reason1 : reason2)))
                << id;
        }
        EXPECT_FALSE(Contains(h.settings.logPage, Gbk("无法连接"))) << "no server is told as unreachable";
        EXPECT_TRUE(h.Server(1).LastConnectFailure().empty());
        type.Stop();
    }
}

// Mended: a group with one server that closed after the hello and one that
// refused the connection was headed "无法连接任何一个服务器… 请检查网络",
// which is false of the first, and named the second only by its address. The
// heading says what is true of both; each server is named with its reason,
// the advice about the network only after the one not reached. Whatever the
// order of the two in the list.
TEST(CServiceType, AGroupOfAReachedAndAnUnreachedServerIsHeadedWithWhatIsTrueOfEach)
{
    for (const bool closingFirst : {true, false}) {
        SCOPED_TRACE(closingFirst ? "the closing server first" : "the refusing server first");
        CSessionHarness h;
        CLoopbackQuoteServer peer;
        const RefusingPort refusing;
        const int closing = closingFirst ? 1 : 2;
        const int refused = closingFirst ? 2 : 1;
        h.AddServer(closing, peer.Port(), closingFirst ? 10 : 20);
        h.AddServer(refused, refusing.Port(), closingFirst ? 20 : 10);
        auto& type = h.AddType(1, {1, 2}, {513});
        type.Start(0);
        ASSERT_TRUE(WaitFor([&] { return peer.Count(11) == 1; })) << "the closing server answered the hello";
        peer.CloseNewest();
        ASSERT_TRUE(WaitFor([&] { return !h.ui.notices.empty(); }));

        const std::string closed = "S" + std::to_string(closing) + ": " + Gbk("服务器 127.0.0.1:") +
                                   std::to_string(peer.Port()) + Gbk(" 关闭了连接");
        const std::string unreached = "S" + std::to_string(refused) + ": " + Gbk("服务器 127.0.0.1:") +
                                      std::to_string(refusing.Port()) + Gbk(" 无法连接（连接被拒绝）") +
                                      Gbk("（无法连接，请检查网络）");
        const std::string expected = Gbk("T1 的服务器都无法使用，原因：") +
                                     (closingFirst ? closed + "; " + unreached : unreached + "; " + closed) +
                                     Gbk("\r\n系统会继续尝试连接。");
        EXPECT_EQ(h.ui.notices[0].text, expected);
        EXPECT_TRUE(Contains(h.settings.logPage, expected)) << "the log page has it whole";
        EXPECT_FALSE(Contains(h.settings.logPage, Gbk("无法连接任何一个服务器")));
        type.Stop();
    }
}

// Servers that fail alike (here: the same proxy refuses them all) are named
// together with the reason, once.
TEST(CServiceType, ServersWithOneReasonAreNamedTogether)
{
    CSessionHarness h;
    const RefusingPort proxy;
    h.settings.proxy = ProxySettings{static_cast<int>(ProxyType::Socks5), "127.0.0.1", proxy.Port(), "", ""};
    h.AddServer(1, 7001, 10);
    h.AddServer(2, 7002, 20);
    auto& type = h.AddType(1, {1, 2}, {513});
    type.Start(0);
    ASSERT_TRUE(WaitFor([&] {
        return std::any_of(h.ui.notices.begin(), h.ui.notices.end(),
                           [](const Notice& n) { return n.text.rfind("T1", 0) == 0; });
    }));
    const std::string expected = Gbk("T1 无法连接任何一个服务器，原因：") +
                                 "S1, S2: " + Gbk("代理 127.0.0.1:") + std::to_string(proxy.Port()) +
                                 Gbk(" 无法连接（连接被拒绝）") + Gbk("\r\n请检查网络。系统会继续尝试连接。");
    EXPECT_TRUE(Contains(h.settings.logPage, expected));
    type.Stop();
}

TEST(CServiceType, PrefersTheNetTypeAmongMeasuredServers)
{
    Choice c;
    c.Server(1, 50, 2);
    c.Server(2, 90, 1);
    c.Server(3, 70, 1);
    auto& type = c.h.AddType(1, {1, 2, 3}, {513});
    type.ChooseServer();
    EXPECT_EQ(type.m_nCurServer, 3);
    c.h.settings.netType = 5;
    type.ChooseServer();
    EXPECT_EQ(type.m_nCurServer, 1) << "no server of the net type: the fastest";
}

TEST(CServiceType, NeverChoosesUnmeasuredServersAndSaysNothing)
{
    Choice c;
    c.Server(1, -2, 1);
    c.Server(2, -2, 1);
    auto& type = c.h.AddType(1, {1, 2, 7}, {513});
    type.Start(0);
    EXPECT_EQ(type.m_nCurServer, 0);
    for (int tick = 0; tick < 5; ++tick)
        type.OnTimer();
    EXPECT_EQ(type.m_nCurServer, 0);
    EXPECT_TRUE(c.h.ui.notices.empty());
    EXPECT_TRUE(c.h.settings.runServers.empty());
}

// A type without candidates has nothing to exhaust: no "cannot connect" every second.
TEST(CServiceType, TypeWithoutCandidatesSaysNothingOnItsTimer)
{
    Choice c;
    auto& type = c.h.AddType(1, {}, {513});
    type.Start(0);
    for (int tick = 0; tick < 5; ++tick)
        type.OnTimer();
    EXPECT_EQ(type.m_nCurServer, 0);
    EXPECT_TRUE(c.h.ui.notices.empty());
    EXPECT_TRUE(c.h.settings.logPage.empty());
}

TEST(CServiceType, ThirdChoiceOfTwoCandidatesReportsTheExhaustedCycle)
{
    for (int product : {61, 5}) {
        SCOPED_TRACE(product);
        Choice c;
        c.h.settings.productId = product;
        c.Server(1, 10, 1);
        c.Server(2, 20, 1);
        auto& type = c.h.AddType(1, {1, 2}, {513});
        type.m_bStarted = 1;
        for (int i = 0; i < 2; ++i) {
            type.ChooseServer();
            type.Connect();
        }
        EXPECT_TRUE(c.h.ui.notices.empty());
        type.ChooseServer();
        ASSERT_EQ(c.h.ui.notices.size(), 1u);
        EXPECT_EQ(c.h.ui.notices[0].stayMs, product == 61 ? 4000 : 10000);
        EXPECT_EQ(type.m_nAttempts, 0);
        EXPECT_TRUE(type.m_setTried.empty());
        EXPECT_EQ(type.m_nCurServer, 1);
    }
}

TEST(CServiceType, SystemGroupReportsNoExhaustedCycle)
{
    Choice c;
    c.Server(1, 10, 1);
    auto& type = c.h.AddType(-1, {1}, {99});
    type.m_bStarted = 1;
    type.ChooseServer();
    type.Connect();
    type.ChooseServer();
    EXPECT_TRUE(c.h.ui.notices.empty());
    EXPECT_EQ(type.m_nCurServer, 1);
}

TEST(CServiceType, StartWithAServerConnectsThereEvenWhenNotACandidate)
{
    Choice c;
    c.Server(1, 10, 1);
    c.Server(5, 900, 1);
    auto& type = c.h.AddType(1, {1}, {513});
    type.Start(5);
    EXPECT_EQ(type.m_nCurServer, 5);
    EXPECT_EQ(c.h.settings.runServers, std::set<int>{5});
    EXPECT_TRUE(c.h.Server(5).m_setServiceTypes.contains(1));
    EXPECT_EQ(type.m_nAccessState, -1);
    type.Start(1);
    EXPECT_EQ(type.m_nCurServer, 5) << "a started type starts once";
}

// A server id the catalogue does not hold is refused: the type chooses instead.
TEST(CServiceType, StartWithAnUnknownServerChooses)
{
    Choice c;
    c.Server(1, 10, 1);
    auto& type = c.h.AddType(1, {1}, {513});
    type.Start(42);
    EXPECT_EQ(type.m_nCurServer, 1);
    EXPECT_EQ(c.h.settings.runServers, std::set<int>{1});
}

TEST(CServiceType, ConnectRefusesAServerWithoutASession)
{
    Choice c;
    auto& type = c.h.AddType(1, {1}, {513});
    type.m_bStarted = 1;
    type.m_nCurServer = 9;
    type.Connect();
    EXPECT_EQ(type.m_nCurServer, 0);
    EXPECT_EQ(type.m_nAttempts, 0);
    EXPECT_TRUE(c.h.settings.runServers.empty());
}

// A session that cannot start leaves the run set as it was, and the type
// chooses another server on its next tick.
TEST(CServiceType, FailedSessionStartLeavesTheRunSetUnchanged)
{
    Choice c;
    auto& broken = c.Server(1, 10, 1);
    broken.m_nPort = -1;
    c.Server(2, 20, 1);
    auto& type = c.h.AddType(1, {1, 2}, {513});
    type.Start(0);
    EXPECT_TRUE(c.h.settings.runServers.empty());
    EXPECT_TRUE(broken.m_setServiceTypes.empty());
    EXPECT_EQ(type.m_nCurServer, 0);
    ASSERT_EQ(c.h.ui.messages.size(), 1u);
    EXPECT_EQ(c.h.ui.messages[0], "CConnector3::Start() failed. server id=1. in CServer::Start");
    type.OnTimer();
    EXPECT_EQ(type.m_nCurServer, 2);
    EXPECT_EQ(c.h.settings.runServers, std::set<int>{2});
}

TEST(CServiceType, JoinsARunningSession)
{
    Choice c;
    c.Server(1, 10, 1);
    auto& first = c.h.AddType(1, {1}, {513});
    auto& second = c.h.AddType(2, {1}, {600});
    first.Start(0);
    second.Start(0);
    EXPECT_EQ(c.h.Server(1).m_setServiceTypes, (std::set<int>{1, 2}));
    EXPECT_TRUE(Contains(c.h.settings.rows, "2|1|" + Gbk("正在连接") + "|S1"));
}

TEST(CServiceType, TimerChoosesOnlyForAStartedTypeWithoutAServer)
{
    Choice c;
    c.Server(1, -2, 1);
    auto& type = c.h.AddType(1, {1}, {513});
    type.OnTimer();
    EXPECT_EQ(type.m_nCurServer, 0);
    type.Start(0);
    EXPECT_EQ(type.m_nCurServer, 0);
    EXPECT_TRUE(type.m_timer.IsRunning());
    c.h.Server(1).m_nSpeed = 30; // the speed test has measured it
    type.OnTimer();
    EXPECT_EQ(type.m_nCurServer, 1);
}

TEST(CServiceType, SendDropsPacketsUntilTheSessionIsConnected)
{
    CLoopbackQuoteServer peer;
    peer.AnswerHello(0);
    CSessionHarness h;
    h.AddServer(1, peer.Port(), 10);
    auto& type = h.AddType(1, {1}, {513});
    const std::string packet = ServerPacket(102, std::string(18, '\0'));
    EXPECT_EQ(type.Send(packet.data(), static_cast<int>(packet.size())), 0) << "not started";
    type.Start(0);
    EXPECT_EQ(type.Send(packet.data(), static_cast<int>(packet.size())), 0) << "still connecting";
    ASSERT_TRUE(WaitFor([&] { return peer.Count(31) == 1; }));
    EXPECT_EQ(type.Send(packet.data(), static_cast<int>(packet.size())), 1);
    ASSERT_TRUE(WaitFor([&] { return peer.Count(102) == 1; }));
    EXPECT_EQ(peer.Commands(), (std::vector<std::int32_t>{31, 102})) << "the dropped ones never went out";
    type.Stop();
    EXPECT_EQ(type.Send(packet.data(), static_cast<int>(packet.size())), 0);
}

TEST(CServiceType, StopOfASharedSessionEndsOnlyItsOwnAccess)
{
    CLoopbackQuoteServer peer;
    peer.AnswerHello(0);
    CSessionHarness h;
    h.AddServer(1, peer.Port(), 10);
    auto& first = h.AddType(1, {1}, {513, 514});
    auto& second = h.AddType(2, {1}, {600});
    first.Start(0);
    second.Start(0);
    ASSERT_TRUE(WaitFor([&] { return peer.Count(31) == 1; }));
    h.Service(513).Start();
    first.Stop();
    EXPECT_EQ(first.m_bStarted, 0);
    EXPECT_EQ(h.Service(513).m_bRunning, 0);
    EXPECT_TRUE(Contains(h.settings.logPage, "T1 " + Gbk("已停止。")));
    EXPECT_TRUE(Contains(h.settings.rows, "1|-1|" + Gbk("已停止") + "|"));
    ASSERT_TRUE(WaitFor([&] { return peer.Count(14) == 2; }));
    EXPECT_EQ(peer.Markets(14), (std::vector<std::int32_t>{513, 514}));
    EXPECT_TRUE(h.Server(1).IsRunning());
    EXPECT_EQ(h.Server(1).m_setServiceTypes, std::set<int>{2});
    EXPECT_EQ(first.m_nCurServer, 1) << "kept until the next start";

    second.Stop();
    EXPECT_FALSE(h.Server(1).IsRunning());
    EXPECT_TRUE(h.settings.runServers.empty());
}

TEST(CServiceType, StopsItsServicesInIdOrder)
{
    CSessionHarness h;
    auto& type = h.AddType(1, {}, {7, 3, 5});
    std::vector<int> order;
    class COrdered : public CBaseService
    {
    public:
        COrdered(SessionContext& context, int id, std::vector<int>& order)
            : CBaseService(context), m_order(order)
        {
            m_nServiceID = id;
        }
        void Stop() override { m_order.push_back(m_nServiceID); }

    private:
        std::vector<int>& m_order;
    };
    type.m_mapService.clear();
    for (int id : {7, 3, 5})
        type.AddService(std::make_unique<COrdered>(h.context, id, order));
    type.StopServices();
    EXPECT_EQ(order, (std::vector<int>{3, 5, 7}));
}

TEST(CServiceType, LocalPartnerTypeLeavesTheRunSetWhenItStops)
{
    CSessionHarness h;
    h.AddServer(888801, 0);
    auto& type = h.AddType(8888, {888801}, {0x4000001});
    type.Start(0);
    EXPECT_EQ(h.settings.runServers, std::set<int>{888801});
    type.Stop();
    EXPECT_TRUE(h.settings.runServers.empty());
    EXPECT_EQ(h.Service(0x4000001).m_bRunning, 0);
}
