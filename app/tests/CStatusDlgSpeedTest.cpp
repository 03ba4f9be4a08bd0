// The status page's speed test against quotesim on 127.0.0.1: every form of
// the hello's answer (plain, with a load, after another packet, byte by byte,
// late, with length 0), a silent server past 15 s of the fake clock, a closed
// port and a partner-library server, each row showing its text; and two groups
// signed in to quotesim that stop for the test and sign in again on
// PickServer's choice after the first result; and servers of the test's own
// that close every connection, never answer, drip bytes or refuse, against
// which each test ends within its time-out and gives its groups back.
#include "app/CLogInfoDlg.h"
#include "app/CStatusDlg.h"
#include "app/tests/MisbehavingServer.h"
#include "app/tests/StatusPageFixture.h"
#include "testsupport/RefusingPort.h"
#include "testsupport/SimProcess.h"

#include <QPushButton>
#include <optional>

using namespace page_test;
using namespace status_test;

namespace {

int Count(const SimProcess& sim, const std::function<bool(const QJsonObject&)>& match)
{
    int count = 0;
    for (const auto& line : sim.Log())
        count += match(line) ? 1 : 0;
    return count;
}

// The sessions' calls on the main window: the speed cells go to the page.
class CPageSessionUi : public CFakeUi
{
public:
    using CFakeUi::CFakeUi;
    void ShowServerSpeed(int serverId) override
    {
        CFakeUi::ShowServerSpeed(serverId);
        if (page)
            page->ShowServerSpeed(serverId);
    }
    ::CStatusDlg* page = nullptr;
};

} // namespace

namespace suites {

// Mended: a server whose session ended after it was reached read "无法连接"
// under 速度(人数) while the log page said "连接被关闭", and after a
// <Disconnect/> its state cell kept "验证权限" beside it. A reached server
// reads in its state and speed cells what the log page says; only a server
// never reached reads "无法连接", in both. Each server fails twice, so that
// it then waits and no new session writes over its row.
TEST_F(CStatusDlg, AServersStateAndSpeedCellsSayHowItsSessionEnded)
{
    CLoopbackQuoteServer peer;
    const RefusingPort refusing;
    CPageSessionUi sessionUi(settings, settings.Catalogue());
    CFakeStartManager starter;
    CRecordingHostSender host;
    settings.Session().ui = &sessionUi;
    settings.Session().startManager = &starter;
    settings.Session().host = &host;
    AddServer(1, "S1", "127.0.0.1", peer.Port());
    AddServer(2, "S2", "127.0.0.1", refusing.Port());
    AddType(1, "T1", {1}).AddService(std::make_unique<CRecordingService>(settings.Session(), 513, "m1"));
    AddType(2, "T2", {2}).AddService(std::make_unique<CRecordingService>(settings.Session(), 516, "m2"));
    ::CLogInfoDlg logPage(::CLogInfoDlg::Peers{&settings, &owner, nullptr, &prompt, &clock});
    ui.log = &logPage;
    sessionUi.page = &Page();
    ASSERT_TRUE(WaitFor([&] { return owner.serviceXmlSaves == 1; })) << "the page's speed test is over";
    ASSERT_GE(settings.FindServer(1)->m_nSpeed, 0);

    settings.FindServiceType(1)->Start(0);
    settings.FindServiceType(2)->Start(0);
    CServer& reached = *settings.FindServer(1);
    CServer& unreached = *settings.FindServer(2);
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        ASSERT_TRUE(WaitFor([&] { return peer.Count(11) == session; })) << "signing in";
        peer.Send(SignInAnswer(1, "<A/>"));
        ASSERT_TRUE(WaitFor([&] { return peer.Count(13) == session; })) << "asking for access";
        peer.Send(InfoPacket("<m><Disconnect/></m>"));
        ASSERT_TRUE(WaitFor([&] { return reached.FailedSessions() == session; }));
    }
    ASSERT_TRUE(WaitFor([&] { return unreached.FailedSessions() == 2; }));
    ASSERT_TRUE(reached.IsBackingOff() && unreached.IsBackingOff());

    EXPECT_EQ(Text(ServerRow(1, 1), 1), Utf8("连接被关闭"));
    EXPECT_EQ(Text(ServerRow(1, 1), 2), Utf8("连接被关闭"));
    EXPECT_EQ(Text(TypeRow(1), 3), Utf8("S1: 服务器结束了会话"));
    EXPECT_EQ(Text(ServerRow(2, 2), 1), Utf8("无法连接"));
    EXPECT_EQ(Text(ServerRow(2, 2), 2), Utf8("无法连接"));
    EXPECT_EQ(Text(TypeRow(2), 3), Utf8("S2: 服务器 127.0.0.1:") + QString::number(refusing.Port()) +
                                       Utf8(" 无法连接（连接被拒绝）"));
    // The log page says the same of each.
    const std::string lines = logPage.LinesText();
    EXPECT_NE(lines.find(SessionEndLine("S1", Gbk("服务器结束了会话"))), std::string::npos);
    EXPECT_NE(lines.find(Gbk("S2 无法连接。")), std::string::npos);
    EXPECT_EQ(lines.find(Gbk("S1 无法连接")), std::string::npos);
    ui.log = nullptr;
    settings.FindServiceType(1)->Stop();
    settings.FindServiceType(2)->Stop();
    settings.Session().ui = nullptr;
}

// Mended: against a server that accepts and closes every connection the
// test never ended: its link, having connected, counted its attempts afresh
// and connected again and again, so the speed cell read "正在连接", the
// button stayed grey and the groups it had stopped stayed stopped. A server
// that never answered was called "无法连接", though it had been reached.
// Whatever the server does, its link ends within the answer time-out of the
// fake clock, its cell says what happened as the state cell would, and the
// test ends and starts its groups again.
TEST_F(CStatusDlg, ATestEndsWithinItsTimeOutWhateverTheServerDoesAndGivesItsGroupsBack)
{
    using Mode = page_test::CMisbehavingServer::Mode;
    struct Case
    {
        const char* name;
        std::optional<Mode> mode; // none: a port that refuses
        const char* cell;
    };
    const Case cases[] = {
        {"closes every connection", Mode::Close, "连接被关闭"},
        {"never answers", Mode::Silent, "连接被关闭"},
        {"drips bytes", Mode::Drip, "连接被关闭"},
        {"refuses", std::nullopt, "无法连接"},
    };
    AddType(1, "T1", {1});
    AddType(2, "T2", {1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Close();
        owner.started.clear();
        owner.serviceXmlSaves = 0;
        std::optional<page_test::CMisbehavingServer> server;
        std::optional<RefusingPort> refusing;
        if (c.mode)
            server.emplace(*c.mode);
        else
            refusing.emplace();
        settings.m_mapServer.clear();
        AddServer(1, "S1", "127.0.0.1", server ? server->Port() : refusing->Port());
        settings.FindServiceType(1)->m_bStarted = 1;
        settings.FindServiceType(2)->m_bStarted = 1;
        auto& page = Page();
        ASSERT_EQ(page.Book().restart, (std::set<int>{1, 2})) << "the test stopped both groups";
        auto done = [&] { return settings.FindServer(1)->m_nSpeed != -2; };
        if (c.mode == Mode::Silent || c.mode == Mode::Drip) {
            ASSERT_TRUE(WaitFor([&] { return server->received >= 12; })) << "the hello";
            // Within the answer time-out the link waits, whatever comes: its
            // check (the connector's 500 ms timer) is played at each second
            // of the fake clock, so a shorter time-out ends it here.
            for (int second = 1; second <= 15; ++second) {
                if (c.mode == Mode::Drip)
                    server->Drip();
                clock.Advance(1000);
                Pump(20);
                // The timer's two calls, each on the link as it then is.
                ASSERT_NE(page.Link(1), nullptr) << "the link ended after " << second << " s";
                page.Link(1)->CheckState();
                ASSERT_NE(page.Link(1), nullptr) << "the link ended after " << second << " s";
                page.Link(1)->OnTick();
                ASSERT_FALSE(done()) << "the link ended after " << second
                                     << " s; 15 s is the answer's time-out";
            }
            clock.Advance(1);
        }
        // Progress, not time: a link that connected again would be seen at once.
        ASSERT_TRUE(WaitFor([&] { return done() || (server && server->connections >= 3); }));
        const int connections = server ? server->connections : 0;
        ASSERT_TRUE(done()) << "the link connected " << connections << " times and never ended";
        if (server) {
            EXPECT_EQ(connections, 1) << "one connection per server and test";
        }
        EXPECT_EQ(Text(ServerRow(1, 1), 2), Utf8(c.cell));
        EXPECT_EQ(Text(ServerRow(2, 1), 2), Utf8(c.cell));
        // The groups run again, and the test ends at its next tick.
        EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
        ASSERT_TRUE(WaitFor([&] { return owner.serviceXmlSaves == 1; })) << "the test ended";
        EXPECT_EQ(ui.logLines.back(), Gbk("测速结束：S1 ") + Gbk(c.cell) + Gbk("。"));
        EXPECT_TRUE(page.Links().empty());
        EXPECT_TRUE(page.Button(::CStatusDlg::IDC_LINK)->isEnabled());
    }
    Close();
}

TEST_F(CStatusDlg, SpeedTestShowsEveryServersTextAgainstQuotesim)
{
    // Servers 1 to 7 in this order; the first is quotesim's own "--port 0".
    SimProcess sim({"--port", "0", "--hello-load", "500",                                // 2
                    "--port", "0", "--hello",      "other-first", "--hello-load", "100", // 3
                    "--port", "0", "--hello",      "bytewise",    "--hello-load", "850", // 4
                    "--port", "0", "--delay",      "31:300",                             // 5
                    "--port", "0", "--hello",      "zero-length",                        // 6
                    "--port", "0", "--misbehave",  "stall"},                             // 7
                   7);
    ASSERT_NE(sim.Port(6), 0);
    std::set<int> all;
    for (int i = 0; i < 7; ++i) {
        AddServer(i + 1, "S", "127.0.0.1", sim.Port(static_cast<std::size_t>(i)));
        all.insert(i + 1);
    }
    const RefusingPort refusing;
    AddServer(8, "closed", "127.0.0.1", refusing.Port());
    AddServer(888801, "partner", "127.0.0.1", sim.Port(0));
    all.insert(8);
    AddType(1, "T", all);
    AddType(8888, "K", {888801});

    auto& page = Page();
    auto done = [&](int id) { return settings.FindServer(id)->m_nSpeed != -2; };
    // Everything but the late, the silent and the closed one answers at once.
    ASSERT_TRUE(WaitFor([&] {
        return done(1) && done(2) && done(3) && done(4) && done(6) && done(888801) && page.Link(5) &&
               page.Link(5)->HelloSent() && page.Link(7) && page.Link(7)->HelloSent();
    }));
    ASSERT_FALSE(done(5)) << "the late answer has not come yet";
    clock.Advance(2500); // the late answer comes 2.5 s after the hello
    ASSERT_TRUE(WaitFor([&] { return done(5) && done(8); }));
    EXPECT_FALSE(done(7)) << "silent, not yet 15 s";
    clock.Advance(13000);
    ASSERT_TRUE(WaitFor([&] { return done(7); }));

    struct Row
    {
        int server;
        const char* text;
        std::int32_t speed, load;
    };
    const Row rows[] = {
        {1, "良好(未知)", 0, -1},
        {2, "良好(正常)", 0, 500},
        {3, "良好(空闲)", 0, 100},
        {4, "良好(繁忙)", 0, 850},
        {5, "一般(未知)", 2500, -1},
        // Reached, then a length that frames nothing, or silence: as the state cell says it.
        {6, "连接被关闭", -1, 0},
        {7, "连接被关闭", -1, 0},
        {8, "无法连接", -1, 0},
        {888801, "良好(空闲)", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.server);
        EXPECT_EQ(settings.FindServer(row.server)->m_nSpeed, row.speed);
        EXPECT_EQ(settings.FindServer(row.server)->m_nLoad, row.load);
        const int type = row.server == 888801 ? 8888 : 1;
        EXPECT_EQ(Text(ServerRow(type, row.server), 2), Utf8(row.text));
    }
    // The test ends at the next tick and saves the service list once.
    ASSERT_TRUE(WaitFor([&] { return owner.serviceXmlSaves == 1; }));
    EXPECT_TRUE(page.Links().empty());
    EXPECT_TRUE(page.Button(::CStatusDlg::IDC_LINK)->isEnabled());
    EXPECT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["bytewise"] == true; }));
    EXPECT_EQ(Count(sim,
                    [&](const QJsonObject& l) {
                        return l["port"].toInt() == sim.Port(0) && l["dir"] == "recv" && l["cmd"] == 31;
                    }),
              1)
        << "the partner server got no hello";
}

TEST_F(CStatusDlg, TwoSignedInGroupsSignInAgainOnPickServersChoiceAfterTheFirstResult)
{
    // The second server answers the hello late, so the first has the first result.
    SimProcess sim({"--port", "0", "--delay", "31:400"}, 2);
    ASSERT_NE(sim.Port(1), 0);
    CFakeUi sessionUi(settings, settings.Catalogue());
    CFakeStartManager starter;
    CRecordingHostSender host;
    settings.Session().ui = &sessionUi;
    settings.Session().startManager = &starter;
    settings.Session().host = &host;
    owner.forward = true;
    AddServer(1, "S1", "127.0.0.1", sim.Port(0));
    AddServer(2, "S2", "127.0.0.1", sim.Port(1));
    AddType(1, "T1", {1, 2}).AddService(std::make_unique<CRecordingService>(settings.Session(), 513, "m1"));
    AddType(2, "T2", {2}).AddService(std::make_unique<CRecordingService>(settings.Session(), 516, "m2"));
    settings.FindServiceType(1)->Start(1);
    settings.FindServiceType(2)->Start(2);
    auto signIns = [&](std::size_t server) {
        return Count(sim, [&](const QJsonObject& l) {
            return l["port"].toInt() == sim.Port(server) && l["event"] == "signin" && l["result"] == 1;
        });
    };
    ASSERT_TRUE(WaitFor([&] { return signIns(0) == 1 && signIns(1) == 1; }));

    auto& page = Page(); // the first speed test stops both groups
    EXPECT_EQ(page.Book().restart, (std::set<int>{1, 2}));
    EXPECT_EQ(settings.FindServiceType(1)->m_bStarted, 0);
    EXPECT_EQ(settings.FindServiceType(2)->m_bStarted, 0);

    ASSERT_TRUE(WaitFor([&] { return !owner.started.empty(); }));
    // Type 1 on the server of the first result; server 1 is no candidate of type 2: it chooses.
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 1}, {2, -1}}));
    ASSERT_TRUE(WaitFor([&] { return signIns(0) == 2 && signIns(1) == 2; }));
    EXPECT_EQ(settings.FindServiceType(1)->m_nCurServer, 1);
    EXPECT_EQ(settings.FindServiceType(2)->m_nCurServer, 2);

    ASSERT_TRUE(WaitFor([&] { return owner.serviceXmlSaves == 1; }));
    Pump(600); // another tick: still once
    EXPECT_EQ(owner.serviceXmlSaves, 1);
    settings.Session().ui = nullptr;
}

} // namespace suites
