// The session with one server: connection, framing and dispatch, node relays,
// server messages, the three time-outs, the end of a session and failover.
#include "foundation/net/CConnector3.h"
#include "session/tests/CServerFixture.h"
#include "testsupport/StoreTestSupport.h"

namespace sessiontest {

TEST_F(CServer, ConnectsSaysHelloAndSignsInOnTheFirstPacketOfVersion772)
{
    h.settings.productId = 5;
    auto& server = Up();
    EXPECT_EQ(peerA.packets[0], Header(12, 772, 31));
    EXPECT_EQ(h.settings.connected, 1);
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("正在连接") + "|S1"));

    Feed(server, HelloAnswer(772));
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(11) == 1; }));
    const auto& signIn = peerA.packets[1];
    ASSERT_EQ(signIn.size(), 180u);
    EXPECT_EQ(signIn.substr(0, 12), Header(180, 772, 11));
    EXPECT_EQ(signIn.substr(12, 6), std::string("alice\0", 6));
    EXPECT_EQ(signIn.substr(52, 7), std::string("secret\0", 7));
    EXPECT_EQ(Int32At(signIn, 92), 5);
    EXPECT_EQ(signIn.substr(96, 7), std::string("text28\0", 7));
    EXPECT_EQ(signIn.substr(136, 6), std::string("text8\0", 6));
    EXPECT_EQ(Int32At(signIn, 176), 20131212);
    EXPECT_NE(server.m_nSignInTick, 0u);
    EXPECT_TRUE(Contains(h.settings.logPage, Gbk("已经连接上 S1，请求登录...")));
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("正在登录")));

    // Only the first packet of the connection signs in.
    Feed(server, HelloAnswer(772));
    WaitFor([&] { return peerA.Count(11) > 1; }, 100);
    EXPECT_EQ(peerA.Count(11), 1);
}

TEST_F(CServer, MeasuresConnectTimePlusFirstReply)
{
    auto& server = Up();
    auto& connector = server.Connector();
    connector.OnConnecting();
    h.clock.Advance(120);
    connector.OnConnect();
    h.clock.Advance(80);
    Feed(server, HelloAnswer());
    EXPECT_EQ(server.m_nSpeed, 200);
    EXPECT_FALSE(h.ui.speeds.empty());
}

// Versions: below 772 ends the session (the type fails over), exactly 772 signs
// in, above 772 is never signed in to but still starts the upgrade check.
TEST_F(CServer, EndsTheSessionOnAVersionBelow772)
{
    auto& server = Up();
    Feed(server, HelloAnswer(771) + SignInAnswer(1, "<A/>"));
    EXPECT_EQ(server.m_nSpeed, -1);
    EXPECT_EQ(server.m_bSignedIn, 0);
    EXPECT_TRUE(Contains(h.settings.logPage, Gbk("S1 服务器版本太旧, 尝试其它服务器.")));
    EXPECT_EQ(CountOf(h.settings.logPage, SessionEndLine("S1", Gbk("通信版本 771 低于 772"))), 1);
    EXPECT_FALSE(Contains(h.settings.logPage, Gbk("无法连接"))) << "the server was reached";
    ExpectMovedToServer2();
}

TEST_F(CServer, NeverSignsInToAHigherVersionButChecksForAnUpgrade)
{
    auto& server = Up();
    Feed(server, HelloAnswer(773));
    EXPECT_EQ(server.m_nSignInTick, 0u);
    EXPECT_EQ(server.Connector().m_bSignInSent, 0);
    EXPECT_TRUE(server.IsRunning());
    EXPECT_EQ(h.upgrader.threadStarts, 1);
    EXPECT_EQ(h.upgrader.lastVersionRequests, 1);
    EXPECT_EQ(h.upgrader.serverId, 1);
    EXPECT_EQ(h.upgrader.commVersion, 773);
}

TEST_F(CServer, HandlesTwoPacketsOfOneReadInOrder)
{
    auto& server = Up();
    Feed(server, HelloAnswer());
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(11) == 1; }));
    Feed(server, SignInAnswer(1, "<A/>") + AccessAnswer(513, 1));
    EXPECT_EQ(server.m_bSignedIn, 1);
    EXPECT_EQ(h.starter.startList, std::vector<int>{513});
}

TEST_F(CServer, HandlesAPacketSplitOverThreeReadsOnceAfterTheThird)
{
    auto& server = Up();
    Feed(server, HelloAnswer());
    auto packet = InfoPacket("<m><Info>notice</Info><Note/></m>");
    Feed(server, packet.substr(0, 5));
    Feed(server, packet.substr(5, 20));
    EXPECT_TRUE(h.ui.notices.empty());
    Feed(server, packet.substr(25));
    ASSERT_EQ(h.ui.notices.size(), 1u);
    EXPECT_EQ(h.ui.notices[0].text, "notice");
    EXPECT_EQ(h.ui.notices[0].stayMs, -1000);
}

// A length below the header's 12 bytes or above the splitter's maximum cannot
// be framed: the session ends with reason 9 and the type fails over.
TEST_F(CServer, EndsTheSessionOnALengthThatCannotBeFramed)
{
    struct Case
    {
        const char* name;
        std::int32_t length;
    };
    const Case cases[] = {
        {"zero", 0},
        {"below the header", 11},
        {"negative", -1},
        {"above the maximum", static_cast<std::int32_t>(PacketSplitter::DefaultMaxPacketSize + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLoopbackQuoteServer a, b;
        a.AnswerHello(0);
        CSessionHarness local;
        local.AddServer(1, a.Port(), 50);
        local.AddServer(2, b.Port(), 100);
        local.AddType(1, {1, 2}, {513}).Start(0);
        ASSERT_TRUE(WaitFor([&] { return a.Count(31) == 1; }));
        auto& server = local.Server(1);
        Feed(server, HelloAnswer() + Header(c.length, 772, 21) + std::string(40, 'x'));
        EXPECT_EQ(server.m_nSpeed, -1);
        EXPECT_FALSE(server.IsRunning());
        EXPECT_EQ(local.Type(1).m_nCurServer, 2);
        EXPECT_EQ(local.settings.runServers, std::set<int>{2});
    }
}

TEST_F(CServer, IgnoresShortAccessAnswers)
{
    auto& server = SignedIn();
    Feed(server, AccessAnswer(513, 1, 79));
    EXPECT_TRUE(h.starter.startList.empty());
    Feed(server, AccessAnswer(513, 1, 80));
    EXPECT_EQ(h.starter.startList, std::vector<int>{513});
}

// Mended: a sign-in answer cut short (here 16 bytes, under the 17 of the
// least answer) was taken for none: 15 s later the session was said not to
// have answered the sign-in, and its end was logged as "已停止" while the
// notice said the driver kept trying. The session ends at once, named as cut,
// a failure of the server's, and the type moves on.
TEST_F(CServer, ACutSignInAnswerEndsTheSessionNamedAsCut)
{
    auto& server = Up();
    Feed(server, HelloAnswer());
    ASSERT_NE(server.m_nSignInTick, 0u);
    Feed(server, ServerPacket(11, std::string(4, '\1')));
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.m_bSignedIn, 0);
    EXPECT_TRUE(h.ui.signedIn.empty());
    EXPECT_EQ(CountOf(h.settings.logPage, SessionEndLine("S1", Gbk("登录的回应不完整（只有 16 字节）"))), 1);
    EXPECT_FALSE(Contains(h.settings.logPage, Gbk("S1 已停止。")));
    EXPECT_FALSE(h.ui.HasNotice(Gbk("超时")));
    EXPECT_EQ(server.FailedSessions(), 1);
    ExpectMovedToServer2();
}

// Mended: a sign-in the server never answered ended the session as a stop:
// the log page said "S1 已停止。" while the group's notice said the driver
// kept trying. The session ends as a failure of the server's, with its reason.
TEST_F(CServer, AnUnansweredSignInEndsTheSessionAsAFailureWithItsReason)
{
    auto& server = Up();
    Feed(server, HelloAnswer());
    h.ExpireAnswer(server);
    EXPECT_TRUE(h.ui.HasNotice(Gbk("登录 S1 超时。")));
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(CountOf(h.settings.logPage, SessionEndLine("S1", Gbk("15000 毫秒内没有回应登录"))), 1);
    EXPECT_FALSE(Contains(h.settings.logPage, Gbk("S1 已停止。")));
    EXPECT_EQ(server.FailedSessions(), 1);
    ExpectMovedToServer2();
}

TEST_F(CServer, EndsASessionWithoutAFirstPacketAfter15Seconds)
{
    auto& server = Up();
    h.clock.Advance(15000);
    server.CheckTimeOuts();
    EXPECT_TRUE(server.IsRunning()) << "15000 ms is not more than the time-out";
    h.clock.Advance(1);
    server.CheckTimeOuts();
    EXPECT_EQ(server.m_nSpeed, -1);
    ExpectMovedToServer2();
}

// The count of connected sessions falls for every connection that raised it,
// also when no packet had arrived on it.
TEST_F(CServer, ConnectedCountFallsForAConnectionWithoutPackets)
{
    auto& server = Up();
    EXPECT_EQ(h.settings.connected, 1);
    h.ExpireAnswer(server);
    ASSERT_TRUE(WaitFor([&] { return h.settings.connected == 1 && peerB.Count(31) == 1; }));
    EXPECT_EQ(h.settings.connected, 1) << "server 2's connection only";
}

// The sign-in time-out ends the session first; with one candidate the type then
// starts a new session on the same server instead of joining the dying one.
TEST_F(CServer, SignInTimeOutEndsTheSessionBeforeTheTypeChoosesAgain)
{
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 1; }));
    auto& server = h.Server(1);
    Feed(server, HelloAnswer());
    ASSERT_NE(server.m_nSignInTick, 0u);

    h.ExpireAnswer(server);
    EXPECT_TRUE(h.ui.HasNotice(Gbk("登录 S1 超时。")));
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("登录失败") + "|" + Gbk("登录 S1 超时。")));
    EXPECT_EQ(type.m_nCurServer, 1);
    EXPECT_TRUE(h.settings.runServers.contains(1));
    EXPECT_TRUE(server.m_setServiceTypes.contains(1));
    ASSERT_TRUE(WaitFor([&] { return peerA.Connections() == 2 && peerA.Count(31) == 2; }))
        << "a new connection, not the dying one";
    EXPECT_TRUE(server.IsRunning());
}

TEST_F(CServer, AccessTimeOutMovesTheTypeAndEndsTheSessionItLeft)
{
    auto& server = SignedIn();
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(13) == 1; }));
    h.ExpireAnswer(server);
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("验权失败") + "|" + Gbk("验证权限超时")));
    EXPECT_TRUE(Contains(h.settings.logPage, Gbk("S1 验证 T1 的权限超时。")));
    EXPECT_FALSE(server.IsRunning());
    ExpectMovedToServer2();
}

// A read that failed (here: the connection was reset) is a receive error.
TEST_F(CServer, ConnectionLossAfterSignInStopsServicesAndFailsOver)
{
    auto& server = SignedIn();
    h.Type(1).m_mapService.at(513)->Start();
    constexpr int kConnectionReset = 104;
    server.Connector().OnClose(CONNSTATE_RECEIVE, kConnectionReset);
    EXPECT_EQ(h.Service(513).m_bRunning, 0);
    EXPECT_TRUE(Contains(h.settings.logPage, "S1 " + Gbk("接收数据出错。重新连接。")));
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("重新连接") + "|S1"));
    EXPECT_EQ(server.m_bSignedIn, 0);
    ExpectMovedToServer2();
}

// Mended: a close by the server after the hello was logged in three lines,
// the first false: "接收数据出错。重新连接。" (nothing wrong was received),
// the reason, then "连接被关闭". One line tells the close, with its reason;
// the server's row says the same in its state and speed.
TEST_F(CServer, ACloseByTheServerIsLoggedOnceAsACloseWithItsReason)
{
    auto& server = SignedIn();
    const auto before = h.settings.logPage.size();
    peerA.CloseNewest();
    ASSERT_TRUE(WaitFor([&] { return !server.IsRunning(); }));
    const std::vector<std::string> lines(h.settings.logPage.begin() + static_cast<std::ptrdiff_t>(before),
                                         h.settings.logPage.end());
    const std::string reason = Gbk("服务器 127.0.0.1:") + std::to_string(peerA.Port()) + Gbk(" 关闭了连接");
    EXPECT_EQ(CountOf(lines, "S1"), 1) << "one line for S1's end";
    EXPECT_EQ(CountOf(lines, SessionEndLine("S1", reason)), 1);
    EXPECT_FALSE(Contains(lines, Gbk("接收数据出错")));
    EXPECT_FALSE(Contains(lines, Gbk("无法连接")));
    EXPECT_EQ(server.m_nSpeed, -1);
    EXPECT_TRUE(server.m_bSpeedReached) << "its speed cell says the connection was closed";
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("连接被关闭") + "|S1: " + reason));
    ExpectMovedToServer2();
}

TEST_F(CServer, ConnectFailureLeavesTheRetryToTheConnector)
{
    auto& server = Up();
    server.Connector().OnClose(CONNSTATE_CONNECT, 111);
    EXPECT_TRUE(server.IsRunning());
    EXPECT_EQ(h.Type(1).m_nCurServer, 1);
    EXPECT_TRUE(Contains(h.settings.logPage, "S1 " + Gbk("连接失败。重新连接。")));
}

// Node answers for the companion services 103 to 106 and 108 go to their main
// services: always for invalid nodes and segments, for node data in product 61 only.
TEST_F(CServer, RemapsCompanionServicesOfNodeAnswers)
{
    auto& server = Up({4, 104});
    Feed(server, HelloAnswer());
    Feed(server, NodeDataPacket({104, 1}) + InvalidNodePacket({104, 2}) + NodeDataSegPacket({104, 3}));
    EXPECT_EQ(h.Service(104).nodeData.size(), 1u);
    ASSERT_EQ(h.Service(4).invalid.size(), 1u);
    EXPECT_EQ(h.Service(4).invalid[0], (NodePath{4, 2}));
    ASSERT_EQ(h.Service(4).segments.size(), 1u);
    EXPECT_EQ(h.Service(4).segments[0][0], 4);

    h.settings.productId = 61;
    Feed(server, NodeDataPacket({104, 1}));
    ASSERT_EQ(h.Service(4).nodeData.size(), 1u);
    EXPECT_EQ(h.Service(4).nodeData[0][0], 4) << "the service reads the mapped path";
    EXPECT_EQ(h.Service(104).nodeData.size(), 1u);
}

// With any product, a main service that runs with the companion as its `Real`
// partner asked for the companion's nodes itself: their data goes to it.
TEST_F(CServer, HandsACompanionsNodeDataToTheMainServiceThatRunsWithIt)
{
    auto& server = Up({4, 104});
    Feed(server, HelloAnswer());
    h.Service(4).m_bRunning = 1;
    h.Service(4).m_nRealMarket = 104;
    Feed(server, NodeDataPacket({104, 1}));
    ASSERT_EQ(h.Service(4).nodeData.size(), 1u);
    EXPECT_EQ(h.Service(4).nodeData[0][0], 4) << "the service reads the mapped path";
    EXPECT_TRUE(h.Service(104).nodeData.empty());

    // A main service that runs on its own leaves the companion its answers.
    h.Service(4).m_nRealMarket = 0;
    Feed(server, NodeDataPacket({104, 1}));
    EXPECT_EQ(h.Service(4).nodeData.size(), 1u);
    EXPECT_EQ(h.Service(104).nodeData.size(), 1u);
}

TEST_F(CServer, RelaysUpgradeFilesOnlyFromTheUpgradersServer)
{
    auto& server = Up({0xFFFF});
    Feed(server, HelloAnswer());
    ASSERT_EQ(h.upgrader.serverId, 1);
    const NodePath file{0xFFFF, 0xF400, 7, 0xFFFF};
    Feed(server, NodeDataPacket(file) + NodeDataSegPacket(file));
    EXPECT_EQ(h.upgrader.files.size(), 2u);
    EXPECT_TRUE(h.Service(0xFFFF).nodeData.empty()) << "upgrade files never reach a service";

    // Another server's upgrade files are dropped.
    h.upgrader.serverId = 2;
    Feed(server, NodeDataPacket(file));
    EXPECT_EQ(h.upgrader.files.size(), 2u);
    EXPECT_TRUE(h.Service(0xFFFF).nodeData.empty());
}

TEST_F(CServer, TakesTheFileListOnlyFromTheUpgradersServerWhileAsked)
{
    auto& server = Up();
    Feed(server, HelloAnswer());
    ASSERT_EQ(h.upgrader.state, 1);
    h.upgrader.serverId = 2;
    Feed(server, FileListPacket("<L/>"));
    EXPECT_TRUE(h.upgrader.fileLists.empty());
    h.upgrader.serverId = 1;
    Feed(server, FileListPacket("<L/>"));
    ASSERT_EQ(h.upgrader.fileLists.size(), 1u);
    EXPECT_EQ(h.upgrader.fileLists[0].second, 1);
    h.upgrader.state = 2;
    Feed(server, FileListPacket("<L/>"));
    EXPECT_EQ(h.upgrader.fileLists.size(), 1u);
}

TEST_F(CServer, SendsTheUpgradersNodeRequestsWithTheServersVersion)
{
    auto& server = Up();
    ASSERT_TRUE(server.IsConnected());
    server.RequestNodeData({0xFFFF, 0xF400, 7, 0xFFFF}, 773);
    server.RequestNodeDataSeg({0xFFFF, 0xF400, 7, 0xFFFF}, 2, 3, 100, 0);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(105) == 1; }));
    auto request = peerA.packets[1];
    EXPECT_EQ(request.substr(0, 12), Header(30, 773, 102));
    EXPECT_EQ(Int32At(request, 12), 0);
    EXPECT_EQ(Int32At(request, 16), 0);
    auto segment = peerA.packets[2];
    EXPECT_EQ(segment.substr(0, 12), Header(34, 772, 105));
    EXPECT_EQ(Int32At(segment, 20), 100);
}

// A Message step opens a box as a server's: the prompt bounds those apart
// from the program's own.
TEST_F(CServer, WalksTheServerMessage)
{
    CRecordingPrompt prompt;
    auto& server = Up();
    Feed(server, HelloAnswer());
    Feed(server,
         InfoPacket("<m><Note/><Info>first</Info><Message/><Download/><Info>second</Info><Note/></m>"));
    EXPECT_EQ(prompt.serverMessages, std::vector<std::string>{"first"});
    EXPECT_TRUE(prompt.messages.empty()) << "not as the program's own";
    EXPECT_TRUE(h.ui.messages.empty());
    ASSERT_EQ(h.ui.notices.size(), 1u) << "a Note before any Info shows nothing";
    EXPECT_EQ(h.ui.notices[0].text, "second");
    EXPECT_EQ(h.ui.notices[0].kind, 1);

    Feed(server, InfoPacket("<m/>") + InfoPacket("not xml"));
    EXPECT_EQ(h.ui.notices.size(), 1u);
}

// A server's message of a megabyte with a line break in it: one log line with
// its size and a bounded head in which the line break is escaped.
TEST_F(CServer, AServerMessageIsLoggedBySizeAndEscapedHead)
{
    auto& server = Up();
    Feed(server, HelloAnswer());
    const std::string xml =
        "<m><Info>first\r\nReceiveInfo forged" + std::string(1 << 20, 'x') + "</Info><Note/></m>";
    testing::internal::CaptureStderr();
    Feed(server, InfoPacket(xml));
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        if (log.find("ReceiveInfo", at) < end)
            lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 1u) << log.substr(0, 2000);
    EXPECT_NE(lines[0].find("info=" + std::to_string(xml.size()) +
                            " bytes: <m><Info>first\\r\\nReceiveInfo forgedxxx"),
              std::string::npos)
        << lines[0].substr(0, 2000);
    EXPECT_LT(lines[0].size(), 1024u);
    ASSERT_EQ(h.ui.notices.size(), 1u);
}

namespace {

// A server's long text: one run of one letter, or GBK words ("行情数据" and a blank).
std::string LongServerText(std::size_t bytes, bool words)
{
    if (!words)
        return std::string(bytes, 'x');
    const std::string word = Gbk("行情数据 ");
    std::string text;
    text.reserve(bytes + word.size());
    while (text.size() + word.size() <= bytes)
        text += word;
    return text;
}

// `shown` is the head of `text` (at least all but its last character within
// the bound of 4096 bytes) followed by the language table's mark that it was cut.
void ExpectHeadMarkedCut(const std::string& shown, const std::string& before, const std::string& text)
{
    const std::string mark = Gbk("…（已截断）");
    ASSERT_GE(shown.size(), before.size() + mark.size());
    EXPECT_EQ(shown.substr(0, before.size()), before);
    EXPECT_EQ(shown.substr(shown.size() - mark.size()), mark);
    const std::string head = shown.substr(before.size(), shown.size() - before.size() - mark.size());
    EXPECT_LE(head.size(), 4096u);
    EXPECT_GE(head.size(), 4095u);
    EXPECT_EQ(head, text.substr(0, head.size()));
}

} // namespace

// Mended: a server's message of up to 16 MiB was handed up whole, and the
// pop-up laid it out on the main thread for minutes. The notice and the
// message box get its head, marked as cut.
TEST_F(CServer, ALongServerMessageIsHandedUpAsItsHeadMarkedCut)
{
    CRecordingPrompt prompt;
    auto& server = Up();
    Feed(server, HelloAnswer());
    for (bool words : {false, true}) {
        SCOPED_TRACE(words ? "GBK words" : "one letter");
        // The largest packet: 16 MiB with its header, length and markup.
        const std::string text = LongServerText((16u << 20) - 64, words);
        h.ui.notices.clear();
        prompt.serverMessages.clear();
        Feed(server, InfoPacket("<m><Info>" + text + "</Info><Note/><Message/></m>"));
        ASSERT_EQ(h.ui.notices.size(), 1u);
        ASSERT_EQ(prompt.serverMessages.size(), 1u);
        ExpectHeadMarkedCut(h.ui.notices[0].text, "", text);
        ExpectHeadMarkedCut(prompt.serverMessages[0], "", text);
    }
}

// Mended: a refusal's reason of a megabyte went whole to the notice, the log
// page and the status rows. Each gets its head, marked as cut.
TEST_F(CServer, ALongRefusalReasonIsShownAsItsHeadMarkedCut)
{
    const std::string failed = Gbk("登录失败：");
    for (bool words : {false, true}) {
        SCOPED_TRACE(words ? "GBK words" : "one letter");
        const std::string reason = LongServerText(1u << 20, words);
        CSessionHarness round;
        CLoopbackQuoteServer peer;
        peer.AnswerHello(0);
        round.AddServer(1, peer.Port());
        round.AddType(1, {1}, {513}).Start(0);
        ASSERT_TRUE(WaitFor([&] { return peer.Count(31) == 1; }));
        Feed(round.Server(1), HelloAnswer() + SignInAnswer(0, reason));
        ASSERT_EQ(round.ui.notices.size(), 1u);
        ExpectHeadMarkedCut(round.ui.notices[0].text, Gbk("S1 ") + failed, reason);
        auto line = std::find_if(round.settings.logPage.begin(), round.settings.logPage.end(),
                                 [&](const std::string& l) { return l.starts_with(failed); });
        ASSERT_NE(line, round.settings.logPage.end());
        ExpectHeadMarkedCut(*line, failed, reason);
        const std::string prefix = "1|1|" + Gbk("登录失败") + "|";
        auto row = std::find_if(round.settings.rows.begin(), round.settings.rows.end(),
                                [&](const std::string& r) { return r.starts_with(prefix); });
        ASSERT_NE(row, round.settings.rows.end());
        ExpectHeadMarkedCut(row->substr(prefix.size()), failed, reason);
    }
}

TEST_F(CServer, ServerTextsAreNeverFormats)
{
    auto& server = Up();
    Feed(server, HelloAnswer());
    Feed(server, InfoPacket("<m><Info>%s%n%d</Info><Note/></m>") + DisConnectPacket("%s%n"));
    ASSERT_GE(h.ui.notices.size(), 2u);
    EXPECT_EQ(h.ui.notices[0].text, "%s%n%d");
    EXPECT_EQ(h.ui.notices[1].text, Gbk("被 S1 服务器断开。") + "%s%n");
}

TEST_F(CServer, OpensTheAccountPageWithoutThePassword)
{
    h.ui.user = "a b&c";
    h.ui.password = "pass&word";
    auto& server = Up();
    Feed(server, HelloAnswer());
    Feed(server, InfoPacket("<m><URL/></m>"));
    ASSERT_EQ(h.ui.urls.size(), 1u);
    const auto& url = h.ui.urls[0];
    EXPECT_EQ(url, std::string(Session::kPortalSignInPage) +
                       "?username=a%20b%26c&gourl=" + Session::kPortalUpdatePage);
    EXPECT_EQ(url.find("pass"), std::string::npos);
}

TEST_F(CServer, StopOfTheServerMessageStopsTheSystemGroupFirst)
{
    auto& system = h.AddType(-1, {1}, {99});
    auto& server = SignedIn();
    system.Start(1);
    ASSERT_TRUE(server.m_setServiceTypes.contains(-1));
    Feed(server, InfoPacket("<m><Stop/></m>"));
    EXPECT_EQ(h.ui.stopped, (std::vector<int>{-1, 1}));
    EXPECT_FALSE(server.IsRunning());
}

TEST_F(CServer, DisconnectOfTheServerMessageEndsTheSessionAndFailsOver)
{
    auto& server = SignedIn();
    Feed(server, InfoPacket("<m><Disconnect/></m>"));
    EXPECT_EQ(server.m_nSpeed, -1);
    ExpectMovedToServer2();
}

TEST_F(CServer, DisconnectPacketStopsEveryTypeAndDropsTheRestOfTheBuffer)
{
    auto& server = SignedIn();
    Feed(server, DisConnectPacket("maintenance") + AccessAnswer(513, 1));
    EXPECT_TRUE(h.ui.HasNotice(Gbk("被 S1 服务器断开。") + "maintenance"));
    EXPECT_EQ(h.ui.stopped, std::vector<int>{1});
    EXPECT_EQ(h.Type(1).m_bStarted, 0);
    EXPECT_TRUE(h.starter.startList.empty());
    EXPECT_FALSE(server.IsRunning());
}

// A handler that ends and restarts the connection (the server message's
// Disconnect with one candidate) leaves the old connection's bytes unread.
TEST_F(CServer, FramingStopsWhenAHandlerRestartsTheConnection)
{
    CRecordingPrompt prompt;
    auto& type = h.AddType(1, {1}, {513});
    type.Start(0);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 1; }));
    auto& server = h.Server(1);
    Feed(server, HelloAnswer());
    Feed(server, SignInAnswer(1, "<A/>"));
    const auto generation = server.Connector().Generation();
    Feed(server,
         InfoPacket("<m><Info>bye</Info><Message/><Disconnect/></m>") + AccessAnswer(513, 1) + HelloAnswer());
    EXPECT_EQ(prompt.serverMessages, std::vector<std::string>{"bye"});
    EXPECT_NE(server.Connector().Generation(), generation);
    EXPECT_TRUE(server.IsRunning()) << "restarted on the only candidate";
    EXPECT_TRUE(h.starter.startList.empty()) << "the old connection's answer is not read";
    EXPECT_EQ(server.Connector().m_bGotPacket, 0);
}

// A handler that ends the connection (the type moves on) leaves the rest of
// that connection's bytes unread: no node data from a stopped session.
TEST_F(CServer, FramingStopsWhenAHandlerEndsTheConnection)
{
    auto& server = SignedIn();
    Feed(server, InfoPacket("<m><Disconnect/></m>") + NodeDataPacket({513, 1}) + HelloAnswer(772));
    EXPECT_FALSE(server.IsRunning());
    EXPECT_TRUE(h.Service(513).nodeData.empty());
    EXPECT_EQ(h.upgrader.lastVersionRequests, 1) << "only the first hello answer";
    ExpectMovedToServer2();
}

TEST_F(CServer, StartsALocalPartnerServerWithoutAConnection)
{
    h.AddServer(888801, 0);
    auto& type = h.AddType(8888, {888801}, {0x4000001});
    type.Start(0);
    EXPECT_EQ(type.m_nCurServer, 888801);
    EXPECT_EQ(h.Service(0x4000001).m_bRunning, 1);
    EXPECT_FALSE(h.Server(888801).IsRunning());
    EXPECT_TRUE(Contains(h.settings.rows, "8888|888801|" + Gbk("正在连接")));

    h.Server(888801).Stop();
    EXPECT_EQ(type.m_bStarted, 0);
    EXPECT_EQ(h.Service(0x4000001).m_bRunning, 0);
}

TEST_F(CServer, EndsASessionServingOnlyTheSystemGroupWhenTheLastTypeLeaves)
{
    auto& system = h.AddType(-1, {1}, {99});
    auto& server = SignedIn();
    system.Start(1);
    h.Type(1).Stop();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_TRUE(h.settings.runServers.empty());
    EXPECT_EQ(system.m_bStarted, 0) << "no other server runs: the system group stops";
}

TEST_F(CServer, SystemGroupMovesToAnotherRunningServer)
{
    auto& other = h.AddType(2, {2}, {600});
    other.Start(0);
    ASSERT_TRUE(WaitFor([&] { return peerB.Count(31) == 1; }));
    auto& system = h.AddType(-1, {1, 2}, {99});
    auto& server = SignedIn();
    system.Start(1);
    server.Stop();
    EXPECT_EQ(h.ui.stopped, std::vector<int>{-1});
    EXPECT_EQ(h.ui.started, (std::vector<std::pair<int, int>>{{-1, 2}}));
    EXPECT_EQ(system.m_nCurServer, 2);
    EXPECT_TRUE(h.Server(2).m_setServiceTypes.contains(-1));
}

// A requested stop moves nothing at once, but the started type does not stay
// on the stopped session: its timer chooses again.
TEST_F(CServer, TypeOfARequestedStopChoosesAgainOnItsTimer)
{
    auto& server = SignedIn();
    auto& type = h.Type(1);
    server.Stop();
    EXPECT_EQ(type.m_nCurServer, 0);
    EXPECT_TRUE(h.settings.runServers.empty());
    type.OnTimer();
    EXPECT_EQ(type.m_nCurServer, 2);
    EXPECT_TRUE(WaitFor([&] { return peerB.Count(31) == 1; }));
}

TEST_F(CServer, NavigatesTheAdPageOnTheFirstConnectionOfProduct61)
{
    h.settings.productId = 61;
    Up();
    EXPECT_EQ(h.ui.navigations, 1);
}

} // namespace sessiontest
