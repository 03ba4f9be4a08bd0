// The download page offscreen: its controls by product (the upgrade button in
// the driver-data button's place), the group list (grey regional rows refuse
// click and space, ticks survive hiding), the red texts, the host's 1003/1004
// kind presets, the upgrade button, the data-management dialog's rows, and the
// regional edition's archives run by the page's queue against a local peer.
#include "app/CDownloadDlg.h"

#include "app/CClearDataDlg.h"
#include "app/tests/HttpPageSupport.h"
#include "app/tests/PageTestSupport.h"
#include "maintenance/CArchiveDownload.h"
#include "session/CBaseService.h"
#include "testsupport/WaitFor.h"
#include "tools/httpfixture/FixtureTimers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace page_test;

namespace {

// Writes down each request to clear local data instead of carrying it out, so the data-management
// test can read which code and kind arrived. The fixture's AddRunning makes these for the other
// tests too, where the list stays unread.
class CListedService : public CBaseService
{
public:
    using CBaseService::CBaseService;
    void ClearLocalData(std::int32_t code, std::int32_t kind) override
    {
        cleared.push_back(std::to_string(code) + ":" + std::to_string(kind));
    }
    // One entry per call, in call order, as "code:kind", for example "600050:61444".
    std::vector<std::string> cleared;
};

// Signed in by default; the sign-in tests set signedIn to false before they press the button. The
// other members keep what the page asked of its owner.
class CFakeDownloadOwner : public IDownloadOwner
{
public:
    bool IsSignedIn() const override { return signedIn; }
    void StopServiceType(int groupId) override { stopped.push_back(groupId); }
    void EndDriver() override { ++ended; }
    void ShowAdPopup(const std::string& html) override { popups.push_back(html); }
    bool signedIn = true;
    std::vector<int> stopped;
    int ended = 0;
    std::vector<std::string> popups;
};

} // namespace

namespace suites {

// Page() builds the page at its first use, so a test sets the product, the groups and their kept
// ticks first and then asks for the page. What the page points to lives in this fixture or its
// base.
class CDownloadDlg : public CPageFixture
{
protected:
    ::CDownloadDlg& Page()
    {
        // Later calls return the same page. To see a changed product a test has to reset m_page
        // first, as ControlsByProduct does for its second case.
        if (!m_page) {
            ::CDownloadDlg::Peers peers;
            peers.settings = &settings;
            peers.owner = &downloadOwner;
            peers.prompt = &prompt;
            peers.clock = &clock;
            peers.startTimers = false;
            // Counts the request and does nothing more, so pressing the button in a test starts no
            // real upgrade.
            peers.upgrade = [this] { ++upgrades; };
            // Both folders lie below the test's temporary tree: the zip is stored in host/System
            // and unpacked into host/DATA, so nothing is written to a real installation.
            peers.archiveProgramDir = ProgramDir();
            peers.archiveParentDir = HostDir();
            m_page = std::make_unique<::CDownloadDlg>(peers);
        }
        return *m_page;
    }
    // Adds a running service to the group typeId, making and starting the group if it does not
    // exist yet; for an existing group the name is ignored. With codeTable false the service runs
    // but its group gets no row. The returned reference stays good while the group owns the
    // service.
    CListedService& AddRunning(int typeId, const char* name, int serviceId, bool codeTable = true)
    {
        CServiceType* type = settings.FindServiceType(typeId);
        if (!type) {
            type = &AddType(typeId, name, {});
            type->m_bStarted = 1;
        }
        auto service = std::make_unique<CListedService>(settings.Session());
        service->m_nServiceID = serviceId;
        service->m_bRunning = 1;
        service->m_bCodeTableLoaded = codeTable ? 1 : 0;
        // Taken before the move, which leaves the unique_ptr empty.
        auto* raw = service.get();
        type->AddService(std::move(service));
        // Announced last, when the service is complete and in its group, so whoever reacts finds
        // it with its flags set.
        settings.CatalogueChanged();
        return *raw;
    }
    void TearDown() override
    {
        // The page goes first, while the settings, the owner and the groups it points to still
        // exist; the running flags are cleared only after that.
        m_page.reset();
        for (auto& [id, type] : settings.m_mapServiceType)
            for (auto& [sid, service] : type->m_mapService)
                service->m_bRunning = 0;
    }
    // Gives a point in the list viewport's coordinates, 10 pixels in from the row's left edge and
    // halfway down, where the tick box is drawn. The row must exist and the page must have been
    // sized and shown, or the rectangle is of no use.
    QPoint CheckBoxOf(int row)
    {
        QTreeWidget& list = Page().List();
        const QRect rect = list.visualItemRect(list.topLevelItem(row));
        return QPoint(rect.left() + 10, rect.center().y());
    }

    // The regional edition's page with archives below `baseUrl`, the group
    // of market service 3 ticked and only F10 among the kinds.
    ::CDownloadDlg& RegionalF10Page(const std::string& baseUrl)
    {
        // The folder the zip is downloaded into has to exist before the queue starts.
        std::filesystem::create_directories(ProgramDir());
        settings.SetHostInfo(61, "Host");
        // The archive's address is built on this base: with the local peer's address here, the
        // peer sees a request for /f10.zip.
        settings.m_strUrl = baseUrl;
        AddRunning(2, "台股", 3);
        ::CDownloadDlg& page = Page();
        // Sets all ten boxes, since product 61 starts with nine of them ticked and the queue would
        // otherwise run other kinds besides F10.
        for (int id : ::CDownloadDlg::kKindBoxes)
            page.KindBox(id).setChecked(id == ::CDownloadDlg::IDC_F10);
        // An ASSERT returns void and so cannot be used in a function that returns a page; the null
        // check below keeps a missing row from crashing the test.
        EXPECT_EQ(page.List().topLevelItemCount(), 1);
        if (QTreeWidgetItem* row = page.List().topLevelItem(0))
            row->setCheckState(0, Qt::Checked);
        return page;
    }
    std::string HostDir() const { return tree / "host"; }
    std::string ProgramDir() const { return HostDir() + "/System"; }

    CTempFolder tree;
    CFakeDownloadOwner downloadOwner;
    int upgrades = 0;
    // Declared last and so destroyed first, before the owner and the folder that the page refers
    // to.
    std::unique_ptr<::CDownloadDlg> m_page;
};

TEST_F(CDownloadDlg, ControlsByProduct)
{
    using D = ::CDownloadDlg;
    struct Case
    {
        int product;
        bool regional;
        // One flag per box in the order of kKindBoxes, 1 for ticked. Product 7 starts with the
        // fourth to sixth ticked, product 61 with all but the first.
        std::array<int, 10> flags;
    };
    for (const Case& c :
         {Case{7, false, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0}}, Case{61, true, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}) {
        SCOPED_TRACE(c.product);
        settings.SetHostInfo(c.product, "Host");
        // Drops the page of the previous case, so that Page() builds a new one for the product
        // just set.
        m_page.reset();
        auto& page = Page();
        std::array<int, 10> flags{};
        for (std::size_t i = 0; i < D::kKindBoxes.size(); ++i)
            flags[i] = page.KindBox(D::kKindBoxes[i]).isChecked() ? 1 : 0;
        EXPECT_EQ(flags, c.flags);
        // isHidden() reports whether a control itself was hidden, not whether it can be seen, so
        // this works although the page is never shown.
        for (int id :
             {D::IDC_CHIP, D::IDC_F10, D::IDC_MONTH, D::IDC_TWFGN, D::IDC_CLEAR_DRV, D::IDC_LATEST_NOTICE})
            EXPECT_EQ(page.Control(id)->isHidden(), !c.regional) << id;
        EXPECT_TRUE(page.Control(D::IDC_DATA_MANAGE)->isHidden()) << "1041 is never shown";
        EXPECT_TRUE(page.Progress().isHidden());
        EXPECT_FALSE(page.Button(D::IDC_STOP).isEnabled());
        if (!c.regional)
            EXPECT_EQ(page.Control(D::IDC_UPGRADE)->geometry(), page.Control(D::IDC_CLEAR_DRV)->geometry())
                << "the upgrade button takes the driver-data button's place";
        else
            EXPECT_NE(page.Control(D::IDC_UPGRADE)->geometry(), page.Control(D::IDC_CLEAR_DRV)->geometry());
        EXPECT_EQ(page.Button(D::IDC_UPGRADE).text(), QString::fromUtf8("手动升级"));
        EXPECT_EQ(page.KindBox(D::IDC_TICK).text(), QString::fromUtf8("当日分笔数据"));
        // The page enters its queue in the session while it lives; the check after the loop shows
        // that destroying the page takes the entry out again.
        EXPECT_EQ(settings.Session().downloadPage, &page.Queue());
    }
    m_page.reset();
    EXPECT_EQ(settings.Session().downloadPage, nullptr);
}

// Of four groups two get a row: group 3 has no code table and group 4 was not started. Group 1 is
// the ordinary row, group 2 the grey one.
TEST_F(CDownloadDlg, GroupsAreListedOnceReadyAndGreyRowsRefuseClickAndSpace)
{
    settings.SetHostInfo(61, "Host");
    AddRunning(1, "台股", 3);
    AddRunning(2, "公共", 99);
    AddRunning(3, "期货", 5, false); // no code table yet
    auto& notStarted = AddType(4, "停止", {});
    (void)notStarted;
    // Set before the page is built, because the row takes its first tick from here.
    settings.FindServiceType(2)->m_bDownChecked = 1;
    auto& page = Page();
    // The clicks need real row rectangles, so the page gets a size and is shown before any are
    // computed.
    page.resize(400, 300);
    page.show();
    QTreeWidget& list = page.List();
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(page.GroupOfRow(0), 1);
    EXPECT_EQ(page.GroupOfRow(1), 2);
    EXPECT_EQ(list.topLevelItem(1)->checkState(0), Qt::Checked) << "from the group's kept tick";
    EXPECT_NE(list.topLevelItem(1)->foreground(0).color(), list.topLevelItem(0)->foreground(0).color());

    // Sent to the viewport rather than the list, since the point from CheckBoxOf is in viewport
    // coordinates.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CheckBoxOf(0));
    EXPECT_EQ(list.topLevelItem(0)->checkState(0), Qt::Checked) << "an ordinary row is ticked by a click";
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CheckBoxOf(1));
    EXPECT_EQ(list.topLevelItem(1)->checkState(0), Qt::Checked) << "the grey row refuses the click";
    // The space key acts on the current item, so the row is chosen first.
    list.setCurrentItem(list.topLevelItem(1));
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_EQ(list.topLevelItem(1)->checkState(0), Qt::Checked) << "and the space key";
    list.setCurrentItem(list.topLevelItem(0));
    // The same key clears the tick of the ordinary row, which shows that the refusal above belongs
    // to the grey row and that the key does reach the list.
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_EQ(list.topLevelItem(0)->checkState(0), Qt::Unchecked);

    // A tick survives hiding and showing the page.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, CheckBoxOf(0));
    page.hide();
    // Hiding writes the ticks back to the groups, and showing the page again must bring them back
    // from there.
    EXPECT_EQ(settings.FindServiceType(1)->m_bDownChecked, 1);
    page.show();
    EXPECT_EQ(page.IsServiceChecked(1), 1);
    EXPECT_EQ(page.IsServiceChecked(3), 0) << "a group without a row";
}

TEST_F(CDownloadDlg, TheCueIsRedAlwaysAndTheStatusOnlyWhilePaused)
{
    settings.SetHostInfo(7, "Host");
    AddRunning(1, "沪深", 513);
    auto& page = Page();
    const QColor red(255, 0, 0);
    auto* cue = static_cast<QLabel*>(page.Control(::CDownloadDlg::IDC_CUE));
    EXPECT_EQ(cue->palette().color(QPalette::WindowText), red);
    EXPECT_NE(page.StatusLabel().palette().color(QPalette::WindowText), red);
    page.List().topLevelItem(0)->setCheckState(0, Qt::Checked);
    // Starts the queue directly, past the button, and the controls must follow: the button now
    // offers a pause, and the list and the kinds are locked.
    page.Queue().StartDown(0);
    EXPECT_EQ(page.Button(::CDownloadDlg::IDC_DOWNLOAD).text(), QString::fromUtf8("暂停下载"));
    EXPECT_FALSE(page.List().isEnabled());
    EXPECT_FALSE(page.KindBox(::CDownloadDlg::IDC_DAY).isEnabled());
    page.Queue().PauseDown();
    EXPECT_EQ(page.StatusLabel().text(), QString::fromUtf8("暂停下载中..."));
    EXPECT_EQ(page.StatusLabel().palette().color(QPalette::WindowText), red);
    // 2 is the paused state.
    EXPECT_EQ(page.DownloadState(), 2);
    page.Queue().ContinueDown();
    EXPECT_NE(page.StatusLabel().palette().color(QPalette::WindowText), red);
    // Ends the download before TearDown destroys the page.
    page.Queue().StopDown();
}

TEST_F(CDownloadDlg, HostRequestsPresetTheKindsOnlyWhileIdle)
{
    settings.SetHostInfo(7, "Host");
    AddRunning(1, "沪深", 513);
    auto& page = Page();
    IDownloadTabPage& tab = page;
    // The first place belongs to IDC_TICK, which product 7 leaves unticked, so a preset that did
    // nothing would show.
    tab.SetKinds({1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(page.KindBox(::CDownloadDlg::IDC_TICK).isChecked());
    EXPECT_FALSE(page.KindBox(::CDownloadDlg::IDC_DAY).isChecked());
    page.List().topLevelItem(0)->setCheckState(0, Qt::Checked);
    page.Queue().StartDown(0);
    EXPECT_TRUE(tab.IsDownloading());
    // The reverse of the first preset: had it been taken, the tick box would now be clear.
    tab.SetKinds({0, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_TRUE(page.KindBox(::CDownloadDlg::IDC_TICK).isChecked()) << "a running download keeps its kinds";
    page.Queue().StopDown();
}

TEST_F(CDownloadDlg, TheUpgradeButtonAsksThenUpgrades)
{
    settings.SetHostInfo(7, "Host");
    auto& page = Page();
    page.Button(::CDownloadDlg::IDC_UPGRADE).click();
    // Comparing with a one-entry list also proves that the question came once and that no other
    // box was shown.
    EXPECT_EQ(prompt.messages, std::vector<std::string>{settings.FindLngText("Upgrade", "MsgConfirm")});
    EXPECT_EQ(upgrades, 1);
}

// Mended: the button asked "现在要进行升级吗？" of a user who was not signed
// in, and only after 是 said "请登录后再升级。". It says so first, and asks nothing.
TEST_F(CDownloadDlg, TheUpgradeButtonTellsASignInIsNeededBeforeItAsks)
{
    settings.SetHostInfo(7, "Host");
    auto& page = Page();
    downloadOwner.signedIn = false;
    page.Button(::CDownloadDlg::IDC_UPGRADE).click();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("请登录后再升级。")});
    EXPECT_EQ(upgrades, 0);
}

TEST_F(CDownloadDlg, DataManagementNeedsASignIn)
{
    settings.SetHostInfo(7, "Host");
    auto& page = Page();
    downloadOwner.signedIn = false;
    // Called directly, because the button for it is hidden for both products.
    page.OnBtnDataManage();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("请登录后做数据整理.")});
}

// Gives the dialog's test its own suite name while keeping the fixture's helpers, above all
// AddRunning. Inside this namespace the name hides the real dialog, which is therefore written
// ::CClearDataDlg.
class CClearDataDlg : public CDownloadDlg
{
};

// The regional edition's F10 archive as the page's queue runs it: started with
// the download of the group that holds market service 3, its progress from the
// archive's bytes, paused and resumed by the page's button (fetched again from
// the start), unpacked into the host's DATA, and the queue's end counting it.
TEST_F(CDownloadDlg, TheQueueRunsTheF10ArchiveThroughPauseAndResumeIntoTheHostsData)
{
    using D = ::CDownloadDlg;
    // Declared before the peer, which holds its address and so has to be destroyed first.
    ManualFixtureTimers timers; // the trickle moves on only when the test says so
    const std::string zip = Zip({{"F10/600000.txt", "profile"}, {"F10/000001.txt", std::string(200, 'x')}});
    // The body is sent in small pieces paced by the manual timers, so it stays unfinished for as
    // long as the test needs a running download. The one answer line serves both fetches.
    CHttpPeer peer("answer /f10.zip trickle=16/100 body=file:f10.zip\n", {{"f10.zip", zip}}, &timers);
    ::CDownloadDlg& page = RegionalF10Page(peer.Base());
    IArchiveDownload& f10 = page.F10Download();

    // The same button starts, pauses and resumes, depending on the queue's state; the three clicks
    // of this test go through these in turn.
    page.Button(D::IDC_DOWNLOAD).click();
    EXPECT_EQ(f10.DownState(), ArchiveRunning);
    EXPECT_EQ(page.MonthDownload().DownState(), ArchiveIdle) << "not ticked";
    ASSERT_TRUE(WaitFor([&] { return f10.ReceivedBytes() > 0; }, 10000));
    EXPECT_EQ(f10.ExpectedBytes(), static_cast<std::int64_t>(zip.size()));
    // Waited for separately, as the bar may follow later than the archive's own byte count.
    ASSERT_TRUE(WaitFor([&] { return page.Progress().maximum() == static_cast<int>(zip.size()); }, 10000))
        << "the progress follows the archive's bytes";
    // Must be short of the end, since no timer has been advanced yet and the rest of the body is
    // held back.
    EXPECT_LT(page.Progress().value(), static_cast<int>(zip.size()));
    EXPECT_EQ(page.StatusLabel().text(), QString::fromUtf8("正在下载F10资料数据..."));

    // The page's button pauses: the connection stops, the archive waits.
    page.Button(D::IDC_DOWNLOAD).click();
    EXPECT_EQ(f10.DownState(), ArchivePaused);
    EXPECT_EQ(page.StatusLabel().text(), QString::fromUtf8("暂停下载中..."));
    EXPECT_EQ(ui.logLines.back(), Gbk("下载F10资料失败--用户关闭！"));

    // And resumes: the archive is fetched again from its first byte, whole.
    page.Button(D::IDC_DOWNLOAD).click();
    EXPECT_EQ(f10.DownState(), ArchiveRunning);
    ASSERT_TRUE(WaitFor(
        [&] {
            // Each poll lets the peer send its next piece; without this the archive would stay
            // running until the wait gives up. The wait ends on any other state, so success is
            // checked after it.
            timers.Advance(100);
            return f10.DownState() != ArchiveRunning;
        },
        20000));
    EXPECT_EQ(f10.DownState(), ArchiveComplete);
    EXPECT_EQ(peer.Paths(), (std::vector<std::string>{"/f10.zip", "/f10.zip"}));
    EXPECT_EQ(ReadFileBytes(HostDir() + "/DATA/F10/600000.txt"), "profile");
    EXPECT_FALSE(std::filesystem::exists(ProgramDir() + "/f10.zip")) << "the unpacked zip goes";
    // The archive is complete before the queue has finished its round, so the final status text is
    // read only once the queue is idle.
    ASSERT_TRUE(WaitFor([&] { return page.Queue().QueueState() == QueueIdle; }, 10000));
    EXPECT_EQ(page.StatusLabel().text(), QString::fromUtf8("下载完毕,共下载1组数据."));
    EXPECT_TRUE(prompt.messages.empty());
}

// A server without the archive: the archive ends, its box comes once the
// socket's notification has returned (queued), and the queue ends counting
// nothing.
TEST_F(CDownloadDlg, AMissingArchiveEndsTheQueueAndItsBoxIsQueued)
{
    using D = ::CDownloadDlg;
    // The peer answers, but with 404, so the test covers a refused file rather than a dead
    // connection.
    CHttpPeer peer("answer /f10.zip status=404 body=text:none\n");
    ::CDownloadDlg& page = RegionalF10Page(peer.Base());

    page.Button(D::IDC_DOWNLOAD).click();
    ASSERT_TRUE(WaitFor([&] { return page.Queue().QueueState() == QueueIdle; }, 10000));
    EXPECT_EQ(page.F10Download().DownState(), ArchiveIdle) << "the queue's end readies it for the next start";
    EXPECT_EQ(ui.logLines.back(), Gbk("下载F10资料失败--服务器连接失败！"));
    EXPECT_EQ(page.StatusLabel().text(), QString::fromUtf8("下载完毕,共下载0组数据."));
    // The wait lets queued events run, and the box arrives with them; checking at once could find
    // the list still empty.
    ASSERT_TRUE(WaitFor([&] { return !prompt.messages.empty(); }));
    EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("下载F10资料失败--服务器连接失败！")});
    EXPECT_FALSE(std::filesystem::exists(HostDir() + "/DATA/F10"));

    // The owner's box is never shown inside the caller's call.
    prompt.messages.clear();
    // The list must be empty right after the call and filled once events have run, which tells a
    // queued box from one shown on the spot.
    page.ShowMessageBox("later");
    EXPECT_TRUE(prompt.messages.empty());
    ASSERT_TRUE(WaitFor([&] { return !prompt.messages.empty(); }));
    EXPECT_EQ(prompt.messages, std::vector<std::string>{"later"});
}

TEST_F(CClearDataDlg, RowsStocksAndTheCountOfWhatWasCleared)
{
    settings.SetHostInfo(7, "Host");
    auto& sh = AddRunning(1, "沪深", 513);
    sh.m_strName = Gbk("上海");
    sh.SetLabel("SH");
    StkInfo info;
    info.code = 600050;
    info.name = Gbk("联通");
    info.label = "600050";
    // The stock is entered both by code and by label, so the dialog can get from the typed label
    // to the code and from there to the name.
    sh.m_mapStkInfo[info.code] = info;
    sh.m_mapLabelCode[info.label] = info.code;
    ::CClearDataDlg dialog(settings);
    ASSERT_EQ(dialog.List().topLevelItemCount(), 1);
    EXPECT_EQ(dialog.List().topLevelItem(0)->text(0), QString::fromUtf8("上海(SH)"));
    auto* kinds = static_cast<QComboBox*>(dialog.Control(::CClearDataDlg::IDC_KINDS));
    EXPECT_EQ(kinds->count(), 6);
    EXPECT_EQ(kinds->currentText(), QString::fromUtf8("日线数据"));

    // Blanks around the text and a small-letter market label must not matter: the input still
    // finds 600050 of the service SH.
    static_cast<QLineEdit*>(dialog.Control(::CClearDataDlg::IDC_STOCK))->setText(" sh600050 ");
    dialog.OnBtnAddStock();
    dialog.OnBtnAddStock();
    ASSERT_EQ(dialog.List().topLevelItemCount(), 2) << "one row per stock";
    EXPECT_EQ(dialog.List().topLevelItem(1)->text(0), QString::fromUtf8("联通(SH600050)"));
    EXPECT_EQ(dialog.List().topLevelItem(1)->checkState(0), Qt::Checked);

    // The sixth and last kind; the service receives it as 61444.
    kinds->setCurrentIndex(5);
    dialog.OnBtnClear();
    // A single entry shows that the group's own row, which was not ticked, caused no call; the
    // status line accordingly counts 1.
    EXPECT_EQ(sh.cleared, std::vector<std::string>{"600050:61444"});
    EXPECT_EQ(static_cast<QLabel*>(dialog.Control(::CClearDataDlg::IDC_STATUS))->text(),
              QString::fromUtf8("数据清理完毕,共清理了 1 组数据."));
}

} // namespace suites
