// The download queue: which entries each service gets, the 10 ms feed that
// hands them over one at a time, its ends and texts, and the host's replies.
#include "maintenance/CDownloadQueue.h"

#include "DownloadTestSupport.h"
#include "foundation/store/CDataManager.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>

using namespace download_test;

namespace {

// Gives the same "service:code:kind" text that the catalogue's log holds, so logs and queue
// contents compare with plain vectors. Entry(513, 1, 61443) gives "513:1:61443".
std::string Entry(int service, int code, int kind)
{
    return std::to_string(service) + ":" + std::to_string(code) + ":" + std::to_string(kind);
}

// Builds a queue on fakes alone. Members are initialised in declaration order, whatever the
// constructor lists, so `queue` has to stay below `catalogue`, `clock` and `view`, which its
// constructor takes. It is then also the first to be destroyed, while the others still exist.
struct QueueHarness
{
    // The one recording view is passed for both view arguments, so a test reads everything the
    // queue shows from a single object.
    explicit QueueHarness(int product)
        : catalogue(product), queue(catalogue.settings, catalogue.settings.Session(), view, view, &clock)
    {
        queue.Init(false);
    }
    // A test may point the session at this harness's queue. The body runs before the members are
    // destroyed, so the session loses that pointer while the queue still exists.
    ~QueueHarness() { catalogue.settings.Session().downloadPage = nullptr; }
    // Ticks the feed until the download ended (or `limit` ticks passed).
    int RunFeed(int limit = 1000)
    {
        int ticks = 0;
        // Only the idle state ends the loop early. A paused or waiting download uses up all the
        // ticks, so a result below `limit` shows that the download really ended.
        while (queue.QueueState() != QueueIdle && ticks < limit) {
            queue.OnTimer();
            ++ticks;
        }
        return ticks;
    }

    CCatalogue catalogue;
    CFakeClock clock{1'000'000, 1767578400}; // 2026-01-05 10:00 local
    CRecordingView view;
    CDownloadQueue queue;
};

} // namespace

TEST(CDownloadQueue, EachServiceGetsTheKindsItsRulesAllow)
{
    struct Case
    {
        const char* name;
        int product;
        int serviceId;
        DownloadKinds kinds;
        std::vector<int> expectedKinds; // in queue order for one stock
    };
    // Ticks every box but positions 7 and 8. Those two start the archives in the archive tests
    // further down, and this table looks at queue entries alone.
    const DownloadKinds all = {1, 1, 1, 1, 1, 1, 1, 0, 0, 1};
    // The same ten ticks run against several service numbers, so the differences in the lists come
    // from the service and product rules. The rows with fewer ticks check that a rule adds no kind
    // the user left out.
    const Case cases[] = {
        {"a mainland market gets every ticked kind",
         172,
         513,
         all,
         {61440, 61441, 61442, 61443, 61444, 61445}},
        {"515 gets day bars only", 172, 515, all, {61443}},
        {"516 gets day bars only", 172, 516, all, {61443}},
        {"11 to 32 get no ex-rights or finance", 172, 20, all, {61440, 61441, 61442, 61443}},
        {"5 to 8 get no ex-rights or finance", 172, 7, all, {61440, 61441, 61442, 61443}},
        {"services from 2050 get nothing", 172, 2050, all, {}},
        {"unticked kinds are not queued", 172, 513, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {61443}},
        {"chips and holdings only for the regional edition", 172, 513, {0, 0, 0, 0, 0, 0, 1, 0, 0, 1}, {}},
        {"regional 203 gets chips only", 61, 203, all, {31, 32, 33}},
        {"regional 9 gets no chips but holdings", 61, 9, all, {61440, 61441, 61442, 61443, 61444, 61445, 34}},
        {"regional 36 gets neither", 61, 36, all, {61440, 61441, 61442, 61443}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row keeps queue, view and catalogue from carrying anything over
        // to the next one.
        QueueHarness h(c.product);
        // With a single stock, each kind appears at most once, so the queue's order is the order
        // of kinds.
        h.catalogue.Service(1, c.serviceId, {7});
        h.view.checkedGroups = {1};
        h.view.boxes = c.kinds;
        h.queue.StartDown(0);
        std::vector<int> kinds;
        // No tick has run yet, so the queue still holds everything StartDown put in it.
        for (const DownRequest& entry : h.queue.m_downQueue) {
            EXPECT_EQ(entry.serviceId, c.serviceId);
            EXPECT_EQ(entry.code, 7);
            kinds.push_back(entry.kind);
        }
        EXPECT_EQ(kinds, c.expectedKinds);
        h.queue.StopDown();
    }
}

TEST(CDownloadQueue, RegionalLabelsGoInTheServicesOrderAndTicksNeedTheirCompanion)
{
    QueueHarness h(61);
    auto& stocks = h.catalogue.Service(1, 3, {});
    for (auto [code, label] : std::vector<std::pair<int, std::string>>{
             {1, "0050"}, {2, "2330"}, {3, "123"}, {4, "01"}, {5, "999"}, {6, "A12"}})
        CCatalogue::AddStock(stocks, code, label);
    auto& futures = h.catalogue.Service(1, 5, {});
    for (auto [code, label] : std::vector<std::pair<int, std::string>>{{1, "MXF"}, {2, "FITX"}, {3, "AAA"}})
        CCatalogue::AddStock(futures, code, label);
    h.catalogue.Service(1, 103, {}); // the tick companion of 3 runs, 105 does not
    h.view.checkedGroups = {1};
    // Positions 0 and 3 ask for kinds 61440 and 61443. Service 5 lacks its companion, so it gives
    // only 61443 entries.
    h.view.boxes = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    h.queue.StartDown(0);
    std::vector<std::string> got;
    // The queue goes service by service, within a service kind by kind, and within a kind by label
    // order. Here that makes 6 stocks x 2 kinds for service 3 and 3 stocks x 1 kind for service 5,
    // 15 entries in all.
    for (const DownRequest& e : h.queue.m_downQueue)
        got.push_back(Entry(e.serviceId, e.code, e.kind));
    // 3: three characters not starting with "0" first {123, 999, A12}, then
    // the others {2330}, then two or more starting with "0" {0050, 01}, each
    // in byte order; 5: "FITX" first. No tick entries of 5 (105 is missing).
    const std::vector<std::string> expected = {
        Entry(3, 3, 61440), Entry(3, 5, 61440), Entry(3, 6, 61440), Entry(3, 2, 61440), Entry(3, 1, 61440),
        Entry(3, 4, 61440), Entry(3, 3, 61443), Entry(3, 5, 61443), Entry(3, 6, 61443), Entry(3, 2, 61443),
        Entry(3, 1, 61443), Entry(3, 4, 61443), Entry(5, 2, 61443), Entry(5, 3, 61443), Entry(5, 1, 61443),
    };
    EXPECT_EQ(got, expected);
}

// Mended: a download with no kind of data or no service ticked ran and
// answered "下载完毕,共下载0组数据." It says nothing was chosen, and starts
// nothing.
TEST(CDownloadQueue, ADownloadWithNothingChosenSaysSo)
{
    struct Case
    {
        const char* name;
        std::set<int> groups;
        DownloadKinds boxes;
    };
    // Each of the first two rows leaves out just one half of the choice, so either half missing is
    // enough to refuse the start.
    const Case cases[] = {
        {"no kind", {1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no service", {}, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"neither", {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueHarness h(172);
        // The service is present and has stocks in every row, so an empty download can only come
        // from the ticks.
        h.catalogue.Service(1, 513, {1, 2});
        h.view.checkedGroups = c.groups;
        h.view.boxes = c.boxes;
        h.queue.StartDown(0);
        EXPECT_EQ(h.view.status, Gbk("没有选择要下载的数据或服务，请先勾选。"));
        EXPECT_FALSE(h.queue.IsFeedRunning());
        EXPECT_TRUE(h.catalogue.log.empty());
        EXPECT_TRUE(h.catalogue.host.Replies().empty()) << "the host is told of no download";
        // A download that starts puts the "BtnPause" text on the button, so a text that is still
        // empty shows the start was refused before the button changed.
        EXPECT_EQ(h.view.button, "") << "the button still starts";
    }
}

TEST(CDownloadQueue, TheFeedFetchesEveryEntryOnceTheLastIncludedAndTellsTheHost)
{
    QueueHarness h(172);
    // `a` is used again after the next Service call, so the catalogue must not move a service it
    // has already handed out.
    auto& a = h.catalogue.Service(1, 513, {1, 2});
    h.catalogue.Service(1, 514, {9});
    h.view.checkedGroups = {1};
    h.view.boxes = {0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    a.answerAtOnce = true;
    h.queue.StartDown(0);
    EXPECT_TRUE(h.queue.IsFeedRunning());
    // The upper end is the number of entries: 2 stocks x 2 kinds for 513 plus 1 stock x 2 kinds
    // for 514 makes 6.
    EXPECT_EQ(h.view.range, std::make_pair(0, 6));
    EXPECT_EQ(h.view.button, h.catalogue.settings.FindLngText("DownloadDlg", "BtnPause"));
    h.RunFeed();
    // Service 513 finishes one kind for both its stocks before the next kind begins, and 514
    // follows only after all of 513.
    const std::vector<std::string> expected = {Entry(513, 1, 61441), Entry(513, 2, 61441),
                                               Entry(513, 1, 61443), Entry(513, 2, 61443),
                                               Entry(514, 9, 61441), Entry(514, 9, 61443)};
    EXPECT_EQ(h.catalogue.log, expected);
    EXPECT_EQ(h.view.status, FillDown(h.catalogue.settings, "DownFinished", {"6"}));
    EXPECT_FALSE(h.queue.IsFeedRunning());
    EXPECT_FALSE(h.view.stopEnabled);
    // The order counts too: 501 goes out before 108. Product 7 in the next test gets the 108 reply
    // alone.
    EXPECT_EQ(h.catalogue.host.Replies(), (std::vector<std::pair<int, int>>{{501, 0}, {108, 2}}));
}

TEST(CDownloadQueue, CompletionNoticesComeOnAChangeOfServiceOrKindAndOnceAtTheEnd)
{
    QueueHarness h(7);
    h.catalogue.Service(1, 513, {1, 2});
    h.catalogue.Service(1, 514, {9});
    h.view.checkedGroups = {1};
    h.view.boxes = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
    // Made before StartDown so that it catches the first notice as well.
    CRecordingUiLog log(h.catalogue.settings);
    h.queue.StartDown(0);
    h.RunFeed();
    for (int i = 0; i < 3; ++i)
        h.queue.OnTimer(); // idle ticks give nothing more
    // Builds the expected line from the names the catalogue gives its group and services, with the
    // kind's name looked up in the language texts.
    auto notice = [&](int service, const char* kind) {
        return FillDown(h.catalogue.settings, "DownOneFinished",
                        {"group1", "svc" + std::to_string(service),
                         h.catalogue.settings.FindLngText("DownloadDlg", kind)});
    };
    // Six entries give four notices, because neighbours with the same service and kind share one.
    // The last notice has no later entry to trigger it, so it comes from the end of the download,
    // and the idle ticks above must not repeat it.
    EXPECT_EQ(log.lines, (std::vector<std::string>{notice(513, "Day"), notice(513, "Split"),
                                                   notice(514, "Day"), notice(514, "Split")}));
    EXPECT_EQ(h.catalogue.host.Replies(),
              (std::vector<std::pair<int, int>>{{108, 2}})); // no 501 for product 7
}

TEST(CDownloadQueue, TheEndWaitsForTheLastRequestAndAStopLeavesAnOutstandingOneAlone)
{
    QueueHarness h(172);
    auto& service = h.catalogue.Service(1, 513, {1, 2});
    // Requests now stay open until the test calls Answer, which lets it look at the states between
    // sending and answering.
    service.answerAtOnce = false;
    h.view.checkedGroups = {1};
    h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    h.queue.StartDown(0);
    h.queue.OnTimer(); // 1 handed over and sent
    EXPECT_EQ(service.m_nRequestState, CBaseService::kDownRequest);
    h.queue.OnTimer(); // 2 handed over, waits behind the outstanding request
    EXPECT_TRUE(h.queue.m_downQueue.empty());
    // The service keeps the waiting code itself once the queue has let go of it, so an empty queue
    // does not mean that all the work is done.
    EXPECT_EQ(service.m_nDownCodeNew, 2);
    for (int i = 0; i < 20; ++i)
        h.queue.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning) << "the end waits for the last entry";
    service.Answer(); // 1 answered, 2 sent
    h.queue.OnTimer();
    // The first answer only caused code 2 to be sent. That request is now the open one, so the
    // download still may not end.
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    EXPECT_EQ(h.catalogue.log, (std::vector<std::string>{Entry(513, 1, 61443), Entry(513, 2, 61443)}));
    service.Answer();
    h.queue.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueIdle);
    // Both entries count, including the one that had already left the queue while it waited behind
    // the first.
    EXPECT_EQ(h.view.status, FillDown(h.catalogue.settings, "DownFinished", {"2"}));

    // A user's stop while a request is outstanding: the waiting one is
    // dropped, the outstanding one keeps its state until its answer.
    h.catalogue.log.clear();
    h.catalogue.settings.Session().host = &h.catalogue.host;
    h.queue.StartDown(0);
    h.queue.OnTimer();
    h.queue.OnTimer();
    h.queue.StopDown();
    EXPECT_EQ(service.m_nRequestState, CBaseService::kDownRequest);
    // Zero means that no code waits any more. Code 2 had been put here by the second tick, and the
    // stop takes it away.
    EXPECT_EQ(service.m_nDownCodeNew, 0);
    service.Answer();
    // In the first download the same Answer sent code 2. Here only code 1 is logged, which shows
    // that the stop really dropped the waiting entry.
    EXPECT_EQ(h.catalogue.log, (std::vector<std::string>{Entry(513, 1, 61443)}));
}

TEST(CDownloadQueue, AServiceWithoutItsCodeTableIsQueuedWhenTheTableArrives)
{
    QueueHarness h(172);
    auto& late = h.catalogue.Service(1, 514, {});
    // This flag, not the empty stock list, marks the table as still missing. It is set to 1 below
    // only after the stock is in, since the queue builds the service's entries when
    // AddDownOneMarketData is called.
    late.m_bCodeTableLoaded = 0;
    h.catalogue.Service(1, 513, {1});
    late.answerAtOnce = true;
    h.view.checkedGroups = {1};
    h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    h.catalogue.settings.Session().downloadPage = &h.queue;
    h.queue.StartDown(0);
    // A service passed over for its missing table must not be noted as queued.
    EXPECT_FALSE(h.queue.m_queuedServices.contains(514));
    // The code table arrives.
    CCatalogue::AddStock(late, 5, "5");
    late.m_bCodeTableLoaded = 1;
    h.queue.AddDownOneMarketData(514);
    // One entry of 513 plus the new one of 514 makes 2. No tick has run in between, so nothing has
    // been handed over yet.
    EXPECT_EQ(h.view.range, std::make_pair(0, 2)) << "the range starts again from the new queue";
    h.RunFeed();
    // 514 comes second although it was added to the catalogue first, because its entries join
    // behind those already queued.
    EXPECT_EQ(h.catalogue.log, (std::vector<std::string>{Entry(513, 1, 61443), Entry(514, 5, 61443)}));
}

TEST(CDownloadQueue, StopTextsFollowHowTheDownloadEnded)
{
    {
        SCOPED_TRACE("stopped by the user with entries left");
        QueueHarness h(172);
        h.catalogue.Service(1, 513, {1, 2, 3});
        h.view.checkedGroups = {1};
        h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        h.queue.StartDown(0);
        h.queue.OnTimer();
        h.queue.StopDown();
        // The text counts entries handed over, not entries planned: one tick ran, so it says 1
        // although 3 were queued.
        EXPECT_EQ(h.view.status, FillDown(h.catalogue.settings, "DownStopByUser", {"1"}));
        EXPECT_TRUE(h.queue.m_downQueue.empty());
        EXPECT_TRUE(h.view.choicesEnabled);
    }
    {
        SCOPED_TRACE("signing out ends it at the next tick");
        QueueHarness h(172);
        h.catalogue.Service(1, 513, {1, 2, 3});
        h.view.checkedGroups = {1};
        h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        h.queue.StartDown(0);
        h.queue.OnTimer();
        h.view.signedIn = false;
        // The sign-in state is looked at in the tick, so the download ends here and not when the
        // flag changes. The count stays at 1, so this tick hands over no further entry.
        h.queue.OnTimer();
        EXPECT_EQ(h.queue.QueueState(), QueueIdle);
        EXPECT_EQ(h.view.status, FillDown(h.catalogue.settings, "DownStopByUser", {"1"}));
    }
    {
        SCOPED_TRACE("the services stopping take their entries and end it");
        QueueHarness h(172);
        h.catalogue.Service(1, 513, {1, 2, 3});
        h.view.checkedGroups = {1};
        h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        h.queue.StartDown(0);
        h.queue.OnTimer();
        // A kind of 0 takes away every kind of the service. The two entries left go, the queue is
        // empty, and the download ends within this call, with no further tick.
        h.queue.RemoveDownRequests(513, 0);
        EXPECT_EQ(h.queue.QueueState(), QueueIdle);
        // Removing the entries through the service gives a different text from a user's stop,
        // though the count of 1 is worked out the same way.
        EXPECT_EQ(h.view.status, FillDown(h.catalogue.settings, "DownStopByServer", {"1"}));
    }
    {
        SCOPED_TRACE("one kind of a service goes, the rest stays");
        QueueHarness h(172);
        h.catalogue.Service(1, 513, {1, 2});
        h.view.checkedGroups = {1};
        h.view.boxes = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        h.queue.StartDown(0);
        // With a kind given, only its entries go: 2 stocks x 2 kinds make 4 entries, and losing
        // the two of 61440 leaves 2. The total shrinks with the queue, so progress is measured
        // against what is still to come.
        h.queue.RemoveDownRequests(513, 61440);
        EXPECT_EQ(h.queue.m_nTotal, 2);
        EXPECT_EQ(h.queue.m_downQueue.size(), 2u);
        EXPECT_TRUE(h.queue.m_queuedServices.contains(513));
        EXPECT_TRUE(h.queue.IsFeedRunning());
    }
}

TEST(CDownloadQueue, TheDownloadButtonStartsPausesAndContinues)
{
    QueueHarness h(172);
    h.catalogue.Service(1, 513, {1, 2});
    h.view.checkedGroups = {1};
    h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    auto text = [&](const char* key) { return h.catalogue.settings.FindLngText("DownloadDlg", key); };
    h.view.signedIn = false;
    // Signed out, the button only shows a message and leaves the queue idle, so the next press can
    // start normally.
    h.queue.OnBtnDownload();
    EXPECT_EQ(h.queue.QueueState(), QueueIdle);
    EXPECT_EQ(h.view.messages, std::vector<std::string>{text("MsgSignIn")});
    h.view.signedIn = true;
    h.queue.OnBtnDownload();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    EXPECT_FALSE(h.view.choicesEnabled);
    // The one button acts on the queue's state: idle starts, running pauses, paused continues. Its
    // text names what the next press will do.
    h.queue.OnBtnDownload();
    EXPECT_EQ(h.queue.QueueState(), QueuePaused);
    EXPECT_FALSE(h.queue.IsFeedRunning());
    EXPECT_EQ(h.view.button, text("BtnContinue"));
    EXPECT_EQ(h.view.status, text("DownPause"));
    h.queue.OnBtnDownload();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    EXPECT_TRUE(h.queue.IsFeedRunning());
    EXPECT_EQ(h.view.button, text("BtnPause"));
}

TEST(CDownloadQueue, TheLatestNoticeGoesFromTheStoreToThePopUp)
{
    // Declared before the store, so the folder is removed only after the store is gone.
    CTempProgramFolder folder;
    CDataManager store;
    // An ASSERT, because nothing after it makes sense without a working store.
    ASSERT_EQ(store.Initialize(), 1);
    QueueHarness h(61);
    h.catalogue.settings.Session().store = &store;
    const std::string text = "<p>" + std::string(300, 'n') + "</p>";
    // The notice is read from the fixed path {2, 99, 1}, so the text has to be stored exactly
    // there. The scripted test below checks the same path.
    store.SetDataByPath(NodePath{2, 99, 1}, 1, 1, NodeFlagInMemory, 1, text, 0);
    h.queue.OnBtnLatestNotice();
    EXPECT_EQ(h.view.popups, std::vector<std::string>{text});
    // The session lets go of the store before Release, so it never holds a pointer to a store that
    // has been released.
    h.catalogue.settings.Session().store = nullptr;
    store.Release();
}

namespace {

// A store whose reads of the notice's node answer from a script, one answer a
// read, the last answer again once the script runs out; every read is recorded
// with the reader's sequence it came with. Nothing else of the store is used.
class CScriptedNoticeStore final : public CNodeManager
{
public:
    // A result of 1 means there is more to read and 2 means the read is complete, as the cases
    // below use them.
    struct Answer
    {
        int result;
        std::string part;
    };
    explicit CScriptedNoticeStore(std::vector<Answer> script) : m_script(std::move(script)) {}

    int getDataByPath(const NodePath& path, NodeInfo& reader, std::string& out, int, int) override
    {
        paths.push_back(path);
        // Noted before the increase below, so the first read shows the sequence the caller started
        // with.
        sequences.push_back(reader.sequence);
        // The index stops at the last answer: a script of one answer gives index 0 on every read.
        // A script needs at least one answer, since `at` throws on an empty one.
        const Answer& answer = m_script.at(std::min(m_next++, m_script.size() - 1));
        reader.sequence += 1;
        // Replaces the caller's text instead of adding to it, so a joined notice in the pop-up
        // shows that the queue collected the parts itself.
        out = answer.part;
        return answer.result;
    }
    NodePtr CreateChildNode(NodePtr, std::uint16_t) override { return {}; }
    NodePtr GetChildNode(const NodePath&, std::uint16_t) override { return {}; }
    void SetData(NodePtr, const NodeInfo&, std::string_view, int) override {}
    void SetData(NodePtr, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::string_view,
                 int) override
    {}
    void SetDataByPath(const NodePath&, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t,
                       std::string_view, int) override
    {}
    void setSyncData(NodePtr, const NodeInfo&, std::string_view, int) override {}
    void setSyncData(NodePtr, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::string_view,
                     int) override
    {}
    void setSyncDataByPath(const NodePath&, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t,
                           std::string_view, int) override
    {}
    void SetSyncWatch(NodePtr, const std::atomic<std::int32_t>*) override {}
    void SetSyncWatchByPath(const NodePath&, const std::atomic<std::int32_t>*) override {}
    int getData(const NodePtr&, NodeInfo&, std::string&, int, int) override { return 2; }
    int getSize(NodePtr, std::int32_t, std::int32_t, std::uint16_t) override { return 0; }
    int getSizeByPath(const NodePath&, std::int32_t, std::int32_t, std::uint16_t) override { return 0; }
    NodePtr GetNode(const NodePath&) override { return {}; }
    void delData(const NodePath&) override {}
    int getSequence(const NodePtr&, NodeInfo&) override { return 0; }
    void CreateNode(const NodePath&) override {}
    void ClearSyncWatch(const NodePath&) override {}

    // Filled together, one element a read, so the same index in both vectors belongs to the same
    // read.
    std::vector<NodePath> paths;
    std::vector<std::int32_t> sequences;

private:
    std::vector<Answer> m_script;
    std::size_t m_next = 0;
};

} // namespace

TEST(CDownloadQueue, TheLatestNoticeIsReadUntilCompleteButAtMostFourTimes)
{
    struct Case
    {
        const char* name;
        std::vector<CScriptedNoticeStore::Answer> script;
        std::size_t reads;
        std::string popup;
        bool gaveUp; // the store never reported the read complete
    };
    // The fourth-read row and the never-complete row both stop after 4 reads, which separates
    // finishing on the last try from giving up. After giving up, the parts read so far are still
    // shown: "x" four times gives "xxxx".
    const Case cases[] = {
        {"complete at once", {{2, "<p>all</p>"}}, 1, "<p>all</p>", false},
        {"complete on the third read", {{1, "<p>"}, {1, "notice"}, {2, "</p>"}}, 3, "<p>notice</p>", false},
        {"complete on the fourth read", {{1, "a"}, {1, "b"}, {1, "c"}, {2, "d"}}, 4, "abcd", false},
        {"never complete", {{1, "x"}}, 4, "xxxx", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedNoticeStore store(c.script);
        QueueHarness h(61);
        h.catalogue.settings.Session().store = &store;
        // The capture covers only the button press, so the log holds nothing from building the
        // harness. Each capture has to be fetched before the next one can begin, which the loop
        // does in every round.
        testing::internal::CaptureStderr();
        h.queue.OnBtnLatestNotice();
        const std::string log = testing::internal::GetCapturedStderr();
        h.catalogue.settings.Session().store = nullptr;
        EXPECT_EQ(store.paths.size(), c.reads);
        for (const NodePath& path : store.paths)
            EXPECT_EQ(path, (NodePath{2, 99, 1}));
        // One reader from a zeroed start, carried from read to read.
        std::vector<std::int32_t> sequences(c.reads);
        // Three reads expect {0, 1, 2}. A reader made afresh for each read would show 0 every
        // time.
        std::iota(sequences.begin(), sequences.end(), 0);
        EXPECT_EQ(store.sequences, sequences);
        EXPECT_EQ(h.view.popups, std::vector<std::string>{c.popup});
        // Checks both directions: the message must be there after giving up and must be absent
        // after a complete read.
        EXPECT_EQ(log.find("could not be read whole") != std::string::npos, c.gaveUp) << log;
    }
}

namespace {

// An archive that transfers nothing. Its state changes only when the queue calls SetDownState or a
// test writes the field, so starting and stopping are recorded without touching the state.
class CFakeArchive : public IArchiveDownload
{
public:
    std::int32_t DownState() const override { return state; }
    void SetDownState(std::int32_t value) override { state = value; }
    bool StartDownload(const std::string& url, int timeoutSeconds) override
    {
        // Address and timeout go into one string, so a single comparison checks both.
        starts.push_back(url + " " + std::to_string(timeoutSeconds));
        return startWorks;
    }
    void StopDownload(int reason) override { stops.push_back(reason); }
    std::int64_t ExpectedBytes() const override { return expected; }
    std::int64_t ReceivedBytes() const override { return received; }

    std::int32_t state = ArchiveIdle;
    bool startWorks = true;
    std::vector<std::string> starts;
    std::vector<int> stops;
    std::int64_t expected = 0;
    std::int64_t received = 0;
};

} // namespace

TEST(CDownloadQueue, AMonthlyArchiveWithoutItsServicesIsNotWaitedFor)
{
    QueueHarness h(61);
    h.catalogue.settings.m_strUrl = "http://127.0.0.1:9/base";
    h.catalogue.Service(1, 3, {1}); // neither 203 nor 204 runs
    CFakeArchive f10, month;
    h.queue.SetArchives(&f10, &month);
    h.view.checkedGroups = {1};
    // Position 7 ticks the F10 archive and position 8 the monthly one, next to the day bars of
    // position 3.
    h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 1, 1, 0};
    h.queue.StartDown(0);
    EXPECT_EQ(f10.state, ArchiveRunning);
    EXPECT_TRUE(month.starts.empty());
    // The test finishes F10 by hand, so from here only the queue entry and the monthly archive
    // could hold the download open.
    f10.state = ArchiveComplete;
    for (int i = 0; i < 3; ++i)
        h.queue.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueIdle) << "the monthly archive that cannot start holds nothing";
    EXPECT_TRUE(month.starts.empty());
}

TEST(CDownloadQueue, RegionalArchivesStartPauseOnlyF10AndAFailedStartEndsInsteadOfWaiting)
{
    QueueHarness h(61);
    h.catalogue.settings.m_strUrl = "http://127.0.0.1:9/base";
    h.catalogue.Service(1, 3, {1});
    // 203 sits in group 2, which is not ticked below. It is enough for the monthly archive that
    // the service exists, and its stock adds no queue entry, as the final count shows.
    h.catalogue.Service(2, 203, {2});
    CFakeArchive f10, month;
    h.queue.SetArchives(&f10, &month);
    h.view.checkedGroups = {1};
    h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 1, 1, 0};
    h.queue.StartDown(0);
    // The file name is appended to the configured base address, with a 60 second timeout. The
    // monthly archive is built the same way.
    EXPECT_EQ(f10.starts, std::vector<std::string>{"http://127.0.0.1:9/base/f10.zip 60"});
    EXPECT_EQ(month.starts, std::vector<std::string>{"http://127.0.0.1:9/base/sandpiper.zip 60"});
    EXPECT_EQ(f10.state, ArchiveRunning);
    EXPECT_EQ(month.state, ArchiveRunning);
    h.queue.PauseDown();
    EXPECT_EQ(f10.state, ArchivePaused) << "pausing while both run pauses only F10";
    EXPECT_EQ(month.state, ArchiveRunning);
    h.queue.ContinueDown();
    EXPECT_EQ(f10.state, ArchiveRunning);
    EXPECT_EQ(f10.starts.size(), 2u) << "started again from the beginning";
    // The queue runs empty while both archives run: progress follows their bytes.
    f10.expected = 100;
    f10.received = 40;
    month.expected = 50;
    month.received = 10;
    for (int i = 0; i < 3; ++i)
        h.queue.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    // Both archives are added up: 100 + 50 expected gives the range of 150, and 40 + 10 received
    // gives the position of 50.
    EXPECT_EQ(h.view.range, std::make_pair(0, 150));
    EXPECT_EQ(h.view.position, 50);
    f10.state = ArchiveComplete;
    month.state = ArchiveComplete;
    // Once neither archive runs, a single tick is enough to end the download, since the queue is
    // already empty.
    h.queue.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueIdle);
    EXPECT_EQ(h.view.status, FillDown(h.catalogue.settings, "DownFinished", {"3"}))
        << "1 entry and 2 archives";

    // A start that fails ends its archive with a text; the download does not wait for it.
    QueueHarness failed(61);
    failed.catalogue.Service(1, 3, {1});
    CFakeArchive broken;
    broken.startWorks = false;
    // Only F10 is given, so the result depends on the failed start alone.
    failed.queue.SetArchives(&broken, nullptr);
    failed.view.checkedGroups = {1};
    failed.view.boxes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    failed.queue.StartDown(0);
    // The failure is dealt with inside StartDown, before any tick, so the archive is never left in
    // the running state for the end to wait on.
    EXPECT_EQ(broken.state, ArchiveEnded);
    EXPECT_EQ(failed.view.status, failed.catalogue.settings.FindLngText("DownloadDlg", "DownF10ServerClose"));
    // Staying below the limit is the real check: waiting for the failed archive would use up all
    // 50 ticks.
    EXPECT_LT(failed.RunFeed(50), 50);
    EXPECT_EQ(failed.queue.QueueState(), QueueIdle);
}
