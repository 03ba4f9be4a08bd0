// The sessions and service types against quotesim on 127.0.0.1: sign-in and
// market access, failover between servers, serialised sign-ins, and the
// simulator's misbehaviours. The layers above the sessions are fakes; the
// answer time-outs run on a fake clock.
#include "hostlink/wire/HostMessages.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/SimProcess.h"

namespace {

std::string PortText(quint16 port)
{
    return std::to_string(port);
}

// The index of the first log line `match` accepts, or -1.
int LogIndex(const SimProcess& sim, const std::function<bool(const QJsonObject&)>& match)
{
    auto lines = sim.Log();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (match(lines[i]))
            return static_cast<int>(i);
    return -1;
}

std::function<bool(const QJsonObject&)> Received(quint16 port, int command)
{
    return [port, command](const QJsonObject& l) {
        return l["port"].toInt() == port && l["dir"] == "recv" && l["cmd"] == command;
    };
}

// Types 11, 12 and 13, each on its own server of the simulator, signed in serially.
void StartSerialRound(CSessionHarness& h, const SimProcess& sim)
{
    h.settings.serial = true;
    for (int i = 0; i < 3; ++i) {
        h.AddServer(i + 1, sim.Port(static_cast<std::size_t>(i)), 50 * (i + 1));
        h.AddType(11 + i, {i + 1}, {501 + i}).Start(0);
    }
}

} // namespace

TEST(SessionEndToEnd, SignsInAndGetsMarketAccessWithTheUserRecordAndTheAccessList)
{
    SimProcess sim;
    ASSERT_NE(sim.Port(), 0);
    CSessionHarness h;
    h.AddServer(1, sim.Port(), 50);
    auto& type = h.AddType(1, {1}, {513, 514, 2058});
    type.Start(0);

    ASSERT_TRUE(WaitFor([&] {
        return h.Service(514).m_nAccess == 2 && h.Service(2058).m_nAccess == 2 &&
               !h.starter.startList.empty();
    }));
    EXPECT_EQ(h.Server(1).m_bSignedIn, 1);
    EXPECT_EQ(h.starter.startList, std::vector<int>{513});
    EXPECT_TRUE(h.starter.rights.empty()) << "2058's -1 is a refusal";
    EXPECT_EQ(type.m_bStarted, 1);
    EXPECT_EQ(h.settings.groupNames,
              (std::map<std::pair<int, int>, std::string>{{{513, 5}, "news"}, {{513, 7}, "notes"}}));

    int records = 0, lists = 0;
    for (const auto& [bytes, target] : h.host.messages) {
        if (auto record = ParseHostUserRecord(bytes)) {
            ++records;
            EXPECT_EQ(target, 0);
            EXPECT_EQ(record->user, "alice");
            EXPECT_EQ(record->password, "secret");
        } else if (auto frame = ParseHostFrame(bytes)) {
            ++lists;
            EXPECT_EQ(target, -1);
            EXPECT_EQ(frame->kind, 303);
            EXPECT_EQ(frame->subType, 523);
            EXPECT_EQ(frame->count, 1);
            EXPECT_NE(frame->payload.find("<ReturnState Value=\"1\"/>"), std::string_view::npos);
            EXPECT_EQ(frame->payload.find("<Access "), std::string_view::npos);
        }
    }
    EXPECT_EQ(records, 1);
    EXPECT_EQ(lists, 1);

    // What the server saw: hello, the sign-in, one access request per market.
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["market"] == 2058; }));
    std::vector<int> commands;
    for (const auto& line : sim.Received())
        commands.push_back(line["cmd"].toInt());
    EXPECT_EQ(commands, (std::vector<int>{31, 11, 13, 13, 13}));
}

TEST(SessionEndToEnd, LossOfAnEstablishedConnectionMovesTheTypeToTheNextServer)
{
    SimProcess sim({"--port", "0"}, 2);
    ASSERT_NE(sim.Port(1), 0);
    CSessionHarness h;
    h.AddServer(1, sim.Port(0), 50);
    h.AddServer(2, sim.Port(1), 100);
    auto& type = h.AddType(1, {1, 2}, {513});
    type.Start(0);
    ASSERT_TRUE(WaitFor([&] { return h.starter.startList.size() == 1; }));
    EXPECT_EQ(type.m_nCurServer, 1);

    sim.Control("port " + PortText(sim.Port(0)) + " close");
    ASSERT_TRUE(WaitFor([&] { return h.starter.startList.size() == 2; }));
    EXPECT_EQ(type.m_nCurServer, 2);
    EXPECT_EQ(h.Server(2).m_bSignedIn, 1);
    EXPECT_EQ(h.Server(1).m_nSpeed, -1);
    // A close by the server is told once, as a close with its reason: nothing
    // wrong was received.
    EXPECT_FALSE(Contains(h.settings.logPage, Gbk("接收数据出错")));
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("重新连接") + "|S1"));
    const std::string closed = Gbk("服务器 127.0.0.1:") + std::to_string(sim.Port(0)) + Gbk(" 关闭了连接");
    EXPECT_EQ(CountOf(h.settings.logPage, SessionEndLine("S1", closed)), 1);
    EXPECT_EQ(CountOf(h.settings.logPage, Gbk("连接被关闭")), 1) << "one line for the close";
    EXPECT_FALSE(Contains(h.settings.logPage, Gbk("无法连接"))) << "the server was reached";
    EXPECT_TRUE(sim.WaitForLog([&](const QJsonObject& l) {
        return l["port"].toInt() == sim.Port(1) && l["event"] == "signin" && l["result"] == 1;
    }));
}

// Each misbehaviour ends the session with a line on the log page and the type
// fails over to the well-behaved second server.
TEST(SessionEndToEnd, MisbehavingServerIsLeftForTheNextOne)
{
    struct Case
    {
        const char* mode;
        bool silent; // answers nothing: the first-packet time-out decides
    };
    for (const auto& c : {Case{"close", false}, Case{"stall", true}, Case{"oversized", false}}) {
        SCOPED_TRACE(c.mode);
        SimProcess sim({"--misbehave", c.mode, "--port", "0"}, 2);
        ASSERT_NE(sim.Port(1), 0);
        CSessionHarness h;
        h.AddServer(1, sim.Port(0), 50);
        h.AddServer(2, sim.Port(1), 100);
        auto& type = h.AddType(1, {1, 2}, {513});
        type.Start(0);
        if (c.silent) {
            // The hello has reached the silent server.
            ASSERT_TRUE(WaitFor([&] { return LogIndex(sim, Received(sim.Port(0), 31)) >= 0; }));
            h.clock.Advance(CServer::kAnswerTimeoutMs + 1);
        }
        ASSERT_TRUE(WaitFor([&] { return h.starter.startList.size() == 1; }));
        EXPECT_EQ(type.m_nCurServer, 2);
        EXPECT_EQ(h.Server(1).m_nSpeed, -1);
        EXPECT_FALSE(h.Server(1).IsRunning());
        EXPECT_EQ(CountOf(h.settings.logPage, "S1" + Gbk(" 连接被关闭，原因：")), 1);
        EXPECT_FALSE(Contains(h.settings.logPage, Gbk("接收数据出错")));
        EXPECT_FALSE(Contains(h.settings.logPage, Gbk("无法连接"))) << "the server was reached";
    }
}

TEST(SessionEndToEnd, ThreeSerialSignInsFollowTheFirst)
{
    SimProcess sim({"--hold", "11", "--port", "0", "--port", "0"}, 3);
    ASSERT_NE(sim.Port(2), 0);
    CSessionHarness h;
    StartSerialRound(h, sim);
    ASSERT_TRUE(WaitFor([&] { return h.settings.waiting == std::set<int>{2, 3}; }));
    EXPECT_EQ(h.settings.signInState, 1);

    sim.Control("port " + PortText(sim.Port(0)) + " release 11");
    ASSERT_TRUE(WaitFor(
        [&] { return h.Server(1).m_bSignedIn && h.Server(2).m_bSignedIn && h.Server(3).m_bSignedIn; }));
    EXPECT_EQ(h.settings.signInState, 2);
    EXPECT_TRUE(h.settings.waiting.empty());
    // The other two asked only after the first answer went out.
    auto released = LogIndex(sim, [](const QJsonObject& l) { return l["line"] == "release 11"; });
    ASSERT_GE(released, 0);
    EXPECT_GT(LogIndex(sim, Received(sim.Port(1), 11)), released);
    EXPECT_GT(LogIndex(sim, Received(sim.Port(2), 11)), released);
}

TEST(SessionEndToEnd, ThreeSerialSignInsFailWithTheFirstReason)
{
    SimProcess sim({"--hold", "11", "--refuse-text", "locked out", "--port", "0", "--port", "0"}, 3);
    ASSERT_NE(sim.Port(2), 0);
    CSessionHarness h;
    h.ui.password = "wrong";
    StartSerialRound(h, sim);
    ASSERT_TRUE(WaitFor([&] { return h.settings.waiting == std::set<int>{2, 3}; }));
    sim.Control("port " + PortText(sim.Port(0)) + " release 11");
    ASSERT_TRUE(WaitFor([&] { return h.settings.signInState == 3 && h.settings.runServers.empty(); }));

    // One notice tells it, naming the servers it stopped.
    ASSERT_FALSE(h.ui.notices.empty());
    EXPECT_EQ(h.ui.notices.back().text, Gbk("S1、S2、S3 登录失败：") + "locked out");
    for (int type = 11; type <= 13; ++type)
        EXPECT_EQ(h.Type(type).m_bStarted, 0) << type;
    EXPECT_EQ(LogIndex(sim, Received(sim.Port(1), 11)), -1);
    EXPECT_EQ(LogIndex(sim, Received(sim.Port(2), 11)), -1);
}

// The first server never answers the sign-in: after its time-out the next
// waiting server signs in as the first, and the last one follows it.
TEST(SessionEndToEnd, ThreeSerialSignInsSurviveASilentFirstServer)
{
    SimProcess sim({"--hold", "11", "--port", "0", "--port", "0"}, 3);
    ASSERT_NE(sim.Port(2), 0);
    CSessionHarness h;
    StartSerialRound(h, sim);
    ASSERT_TRUE(WaitFor([&] { return h.settings.waiting == std::set<int>{2, 3}; }));

    h.clock.Advance(CServer::kAnswerTimeoutMs + 1);
    ASSERT_TRUE(WaitFor([&] { return h.Server(2).m_bSignedIn && h.Server(3).m_bSignedIn; }));
    EXPECT_TRUE(h.ui.HasNotice(Gbk("登录 S1 超时。")));
    EXPECT_EQ(h.settings.signInState, 2);
    // Type 11 has started a new session on its only server.
    EXPECT_EQ(h.Type(11).m_nCurServer, 1);
    EXPECT_TRUE(sim.WaitForLog([&](const QJsonObject& l) {
        return l["port"].toInt() == sim.Port(0) && l["event"] == "connected" && l["conn"] == 2;
    }));
}

// One server that fails every session, each fault of the simulator in turn,
// for a minute on the fake clock (the loop runs a little real time at each
// 250 ms step): the server is connected a few times only, the failures reach
// the log as the first one and a count, and the host gets the access list at
// most once.
TEST(SessionEndToEnd, AServerThatFailsEverySessionIsConnectedAFewTimesAMinute)
{
    struct Case
    {
        const char* name;
        QStringList options;
    };
    const Case cases[] = {
        {"close after 3 packets", {"--misbehave", "close-after:3"}},
        {"an unframeable length", {"--misbehave", "oversized"}},
        {"a refused version", {"--version", "771"}},
        {"a version above 772", {"--version", "773"}},
        {"a short sign-in answer", {"--misbehave", "short-signin"}},
        {"a stall after 3 packets", {"--misbehave", "stall-after:3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.options + QStringList{"--port", "0"});
        ASSERT_NE(sim.Port(), 0);
        CSessionHarness h;
        h.AddServer(1, sim.Port(), 50);
        auto& type = h.AddType(1, {1}, {513});
        testing::internal::CaptureStderr();
        type.Start(0);
        for (int step = 0; step < 240; ++step) {
            Pump(15);
            h.clock.Advance(250);
            type.OnTimer(); // the type's timer, on the fake clock
        }
        const std::string log = testing::internal::GetCapturedStderr();
        type.Stop();
        int connections = 0;
        for (const auto& line : sim.Log())
            connections += line["event"] == "connected" ? 1 : 0;
        int lines = 0;
        for (char ch : log)
            lines += ch == '\n' ? 1 : 0;
        int lists = 0;
        for (const auto& [bytes, target] : h.host.messages)
            if (auto frame = ParseHostFrame(bytes); frame && frame->subType == 523)
                ++lists;
        std::printf("%s: %d connections, %d log lines, %d access lists, %d failed sessions in a row\n",
                    c.name, connections, lines, lists, h.Server(1).FailedSessions());
        EXPECT_GE(connections, 2);
        EXPECT_LE(connections, 10);
        EXPECT_LT(lines, 100) << log;
        EXPECT_LE(lists, 1);
    }
}
