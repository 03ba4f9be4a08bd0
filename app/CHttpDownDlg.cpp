/*
 * Lets the user choose service types, data kinds and a default or dated range, and has a worker do
 * the downloading. For minute or day data, Start posts a list fetch; the worker's answer returns
 * as status 0, which posts the default or range run, and the end of the run returns as status 3,
 * which puts the controls back. Block data alone is posted directly, without the list step. The
 * choices wait in m_choices between the steps. The worker's callbacks are queued onto the page's
 * thread before they touch a control.
 */
#include "app/CHttpDownDlg.h"

#include "app/CTICKPUMPDlg.h"
#include "app/ProgramPages.h"
#include "app/UiText.h"
#include "app/controls/CPlainLabel.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/Clock.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/wire/IHostSender.h"
#include "maintenance/UpgradeTarget.h"
#include "platform/QueuedCall.h"
#include "session/CServiceType.h"
#include "settings/CSettingsManager.h"
#include "settings/WebEndpoint.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <exception>

namespace {

// Status texts and boxes (GBK).
constexpr char kTextDefaultRun[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xd5\xfd\xd4\xda\xcf\xc2\xd4\xd8\xc4\xac\xc8\xcf\xc0\xfa"
    "\xca\xb7\xca\xfd\xbe\xdd";
constexpr char kTextRangeRun[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xd5\xfd\xd4\xda\xcf\xc2\xd4\xd8\xd6\xb8\xb6\xa8\xc0\xfa"
    "\xca\xb7\xca\xfd\xbe\xdd";
constexpr char kTextStopped[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xcd\xa3\xd6\xb9\xcf\xc2\xd4\xd8\xca\xfd\xbe\xdd\xa1\xa3";
constexpr char kTextBlocksAndList[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xd5\xfd\xd4\xda\xcf\xc2\xd4\xd8\xb7\xd6\xc0\xe0\xb0\xe5"
    "\xbf\xe9\xba\xcd\xbb\xf1\xc8\xa1\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd\xd0\xc5\xcf\xa2...";
constexpr char kTextList[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xd5\xfd\xd4\xda\xbb\xf1\xc8\xa1\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd"
    "\xd0\xc5\xcf\xa2...";
constexpr char kTextBlocks[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xd5\xfd\xd4\xda\xcf\xc2\xd4\xd8\xb7\xd6\xc0\xe0\xb0\xe5\xbf\xe9...";
constexpr char kBoxChooseMode[] = "\xc7\xeb\xd1\xa1\xd4\xf1\xcf\xc2\xd4\xd8\xb7\xbd\xca\xbd\xa3\xa1";
constexpr char kBoxChooseKind[] =
    "\xc7\xeb\xd1\xa1\xd4\xf1\xd0\xe8\xd2\xaa\xcf\xc2\xd4\xd8\xb5\xc4\xca\xfd\xbe\xdd\xc0"
    "\xe0\xd0\xcd\xbb\xf2\xd5\xdf\xb7\xd6\xc0\xe0\xb0\xe5\xbf\xe9\xa3\xa1";
// OnBtnStart appends the name of the service type that is not started.
constexpr char kBoxConnect[] = "\xc7\xeb\xc1\xac\xbd\xd3\xb7\xfe\xce\xf1\xc6\xf7\xa3\xba";

// The service-type names that make the "GP" and "QH" rows (GBK).
const char* const kStockTypes[] = {"\xb9\xc9\xc6\xb1\xc8\xab\xcd\xc6",
                                   "\xb9\xc9\xc6\xb1\xc8\xab\xcd\xc6"
                                   "1",
                                   "\xb9\xc9\xc6\xb1\xc8\xab\xcd\xc6"
                                   "2",
                                   "\xb9\xc9\xc6\xb1\xb5\xe3\xb2\xa5"};
// The digits stand in literals of their own because a hex escape takes all hex digits that follow:
// \xf5 written together with 1 would be read as \xf51, which does not fit a char.
const char* const kFutureTypes[] = {"\xc6\xda\xbb\xf5",
                                    "\xc6\xda\xbb\xf5"
                                    "1",
                                    "\xc6\xda\xbb\xf5"
                                    "2"};

// N comes from the table's type, so a name can be added to a table without changing a count here.
template <std::size_t N> bool IsOneOf(const std::string& name, const char* const (&names)[N])
{
    for (const char* candidate : names)
        if (SameNameNoCase(name, candidate))
            return true;
    return false;
}

QuickDate DateOf(const QDate& date)
{
    return {date.year(), date.month(), date.day()};
}

} // namespace

CHttpDownDlg::CHttpDownDlg(Peers peers, QWidget* parent) : QWidget(parent), m_peers(std::move(peers))
{
    resize(560, 330);
    setObjectName(QStringLiteral("page237"));
    // Registers a control under its id, which is the key Control() looks up and also the object
    // name. It returns the plain QWidget, so callers cast back to the type they passed in.
    auto add = [this](int id, QWidget* control, QRect place) {
        control->setGeometry(place);
        control->setObjectName(QString::number(id));
        m_controls[id] = control;
        return control;
    };
    auto* groups = static_cast<QTreeWidget*>(add(IDC_GROUPS, new QTreeWidget(this), {10, 10, 180, 250}));
    groups->setColumnCount(1);
    groups->setHeaderLabels({QString::fromUtf8("服务")});
    groups->setRootIsDecorated(false);
    groups->setSelectionBehavior(QAbstractItemView::SelectRows);
    groups->header()->resizeSection(0, groups->width() - 3);

    add(IDC_KIND_BOX, new QGroupBox(QString::fromUtf8("下载数据类型"), this), {200, 10, 350, 60});
    add(IDC_MIN1, new QCheckBox(QString::fromUtf8("1分钟数据"), this), {210, 35, 80, 20});
    add(IDC_MIN5, new QCheckBox(QString::fromUtf8("5分钟数据"), this), {295, 35, 80, 20});
    auto* day = static_cast<QCheckBox*>(
        add(IDC_DAY, new QCheckBox(QString::fromUtf8("日线数据"), this), {380, 35, 80, 20}));
    day->setChecked(true);
    add(IDC_BLOCK, new QCheckBox(QString::fromUtf8("分类板块"), this), {465, 35, 80, 20});

    add(IDC_MODE_BOX, new QGroupBox(QString::fromUtf8("下载方式"), this), {200, 80, 350, 120});
    auto* modeDefault = static_cast<QRadioButton*>(
        add(IDC_MODE_DEFAULT, new QRadioButton(QString::fromUtf8("默认近三天数据下载"), this),
            {210, 100, 200, 20}));
    auto* modeRange = static_cast<QRadioButton*>(
        add(IDC_MODE_RANGE, new QRadioButton(QString::fromUtf8("自定义时间分段下载"), this),
            {210, 125, 200, 20}));
    // Each radio is handled by the page, so neither is checked at first.
    modeDefault->setAutoExclusive(false);
    modeRange->setAutoExclusive(false);
    add(IDC_START_LABEL, new CPlainLabel(QString::fromUtf8("开始时间："), this), {220, 150, 70, 20});
    add(IDC_END_LABEL, new CPlainLabel(QString::fromUtf8("结束时间："), this), {380, 150, 70, 20});
    const IClock& clock = m_peers.clock ? *m_peers.clock : SystemClock();
    // One day is taken off in seconds before converting to the local date: 10:00 on 1 March of a
    // leap year gives 29 February. Both pickers start on that date, a range of a single day.
    const QDate yesterday = QDateTime::fromSecsSinceEpoch(clock.NowSeconds() - 86400).toLocalTime().date();
    for (int id : {IDC_DATE_START, IDC_DATE_END}) {
        auto* picker = new QDateEdit(yesterday, this);
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        picker->setCalendarPopup(true);
        add(id, picker, id == IDC_DATE_START ? QRect{220, 170, 110, 22} : QRect{380, 170, 110, 22});
    }
    auto* start = static_cast<QPushButton*>(
        add(IDC_START, new QPushButton(QString::fromUtf8("开始下载"), this), {200, 215, 100, 26}));
    auto* stop = static_cast<QPushButton*>(
        add(IDC_STOP, new QPushButton(QString::fromUtf8("停止下载"), this), {310, 215, 100, 26}));
    add(IDC_STATUS, new CPlainLabel(QString::fromUtf8("状态："), this), {10, 270, 540, 20});
    add(IDC_PROGRESS, new QProgressBar(this), {10, 295, 540, 18});

    connect(modeDefault, &QRadioButton::clicked, this, [this] { OnRadioDefault(); });
    connect(modeRange, &QRadioButton::clicked, this, [this] { OnRadioRange(); });
    connect(start, &QPushButton::clicked, this, [this] { OnBtnStart(); });
    connect(stop, &QPushButton::clicked, this, [this] { OnBtnStop(); });

    // OnInitDialog.
    FillGroupList();
    m_bRunning = 0;
    IQuickDownPage* self = this;
    m_worker = std::make_unique<CHtttpDownThread>(m_peers.worker, self);
    m_worker->Start(300);
    // Stop waits for a run and the date fields for the range mode. Status line and progress bar
    // stay hidden until a start or a progress report shows them.
    for (int id : {IDC_DATE_START, IDC_DATE_END, IDC_STOP})
        Control(id)->setEnabled(false);
    Control(IDC_STATUS)->hide();
    Control(IDC_PROGRESS)->hide();
}

CHttpDownDlg::~CHttpDownDlg()
{
    // The worker calls into this page until it has stopped.
    if (m_worker)
        m_worker->Stop(true);
    m_worker.reset();
}

// Gives null for an id that was not added. Most callers use the result unchecked, so a new id must
// be added in the constructor before any method names it.
QWidget* CHttpDownDlg::Control(int id) const
{
    auto found = m_controls.find(id);
    return found != m_controls.end() ? found->second : nullptr;
}

QTreeWidget& CHttpDownDlg::GroupList() const
{
    return *static_cast<QTreeWidget*>(Control(IDC_GROUPS));
}

// Check boxes and radio buttons both derive from QAbstractButton, so one cast serves both. An
// unknown id or another kind of widget reads as not checked.
bool CHttpDownDlg::Checked(int id) const
{
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    return button && button->isChecked();
}

std::string CHttpDownDlg::StatusText() const
{
    return ToGbk(static_cast<QLabel*>(Control(IDC_STATUS))->text());
}

// Makes at most one row for each kind and notes its type id and row number in m_kindRows for
// OnBtnStart. Without settings the list stays empty.
void CHttpDownDlg::FillGroupList()
{
    QTreeWidget& list = GroupList();
    list.clear();
    m_kindRows.clear();
    if (!m_peers.settings)
        return;
    for (const auto& [id, type] : m_peers.settings->m_mapServiceType) {
        if (id == -1 || !type)
            continue;
        const char* kind = nullptr;
        bool checked = false;
        if (IsOneOf(type->m_strTypeName, kStockTypes)) {
            kind = "GP";
            checked = true;
        } else if (IsOneOf(type->m_strTypeName, kFutureTypes)) {
            kind = "QH";
        }
        // The first matching type takes the kind's row. If two stock types are configured, the one
        // reached first becomes "GP" and the other is passed over, as is a type in neither table.
        if (!kind || m_kindRows.count(kind))
            continue;
        auto* item = new QTreeWidgetItem(&list, QStringList{FromGbk(type->m_strTypeName)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        // OnBtnStart finds the item again by this row number, so the list must not be sorted or
        // reordered after filling.
        m_kindRows[kind] = KindRow{id, list.indexOfTopLevelItem(item)};
    }
}

void CHttpDownDlg::OnRadioDefault()
{
    // With auto-exclusion off, clicking a checked radio would clear it. Setting both states here
    // keeps the clicked one on and the other off.
    static_cast<QRadioButton*>(Control(IDC_MODE_DEFAULT))->setChecked(true);
    static_cast<QRadioButton*>(Control(IDC_MODE_RANGE))->setChecked(false);
    for (int id : {IDC_DATE_START, IDC_DATE_END, IDC_START_LABEL, IDC_END_LABEL})
        Control(id)->setEnabled(false);
}

void CHttpDownDlg::OnRadioRange()
{
    for (int id : {IDC_DATE_START, IDC_DATE_END, IDC_START_LABEL, IDC_END_LABEL})
        Control(id)->setEnabled(true);
    static_cast<QRadioButton*>(Control(IDC_MODE_DEFAULT))->setChecked(false);
    static_cast<QRadioButton*>(Control(IDC_MODE_RANGE))->setChecked(true);
}

void CHttpDownDlg::Box(const CodedText& text)
{
    IPrompt& prompt = m_peers.prompt ? *m_peers.prompt : GetPrompt();
    prompt.ShowMessage(text);
}

// Takes GBK, as the constants above and the worker's texts are; the conversion for the label
// happens here only.
void CHttpDownDlg::SetStatus(const std::string& text)
{
    static_cast<QLabel*>(Control(IDC_STATUS))->setText(FromGbk(text));
}

// Undoes the locking done by OnBtnStart. The date fields come back only in range mode, since the
// default mode keeps them disabled.
void CHttpDownDlg::EnableModes()
{
    Control(IDC_MODE_DEFAULT)->setEnabled(true);
    Control(IDC_MODE_RANGE)->setEnabled(true);
    if (Checked(IDC_MODE_RANGE))
        for (int id : {IDC_DATE_START, IDC_DATE_END, IDC_START_LABEL, IDC_END_LABEL})
            Control(id)->setEnabled(true);
}

void CHttpDownDlg::OnBtnStart()
{
    // The checked rows, each of a started service type.
    m_checkedRows.clear();
    for (const auto& [kind, row] : m_kindRows) {
        QTreeWidgetItem* item = GroupList().topLevelItem(row.row);
        if (!item || item->checkState(0) != Qt::Checked)
            continue;
        // The type is looked up again at each start, because m_kindRows holds only its id and the
        // started state has to be the current one. The first ticked row that fails ends the start
        // before anything is posted.
        const CServiceType* type = m_peers.settings ? m_peers.settings->FindServiceType(row.typeId) : nullptr;
        if (!type || !type->m_bStarted) {
            Box(GbkText(kBoxConnect + (type ? type->m_strTypeName : std::string())));
            Control(IDC_MODE_DEFAULT)->setEnabled(true);
            Control(IDC_MODE_RANGE)->setEnabled(true);
            return;
        }
        m_checkedRows[kind] = row;
    }

    QuickChoices choices;
    choices.min1 = Checked(IDC_MIN1);
    choices.min5 = Checked(IDC_MIN5);
    choices.day = Checked(IDC_DAY);
    choices.block = Checked(IDC_BLOCK);
    // With neither radio picked this counts as range mode too, so the range lists are built from
    // the pickers; the mode question follows below when minute or day data is wanted.
    choices.rangeMode = !Checked(IDC_MODE_DEFAULT);
    for (const auto& [kind, row] : m_checkedRows)
        choices.kinds.insert(kind);
    if (!Checked(IDC_MODE_DEFAULT)) {
        const IClock& clock = m_peers.clock ? *m_peers.clock : SystemClock();
        const QDate today = QDateTime::fromSecsSinceEpoch(clock.NowSeconds()).toLocalTime().date();
        const QDate from = static_cast<QDateEdit*>(Control(IDC_DATE_START))->date();
        const QDate to = static_cast<QDateEdit*>(Control(IDC_DATE_END))->date();
        // A false result ends the start with nothing posted and m_choices untouched.
        if (!BuildRangeLists(DateOf(from), DateOf(to), today.year(), today.month(), choices))
            return;
    }

    // The ticked boxes decide the request. Day and blocks together post kFetchList with the
    // combined status text, blocks alone post kBlocksOnly further down, and no box at all ends at
    // the final message.
    if (choices.min1 || choices.min5 || choices.day) {
        if (!Checked(IDC_MODE_DEFAULT) && !Checked(IDC_MODE_RANGE)) {
            Box(kBoxChooseMode);
            return;
        }
        // Locked so that the mode still matches the choices when OnDownStatus reads the radios
        // later. EnableModes opens them again on stop or at the end of the run.
        for (int id :
             {IDC_MODE_DEFAULT, IDC_MODE_RANGE, IDC_DATE_START, IDC_DATE_END, IDC_START_LABEL, IDC_END_LABEL})
            Control(id)->setEnabled(false);
        // A run in progress keeps its own m_choices; a second start neither replaces them nor
        // posts another fetch.
        if (m_bRunning)
            return;
        Control(IDC_STATUS)->show();
        SetStatus(choices.block ? kTextBlocksAndList : kTextList);
        // Kept beyond this call because OnDownStatus posts the same choices again once the list
        // has been handled.
        m_choices = choices;
        m_worker->Post(CHtttpDownThread::kFetchList, m_choices);
        return;
    }
    if (choices.block) {
        Control(IDC_STATUS)->show();
        SetStatus(kTextBlocks);
        m_choices = choices;
        // Needs no mode and no list, so the radios stay enabled.
        m_worker->Post(CHtttpDownThread::kBlocksOnly, m_choices);
        return;
    }
    Box(kBoxChooseKind);
}

void CHttpDownDlg::OnBtnStop()
{
    // The worker answers with the same text and the names it did not fetch.
    EnableModes();
    Control(IDC_START)->setEnabled(true);
    Control(IDC_STOP)->setEnabled(false);
    Control(IDC_PROGRESS)->hide();
    // The page is put back at once instead of waiting for the worker, whose closing text later
    // replaces this one through status 3.
    SetStatus(kTextStopped);
    m_worker->Post(CHtttpDownThread::kStop, {});
    ResetRun();
}

// Empties the choices as well as the flag, so nothing of a finished or stopped run is carried
// over.
void CHttpDownDlg::ResetRun()
{
    m_bRunning = 0;
    m_choices = QuickChoices{};
}

// Moves the run on: 0 means the list is handled and the actual download can be posted, 3 means the
// run is over and text is its closing status. Other values are ignored.
void CHttpDownDlg::OnDownStatus(int wParam, const std::string& text)
{
    // This runs from a queued call in the event loop, and Qt does not support exceptions passing
    // through its event handling, so they are logged here.
    try {
        if (wParam == 0) {
            m_bRunning = 1;
            if (Checked(IDC_MODE_DEFAULT)) {
                SetStatus(kTextDefaultRun);
                m_worker->Post(CHtttpDownThread::kDefaultRun, m_choices);
            } else {
                SetStatus(kTextRangeRun);
                m_worker->Post(CHtttpDownThread::kRangeRun, m_choices);
            }
        } else if (wParam == 3) {
            EnableModes();
            Control(IDC_START)->setEnabled(true);
            Control(IDC_PROGRESS)->hide();
            Control(IDC_STOP)->setEnabled(false);
            SetStatus(text);
            ResetRun();
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// --- the worker's messages, queued onto this page's thread ------------------

void CHttpDownDlg::OnListHandled()
{
    platform::PostQueued(this, [this] { OnDownStatus(0, {}); });
}

void CHttpDownDlg::OnRunEnded(const std::string& text)
{
    // The text is captured by copy, because the lambda runs after this call has returned and the
    // caller's string may be gone by then.
    platform::PostQueued(this, [this, text] { OnDownStatus(3, text); });
}

void CHttpDownDlg::ShowMessage(const CodedText& text)
{
    platform::PostQueued(this, [this, text] { Box(text); });
}

void CHttpDownDlg::EnableStart(bool on)
{
    platform::PostQueued(this, [this, on] { Control(IDC_START)->setEnabled(on); });
}

void CHttpDownDlg::EnableStop(bool on)
{
    platform::PostQueued(this, [this, on] { Control(IDC_STOP)->setEnabled(on); });
}

void CHttpDownDlg::ShowProgress(std::int32_t total, std::int32_t pos)
{
    platform::PostQueued(this, [this, total, pos] {
        auto* bar = static_cast<QProgressBar*>(Control(IDC_PROGRESS));
        // The range must be set before the value, as QProgressBar ignores a value outside its
        // range: with an old maximum of 20, position 30 of 40 would be lost if it were set first.
        // A total of 0 shows Qt's busy indicator.
        bar->setRange(0, total);
        bar->setValue(pos);
        bar->show();
    });
}

QuickDownSettings ProgramQuickDownSettings()
{
    QuickDownSettings settings;
    settings.baseUrl = WebEndpoint(WebEndpoints::kHistoryDataBase, "/History/data");
    const CStartupFacts& facts = CStartupFacts::Get();
    settings.programDir = facts.appDir;
    settings.parentDir = facts.parentDir;
    // The connection is fetched at each send, not when the settings are made, and the frame is
    // copied into the message.
    settings.sendToHost = [](const std::string& frame) {
        return CWrenComm::GetInstance().Sender().Send(HostMessage::Copy(frame, HostPost::Other()));
    };
    return settings;
}

void RegisterQuickDownloadPage(CTICKPUMPDlg& window, const ProgramPagePeers& peers)
{
    // The peers are captured by copy because the creator is kept by the window and runs after this
    // function has returned. The worker's settings are built anew for each page it makes.
    window.RegisterPageCreator(PageKind::QuickDownload, [peers](const PageContext& context) {
        CHttpDownDlg::Peers page{context.settings, peers.prompt, peers.clock, ProgramQuickDownSettings()};
        return std::make_unique<CHttpDownDlg>(std::move(page), context.parent);
    });
}
