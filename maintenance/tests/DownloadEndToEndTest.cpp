// A whole download behind real sessions: quotesim serves a small market 513,
// hostsim (attached, product 172) is the host and this test process is the
// driver with the real link, settings object, market service and command
// handlers. The ticked group's day and 1-minute bars are fetched once per
// stock, the last one included; the host hears 501 at the start, 108 = 1 when
// it asks while the download runs, and 108 = 2 at the end.
#include "DownloadTestSupport.h"
#include "foundation/store/CDataManager.h"
#include "hostlink/driver/CDefaultHostCommandSink.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/link/HostLinkNames.h"
#include "maintenance/CDownloadQueue.h"
#include "services/mainland/CSHServiceHisSyns.h"
#include "services/mainland/MainlandServices.h"
#include "session/CServer.h"
#include "settings/CWrenStockDriver.h"
#include "settings/IMainWindow.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/tests/AttachedHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <map>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

using namespace download_test;
using hostsim_test::CAttachedHost;

namespace {

constexpr int kStocks = 12;

// The host replies decoded so far, as (code, value) in order.
std::vector<std::pair<int, int>> Replies(CAttachedHost& host)
{
    std::vector<std::pair<int, int>> replies;
    for (const auto& line : host.Lines())
        if (line["type"] == "reply")
            replies.emplace_back(line["code"].toInt(), line["value"].toInt());
    return replies;
}

// The main window as the command handlers see it: only the download state.
class CDownloadWindow final : public IMainWindow
{
public:
    explicit CDownloadWindow(CDownloadQueue& queue) : m_queue(queue) {}
    void UpdateTitle(const std::string&) override {}
    void CreateTabs() override {}
    int GetStartedFlag() const override { return 1; }
    void ShowMainWindow(bool) override {}
    void ShowMessageWindow() override {}
    void ShowDownloadTicks() override {}
    void ShowDownloadHistory() override {}
    void ShowDownloadPage() override {}
    int IsDownloading() const override { return m_queue.QueueState() == QueueRunning ? 1 : 0; }
    void DeleteDownloadedData() override {}
    void SignInWithHostUser(const std::string&, const std::string&) override {}

private:
    CDownloadQueue& m_queue;
};

// The sessions' view of the main window: the sign-in boxes hold alice.
class CSignInUi final : public ISessionUi
{
public:
    void ShowNotice(const std::string&, int, int, int) override {}
    void HideNotices() override {}
    void OnSignedIn(int) override {}
    void StartServiceType(int, int) override {}
    void StopServiceType(int) override {}
    void NavigateAd() override {}
    void ShowMessage(const CodedText&) override {}
    void OpenUrl(const std::string&) override {}
    bool ReadSignInBoxes(std::string& user, std::string& password) override
    {
        user = "alice";
        password = "secret";
        return true;
    }
    void ShowServerSpeed(int) override {}
    void ShowAdPopup(const std::string&, int) override {}
};

} // namespace

TEST(DownloadEndToEnd, TheTickedGroupIsFetchedOncePerStockAndTheHostIsTold)
{
    QStringList asks;
    for (int ms = 1000; ms <= 40000; ms += 1000)
        asks << "--send-after" << QString::number(ms) << "108";
    CAttachedHost host(QStringList{"--no-hostinfo"} + asks);
    const int hostPid = host.Pid();
    ASSERT_NE(hostPid, 0);
    ASSERT_TRUE(host.Find([](const QJsonObject& l) { return l["event"] == "linked"; }));

    CTempProgramFolder folder;
    CCatalogue catalogue(172);
    CSettingsManager& settings = catalogue.settings;
    settings.Session().host = &CWrenComm::GetInstance().Sender(); // the process's link
    settings.Session().clock = nullptr;
    CDataManager store;
    ASSERT_EQ(store.Initialize(), 1);
    settings.Session().store = &store;

    CRecordingView view;
    view.checkedGroups = {1};
    view.boxes = {0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    CDownloadQueue queue(settings, settings.Session(), view, view);
    settings.Session().downloadPage = &queue;
    CDownloadWindow window(queue);
    WrenStockDriverPeers driverPeers;
    driverPeers.quit = [] {};
    CWrenStockDriver driver(settings, driverPeers);
    driver.SetMainWindow(&window);
    CWrenCommData::GetInstance().SetCommandSink(&driver);
    CWrenCommData::GetInstance().Initialize(CWrenCommData::kHostCheckPeriodMs);

    CWrenComm& link = CWrenComm::GetInstance();
    CSignInUi signInUi;
    // Whatever the test's end: the types stop and the process's link and
    // command handling are as they were.
    struct CEnd
    {
        std::function<void()> run;
        ~CEnd() { run(); }
    } end{[&] {
        for (auto& [id, type] : settings.m_mapServiceType)
            type->Stop();
        link.Stop();
        CWrenCommData::GetInstance().Uninitialize();
        CWrenCommData::GetInstance().SetCommandSink(&CDefaultHostCommandSink::GetInstance());
        settings.Session().downloadPage = nullptr;
        settings.Session().store = nullptr;
        settings.Session().ui = nullptr;
        store.Release();
    }};
    link.SetHostProcessId(hostPid);
    const HostLinkNames names = LinkNamesOf(hostPid);
    ASSERT_EQ(link.Start(1, names.sharedMem, names.optex), 1);
    ASSERT_TRUE(host.Find([](const QJsonObject& l) { return l["type"] == "linked" && l["from"] == 1; }));

    SimProcess sim(
        {"--mainland", "513", "--mainland-stocks", QString::number(kStocks), "--mainland-seed", "5"});
    ASSERT_NE(sim.Port(), 0);
    RegisterMainlandServices(settings.ServiceFactory());
    settings.Session().ui = &signInUi;
    ASSERT_EQ(settings.ParseServiceXML("<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"mainland\">"
                                       "<S1 ID=\"513\" L=\"SH\" N=\"sh\"/><S2 ID=\"1\"/></T>"
                                       "<S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"" +
                                       std::to_string(sim.Port()) + "\" T=\"1\"/></Wren>"),
              1);
    CServiceType& type = *settings.FindServiceType(1);
    type.Start(1);
    CServer* server = settings.GetServer(1);
    ASSERT_TRUE(server);
    ASSERT_TRUE(WaitFor([&] { return server->IsConnected() && server->m_bSignedIn == 1; }, 30000));
    CBaseService* service = settings.GetService(513);
    ASSERT_TRUE(service);
    service->Start();
    ASSERT_TRUE(
        WaitFor([&] { return service->m_bCodeTableLoaded && !service->m_mapStkInfo.empty(); }, 30000));
    const auto stocks = service->m_mapStkInfo;

    // The answers wait until the host has seen the download running.
    sim.Control("hold 102");
    queue.StartDown(0);
    ASSERT_EQ(queue.QueueState(), QueueRunning);
    ASSERT_TRUE(host.Find(
        [](const QJsonObject& l) { return l["type"] == "reply" && l["code"] == 108 && l["value"] == 1; },
        45000))
        << host.Dump();
    sim.Control("release 102");
    ASSERT_TRUE(WaitFor([&] { return queue.QueueState() == QueueIdle; }, 60000));
    ASSERT_TRUE(host.Find(
        [](const QJsonObject& l) { return l["type"] == "reply" && l["code"] == 108 && l["value"] == 2; }));

    // quotesim saw each (stock, kind) asked once, the last one included.
    std::map<std::string, int> asked;
    for (const auto& line : sim.Received())
        if (line["cmd"].toInt() == 102 || line["cmd"].toInt() == 103)
            ++asked[line["path"].toString().toStdString()];
    // A history-synchronising market asks its bars on the synchronised path
    // of the stock's label, another one on the stock's own node.
    const auto* syncs = dynamic_cast<const CSHServiceHisSyns*>(service);
    auto pathOf = [&](std::int32_t code, int kind) {
        if (!syncs)
            return "513," + std::to_string(code & 0xFFFF) + "," + std::to_string((code >> 16) & 0xFFFF) +
                   "," + std::to_string(kind);
        const NodePath path = syncs->SyncHistoryPath(code, kind, "DownloadEndToEnd");
        std::string text;
        for (std::size_t i = 0; i < path.size(); ++i)
            text += (i ? "," : "") + std::to_string(path[i]);
        return text;
    };
    int fetched = 0;
    for (const auto& [code, info] : stocks)
        for (int kind : {61441, 61443}) {
            const std::string path = pathOf(code, kind);
            EXPECT_EQ(asked[path], 1) << path;
            ++fetched;
        }
    EXPECT_EQ(fetched, 2 * static_cast<int>(stocks.size()));
    EXPECT_EQ(view.status, FillDown(settings, "DownFinished", {std::to_string(2 * stocks.size())}));

    // The host's replies: 501 = 0 at the start, 108 = 1 while running, 108 = 2 at the end.
    const auto replies = Replies(host);
    const auto start = std::find(replies.begin(), replies.end(), std::make_pair(501, 0));
    ASSERT_NE(start, replies.end());
    const auto running = std::find(start, replies.end(), std::make_pair(108, 1));
    ASSERT_NE(running, replies.end());
    EXPECT_NE(std::find(running, replies.end(), std::make_pair(108, 2)), replies.end());
}

#endif
