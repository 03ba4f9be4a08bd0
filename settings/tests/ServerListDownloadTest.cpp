// The server-list download against the HTTP test peer, with the settings'
// timer driven by hand on a fake clock: the answers, the retries and their
// process-wide counter, the time-outs, the directory list of the external
// quote library, and the addresses asked.
#include "CatalogueTestSupport.h"
#include "settings/CDownloadHttp.h"
#include "settings/MktInfoFile.h"
#include "settings/SettingsFile.h"
#include "settings/XmlText.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/RefusingPort.h"
#include "testsupport/ScopedVariable.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The path serves twice: it goes into the script line that tells the peer what to answer, and the
// tests build the request line they expect from it by adding "?" and ListQuery.
const std::string kListPath = "/server_v4/serverlist.php";
// A list of version 7 with one type and one server.
const std::string kList =
    "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"SH\"/><S2 ID=\"3\"/></T>"
    "<T ID=\"2\" N=\"b\"><S1 ID=\"514\" L=\"SZ\"/></T>"
    "<S ID=\"3\" N=\"s3\" A=\"127.0.0.1\" P=\"7709\" T=\"1\"/></Wren>";
// The catalogue held before: version 5, type 1 only.
const std::string kHeld =
    "<Wren V=\"5\" NT=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"SH\"/><S2 ID=\"3\"/></T>"
    "<S ID=\"3\" N=\"s3\" A=\"127.0.0.1\" P=\"7709\" T=\"1\"/></Wren>";

// The settings object as the server list sees it, with a recording main
// window and runtime on a fake clock.
struct ListClient
{
    // Connects the settings object to its recorders and the fake clock before a test can call it.
    // The tests pass 61 and 66 for the products whose address, answer handling or market-info
    // queue differs from product 2.
    explicit ListClient(std::int32_t product = 2)
    {
        settings.SetSecretStore(&store);
        settings.SetUi(&ui);
        settings.SetRuntime(&runtime);
        // Time moves for the settings object when a test calls Advance, so a wait of 30 seconds
        // costs no real time.
        settings.Session().clock = &clock;
        // The recording services write lines such as "stop 513" into events, so a test can see
        // which services a merge touched and in what order.
        RegisterRecordingServices(settings.ServiceFactory(), events);
        settings.SetHostInfo(product, "Host");
    }
    // As the tests show, 0 means no list was asked for yet, 1 that a request is running, 2 that
    // the matter is settled or given up, and 3 that the request or its list failed.
    int State() const { return settings.m_nServiceListState; }
    bool WaitWhileRunning()
    {
        // Returns at once in state 0 too. Tests in which the directory list goes first, while the
        // state is still 0, therefore have to wait for the exact state they expect.
        return WaitFor([this] { return State() != 1; });
    }
    // Retries, time-outs and the checks of state 2 run inside this call, so a test decides exactly
    // when they happen.
    void Tick() { settings.OnSettingsTimer(); }
    // Reads the held catalogue and starts its type 1.
    void HoldCatalogue()
    {
        // A failed ASSERT here leaves this helper but not the calling test. The held list brings
        // version 5 and net type 1, the values that the next request must carry.
        ASSERT_EQ(settings.ParseServiceXML(kHeld), 1);
        settings.FindServiceType(1)->Start(0);
        ASSERT_EQ(settings.FindServiceType(1)->m_bStarted, 1);
        // Service 513 gets its own Start, so that stopping type 1 for a merge leaves "stop 513" in
        // events.
        settings.FindServiceType(1)->m_mapService.at(513)->Start();
        // Whatever the preparation recorded is dropped; later checks see just what the download
        // caused.
        events.clear();
    }
    void LoadType8888()
    {
        // Type 8888 comes from this file and not from the server list. Once it is loaded,
        // DownloadServiceXML asks for the directory list before the server list.
        ASSERT_TRUE(WriteSettingsFile(folder.File("kelvanor.xml"),
                                      "<Kelvanor name=\"K\" autorun=\"1\"><SQ/></Kelvanor>"));
        ASSERT_EQ(settings.ReadKelvanorSettings(), 1);
    }
    // Looks the expected text up by its key, so that the checks do not depend on the wording of
    // the language table.
    std::string Lng(const char* key) const { return settings.FindLngText("Settings", key); }
    bool Logged(const std::string& line) const
    {
        // The whole line must be equal; a line that merely contains the text does not count.
        return std::find(ui.logLines.begin(), ui.logLines.end(), line) != ui.logLines.end();
    }

    TempProgramFolder folder;
    CMemorySecretStore store;
    CFakeClock clock;
    CRecordingUi ui;
    CRecordingRuntime runtime;
    std::vector<std::string> events;
    // Declared last and so destroyed first: the store, clock, ui, runtime and events that it
    // points to outlive it.
    CSettingsManager settings{"CHS"};
};

std::string ListQuery(int product, int version, int netType)
{
    // The tests compare whole request lines, so the order of the fields counts. ListQuery(2, 5, 1)
    // gives productid=2, version=5, the fixed buildno and lastnettype=1.
    return "productid=" + std::to_string(product) + "&version=" + std::to_string(version) +
           "&buildno=20131212&lastnettype=" + std::to_string(netType);
}

class ServerListDownload : public testing::Test
{
protected:
    // The counter belongs to the process and not to a settings object. Without the reset before
    // each test, failures in one test would use up the retries of the next.
    ServerListDownload() { CSettingsManager::ResetRetryCounterForTests(); }
};

} // namespace

TEST_F(ServerListDownload, EachAnswerEndsInItsState)
{
    struct Case
    {
        const char* name;
        std::string answer; // the rest of an "answer" line
        int state;
        int netType;
        int version;
        bool groupsRun; // the started type 1 still runs
    };
    // The held version is 5 and the net type 1, so a row with these values took nothing over.
    // "netchange" has 9 bytes: with the separator byte 1 and the digit it makes 11 and sets net
    // type 2, while "netchange2" has 10 and fails as a list. The doubled backslash leaves the
    // escape for the peer to turn into a byte.
    const Case cases[] = {
        {"nochange", "body=text:nochange", 2, 1, 5, true},
        {"nochange with a line end is no list", "body=escaped:nochange\\r\\n", 3, 1, 5, true},
        {"netchange, a separator and 2 (11 bytes)", "body=escaped:netchange\\x012", 2, 2, 5, true},
        {"netchange and 2 (10 bytes) is handled as a list", "body=text:netchange2", 3, 1, 5, true},
        {"a proxy's page", "type=text/html body=text:<html><body>Sign in to the hotel network</body></html>",
         3, 1, 5, true},
        {"a list", "body=text:" + kList, 2, 1, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer and client for each row keep the request lines and the catalogue of one
        // answer out of the next.
        CFixturePeer peer("answer " + kListPath + " " + c.answer + "\n");
        ListClient client;
        client.HoldCatalogue();
        ASSERT_EQ(client.settings.DownloadServiceXML(0), 1);
        // The return value 1 does not prove that a request went out, since the call also returns 1
        // when it asks nothing. State 1 does.
        EXPECT_EQ(client.State(), 1);
        ASSERT_TRUE(client.WaitWhileRunning());
        EXPECT_EQ(client.State(), c.state);
        EXPECT_EQ(client.settings.m_nNetType, c.netType);
        EXPECT_EQ(client.settings.m_nListVersion, c.version);
        // In the row with a list the type stays stopped here, because the recording window notes
        // the order to start it and does not carry it out.
        EXPECT_EQ(client.settings.FindServiceType(1)->m_bStarted == 1, c.groupsRun);
        if (c.groupsRun) {
            EXPECT_TRUE(client.events.empty()) << "nothing was stopped";
        }
        EXPECT_EQ(client.ui.updateEnabled, 1) << "the update button is usable again";
        // Exactly one request, with the version and net type held before the answer came: 5 and 1,
        // even where the answer changes them.
        EXPECT_EQ(peer.RequestLines(), std::vector<std::string>{kListPath + "?" + ListQuery(2, 5, 1)});
    }
}

TEST_F(ServerListDownload, ANewListIsMergedSavedAndItsStoppedGroupsStartAgain)
{
    CFixturePeer peer("answer " + kListPath + " body=text:" + kList + "\n");
    ListClient client;
    client.HoldCatalogue();
    ASSERT_EQ(client.settings.DownloadServiceXML(0), 1);
    ASSERT_TRUE(client.WaitWhileRunning());
    EXPECT_EQ(client.State(), 2);
    // The stop must come from the merge itself, as HoldCatalogue emptied events after its own
    // starts.
    EXPECT_EQ(client.events, std::vector<std::string>{"stop 513"})
        << "the started type was stopped for the merge";
    // The restart is an order to the main window: type 1 with the argument 0, recorded and not
    // carried out.
    EXPECT_EQ(client.ui.calls, std::vector<std::string>{"start 1 0"}) << "and started again through the gate";
    EXPECT_EQ(client.runtime.runListRebuilt, 1);
    // The logged text is the table's text with the new version 7 filled in.
    EXPECT_TRUE(client.Logged(FillNumber(client.Lng("GettedNewServiceXML"), 7)));
    EXPECT_NE(client.settings.FindServiceType(2), nullptr);
    std::string saved;
    ASSERT_TRUE(ReadSettingsFile(client.folder.File("service.xml"), saved));
    // The file must carry the new version; otherwise the next start would ask with the old one and
    // get the same list again.
    EXPECT_NE(saved.find("<Wren V=\"7\""), std::string::npos);
    // The labels of both types, SH from type 1 and the new SZ from type 2, joined by a semicolon.
    EXPECT_EQ(client.settings.m_strMarketList, "SH;SZ") << "the market-info update follows";
    EXPECT_TRUE(SettingsFileExists(client.folder.File("marketinfoupdate.xml")));
}

TEST_F(ServerListDownload, TheStatusPageMayTakeTheRestartOnItself)
{
    struct PageUi : CRecordingUi
    {
        bool SpeedTestNewList(const std::set<int>& stopped) override
        {
            handed = stopped;
            // True tells the settings object that the page starts the types itself, so no start
            // order may follow. The set holds the ids of the types that were stopped, here just 1.
            return true;
        }
        std::set<int> handed;
    };
    CFixturePeer peer("answer " + kListPath + " body=text:" + kList + "\n");
    ListClient client;
    PageUi page;
    // Replaces the window that ListClient installed, so the checks below read page and not
    // client.ui.
    client.settings.SetUi(&page);
    client.HoldCatalogue();
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(client.WaitWhileRunning());
    EXPECT_EQ(page.handed, std::set<int>{1});
    EXPECT_TRUE(page.calls.empty());
}

// Mended: a list that names a type but fails in the merge started the types
// it had stopped again at once, on a catalogue that the merge left half done;
// they stay stopped, and the state says the list failed.
TEST_F(ServerListDownload, AListWhoseMergeFailsLeavesItsStoppedGroupsStopped)
{
    struct BrokenPageUi : CRecordingUi
    {
        // The port list is shown within the merge: failing there fails the merge.
        void FillPorts(const std::set<int>&) override { throw std::runtime_error("the port page is broken"); }
    };
    CFixturePeer peer("answer " + kListPath + " body=text:" + kList + "\n");
    ListClient client;
    // The held list must go in while the working window is still set: its merge shows the ports as
    // well, so BrokenPageUi would make it fail too.
    client.HoldCatalogue();
    BrokenPageUi page;
    client.settings.SetUi(&page);
    ASSERT_EQ(client.settings.DownloadServiceXML(0), 1);
    ASSERT_TRUE(client.WaitWhileRunning());
    EXPECT_EQ(client.State(), 3);
    // The stop comes before the failure, so the merge had already begun to change things when
    // FillPorts threw.
    EXPECT_EQ(client.events, std::vector<std::string>{"stop 513"})
        << "the started type was stopped for the merge";
    EXPECT_TRUE(page.calls.empty()) << "nothing was started again";
    ASSERT_NE(client.settings.FindServiceType(1), nullptr);
    // Type 1 is still in the catalogue but not running, and no later step of this download starts
    // it.
    EXPECT_EQ(client.settings.FindServiceType(1)->m_bStarted, 0);
    EXPECT_NE(std::find(page.logLines.begin(), page.logLines.end(), client.Lng("ParseServiceXMLFailed")),
              page.logLines.end());
}

TEST_F(ServerListDownload, Product66TakesEveryCompletionAsNochange)
{
    CFixturePeer peer("answer " + kListPath + " status=500 body=text:" + kList + "\n");
    ListClient client(66);
    // Parsing the held list replaces this 4 with 5. The final 5 thus shows that the list of
    // version 7 in the answer was not read.
    client.settings.m_nListVersion = 4;
    ASSERT_EQ(client.settings.ParseServiceXML(kHeld), 1);
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(client.WaitWhileRunning());
    // Status 500 would be state 3 for product 2; here both the status and the body are passed
    // over.
    EXPECT_EQ(client.State(), 2);
    EXPECT_EQ(client.settings.m_nListVersion, 5);
}

TEST_F(ServerListDownload, TheManualFlagStopsEveryAutomaticRequest)
{
    CFixturePeer peer("answer " + kListPath + " body=text:nochange\n");
    ListClient client;
    ASSERT_EQ(
        client.settings.ParseServiceXML("<Wren V=\"5\" NT=\"1\" MAN=\"1\"><T ID=\"1\" N=\"a\"><S1 ID=\"513\" "
                                        "L=\"SH\"/></T></Wren>"),
        1);
    // With a market list waiting, an empty runtime.requests at the end shows that the timer did
    // not queue it either.
    client.settings.m_strMarketList = "SH";
    EXPECT_EQ(client.settings.DownloadServiceXML(0), 1);
    // The state is still 0, so the command returns 1 without asking.
    EXPECT_EQ(client.settings.DownloadServiceXML(1), 1) << "the update command needs state 2";
    // Three ticks cover 1500 ms of fake time, enough for a tick to start a request if the flag did
    // not hold it back.
    for (int i = 0; i < 3; ++i) {
        client.clock.Advance(500);
        client.Tick();
    }
    // Gives a request sent by mistake the time to reach the peer; without this wait the count of 0
    // would prove little.
    Pump(50);
    EXPECT_EQ(client.State(), 0);
    EXPECT_EQ(peer.Requests(), 0);
    EXPECT_EQ(client.ui.adChecks, 0);
    EXPECT_TRUE(client.runtime.requests.empty());
}

// Mended: the log page gave the failed request's code alone ("错误代码：12029。"),
// which only a reader of the system HTTP service's tables understands; what
// the code means follows it in words.
TEST_F(ServerListDownload, AFailedRequestIsReportedOnTheLogPageWithWhatItsCodeMeans)
{
    struct Case
    {
        const char* name;
        bool portalListens; // else nothing listens on the portal's port
        const char* line;   // UTF-8
    };
    // 12029 is the system HTTP service's code for a failed connection, while 503 is the status
    // from the peer. The same sentence carries both, and the words in brackets tell them apart.
    const Case cases[] = {
        {"nothing listens", false, "下载服务列表失败，错误代码：12029（无法连接到服务器）。"},
        {"an answer of status 503", true, "下载服务列表失败，错误代码：503（服务器应答的HTTP状态）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFixturePeer peer("answer " + kListPath + " status=503 body=text:busy\n");
        const RefusingPort refusing;
        // Points the portal address at a port that refuses before the client asks, so the peer's
        // 503 plays no part in this row.
        if (!c.portalListens)
            SetTestVariable("TICKPUMP_WEB_BASE", refusing.Url());
        ListClient client;
        client.settings.DownloadServiceXML(0);
        ASSERT_TRUE(client.WaitWhileRunning());
        EXPECT_EQ(client.State(), 3);
        ASSERT_FALSE(client.ui.logLines.empty());
        // The expected line is written in UTF-8 and converted, because the log lines are held in
        // GBK.
        EXPECT_EQ(client.ui.logLines.back(), Gbk(c.line));
        // Stays 0 because the request ended by itself; it becomes 1 when the 30 seconds run out
        // first.
        EXPECT_EQ(client.settings.Http().m_bWaitOver, 0);
        EXPECT_EQ(client.ui.updateEnabled, 1);
    }
}

TEST_F(ServerListDownload, TheProcessRetriesTwiceInItsWholeLife)
{
    CFixturePeer peer("answer " + kListPath + " status=500\n");
    ListClient client;
    // The counter starts at 1 for the first request. Two retries take it to 3, and the next
    // failure is given up.
    EXPECT_EQ(CSettingsManager::RetryCounter(), 1);
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(client.WaitWhileRunning());
    ASSERT_EQ(client.State(), 3);

    // The loop variable is both the counter after the tick and the total of requests so far: 2,
    // then 3.
    for (int retry = 2; retry <= 3; ++retry) {
        client.Tick(); // the retry
        EXPECT_EQ(CSettingsManager::RetryCounter(), retry);
        ASSERT_TRUE(peer.WaitForRequests(retry));
        ASSERT_TRUE(client.WaitWhileRunning());
        ASSERT_EQ(client.State(), 3);
    }
    // The counter stands at 3, so this tick sends nothing and turns state 3 into 2.
    client.Tick(); // given up
    EXPECT_EQ(client.State(), 2);
    EXPECT_TRUE(client.Logged(client.Lng("GetServiceXMLFailed")));
    EXPECT_EQ(client.ui.adChecks, 1) << "a tick that gives up runs the state-2 check as well";
    Pump(50);
    EXPECT_EQ(peer.Requests(), 3);

    // A success later on does not give the retries back.
    peer.Server().Control("set " + kListPath + " body=text:nochange");
    // The update command works from state 2, which giving up has just left behind. It is the
    // fourth request.
    ASSERT_EQ(client.settings.DownloadServiceXML(1), 1);
    ASSERT_TRUE(peer.WaitForRequests(4));
    ASSERT_TRUE(client.WaitWhileRunning());
    EXPECT_EQ(client.State(), 2);
    peer.Server().Control("set " + kListPath + " status=500");
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(client.WaitWhileRunning());
    ASSERT_EQ(client.State(), 3);
    client.Tick();
    EXPECT_EQ(client.State(), 2) << "every later failure is given up at the next tick";
    Pump(50);
    // The first request, two retries, the update command and the last failure make 5; the final
    // tick added none.
    EXPECT_EQ(peer.Requests(), 5);
}

TEST_F(ServerListDownload, NoAnswerWithin30SecondsFinishesAndALateListIsStillMerged)
{
    // The peer's delay runs on its own timers and the client's limit on client.clock, so the test
    // can let the limit pass before the answer is sent.
    CFixturePeer peer("answer " + kListPath + " delay=40000 body=text:" + kList + "\n");
    ListClient client;
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(peer.WaitForRequests(1));
    client.clock.Advance(30000);
    client.Tick();
    EXPECT_EQ(client.State(), 1) << "30000 ms are not more than 30000 ms";
    // The limit is a strict comparison: at 30000 ms the request still runs, at 30001 ms it is
    // given up.
    client.clock.Advance(1);
    client.Tick();
    EXPECT_EQ(client.State(), 2);
    EXPECT_EQ(client.settings.Http().m_bWaitOver, 1);
    EXPECT_TRUE(client.Logged(client.Lng("GetServiceXMLFailed")));

    // Giving up did not cancel the request, so the answer still arrives once the peer's 40000 ms
    // have passed.
    peer.timers.Advance(40000);
    // Waits for the catalogue and not for the state, which is already 2 and does not change when
    // the late list is merged.
    ASSERT_TRUE(WaitFor([&] { return client.settings.FindServiceType(1) != nullptr; }));
    EXPECT_EQ(client.settings.m_nListVersion, 7);
    EXPECT_EQ(client.State(), 2);
}

TEST_F(ServerListDownload, AnEmptyCatalogueAsksForVersion0)
{
    CFixturePeer peer("answer " + kListPath + " body=text:nochange\n");
    ListClient client;
    // A version number without a catalogue must not be sent, or the portal could answer "nochange"
    // and leave the client with no list. The net type 3 is sent as it stands.
    client.settings.m_nListVersion = 9;
    client.settings.m_nNetType = 3;
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(client.WaitWhileRunning());
    EXPECT_EQ(peer.RequestLines(), std::vector<std::string>{kListPath + "?" + ListQuery(2, 0, 3)});
}

TEST_F(ServerListDownload, TheRegionalEditionAsksItsOwnAddressWithAnEncodedKey)
{
    CFixturePeer peer("answer /serverlist.php body=text:nochange\n");
    ListClient client(61);
    // Covers a space, the characters that would break up a query, and a two-byte GBK character,
    // which is encoded byte by byte.
    client.settings.m_strAppSubNameKey = "a b&c=d/" + Gbk("台");
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(client.WaitWhileRunning());
    EXPECT_EQ(client.State(), 2);
    auto gbk = Gbk("台");
    char hex[8];
    // Two bytes give six characters and the end mark, 7 of the 8 in hex. The casts keep a byte
    // above 127 from being printed as a negative int.
    std::snprintf(hex, sizeof hex, "%%%02X%%%02X", static_cast<unsigned char>(gbk[0]),
                  static_cast<unsigned char>(gbk[1]));
    EXPECT_EQ(peer.RequestLines(), std::vector<std::string>{"/serverlist.php?" + ListQuery(61, 0, 1) +
                                                            "&AppSubNameKey=a%20b%26c%3Dd%2F" + hex});
}

TEST_F(ServerListDownload, WithoutHostInformationNothingIsAsked)
{
    CFixturePeer peer("answer " + kListPath + " body=text:nochange\n");
    ListClient client;
    client.settings.StopAll(); // the host information goes with it
    // The result is 1 although nothing is asked, so the state and the peer's count carry the
    // proof.
    EXPECT_EQ(client.settings.DownloadServiceXML(0), 1);
    Pump(50);
    EXPECT_EQ(client.State(), 0);
    EXPECT_EQ(peer.Requests(), 0);
}

TEST_F(ServerListDownload, AnOversizedAnswerIsRefused)
{
    CFixturePeer peer("answer " + kListPath + " length=5000000 body=text:<Wren>\n");
    ListClient client;
    client.HoldCatalogue();
    // A full picture taken before the download, to show that a refused answer leaves types,
    // servers, version and ports alone.
    auto before = DescribeCatalogue(client.settings);
    testing::internal::CaptureStderr();
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(client.WaitWhileRunning());
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(client.State(), 3);
    // The limit is 4 times 1024 times 1024 bytes, and the 5000000 in the script lie above it.
    EXPECT_NE(log.find("larger than 4194304 bytes: refused"), std::string::npos) << log;
    EXPECT_EQ(DescribeCatalogue(client.settings), before);
}

TEST_F(ServerListDownload, WithType8888TheDirectoryListComesFirstAndARetryAsksAgain)
{
    std::string servers =
        "<servers><server name=\"k1\" ip=\"127.0.0.1\" port=\"9001\" type=\"1\"/></servers>";
    CFixturePeer peer("answer /directory/serverlist.php body=text:" + servers + "\nanswer " + kListPath +
                      " status=500\n");
    ListClient client;
    client.LoadType8888();
    ASSERT_EQ(client.settings.DownloadServiceXML(0), 1);
    EXPECT_EQ(client.State(), 0) << "the directory list does not change the state";
    // Kind 2 marks the directory request; the server list that follows has kind 0.
    EXPECT_EQ(client.settings.Http().m_nKind, 2);
    ASSERT_TRUE(peer.WaitForRequests(2));
    // WaitWhileRunning would return at once here, since the state may still be 0 while the
    // directory list is on its way.
    ASSERT_TRUE(WaitFor([&] { return client.State() == 3; }));
    EXPECT_NE(client.settings.FindServer(888801), nullptr);
    std::string saved;
    ASSERT_TRUE(ReadSettingsFile(client.folder.File("kelservice.xml"), saved));
    // The directory list is saved byte for byte, not written anew from the servers read.
    EXPECT_EQ(saved, servers);

    client.Tick(); // the retry is a real request
    ASSERT_TRUE(peer.WaitForRequests(3));
    ASSERT_TRUE(client.WaitWhileRunning());
    auto lines = peer.RequestLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "/directory/serverlist.php?productid=2");
    EXPECT_EQ(lines[1], kListPath + "?" + ListQuery(2, 0, 1));
    // The retry repeats the server list alone; the directory list is not asked for a second time.
    EXPECT_EQ(lines[2], kListPath + "?" + ListQuery(2, 0, 1));
}

TEST_F(ServerListDownload, AnUnansweredDirectoryListGivesWayAfter30Seconds)
{
    CFixturePeer peer("answer /directory/serverlist.php delay=60000 body=text:<servers/>\nanswer " +
                      kListPath + " body=text:nochange\n");
    ListClient client;
    client.LoadType8888();
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(peer.WaitForRequests(1));
    // Exactly 30000 ms are not yet too long, so the server list must wait; one more millisecond
    // lets it go.
    client.clock.Advance(30000);
    client.Tick();
    Pump(50);
    EXPECT_EQ(peer.Requests(), 1);
    client.clock.Advance(1);
    client.Tick();
    ASSERT_TRUE(peer.WaitForRequests(2));
    ASSERT_TRUE(WaitFor([&] { return client.State() == 2; }));
    EXPECT_EQ(client.settings.Http().m_nKind, 0);
}

TEST_F(ServerListDownload, AFailedDirectoryListKeepsTheSavedServersAndTheListFollows)
{
    CFixturePeer peer("answer /directory/serverlist.php status=404\nanswer " + kListPath +
                      " body=text:nochange\n");
    ListClient client;
    client.LoadType8888();
    std::string servers =
        "<servers><server name=\"k1\" ip=\"127.0.0.1\" port=\"9001\" type=\"1\"/></servers>";
    ASSERT_TRUE(WriteSettingsFile(client.folder.File("kelservice.xml"), servers));
    // Loads server 888801 from the saved file, so that there is something the failed request could
    // lose.
    ASSERT_EQ(client.settings.ReadKelvanorServices({}), 1);
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(peer.WaitForRequests(2));
    ASSERT_TRUE(WaitFor([&] { return client.State() == 2; }));
    EXPECT_NE(client.settings.FindServer(888801), nullptr);

    // The update command asks for the directory list again.
    client.settings.DownloadServiceXML(1);
    ASSERT_TRUE(peer.WaitForRequests(4));
    // Requests 0 and 1 came from the first download, so index 2 is the first one of the update
    // command.
    EXPECT_EQ(peer.RequestLines()[2], "/directory/serverlist.php?productid=2");
}

TEST_F(ServerListDownload, OnceTheListIsThereTheTimerChecksTheAdAndQueuesEachMarketListOnce)
{
    struct Case
    {
        std::int32_t product;
        bool queues;
    };
    for (const Case& c : {Case{2, true}, Case{61, false}, Case{66, false}}) {
        SCOPED_TRACE(c.product);
        ListClient client(c.product);
        // Set by hand, so the timer's work in state 2 is tested without a peer or a download.
        client.settings.m_nServiceListState = 2;
        client.settings.m_strMarketList = "SH;SZ";
        client.Tick();
        client.Tick();
        // The ad is checked at each of the two ticks, for all three products.
        EXPECT_EQ(client.ui.adChecks, 2);
        if (!c.queues) {
            EXPECT_TRUE(client.runtime.requests.empty());
            continue;
        }
        ASSERT_EQ(client.runtime.requests.size(), 1u);
        std::int32_t product = 0;
        std::string list;
        ASSERT_TRUE(MktInfoRequest::Parse(client.runtime.requests[0], product, list));
        EXPECT_EQ(product, 2);
        EXPECT_EQ(list, "SH;SZ");
        EXPECT_EQ(client.runtime.requests[0].size(), MktInfoRequest::kSize);
        // Queueing empties the list, which is why the second tick adds no second request.
        EXPECT_TRUE(client.settings.m_strMarketList.empty());
    }
}

TEST_F(ServerListDownload, ThePortalFixtureServesTheWholePath)
{
    std::string script;
    ASSERT_TRUE(ReadSettingsFile(std::string(HTTPFIXTURE_FIXTURES) + "/portal.txt", script));
    // The folder goes along with the script so that the peer can find the files its answers name.
    CFixturePeer peer(script, HTTPFIXTURE_FIXTURES);
    ListClient client;
    client.LoadType8888();
    client.settings.DownloadServiceXML(0);
    ASSERT_TRUE(peer.WaitForRequests(2));
    ASSERT_TRUE(WaitFor([&] { return client.State() == 2; }));
    EXPECT_FALSE(client.settings.FindServiceType(8888)->m_setServer.empty());
    // Type 8888 and at least one type of the server list, so both downloads have left their mark.
    EXPECT_GE(client.settings.m_mapServiceType.size(), 2u);
    EXPECT_FALSE(client.settings.m_strMarketList.empty());
}
