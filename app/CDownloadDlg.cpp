/*
 * Shows the download page and passes its commands on: CDownloadQueue runs the downloads,
 * CDataClearer the clearing, and both get this page as the view through which they set texts,
 * progress and buttons. The service list is a snapshot of the started groups, rebuilt when the
 * page is shown, with its ticks saved back to the groups when it is hidden. The two archive
 * downloads report to the page as their owner. While it exists, the page is also registered in the
 * session and in Resume(), and its destructor takes back these links. RegisterDownloadPage tells
 * the main window how to build one.
 */
#include "app/CDownloadDlg.h"

#include "app/CClearDataDlg.h"
#include "app/CTICKPUMPDlg.h"
#include "app/UiText.h"
#include "app/WindowStacking.h"
#include "app/controls/CPlainLabel.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "foundation/thread/EventLoopExit.h"
#include "maintenance/CArchiveDownload.h"
#include "maintenance/CUpgrade.h"
#include "platform/QueuedCall.h"
#include "session/CBaseService.h"
#include "session/CServiceType.h"
#include "session/DownloadResume.h"
#include "session/ProductIds.h"
#include "settings/CSettingsManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

namespace {

constexpr int kCommonService = 99;

// The main window as the page's owner.
class CMainWindowOwner final : public IDownloadOwner
{
public:
    // Keeps a reference, so the window has to outlive this object.
    explicit CMainWindowOwner(CTICKPUMPDlg& window) : m_window(window) {}
    bool IsSignedIn() const override { return m_window.Gate().IsSignedIn(); }
    void StopServiceType(int groupId) override { m_window.StopServiceType(groupId); }
    void EndDriver() override
    {
        // Posted: the pages (and the caller) go with StopAll.
        CSettingsManager* settings = &m_window.Settings();
        // Captures the settings pointer and not this object, which belongs to the page's peers and
        // can be gone before the call runs. For the same reason the call is posted to the
        // application object and not to the page.
        platform::PostQueued(qApp, [settings] {
            settings->StopAll();
            EndEventLoop();
        });
    }
    void ShowAdPopup(const std::string& html) override { m_window.ShowAdPopup(html, 1); }

private:
    CTICKPUMPDlg& m_window;
};

// The page that exists now, for the restored services' resume.
class CPageDownloadResume final : public IDownloadResume
{
public:
    // Minus 1 stands for no page.
    int SavedDownloadState() const override { return page ? page->Settings().m_nDownStateAtReset : -1; }
    // Without a page it returns false and leaves `state` untouched, so the caller has to test the
    // result first.
    bool DownloadPageState(int& state) const override
    {
        if (!page)
            return false;
        state = page->DownloadState();
        return true;
    }
    void StartDown(int automatic) override
    {
        if (page)
            page->Queue().StartDown(automatic);
    }
    void ContinueDown() override
    {
        if (page)
            page->Queue().ContinueDown();
    }

    CDownloadDlg* page = nullptr;
};

// One object for the whole process, built at the first call. The page's constructor and destructor
// set and clear its pointer.
CPageDownloadResume& Resume()
{
    static CPageDownloadResume resume;
    return resume;
}

} // namespace

// The reference stays valid with or without a page: as long as none exists, the two start calls do
// nothing and the queries answer -1 or false.
IDownloadResume& DownloadPageResume()
{
    return Resume();
}

// The settings and owner pointers in `peers` must not be null, as both are dereferenced here. The
// settings are read through m_peers because the parameter has already been moved from. The order
// of the body matters: controls, then the archives, the queue and the clearer that work on them,
// then texts and layout, and the registration last.
CDownloadDlg::CDownloadDlg(Peers peers, QWidget* parent)
    : QWidget(parent), m_peers(std::move(peers)), m_settings(*m_peers.settings)
{
    resize(344, 280);
    auto add = [this](int id, QWidget* control, QRect place) {
        control->setGeometry(place);
        m_controls[id] = control;
        return control;
    };
    // The kind boxes: two columns of five.
    for (std::size_t i = 0; i < kKindBoxes.size(); ++i) {
        // Box 7, for example, falls in column 1, row 2, and is placed at x = 10 + 110 = 120, y = 8
        // + 40 = 48.
        const int column = static_cast<int>(i) / 5, row = static_cast<int>(i) % 5;
        add(kKindBoxes[i], new QCheckBox(this), {10 + column * 110, 8 + row * 20, 108, 18});
    }
    m_list = static_cast<QTreeWidget*>(add(IDC_LIST, new QTreeWidget(this), {232, 8, 104, 100}));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(1);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    // The position comes in the viewport's coordinates, so the viewport and not the list maps it
    // to the screen. exec() returns when the menu closes, and the menu is then freed.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        auto menu = MakeListMenu();
        menu->exec(m_list->viewport()->mapToGlobal(at));
    });
    auto* progress =
        static_cast<QProgressBar*>(add(IDC_PROGRESS, new QProgressBar(this), {10, 114, 326, 14}));
    progress->setTextVisible(false);
    progress->hide();
    add(IDC_STATUS, new CPlainLabel(this), {10, 130, 326, 18});
    // Three lines of the hint at the font's height.
    auto* cue = static_cast<QLabel*>(add(IDC_CUE, new CPlainLabel(this), {10, 148, 200, 48}));
    cue->setWordWrap(true);
    QPalette red = cue->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    cue->setPalette(red);
    auto* download = static_cast<QPushButton*>(add(IDC_DOWNLOAD, new QPushButton(this), {214, 150, 60, 24}));
    auto* stop = static_cast<QPushButton*>(add(IDC_STOP, new QPushButton(this), {278, 150, 60, 24}));
    add(IDC_MAINTENANCE, new QGroupBox(this), {10, 198, 326, 78});
    auto* manage = static_cast<QPushButton*>(add(IDC_DATA_MANAGE, new QPushButton(this), {20, 218, 90, 24}));
    // Created invisible and never shown: only its command reaches the handler.
    manage->setText(QStringLiteral("数据管理"));
    manage->hide();
    auto* clear = static_cast<QPushButton*>(add(IDC_CLEAR_DATA, new QPushButton(this), {20, 244, 90, 24}));
    auto* clearDrv = static_cast<QPushButton*>(add(IDC_CLEAR_DRV, new QPushButton(this), {120, 244, 90, 24}));
    auto* upgrade = static_cast<QPushButton*>(add(IDC_UPGRADE, new QPushButton(this), {220, 244, 90, 24}));
    auto* notice =
        static_cast<QPushButton*>(add(IDC_LATEST_NOTICE, new QPushButton(this), {220, 218, 90, 24}));

    // The archives (declared before the queue, so that they outlive it) are
    // the queue's from the start and report to the page from now on.
    m_f10 = std::make_unique<CDownloadHttpF10>(m_peers.clock);
    m_month = std::make_unique<CDownloadHttpMonth>(m_peers.clock);
    const CStartupFacts& facts = CStartupFacts::Get();
    // An empty folder in the peers means the one found at start-up.
    const CArchiveDownload::Folders folders{
        m_peers.archiveProgramDir.empty() ? facts.appDir : m_peers.archiveProgramDir,
        m_peers.archiveParentDir.empty() ? facts.parentDir : m_peers.archiveParentDir};
    for (CArchiveDownload* archive :
         {static_cast<CArchiveDownload*>(m_f10.get()), static_cast<CArchiveDownload*>(m_month.get())}) {
        archive->SetOwner(this);
        archive->SetFolders(folders);
        archive->SetProxy(m_settings.GetProxySettings());
    }
    // The queue and the clearer keep to the view interface of this page, whose methods look
    // controls up by id without a null test; the controls therefore have to exist by now.
    m_queue = std::make_unique<CDownloadQueue>(m_settings, m_settings.Session(), *this, *m_peers.owner,
                                               m_peers.clock);
    m_queue->SetArchives(m_f10.get(), m_month.get());
    m_clearer = std::make_unique<CDataClearer>(m_settings, m_settings.Session(), *this, *m_peers.owner,
                                               m_peers.clear);

    connect(download, &QPushButton::clicked, this, [this] { m_queue->OnBtnDownload(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_queue->StopDown(); });
    connect(manage, &QPushButton::clicked, this, [this] { OnBtnDataManage(); });
    connect(clear, &QPushButton::clicked, this, [this] { m_clearer->DeleteData(); });
    connect(clearDrv, &QPushButton::clicked, this, [this] { m_clearer->OnBtnClearDrvData(); });
    connect(upgrade, &QPushButton::clicked, this, [this] { OnBtnUpgrade(); });
    connect(notice, &QPushButton::clicked, this, [this] { m_queue->OnBtnLatestNotice(); });

    // OnInitDialog: the flags into the boxes first, then the texts (which
    // clear and hide the regional boxes for the other products).
    m_queue->Init(m_peers.startTimers);
    SetTexts();
    m_list->setHeaderLabels({LngText(m_settings, "DownloadDlg", "Service")});
    m_list->header()->resizeSection(0, m_list->width() - 5);
    SetStatusText({});
    stop->setEnabled(false);
    if (!IsRegional()) {
        // For the other products the upgrade button takes the place of the hidden middle button,
        // so the row has no hole.
        upgrade->setGeometry(clearDrv->geometry());
        clearDrv->hide();
        notice->hide();
    }
    // Comes after SetTexts, since the widths depend on the captions.
    FitMaintenanceButtons();
    FillServiceList();
    // Registered at the very end, so that whoever finds the page through the session or Resume()
    // meets a finished one.
    m_settings.Session().downloadPage = m_queue.get();
    Resume().page = this;
}

void CDownloadDlg::FitMaintenanceButtons()
{
    // The lower row left to right, each button as wide as its caption (at
    // least its template width); the notice button above the last one; the
    // group box around them all.
    constexpr int kGap = 10;
    int x = Button(IDC_CLEAR_DATA).x();
    int right = x;
    for (int id : {IDC_CLEAR_DATA, IDC_CLEAR_DRV, IDC_UPGRADE}) {
        QPushButton& button = Button(id);
        // isHidden() and not !isVisible(): this runs in the constructor, before the page is shown,
        // when isVisible() would be false for all of them.
        if (button.isHidden())
            continue;
        // A button at x = 20 whose caption needs 130 pixels ends at pixel 149, as right() is the
        // last pixel inside; the next one starts at 149 + 1 + 10 = 160.
        button.setGeometry(x, button.y(), std::max(button.width(), button.sizeHint().width()),
                           button.height());
        right = button.geometry().right();
        x = right + 1 + kGap;
    }
    QPushButton& upgrade = Button(IDC_UPGRADE);
    QPushButton& notice = Button(IDC_LATEST_NOTICE);
    notice.setGeometry(upgrade.x(), notice.y(), std::max(notice.width(), notice.sizeHint().width()),
                       notice.height());
    if (!notice.isHidden())
        right = std::max(right, notice.geometry().right());
    QWidget* group = Control(IDC_MAINTENANCE);
    // The box grows but does not shrink. With its left edge at 10, a last pixel of 309 needs a
    // width of 310, so 326 stays; a last pixel of 349 needs 350 and widens it.
    group->resize(std::max(group->width(), right + 1 + kGap - group->x()), group->height());
}

CDownloadDlg::~CDownloadDlg()
{
    // A download that ends now reports to no page.
    m_f10->SetOwner(nullptr);
    m_month->SetOwner(nullptr);
    // Both links are cleared only if they still point to this page; a page created later may have
    // put itself there already.
    if (m_settings.Session().downloadPage == m_queue.get())
        m_settings.Session().downloadPage = nullptr;
    if (Resume().page == this)
        Resume().page = nullptr;
}

bool CDownloadDlg::IsRegional() const
{
    return m_settings.GetProductID() == kProductRegional;
}

IPrompt& CDownloadDlg::Prompt() const
{
    return m_peers.prompt ? *m_peers.prompt : GetPrompt();
}

QString CDownloadDlg::Ui(const std::string& text) const
{
    return ToUiText(m_settings, text);
}

// Gives null for an id the constructor did not add. KindBox, Button, StatusLabel and Progress
// dereference the result unchecked, so they may be asked only for ids that were added, and for the
// right type of control.
QWidget* CDownloadDlg::Control(int id) const
{
    auto found = m_controls.find(id);
    return found != m_controls.end() ? found->second : nullptr;
}

QCheckBox& CDownloadDlg::KindBox(int id) const
{
    return *static_cast<QCheckBox*>(Control(id));
}

QPushButton& CDownloadDlg::Button(int id) const
{
    return *static_cast<QPushButton*>(Control(id));
}

QLabel& CDownloadDlg::StatusLabel() const
{
    return *static_cast<QLabel*>(Control(IDC_STATUS));
}

QProgressBar& CDownloadDlg::Progress() const
{
    return *static_cast<QProgressBar*>(Control(IDC_PROGRESS));
}

// The regional edition has its own wording under separate keys for some controls and shows four
// more kind boxes and the notice button. For the other products those four boxes are hidden here,
// while the constructor hides the notice button.
void CDownloadDlg::SetTexts()
{
    auto text = [this](const char* key) { return LngText(m_settings, "W_Download", key); };
    const bool regional = IsRegional();
    KindBox(IDC_TICK).setText(text("Tick"));
    KindBox(IDC_MIN1).setText(text(regional ? "Min1ForTW" : "Min1"));
    KindBox(IDC_MIN5).setText(text(regional ? "Min5ForTW" : "Min5"));
    KindBox(IDC_DAY).setText(text("Day"));
    KindBox(IDC_SPLIT).setText(text("Split"));
    KindBox(IDC_FINA).setText(text(regional ? "FinaForTW" : "Fina"));
    static_cast<QLabel*>(Control(IDC_CUE))->setText(text("DownCueText"));
    Button(IDC_DOWNLOAD).setText(text("BtnDownload"));
    Button(IDC_STOP).setText(text("BtnStop"));
    static_cast<QGroupBox*>(Control(IDC_MAINTENANCE))
        ->setTitle(text(regional ? "DataManageForTW" : "DataManage"));
    Button(IDC_CLEAR_DATA).setText(text(regional ? "ClearDataForTW" : "ClearData"));
    Button(IDC_CLEAR_DRV).setText(text("ClearDrvData"));
    Button(IDC_UPGRADE).setText(text(regional ? "BtnUpgradeForTW" : "BtnUpgrade"));
    if (regional) {
        KindBox(IDC_CHIP).setText(text("Chip"));
        KindBox(IDC_F10).setText(text("F10Data"));
        KindBox(IDC_MONTH).setText(text("MonthData"));
        KindBox(IDC_TWFGN).setText(text("TWFgnDataForTW"));
        Button(IDC_LATEST_NOTICE).setText(text("BtnViewLastAdForTW"));
        return;
    }
    for (int id : {IDC_CHIP, IDC_F10, IDC_MONTH})
        KindBox(id).hide();
    // ReadKindBoxes reads this box even when it is hidden, so its tick is taken out as well.
    KindBox(IDC_TWFGN).setChecked(false);
    KindBox(IDC_TWFGN).hide();
}

// In the regional edition a group is locked when it contains the service kCommonService: its tick
// is shown but the user can't change it. Elsewhere, and for an unknown group, the answer is false.
bool CDownloadDlg::IsLockedGroup(int groupId) const
{
    if (!IsRegional())
        return false;
    const CServiceType* type = m_settings.FindServiceType(groupId);
    return type && type->m_mapService.contains(kCommonService);
}

// Rebuilds the list from the settings. A group gets a row when it is started, is not the system
// group and has at least one running service with its code table loaded. The ticks come from
// m_bDownChecked, the flag SaveServiceChecks writes.
void CDownloadDlg::FillServiceList()
{
    m_rowGroups.clear();
    m_list->clear();
    for (const auto& [groupId, type] : m_settings.m_mapServiceType) {
        if (!type || groupId == CServiceType::kSystemGroup || !type->m_bStarted)
            continue;
        bool ready = false;
        // One ready service is enough: a group with one loaded and two stopped services is listed.
        for (const auto& [id, service] : type->m_mapService)
            ready |= service && service->m_bRunning && service->m_bCodeTableLoaded;
        if (!ready)
            continue;
        auto* item = new QTreeWidgetItem(m_list, {FromGbk(type->m_strTypeName)});
        const bool locked = IsLockedGroup(groupId);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Without this flag the item still shows its box, because a check state is set below, but
        // a click doesn't change it.
        if (!locked)
            flags |= Qt::ItemIsUserCheckable;
        item->setFlags(flags);
        item->setCheckState(0, type->m_bDownChecked ? Qt::Checked : Qt::Unchecked);
        if (locked)
            item->setForeground(0, m_list->palette().brush(QPalette::Disabled, QPalette::Text));
        // Skipped groups take no row, so row numbers and group ids drift apart: of groups 1, 2 and
        // 3 with 2 not ready, row 0 is group 1 and row 1 is group 3.
        m_rowGroups[m_list->indexOfTopLevelItem(item)] = groupId;
    }
    m_list->viewport()->update();
}

// Writes the ticks back to the groups. A group that has gone since the list was filled is skipped,
// and one without a row keeps its flag.
void CDownloadDlg::SaveServiceChecks()
{
    for (const auto& [row, groupId] : m_rowGroups) {
        CServiceType* type = m_settings.FindServiceType(groupId);
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (type && item)
            type->m_bDownChecked = item->checkState(0) == Qt::Checked ? 1 : 0;
    }
}

// Minus 1 for a row that isn't in the list.
int CDownloadDlg::GroupOfRow(int row) const
{
    auto found = m_rowGroups.find(row);
    return found != m_rowGroups.end() ? found->second : -1;
}

// Reads the tick as it stands in the list, not the saved flag. A group without a row counts as
// unticked.
int CDownloadDlg::IsServiceChecked(int groupId)
{
    for (const auto& [row, group] : m_rowGroups)
        if (group == groupId)
            if (QTreeWidgetItem* item = m_list->topLevelItem(row))
                return item->checkState(0) == Qt::Checked ? 1 : 0;
    return 0;
}

std::unique_ptr<QMenu> CDownloadDlg::MakeListMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    QAction* refresh = menu->addAction(LngText(m_settings, "M_DownList", "(&)Refresh"));
    refresh->setData(ID_REFRESH);
    // A refresh throws away the rows that IsServiceChecked reads, so it is offered only while the
    // queue's state is 0 or below.
    refresh->setEnabled(m_queue->QueueState() <= 0);
    connect(refresh, &QAction::triggered, this, [this] { FillServiceList(); });
    return menu;
}

void CDownloadDlg::SetKinds(const std::array<int, kKindCount>& kinds)
{
    m_queue->SetKinds(kinds);
}

// Negative queue states are reported as 0: -1 gives 0, while 2 stays 2.
int CDownloadDlg::DownloadState() const
{
    const std::int32_t state = m_queue->QueueState();
    return state > 0 ? state : 0;
}

void CDownloadDlg::OnBtnDataManage()
{
    if (!m_peers.owner->IsSignedIn()) {
        Prompt().ShowMessage(GbkText(ToGbk(QStringLiteral("请登录后做数据整理."))));
        return;
    }
    // An opener given in the peers replaces the built-in dialog, but the sign-in check above
    // applies to both.
    if (m_peers.openDataManagement) {
        m_peers.openDataManagement();
        return;
    }
    // Lives on the stack and is modal: exec() returns when it closes, and it is destroyed before
    // the page can take it for a child to delete.
    CClearDataDlg dialog(m_settings, this);
    StandAboveProgramWindow(dialog);
    dialog.exec();
}

void CDownloadDlg::OnBtnUpgrade()
{
    // Told before the question, not after its yes: asked whether to upgrade
    // now, the user who is not signed in answered only to hear that the
    // upgrade needs a sign-in. The upgrader asks the same of every caller.
    if (!m_peers.owner->IsSignedIn()) {
        Prompt().ShowMessage(m_settings.LngCoded("Upgrade", "MsgHasNotSigned"));
        return;
    }
    if (!Prompt().AskYesNo(m_settings.LngCoded("Upgrade", "MsgConfirm")))
        return;
    // As with data management, a function in the peers takes the place of the process's upgrader.
    if (m_peers.upgrade)
        m_peers.upgrade();
    else
        CUpgrade::GetInstance().Upgrade();
}

// --- the view ----------------------------------------------------------------

void CDownloadDlg::SetStatusText(const std::string& text)
{
    StatusLabel().setText(Ui(text));
    // The colour depends on the queue's state, which may have changed along with the text.
    UpdateStatusColour();
}

void CDownloadDlg::UpdateStatusColour()
{
    QPalette palette = StatusLabel().palette();
    // Red while the queue is paused. The normal colour is taken from the page and not from the
    // label, whose own palette may still hold the red. m_queue is tested because it is null until
    // the constructor has assigned it, and a view call may come before that.
    palette.setColor(QPalette::WindowText, m_queue && m_queue->QueueState() == QueuePaused
                                               ? QColor(255, 0, 0)
                                               : this->palette().color(QPalette::WindowText));
    StatusLabel().setPalette(palette);
}

void CDownloadDlg::SetProgressRange(int low, int high)
{
    Progress().setRange(low, high);
}

void CDownloadDlg::SetProgressPos(int pos)
{
    Progress().setValue(pos);
}

void CDownloadDlg::ShowProgress(bool show)
{
    Progress().setVisible(show);
}

void CDownloadDlg::SetDownloadButtonText(const std::string& text)
{
    Button(IDC_DOWNLOAD).setText(Ui(text));
    // The caption can change with a pause or a restart, so the status colour is brought up to date
    // here too.
    UpdateStatusColour();
}

void CDownloadDlg::EnableStopButton(bool enable)
{
    Button(IDC_STOP).setEnabled(enable);
}

void CDownloadDlg::EnableChoices(bool enable)
{
    m_list->setEnabled(enable);
    for (int id : kKindBoxes)
        KindBox(id).setEnabled(enable);
}

// Entry i belongs to the box kKindBoxes[i], here and in ShowKindBoxes, so the order of that table
// must match the order of the kinds.
DownloadKinds CDownloadDlg::ReadKindBoxes()
{
    DownloadKinds kinds{};
    for (std::size_t i = 0; i < kKindBoxes.size(); ++i)
        kinds[i] = KindBox(kKindBoxes[i]).isChecked() ? 1 : 0;
    return kinds;
}

void CDownloadDlg::ShowKindBoxes(const DownloadKinds& kinds)
{
    // Any value other than 0 ticks the box, and ReadKindBoxes gives it back as 1: a 2 put in comes
    // out as 1.
    for (std::size_t i = 0; i < kKindBoxes.size(); ++i)
        KindBox(kKindBoxes[i]).setChecked(kinds[i] != 0);
}

// The icon is ignored here and in AskYesNo; the prompt gets the text alone.
void CDownloadDlg::ShowMessage(const CodedText& text, BoxIcon)
{
    Prompt().ShowMessage(text);
}

bool CDownloadDlg::AskYesNo(const CodedText& text, BoxIcon)
{
    return Prompt().AskYesNo(text);
}

// --- the archives' owner -----------------------------------------------------

CodedText CDownloadDlg::ArchiveText(const char* key)
{
    return m_settings.LngCoded("DownloadDlg", key);
}

void CDownloadDlg::ShowLog(const std::string& text)
{
    m_settings.ShowLog(text);
}

void CDownloadDlg::ShowMessageBox(const CodedText& text)
{
    // Posted, so the archive's call returns before the box opens. The text is captured by value
    // because the caller's reference may no longer be valid by then.
    platform::PostQueued(this, [this, text] { Prompt().ShowMessage(text); });
}

// --- events ------------------------------------------------------------------

void CDownloadDlg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Picks up groups that became ready or stopped while the page was hidden.
    FillServiceList();
}

void CDownloadDlg::hideEvent(QHideEvent* event)
{
    // Has to happen at hiding, since the next showEvent rebuilds the rows from the saved flags and
    // would otherwise lose the user's ticks.
    SaveServiceChecks();
    QWidget::hideEvent(event);
}

void CDownloadDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter does nothing; Escape hides the main window (the window's own reject).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // An accepted key is not passed on to the parent window. Keys the base class ignores do go
        // there, which is how Escape reaches it.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CDownloadDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The grey rows of the regional edition refuse a click and the space key
    // (their items are not user-checkable; this keeps the keyboard's toggle off too).
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Null when no row is current; the key then takes its normal way. For a locked row,
        // returning true keeps the key from the list.
        QTreeWidgetItem* item = m_list->currentItem();
        if (item && IsLockedGroup(GroupOfRow(m_list->indexOfTopLevelItem(item))))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- registration ------------------------------------------------------------

void RegisterDownloadPage(CTICKPUMPDlg& window, CDownloadDlg::Peers peers)
{
    // The peers are captured by value, so a page built later starts from the same settings as the
    // first; the copy below is then completed for this one page.
    window.RegisterPageCreator(PageKind::Download, [peers](const PageContext& context) {
        CDownloadDlg::Peers pagePeers = peers;
        pagePeers.settings = context.settings;
        // The page's copy of the peers shares this object and so keeps it alive for as long as the
        // plain `owner` pointer, set from it next, is in use.
        pagePeers.ownOwner = std::make_shared<CMainWindowOwner>(*context.mainWindow);
        pagePeers.owner = pagePeers.ownOwner.get();
        return std::make_unique<CDownloadDlg>(pagePeers, context.parent);
    });
}
