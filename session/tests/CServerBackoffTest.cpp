// A server that fails its sessions: the growing wait before the next one, the
// end of a run of failures, the logs that keep the first failure and a count,
// the access list sent once to each peer of the host link, the liveness probe
// of a silent server, and a server of a newer version.
#include "hostlink/wire/HostMessages.h"
#include "session/tests/CServerFixture.h"
#include "testsupport/RefusingPort.h"
#include "testsupport/ServiceTestSupport.h"

namespace sessiontest {

namespace {

// Ends the session on its connection with a length that cannot be framed.
void FailOnce(Session& server)
{
    const std::string bytes = HelloAnswer() + Header(0, 772, 21);
    server.Connector().OnReceiveData(bytes.data(), static_cast<int>(bytes.size()));
}

int AccessLists(const CRecordingHostSender& host)
{
    int count = 0;
    for (const auto& [bytes, to] : host.messages)
        if (auto frame = ParseHostFrame(bytes); frame && frame->kind == 303 && frame->subType == 523)
            ++count;
    return count;
}

// The targets of the access-list frames sent so far, each checked to carry `list`.
std::vector<int> AccessListTargets(const CRecordingHostSender& host, const std::string& list)
{
    std::vector<int> targets;
    for (const auto& [bytes, to] : host.messages)
        if (auto frame = ParseHostFrame(bytes); frame && frame->kind == 303 && frame->subType == 523) {
            EXPECT_EQ(bytes.substr(HostFrame::kHeadSize), list);
            targets.push_back(to);
        }
    return targets;
}

int Count(const std::vector<std::string>& lines, const std::string& part)
{
    int count = 0;
    for (const auto& line : lines)
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

} // namespace

// One server, failing every session: no wait after the first failure, then
// 1 s doubling up to 60 s, each up to a fifth shorter. While the server waits
// the type has none, and its timer chooses it again only once the wait is over.
TEST_F(CServer, ASessionAfterFailedOnesWaitsLongerEachTimeUpTo60Seconds)
{
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    auto& server = h.Server(1);
    for (int failures = 1; failures <= 9; ++failures) {
        SCOPED_TRACE(failures);
        ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == failures && server.IsConnected(); }));
        FailOnce(server);
        EXPECT_EQ(server.FailedSessions(), failures);
        const std::int64_t wait = server.BackoffLeftMs();
        if (failures == 1) {
            EXPECT_EQ(wait, 0);
            EXPECT_EQ(type.m_nCurServer, 1) << "chosen again at once";
            continue;
        }
        const std::int64_t full = std::min<std::int64_t>(std::int64_t{1000} << (failures - 2), 60000);
        EXPECT_LE(wait, full);
        EXPECT_GE(wait, full - full / 5);
        EXPECT_EQ(type.m_nCurServer, 0);
        EXPECT_FALSE(server.IsRunning());
        h.clock.Advance(wait - 1);
        type.OnTimer();
        EXPECT_EQ(type.m_nCurServer, 0) << "still waiting";
        h.clock.Advance(1);
        type.OnTimer();
        EXPECT_EQ(type.m_nCurServer, 1);
        EXPECT_TRUE(server.IsRunning());
    }
}

// The first failure is told whole on the log page and in the notices; the
// retries that follow add no notice and, on the log page, only the one line
// of each session's end (the page keeps every end), and the log counts them
// at 2, 4, 8 ... failures.
TEST_F(CServer, OnlyTheFirstFailureOfARunIsToldWholeAndTheRestCounted)
{
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    auto& server = h.Server(1);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 1 && server.IsConnected(); }));
    FailOnce(server);
    const auto ended = SessionEndLine("S1", Gbk("数据包长度 0 超出范围 12..16777216（命令 21）"));
    EXPECT_EQ(Count(h.settings.logPage, ended), 1);
    const auto logLines = h.settings.logPage.size();
    const auto notices = h.ui.notices.size();

    testing::internal::CaptureStderr();
    for (int failures = 2; failures <= 8; ++failures) {
        ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == failures && server.IsConnected(); }));
        FailOnce(server);
        h.clock.Advance(server.BackoffLeftMs());
        type.OnTimer();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<std::string> added(h.settings.logPage.begin() + static_cast<std::ptrdiff_t>(logLines),
                                         h.settings.logPage.end());
    EXPECT_EQ(added, std::vector<std::string>(7, ended)) << "each retry's end, and nothing else";
    EXPECT_EQ(h.ui.notices.size(), notices);
    int lines = 0;
    for (char c : log)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 3) << log;
    EXPECT_NE(log.find("8 failed sessions in a row"), std::string::npos) << log;
}

// Mended: after the user saved a proxy nothing was tried until the next
// back-off retry (up to a minute). The sessions waiting for their server try
// it through the new proxy at once, and a failure through it is told afresh.
TEST_F(CServer, ASavedProxyIsTriedAtOnceByTheSessionsWaitingForIt)
{
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    auto& server = h.Server(1);
    for (int failures = 1; failures <= 5; ++failures) {
        ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == failures && server.IsConnected(); }));
        FailOnce(server);
        if (failures < 5) {
            h.clock.Advance(server.BackoffLeftMs());
            type.OnTimer();
        }
    }
    ASSERT_GT(server.BackoffLeftMs(), 4000);
    type.OnTimer();
    ASSERT_EQ(type.m_nCurServer, 0) << "the type waits for its server";
    const auto notices = h.ui.notices.size();

    // The proxy page's save (the clock stands still).
    const RefusingPort proxy;
    h.settings.proxy = ProxySettings{static_cast<int>(ProxyType::Socks5), "127.0.0.1", proxy.Port(), "", ""};
    h.settings.catalogue.TryServersAgain();
    EXPECT_EQ(type.m_nCurServer, 1) << "chosen at once";
    EXPECT_TRUE(server.IsRunning());
    ASSERT_TRUE(WaitFor([&] { return !server.IsRunning(); })) << "the new proxy refuses";
    EXPECT_GT(h.ui.notices.size(), notices) << "its failure is told";
    EXPECT_TRUE(h.ui.HasNotice(Gbk("代理 127.0.0.1:") + std::to_string(proxy.Port())));
}

// Mended: after 不使用代理 was saved in place of a proxy that never answers,
// the attempts under way through it ran out their 15 s, and their failure
// still came as notices ("…经代理…15 秒内没有连上（无法连接，请检查网络）")
// for a way the user had replaced. Such an attempt ends unheard, and its
// server is tried again at once the new way.
TEST_F(CServer, AnAttemptThroughAReplacedProxyEndsWithoutANotice)
{
    // peerC takes the connection and never answers: a proxy that hangs.
    h.settings.proxy = ProxySettings{static_cast<int>(ProxyType::Socks5), "127.0.0.1", peerC.Port(), "", ""};
    auto& type = h.AddType(1, {1, 2}, {513});
    type.Start(0);
    ASSERT_TRUE(WaitFor([&] { return peerC.Connections() == 1; })) << "server 1 tried through the proxy";
    const auto notices = h.ui.notices.size();
    const auto lines = h.settings.logPage.size();

    // The proxy page's save of 不使用代理 (the clock stands still).
    h.settings.proxy = ProxySettings{};
    h.settings.catalogue.TryServersAgain();
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 1; })) << "server 1 tried again at once, directly";
    auto& server = h.Server(1);
    Feed(server, HelloAnswer());
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(11) == 1; }));
    Feed(server, SignInAnswer(1, "<A/>"));
    ASSERT_EQ(server.m_bSignedIn, 1);

    // The replaced attempt's 15 s pass, and the connector's checks run.
    h.clock.Advance(Session::kConnectTimeoutS * 1000 + 1000);
    Pump(200);
    EXPECT_EQ(h.ui.notices.size(), notices) << h.ui.notices.back().text;
    for (auto line = h.settings.logPage.begin() + static_cast<std::ptrdiff_t>(lines);
         line != h.settings.logPage.end(); ++line)
        EXPECT_EQ(line->find(Gbk("经代理")), std::string::npos) << *line;
    EXPECT_EQ(peerC.Connections(), 1) << "the replaced proxy is not tried again";
}

// Mended: within a quiet run of failures a new cause was never told. After
// the sessions had ended, a <Disconnect/> within a minute of earlier failures
// was not on the log page, and a proxy typed wrong was never reported (its
// notice showed only on a retry that was not quiet). A failure whose cause
// differs from the one told last is told at once: its line, its notice and
// the group's line; the same cause again is not.
TEST_F(CServer, AFailureOfAnotherCauseIsToldAtOnceWithinAQuietRun)
{
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    auto& server = h.Server(1);
    const auto retry = [&](int hellos) {
        h.clock.Advance(server.BackoffLeftMs());
        type.OnTimer();
        if (hellos > 0) {
            EXPECT_TRUE(WaitFor([&] { return peerA.Count(31) == hellos && server.IsConnected(); }));
        }
    };
    const std::string badPacket = Gbk("数据包长度 0 超出范围 12..16777216（命令 21）");
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 1 && server.IsConnected(); }));
    FailOnce(server);
    retry(2);
    FailOnce(server);
    ASSERT_EQ(CountOf(h.settings.logPage, Gbk("正在连接 S1...")), 1) << "the run is quiet";
    ASSERT_EQ(CountOf(h.settings.logPage, SessionEndLine("S1", badPacket)), 2) << "every end is kept";
    const auto notices = h.ui.notices.size();

    // The server ends the session itself.
    retry(3);
    Feed(server, HelloAnswer() + InfoPacket("<m><Disconnect/></m>"));
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(CountOf(h.settings.logPage, SessionEndLine("S1", Gbk("服务器结束了会话"))), 1);
    ASSERT_EQ(h.ui.notices.size(), notices + 1);
    EXPECT_EQ(h.ui.notices.back().text, Gbk("T1 的服务器会话中断，原因：") + "S1: " +
                                            Gbk("服务器结束了会话") + Gbk("\r\n系统会继续尝试连接。"));

    // A proxy that cannot be reached, typed on the settings page meanwhile.
    const RefusingPort proxy;
    h.settings.proxy = ProxySettings{static_cast<int>(ProxyType::Socks5), "127.0.0.1", proxy.Port(), "", ""};
    retry(0);
    const std::string refused =
        Gbk("代理 127.0.0.1:") + std::to_string(proxy.Port()) + Gbk(" 无法连接（连接被拒绝）");
    ASSERT_TRUE(WaitFor([&] { return !server.IsRunning(); }));
    EXPECT_TRUE(h.ui.HasNotice(Gbk("连接代理失败：") + refused));
    EXPECT_TRUE(Contains(h.settings.logPage, Gbk("S1 连接失败。重新连接。")));
    EXPECT_TRUE(Contains(h.settings.logPage, Gbk("S1 无法连接。")));
    EXPECT_TRUE(h.ui.HasNotice(Gbk("T1 无法连接任何一个服务器，原因：") + "S1: " + refused));
    const auto told = h.ui.notices.size();
    const auto lines = h.settings.logPage.size();

    // The same proxy again: nothing new to tell but the session's end.
    retry(0);
    ASSERT_TRUE(WaitFor([&] { return !server.IsRunning(); }));
    EXPECT_EQ(h.ui.notices.size(), told);
    ASSERT_EQ(h.settings.logPage.size(), lines + 1);
    EXPECT_EQ(h.settings.logPage.back(), Gbk("S1 无法连接。"));
}

// Mended: stopping and starting a group left its servers' quiet run as it
// was (68 s, no line, no pop-up). The user's start begins the telling afresh:
// the next failure is told whole, though its cause was told before.
TEST_F(CServer, AStopAndStartOfTheGroupTellsItsFailuresAfresh)
{
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    auto& server = h.Server(1);
    const std::string ended = SessionEndLine("S1", Gbk("数据包长度 0 超出范围 12..16777216（命令 21）"));
    for (int failures = 1; failures <= 3; ++failures) {
        if (failures > 1) {
            h.clock.Advance(server.BackoffLeftMs());
            type.OnTimer();
        }
        ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == failures && server.IsConnected(); }));
        FailOnce(server);
    }
    ASSERT_EQ(CountOf(h.settings.logPage, Gbk("正在连接 S1...")), 1) << "the run is quiet";
    ASSERT_EQ(CountOf(h.settings.logPage, ended), 3) << "every end is kept";
    const auto notices = h.ui.notices.size();

    // The user stops and starts the group while the server waits.
    type.Stop();
    type.Start(0);
    h.clock.Advance(server.BackoffLeftMs());
    type.OnTimer();
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 4 && server.IsConnected(); }));
    EXPECT_EQ(CountOf(h.settings.logPage, Gbk("正在连接 S1...")), 2) << "the new session is told";
    FailOnce(server);
    EXPECT_EQ(CountOf(h.settings.logPage, ended), 4);
    EXPECT_EQ(h.ui.notices.size(), notices + 1);
    EXPECT_EQ(server.FailedSessions(), 4) << "the back-off goes on";
}

// Only a session that signed in and lasted a minute ends a run of failures; a
// signed-in session that drops sooner counts as one more failure.
TEST_F(CServer, ALastingSignedInSessionEndsTheRunOfFailures)
{
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    auto& server = h.Server(1);
    auto signIn = [&](int hellos) {
        EXPECT_TRUE(WaitFor([&] { return peerA.Count(31) == hellos && server.IsConnected(); }));
        Feed(server, HelloAnswer());
        Feed(server, SignInAnswer(1, "<A/>") + AccessAnswer(513, 1));
        EXPECT_EQ(server.m_bSignedIn, 1);
    };
    for (int failures = 1; failures <= 3; ++failures) {
        ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == failures && server.IsConnected(); }));
        FailOnce(server);
        h.clock.Advance(server.BackoffLeftMs());
        type.OnTimer();
    }
    signIn(4);
    h.clock.Advance(10000);
    server.CheckTimeOuts();
    server.Connector().OnClose(CONNSTATE_RECEIVE, 0);
    EXPECT_EQ(server.FailedSessions(), 4) << "10 s signed in is not enough";
    h.clock.Advance(server.BackoffLeftMs());
    type.OnTimer();

    signIn(5);
    h.clock.Advance(Session::kLastingSessionMs - 1);
    Feed(server, AccessAnswer(513, 1)); // a packet now and then keeps the probe away
    server.CheckTimeOuts();
    EXPECT_EQ(server.FailedSessions(), 4);
    h.clock.Advance(1);
    server.CheckTimeOuts();
    EXPECT_EQ(server.FailedSessions(), 0);
    server.Connector().OnClose(CONNSTATE_RECEIVE, 0);
    EXPECT_EQ(server.FailedSessions(), 1);
    EXPECT_EQ(server.BackoffLeftMs(), 0) << "a new run starts without a wait";
}

// While one server waits, its types go to another server at once.
TEST_F(CServer, AnotherServerIsChosenAtOnceWhileOneWaits)
{
    auto& server = Up();
    FailOnce(server);
    ExpectMovedToServer2();
    auto& second = h.Server(2);
    ASSERT_TRUE(WaitFor([&] { return second.IsConnected(); }));
    FailOnce(second);
    // Server 1 (one failure, no wait) is chosen back at once.
    EXPECT_EQ(h.Type(1).m_nCurServer, 1);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 2 && server.IsConnected(); }));
    FailOnce(server);
    EXPECT_GT(server.BackoffLeftMs(), 0);
    EXPECT_EQ(h.Type(1).m_nCurServer, 2) << "server 2 (one failure) instead of the waiting server 1";
}

// Every sign-in brings the access list again; the host hears of it when it changed.
TEST_F(CServer, TheHostGetsTheAccessListOnlyWhenItChanged)
{
    auto& server = SignedIn({513}, "<A><ReturnState Value=\"1\"/></A>");
    EXPECT_EQ(AccessLists(h.host), 1);
    server.Stop();
    h.Type(1).OnTimer();
    ASSERT_TRUE(WaitFor([&] { return peerB.Count(31) == 1; }));
    auto& second = h.Server(2);
    Feed(second, HelloAnswer());
    ASSERT_TRUE(WaitFor([&] { return peerB.Count(11) == 1; }));
    Feed(second, SignInAnswer(1, "<A><ReturnState Value=\"1\"/></A>"));
    EXPECT_EQ(second.m_bSignedIn, 1);
    EXPECT_EQ(AccessLists(h.host), 1);
    Feed(second, SignInAnswer(1, "<A><ReturnState Value=\"2\"/></A>"));
    EXPECT_EQ(AccessLists(h.host), 2);
}

// The storm guard spares the peers that have the list, not one that joined
// the link since: a changed list goes to every peer (-1), the same list at a
// later sign-in only to the peers that have not had it, also across a run of
// failed sessions; a host that registered a new window is such a peer.
TEST_F(CServer, APeerThatJoinsTheLinkLaterGetsTheUnchangedAccessList)
{
    const std::string list = "<A><ReturnState Value=\"1\"/></A>";
    h.host.peers = {{0, 100, 7}};
    auto& server = SignedIn({513}, list);
    EXPECT_EQ(AccessListTargets(h.host, list), std::vector<int>{-1});

    h.host.peers.push_back({2, 200, 9});
    FailOnce(server);
    ExpectMovedToServer2();
    auto& second = h.Server(2);
    Feed(second, HelloAnswer());
    ASSERT_TRUE(WaitFor([&] { return peerB.Count(11) == 1; }));
    Feed(second, SignInAnswer(1, list));
    ASSERT_EQ(second.m_bSignedIn, 1);
    EXPECT_EQ(AccessListTargets(h.host, list), (std::vector<int>{-1, 2})) << "only the peer that joined";

    FailOnce(second);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 2 && server.IsConnected(); }));
    Feed(server, HelloAnswer());
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(11) == 2; }));
    Feed(server, SignInAnswer(1, list));
    ASSERT_EQ(server.m_bSignedIn, 1);
    EXPECT_EQ(AccessListTargets(h.host, list), (std::vector<int>{-1, 2})) << "every peer has it";

    h.host.peers[0].window = 8; // the host started again
    Feed(server, SignInAnswer(1, list));
    EXPECT_EQ(AccessListTargets(h.host, list), (std::vector<int>{-1, 2, 0}));
}

// A signed-in server that sends nothing is asked with a hello after 20 s of
// silence; without a whole packet 15 s later the session ends and the type
// moves on: a dead server is left within 36 s.
TEST_F(CServer, ASilentServerIsProbedAndLeftWithinAMinute)
{
    auto& server = SignedIn();
    Feed(server, AccessAnswer(513, 1));
    h.clock.Advance(Session::kProbeAfterMs);
    server.CheckTimeOuts();
    h.clock.Advance(1);
    server.CheckTimeOuts();
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 2; })) << "the probe";
    h.clock.Advance(Session::kAnswerTimeoutMs);
    server.CheckTimeOuts();
    EXPECT_TRUE(server.IsRunning());
    testing::internal::CaptureStderr();
    h.clock.Advance(1);
    server.CheckTimeOuts();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("也没有回应探测"), std::string::npos) << log;
    EXPECT_EQ(server.m_nSpeed, -1);
    EXPECT_EQ(server.FailedSessions(), 1);
    ExpectMovedToServer2();
}

// An answer over a slow link (507 bytes at 10 bytes a second, 600,000 bytes
// at 10,000 bytes a second) is life all the time it takes, though no whole
// packet arrives in it, and it makes enough progress: the session stays and
// the answer is stored whole.
TEST_F(CServer, ALargeAnswerArrivingSlowlyCompletesAndIsStored)
{
    struct Case
    {
        std::size_t answerBytes;
        std::size_t bytesPerSecond;
    };
    for (const Case& c : {Case{507, 10}, Case{600000, 10000}}) {
        SCOPED_TRACE(c.answerBytes);
        CServiceHarness s;
        auto& kind = s.Kind(513);
        ASSERT_TRUE(s.Connect());
        kind.Start();
        auto& server = s.h.Server(CServiceHarness::kServerId);
        const NodePath path{513, 9, 3};
        const NodeInfo info{1, 1, NodeFlagInMemory, 0, 0};
        std::string data(c.answerBytes - NodeAnswer(path, info, "").size(), '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7 % 251);
        const std::string answer = NodeAnswer(path, info, data);
        ASSERT_EQ(answer.size(), c.answerBytes);
        kind.RequestNodeData(path, 0, 0, 0);
        for (std::size_t at = 0; at < answer.size(); at += c.bytesPerSecond) {
            // The connector's checks run every 500 ms.
            s.h.clock.Advance(500);
            server.CheckTimeOuts();
            s.h.clock.Advance(500);
            server.CheckTimeOuts();
            ASSERT_TRUE(server.IsRunning()) << "after " << at << " bytes";
            Feed(server, answer.substr(at, c.bytesPerSecond));
        }
        EXPECT_TRUE(server.IsRunning());
        EXPECT_EQ(kind.Calls("OnReceiveNodeData"),
                  std::vector<std::string>{"OnReceiveNodeData " + path.ToString()});
        EXPECT_TRUE(s.ReadAll(path) == data) << "stored whole";
    }
}

// An answered probe keeps the session, starts no second upgrade check, and the
// next probe follows the next silence.
TEST_F(CServer, AnAnsweredProbeKeepsTheSession)
{
    auto& server = SignedIn();
    Feed(server, AccessAnswer(513, 1));
    ASSERT_EQ(h.upgrader.lastVersionRequests, 1);
    for (int probes = 1; probes <= 3; ++probes) {
        h.clock.Advance(Session::kProbeAfterMs + 1);
        server.CheckTimeOuts();
        ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 1 + probes; }));
        h.clock.Advance(5000);
        Feed(server, HelloAnswer());
        h.clock.Advance(Session::kAnswerTimeoutMs);
        server.CheckTimeOuts();
        EXPECT_TRUE(server.IsRunning());
    }
    EXPECT_EQ(h.upgrader.lastVersionRequests, 1);
    EXPECT_EQ(h.Type(1).m_nCurServer, 1);
}

// A server of a version above 772 is never signed in to; once the answer
// time-out has passed the session ends (reason 9) and the type moves on,
// unless the upgrader is fetching a newer driver from that server.
TEST_F(CServer, AServerAboveVersion772IsLeftUnlessTheUpgraderFetchesFromIt)
{
    struct Case
    {
        const char* name;
        int upgraderState;
        bool kept;
    };
    for (const Case& c : {Case{"no newer driver", 2, false}, Case{"no file list", 1, false},
                          Case{"downloading from it", 4, true}}) {
        SCOPED_TRACE(c.name);
        CLoopbackQuoteServer a, b;
        a.AnswerHello(0);
        CSessionHarness local;
        local.AddServer(1, a.Port(), 50);
        local.AddServer(2, b.Port(), 100);
        local.AddType(1, {1, 2}, {513}).Start(0);
        ASSERT_TRUE(WaitFor([&] { return a.Count(31) == 1; }));
        auto& server = local.Server(1);
        testing::internal::CaptureStderr();
        Feed(server, HelloAnswer(773));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("version 773"), std::string::npos) << log;
        EXPECT_EQ(local.upgrader.commVersion, 773) << "the upgrade check runs";
        local.upgrader.state = c.upgraderState;
        local.clock.Advance(Session::kAnswerTimeoutMs);
        server.CheckTimeOuts();
        EXPECT_TRUE(server.IsRunning());
        local.clock.Advance(1);
        server.CheckTimeOuts();
        EXPECT_EQ(server.IsRunning(), c.kept);
        EXPECT_EQ(local.Type(1).m_nCurServer, c.kept ? 1 : 2);
        EXPECT_EQ(server.FailedSessions(), c.kept ? 0 : 1);
    }
}

} // namespace sessiontest
