// Sign-in and market access inside a session: the serialised sign-ins, the
// access list and its forward to the host, the access requests and answers,
// the user record, the end of access and the server's stop of one market.
#include "hostlink/wire/HostMessages.h"
#include "platform/HeapMemory.h"
#include "session/tests/CServerFixture.h"

namespace sessiontest {

namespace {

std::vector<HostFrameView> Frames(const CRecordingHostSender& host, int target)
{
    std::vector<HostFrameView> frames;
    for (const auto& [bytes, to] : host.messages)
        if (to == target)
            if (auto frame = ParseHostFrame(bytes))
                frames.push_back(*frame);
    return frames;
}

int UserRecords(const CRecordingHostSender& host)
{
    int count = 0;
    for (const auto& [bytes, to] : host.messages)
        if (ParseHostUserRecord(bytes)) {
            EXPECT_EQ(to, 0) << "the user record goes to the host only";
            ++count;
        }
    return count;
}

} // namespace

// --- the access list ------------------------------------------------------

TEST_F(CServer, StoresGroupNamesOnlyWhenTheyMatchTheGroups)
{
    SignedIn({513}, "<L><Access ID=\"513\" Value=\"5,7\" Name=\"news,notes\"/>"
                    "<Access ID=\"514\" Value=\"5,7\" Name=\"single\"/>"
                    "<Access ID=\"515\" Value=\"5,\" Name=\"a,b\"/>"
                    "<Access ID=\"516\" Value=\"5,\" Name=\"a\"/></L>");
    std::map<std::pair<int, int>, std::string> expected = {
        {{513, 5}, "news"}, {{513, 7}, "notes"}, {{515, 5}, "a"}, {{515, 0}, "b"}};
    EXPECT_EQ(h.settings.groupNames, expected);
}

TEST_F(CServer, ForwardsTheAccessListWithoutAccessElementsButForProduct61)
{
    SignedIn({513}, "<L><ReturnState Value=\"1\"/><Access ID=\"513\" Value=\"5\" Name=\"n\"/><X/></L>");
    auto frames = Frames(h.host, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, 303);
    EXPECT_EQ(frames[0].subType, 523);
    EXPECT_EQ(frames[0].count, 1);
    EXPECT_EQ(frames[0].payload, "<L><ReturnState Value=\"1\"/><X/></L>");
}

TEST_F(CServer, ForwardsTheWholeAccessListForProduct61)
{
    h.settings.productId = 61;
    const std::string list = "<L><ReturnState Value=\"1\"/><Access ID=\"513\" Value=\"5\" Name=\"n\"/></L>";
    SignedIn({513}, list);
    auto frames = Frames(h.host, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, list);
}

TEST_F(CServer, ForwardsAListWithoutAccessElementsAndNoListThatIsNotXml)
{
    SignedIn({513}, "<L/>");
    EXPECT_EQ(Frames(h.host, -1).size(), 1u);

    CSessionHarness other;
    CLoopbackQuoteServer peer;
    peer.AnswerHello(0);
    other.AddServer(1, peer.Port());
    other.AddType(1, {1}, {513}).Start(0);
    ASSERT_TRUE(WaitFor([&] { return peer.Count(31) == 1; }));
    Feed(other.Server(1), HelloAnswer() + SignInAnswer(1, "not <xml"));
    EXPECT_EQ(other.Server(1).m_bSignedIn, 1);
    EXPECT_TRUE(other.host.messages.empty());
}

// A sign-in answer of megabytes: the log shows its size and head, not the
// list itself (one line to stderr and the log file), and the list is still
// read whole: the names of its last element stored, the whole list forwarded,
// the markets asked for. What it took is not kept: the receive buffer gives
// its room back and only the forwarded list's digest is remembered.
TEST_F(CServer, ALargeAccessListIsLoggedBySizeAndHeadAndReadWhole)
{
    h.settings.productId = 61; // the host gets the list as it came
    std::string list = "<L>\r\n<ReturnState Value=\"1\"/>";
    for (int id = 100000; list.size() < 6u << 20; ++id)
        list += "<Access ID=\"" + std::to_string(id) + "\" Value=\"1,2,3,4,5,6,7,8,9,10,11,12\"/>";
    list += "<Access ID=\"513\" Value=\"5,7\" Name=\"news,notes\"/></L>";
    ASSERT_GT(list.size(), Session::kLargePacketBytes);
    testing::internal::CaptureStderr();
    auto& server = SignedIn({513}, list);
    const std::string log = testing::internal::GetCapturedStderr();
    std::size_t longest = 0;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    EXPECT_LT(longest, 1024u);
    const std::string said =
        "AccessList: " + std::to_string(list.size()) + " bytes: <L>\\r\\n<ReturnState Value=\"1\"/>";
    EXPECT_NE(log.find(said), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(h.settings.groupNames.size(), 2u);
    EXPECT_EQ((h.settings.groupNames[{513, 7}]), "notes");
    auto frames = Frames(h.host, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].payload == list);
    EXPECT_TRUE(WaitFor([&] { return peerA.Count(13) == 1; }));
    EXPECT_LE(server.Connector().m_recv.Capacity(), PacketSplitter::KeptCapacity);
    EXPECT_LT(h.context.sentAccessList.digest.size(), 64u);
}

// A sign-in answer of 15 MiB is read in pieces: beside the packet and the
// list forwarded to the host (each the answer's size) the reading holds a few
// MiB at most, measured at the group names it stores as it reads.
TEST_F(CServer, ASignInAnswerOfMegabytesIsReadWithoutMoreCopiesOfItsSize)
{
    if (platform::HeapBytesInUse() == 0)
        GTEST_SKIP() << "the allocator does not tell its figures here";
    h.settings.productId = 61; // the host gets the list as it came
    std::string list = "<L><ReturnState Value=\"1\"/>";
    for (int id = 0; list.size() < 15u << 20; ++id)
        list += "<Access ID=\"" + std::to_string(id % 100) +
                "\" Value=\"1,2,3,4,5,6,7,8,9,10,11,12\" Name=\"a,b,c,d,e,f,g,h,i,j,k,l\"/>";
    list += "</L>";
    auto& server = Up();
    Feed(server, HelloAnswer());
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(11) == 1; }));
    const std::string answer = SignInAnswer(1, list);
    std::size_t peak = 0, stored = 0;
    h.settings.onGroupName = [&] {
        if (++stored % 1024 == 0)
            peak = std::max(peak, platform::HeapBytesInUse());
    };
    const std::size_t before = platform::HeapBytesInUse();
    Feed(server, answer);
    h.settings.onGroupName = nullptr;
    ASSERT_EQ(server.m_bSignedIn, 1);
    ASSERT_GT(stored, 1024u);
    ASSERT_EQ(Frames(h.host, -1).size(), 1u);
    const std::size_t grown = peak > before ? peak - before : 0;
    RecordProperty("held_kib", std::to_string(grown / 1024));
    EXPECT_LT(grown, 2 * answer.size() + (8u << 20))
        << "the reading held " << grown / 1024 << " KiB for an answer of " << answer.size() / 1024 << " KiB";
}

// The list a sign-in answer of 15 MiB forwards is held once: the link (here
// the test's host, holding what it is given shared as the link does) and the
// resend after a loss share one copy. At its forward the answer's packet and
// that copy are held, and once the answer is handled only that copy stays.
TEST_F(CServer, AForwardedAccessListIsHeldOnceByTheLinkAndTheResend)
{
    if (platform::HeapBytesInUse() == 0)
        GTEST_SKIP() << "the allocator does not tell its figures here";
    h.settings.productId = 61; // the host gets the list as it came
    h.host.copyShared = false;
    std::string list = "<L><ReturnState Value=\"1\"/>";
    for (int id = 0; list.size() < 15u << 20; ++id)
        list += "<Access ID=\"" + std::to_string(id % 100) + "\" Value=\"1,2,3,4,5,6,7,8,9,10,11,12\"/>";
    list += "</L>";
    auto& server = Up();
    Feed(server, HelloAnswer());
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(11) == 1; }));
    std::string answer = SignInAnswer(1, list);
    const std::size_t answerBytes = answer.size();
    std::size_t atForward = 0;
    h.host.onSend = [&](std::string_view message) {
        if (message.size() > list.size())
            atForward = platform::HeapBytesInUse();
    };
    const std::size_t before = platform::HeapBytesInUse();
    Feed(server, std::move(answer));
    h.host.onSend = nullptr;
    ASSERT_EQ(server.m_bSignedIn, 1);
    const std::size_t after = platform::HeapBytesInUse();
    ASSERT_EQ(h.host.shared.size(), 1u);
    ASSERT_TRUE(h.context.sentAccessList.frame);
    EXPECT_EQ(h.context.sentAccessList.frame.get(), h.host.shared.front().get()) << "one copy, shared";
    const std::size_t peak = atForward > before ? atForward - before : 0;
    const std::size_t stays = after > before ? after - before : 0;
    RecordProperty("at_forward_kib", std::to_string(peak / 1024));
    RecordProperty("stays_kib", std::to_string(stays / 1024));
    EXPECT_GT(atForward, 0u) << "the list was not forwarded";
    EXPECT_LT(peak, 2 * answerBytes + (2u << 20)) << "the packet and the list at its forward";
    EXPECT_LT(stays, answerBytes + (2u << 20)) << "the one copy of the list";

    // Sent again to a peer that lost it: the same copy.
    ::CServer::ResendStates(h.context, 2, false);
    ASSERT_EQ(h.host.shared.size(), 2u);
    EXPECT_EQ(h.host.shared.back().get(), h.host.shared.front().get());
}

// --- sign-in answers --------------------------------------------------------

TEST_F(CServer, ReportsTheSignInAndAsksAccessForEveryMarketOfEveryType)
{
    auto& server = Up({103, 513, 514});
    auto& type = h.Type(1);
    type.m_mapService.at(103)->m_bNoStartManager = 1;
    type.m_mapService.at(514)->m_nRealMarket = 9514;
    type.m_mapService.at(514)->m_nChipMarket = 9515;
    Feed(server, HelloAnswer());
    Feed(server, SignInAnswer(1, "<L/>"));
    EXPECT_EQ(h.ui.signedIn, std::vector<int>{1});
    EXPECT_EQ(h.ui.hides, 1);
    EXPECT_EQ(h.settings.signInState, 2);
    EXPECT_TRUE(Contains(h.settings.logPage, Gbk("S1 登录成功。")));
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("登录成功") + "|" + Gbk("S1 登录成功。")));
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("验证权限") + "|" + Gbk("向 S1 验证 T1 的权限...")));
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(13) == 4; }));
    EXPECT_EQ(peerA.Markets(13), (std::vector<std::int32_t>{513, 9514, 9515, 514}));
    EXPECT_EQ(peerA.packets.back().size(), 16u);
    for (int id : {103, 513, 514})
        EXPECT_EQ(type.m_mapService.at(id)->m_nAccess, 1);
    EXPECT_EQ(type.m_nAccessState, -1);
    EXPECT_TRUE(server.m_mapAccessTick.contains(1));
}

TEST_F(CServer, RefusedSignInStopsEveryTypeOfTheSession)
{
    auto& server = Up();
    Feed(server, HelloAnswer());
    Feed(server, SignInAnswer(0, "wrong password"));
    auto text = Gbk("登录失败：") + "wrong password";
    EXPECT_EQ(h.ui.signedIn, std::vector<int>{0});
    EXPECT_TRUE(h.ui.HasNotice(text));
    EXPECT_TRUE(Contains(h.settings.rows, "1|1|" + Gbk("登录失败") + "|" + text));
    EXPECT_EQ(h.Type(1).m_bStarted, 0);
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(UserRecords(h.host), 0);
    EXPECT_TRUE(h.host.messages.empty());
}

// Mended: one wrong password refused by both servers showed the same notice
// twice, counted "(×2)". The refusal is told once, naming every server that
// gave it: each later notice takes the place of the one before (its topic).
TEST_F(CServer, ASignInRefusedByTwoServersIsToldOnceNamingBoth)
{
    h.AddType(1, {1}, {513}).Start(0);
    h.AddType(2, {2}, {514}).Start(0);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 1 && peerB.Count(31) == 1; }));
    const std::string wrong = Gbk("用户名或密码错误。");
    for (int id : {1, 2}) {
        Feed(h.Server(id), HelloAnswer());
        Feed(h.Server(id), SignInAnswer(0, wrong));
    }
    ASSERT_EQ(h.ui.notices.size(), 2u);
    EXPECT_EQ(h.ui.notices[0].text, Gbk("S1 登录失败：") + wrong);
    EXPECT_EQ(h.ui.notices[1].text, Gbk("S1、S2 登录失败：") + wrong);
    for (const auto& notice : h.ui.notices)
        EXPECT_EQ(notice.topic, kNoticeTopicSignInRefusal);

    // The user's next start tells a refusal afresh.
    h.Type(1).Start(0);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(31) == 2; }));
    Feed(h.Server(1), HelloAnswer());
    Feed(h.Server(1), SignInAnswer(0, wrong));
    EXPECT_EQ(h.ui.notices.back().text, Gbk("S1 登录失败：") + wrong);
}

TEST_F(CServer, RestartsTheAutomaticDownloadsForAServedMainlandMarket)
{
    h.settings.autoDown = true;
    SignedIn({101});
    EXPECT_EQ(h.downloads.restarts, 1);

    CSessionHarness other;
    CLoopbackQuoteServer peer;
    peer.AnswerHello(0);
    other.settings.autoDown = true;
    other.AddServer(1, peer.Port());
    other.AddType(1, {1}, {600}).Start(0);
    ASSERT_TRUE(WaitFor([&] { return peer.Count(31) == 1; }));
    Feed(other.Server(1), HelloAnswer() + SignInAnswer(1, "<L/>"));
    EXPECT_EQ(other.downloads.restarts, 0);
}

// --- access answers ---------------------------------------------------------

TEST_F(CServer, GrantsHandTheMarketToTheStartManagerAndTheUserRecordGoesOnce)
{
    auto& server = SignedIn({513, 514});
    EXPECT_EQ(UserRecords(h.host), 0);
    Feed(server, AccessAnswer(513, 1) + AccessAnswer(514, -5));
    EXPECT_EQ(h.starter.startList, (std::vector<int>{513, 514}));
    EXPECT_TRUE(h.starter.rights.empty());
    EXPECT_EQ(h.Service(514).m_nAccess, 3) << "a negative value grants an ordinary market";
    EXPECT_EQ(h.Type(1).m_nAccessState, 0);
    EXPECT_EQ(std::count(h.settings.rows.begin(), h.settings.rows.end(), "1|1|" + Gbk("正在启动") + "|S1"),
              1);
    ASSERT_EQ(UserRecords(h.host), 1);
    auto record = ParseHostUserRecord(h.host.messages.back().first);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user, "alice");
    EXPECT_EQ(record->password, "secret");
    EXPECT_EQ(server.m_mapAccessTick.count(1), 0u);
}

TEST_F(CServer, SpecialAccessServicesRefuseNegativeValuesAndPassRights)
{
    auto& server = SignedIn({2058, 2064, 1});
    Feed(server, AccessAnswer(2058, -1));
    EXPECT_EQ(h.Service(2058).m_nAccess, 2);
    EXPECT_TRUE(Contains(h.settings.logPage, Gbk("没有 M2058 的权限。")));
    Feed(server, AccessAnswer(2064, 7));
    EXPECT_EQ(h.starter.startList, std::vector<int>{2064});
    EXPECT_EQ(h.starter.rights, (std::vector<std::pair<int, int>>{{2064, 7}}));
    // A running special-access service only gets the right.
    h.Service(2064).Start();
    Feed(server, AccessAnswer(2064, 8));
    EXPECT_EQ(h.starter.startList, std::vector<int>{2064});
    EXPECT_EQ(h.starter.rights.back(), (std::pair<int, int>{2064, 8}));
    Feed(server, AccessAnswer(1, -1));
    EXPECT_EQ(h.Service(1).m_nAccess, 3);
    EXPECT_EQ(h.starter.startList, (std::vector<int>{2064, 1}));
}

TEST_F(CServer, RefusalOfTheOnlyAskedMarketStopsTheType)
{
    auto& server = SignedIn({513, 514});
    Feed(server, AccessAnswer(513, 0));
    EXPECT_EQ(h.Type(1).m_bStarted, 1) << "514 is still asked for";
    EXPECT_TRUE(h.ui.notices.empty());
    Feed(server, AccessAnswer(514, 0));
    EXPECT_EQ(h.Type(1).m_bStarted, 0);
    ASSERT_EQ(h.ui.notices.size(), 1u);
    EXPECT_EQ(h.ui.notices[0].text, Gbk("没有 T1 的权限。"));
    EXPECT_EQ(h.ui.notices[0].kind, 1);
    EXPECT_EQ(h.ui.notices[0].stayMs, 10000);
    EXPECT_EQ(UserRecords(h.host), 0) << "refusals never send the user record";
    EXPECT_FALSE(server.IsRunning());
}

TEST_F(CServer, IgnoresAccessAnswersForUnknownMarketsAndOtherTypes)
{
    auto& other = h.AddType(2, {2}, {600});
    (void)other;
    auto& server = SignedIn({513});
    Feed(server, AccessAnswer(777, 1) + AccessAnswer(600, 1));
    EXPECT_TRUE(h.starter.startList.empty());
    EXPECT_EQ(h.Service(600).m_nAccess, 0);
}

TEST_F(CServer, StopAccessSendsCommand14ForTheTypesOwnMarkets)
{
    auto& server = SignedIn({513, 514});
    h.Type(1).m_mapService.at(514)->m_nRealMarket = 9514;
    server.StopAccess(1);
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(14) == 2; }));
    EXPECT_EQ(peerA.Markets(14), (std::vector<std::int32_t>{513, 514}));
    EXPECT_FALSE(server.IsRunning());
}

TEST_F(CServer, ServerStopOfAMarketStopsItAndItsTypeWhenNoneRuns)
{
    auto& server = SignedIn({513, 514});
    h.Service(513).Start();
    h.Service(514).Start();
    Feed(server, StopServicePacket(513, "closed"));
    EXPECT_EQ(h.Service(513).m_bRunning, 0);
    EXPECT_TRUE(h.ui.HasNotice(Gbk("S1 停止提供 M513 服务。")));
    EXPECT_EQ(h.Type(1).m_bStarted, 1);
    Feed(server, StopServicePacket(514, "closed"));
    EXPECT_EQ(h.Type(1).m_bStarted, 0);
}

TEST_F(CServer, ServerStopWithoutTextShowsNoNoticeInProduct61)
{
    h.settings.productId = 61;
    auto& server = SignedIn({513, 514});
    Feed(server, StopServicePacket(513, ""));
    EXPECT_TRUE(h.ui.notices.empty());
    EXPECT_TRUE(Contains(h.settings.logPage, Gbk("S1 停止提供 M513 服务。")));
    Feed(server, StopServicePacket(514, "x"));
    EXPECT_EQ(h.ui.notices.size(), 1u);
}

// --- serialised sign-ins -----------------------------------------------------

namespace {

// Types 11, 12 and 13, each on its own server 1, 2, 3, all connected.
void StartSerialRound(CSessionHarness& h, CLoopbackQuoteServer& c, CLoopbackQuoteServer* peers[3])
{
    h.settings.serial = true;
    h.AddServer(3, c.Port(), 150);
    for (int i = 1; i <= 3; ++i)
        h.AddType(10 + i, {i}, {500 + i}).Start(0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitFor([&] { return peers[i]->Count(31) == 1; }));
}

} // namespace

TEST_F(CServer, SerialSignInsFollowTheFirstAnswer)
{
    CLoopbackQuoteServer* peers[3] = {&peerA, &peerB, &peerC};
    StartSerialRound(h, peerC, peers);
    for (int id = 1; id <= 3; ++id)
        Feed(h.Server(id), HelloAnswer());
    ASSERT_TRUE(WaitFor([&] { return peerA.Count(11) == 1; }));
    EXPECT_EQ(h.settings.signInState, 1);
    EXPECT_EQ(h.settings.waiting, (std::set<int>{2, 3}));
    EXPECT_EQ(h.Server(2).m_nSignInTick, 0u);

    Feed(h.Server(1), SignInAnswer(1, "<L/>"));
    ASSERT_TRUE(WaitFor([&] { return peerB.Count(11) == 1 && peerC.Count(11) == 1; }));
    EXPECT_TRUE(h.settings.waiting.empty());
    EXPECT_EQ(h.settings.signInState, 2);
}

TEST_F(CServer, SerialSignInsFailWithTheFirstReason)
{
    CLoopbackQuoteServer* peers[3] = {&peerA, &peerB, &peerC};
    StartSerialRound(h, peerC, peers);
    for (int id = 1; id <= 3; ++id)
        Feed(h.Server(id), HelloAnswer());
    Feed(h.Server(1), SignInAnswer(0, "locked"));
    auto text = Gbk("登录失败：") + "locked";
    // One notice tells the refusal, naming every server it stopped.
    ASSERT_FALSE(h.ui.notices.empty());
    EXPECT_EQ(h.ui.notices.back().text, Gbk("S1、S2、S3 登录失败：") + "locked");
    for (const auto& notice : h.ui.notices)
        EXPECT_EQ(notice.topic, kNoticeTopicSignInRefusal) << notice.text;
    EXPECT_TRUE(Contains(h.settings.rows, "12|2|" + Gbk("登录失败") + "|" + text));
    EXPECT_TRUE(Contains(h.settings.rows, "13|3|" + Gbk("登录失败") + "|" + text));
    for (int type = 11; type <= 13; ++type)
        EXPECT_EQ(h.Type(type).m_bStarted, 0);
    EXPECT_EQ(h.settings.signInState, 3);
    EXPECT_TRUE(h.settings.runServers.empty());
    EXPECT_EQ(peerB.Count(11) + peerC.Count(11), 0);
}

// A sign-in refused without a reason of its own never shows an empty one: a
// sign-in queued after the first was refused fails with the first's reason,
// and a refusal whose text is empty or blank names the server that refused.
TEST_F(CServer, ARefusalWithoutAReasonOfItsOwnShowsTheFirstsOrTheServer)
{
    struct Case
    {
        const char* name;
        std::string reason; // the first sign-in's refusal
        std::string shown;  // what every notice gives as the reason
    };
    const Case cases[] = {
        {"a reason", "locked", "locked"},
        {"an empty reason", "", "S1"},
        {"a blank reason", " \r\n ", "S1"},
    };
    const std::string failed = Gbk("登录失败：");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLoopbackQuoteServer a, b, late;
        CLoopbackQuoteServer* peers[3] = {&a, &b, &late};
        for (auto* peer : peers)
            peer->AnswerHello(0);
        CSessionHarness round;
        round.AddServer(1, a.Port(), 50);
        round.AddServer(2, b.Port(), 100);
        StartSerialRound(round, late, peers);
        Feed(round.Server(1), HelloAnswer());
        Feed(round.Server(2), HelloAnswer());
        ASSERT_TRUE(WaitFor([&] { return a.Count(11) == 1; }));
        Feed(round.Server(1), SignInAnswer(0, c.reason));
        // Server 3 answers its hello after the refusal: it fails at once.
        Feed(round.Server(3), HelloAnswer());
        EXPECT_EQ(round.Type(13).m_bStarted, 0);
        int shown = 0;
        for (const auto& notice : round.ui.notices) {
            const auto at = notice.text.find(failed);
            if (at == std::string::npos)
                continue;
            const std::string reason = notice.text.substr(at + failed.size());
            EXPECT_NE(reason.find_first_not_of(" \r\n"), std::string::npos) << "a blank reason shown";
            shown += reason == c.shown ? 1 : 0;
        }
        EXPECT_EQ(shown, 3) << "the first, the one waiting and the late one";
        EXPECT_TRUE(round.settings.waiting.empty());
        EXPECT_EQ(b.Count(11) + late.Count(11), 0);
    }
}

// The first serialised sign-in that never gets its answer no longer holds the
// others back: the lowest waiting server signs in as the new first.
TEST_F(CServer, NextWaitingServerSignsInWhenTheFirstTimesOut)
{
    CLoopbackQuoteServer* peers[3] = {&peerA, &peerB, &peerC};
    StartSerialRound(h, peerC, peers);
    for (int id = 1; id <= 3; ++id)
        Feed(h.Server(id), HelloAnswer());
    ASSERT_EQ(h.settings.waiting, (std::set<int>{2, 3}));

    h.ExpireAnswer(h.Server(1));
    ASSERT_TRUE(WaitFor([&] { return peerB.Count(11) == 1; }));
    EXPECT_EQ(peerC.Count(11), 0);
    EXPECT_EQ(h.settings.signInState, 1);
    EXPECT_EQ(h.settings.waiting, std::set<int>{3}) << "server 3 still waits behind server 2";
    EXPECT_TRUE(h.Server(2).m_bSerialFirst);

    Feed(h.Server(2), SignInAnswer(1, "<L/>"));
    ASSERT_TRUE(WaitFor([&] { return peerC.Count(11) == 1; }));
}

TEST_F(CServer, NextWaitingServerSignsInWhenTheFirstConnectionEnds)
{
    CLoopbackQuoteServer* peers[3] = {&peerA, &peerB, &peerC};
    StartSerialRound(h, peerC, peers);
    for (int id = 1; id <= 3; ++id)
        Feed(h.Server(id), HelloAnswer());
    h.Server(1).Connector().OnClose(CONNSTATE_RECEIVE, 0);
    ASSERT_TRUE(WaitFor([&] { return peerB.Count(11) == 1; }));
    EXPECT_EQ(h.settings.waiting, std::set<int>{3});
    EXPECT_FALSE(h.settings.waiting.contains(1));
}

TEST_F(CServer, NextWaitingServerSignsInWhenTheFirstAnswerIsTooShort)
{
    CLoopbackQuoteServer* peers[3] = {&peerA, &peerB, &peerC};
    StartSerialRound(h, peerC, peers);
    for (int id = 1; id <= 3; ++id)
        Feed(h.Server(id), HelloAnswer());
    Feed(h.Server(1), ServerPacket(11, std::string(4, '\1')));
    ASSERT_TRUE(WaitFor([&] { return peerB.Count(11) == 1; }));
    EXPECT_EQ(h.settings.waiting, std::set<int>{3});
}

TEST_F(CServer, WaitingServerWhoseSessionEndedIsPassedOver)
{
    CLoopbackQuoteServer* peers[3] = {&peerA, &peerB, &peerC};
    StartSerialRound(h, peerC, peers);
    for (int id = 1; id <= 3; ++id)
        Feed(h.Server(id), HelloAnswer());
    h.Type(12).Stop();
    EXPECT_EQ(h.settings.waiting, std::set<int>{3});
    h.ExpireAnswer(h.Server(1));
    ASSERT_TRUE(WaitFor([&] { return peerC.Count(11) == 1; }));
    EXPECT_TRUE(h.settings.waiting.empty());
}

} // namespace sessiontest
