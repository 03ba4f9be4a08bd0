#include "app/CTICKPUMPDlg.h"

#include "app/CAboutDlg.h"
#include "app/CAdController.h"
#include "app/CContentUi.h"
#include "app/CIe.h"
#include "app/CInterfaceDlg.h"
#include "app/CMessageDirectory.h"
#include "app/CNoticeManager.h"
#include "app/CPacedUrlOpener.h"
#include "app/CProgramRuntime.h"
#include "app/CSuspendDlg.h"
#include "app/CSystemTray.h"
#include "app/CWebUIController.h"
#include "app/DailyRestart.h"
#include "app/IDesktop.h"
#include "app/IUrlOpener.h"
#include "app/TimerSet.h"
#include "app/UiText.h"
#include "app/WindowStacking.h"
#include "app/controls/CMyTabCtrl.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/CVersionInfo.h"
#include "foundation/core/Clock.h"
#include "foundation/core/PathUtil.h"
#include "foundation/core/Prompt.h"
#include "foundation/core/Reason.h"
#include "foundation/log/Log.h"
#include "session/ProductIds.h"
#include "settings/CSettingsManager.h"
#include "settings/CWrenStockDriver.h"
#include "settings/IHostControl.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>

namespace {

// The tab control's selected caption colour: blue (0x00BBGGRR).
constexpr std::uint32_t kSelectedTabColor = 0xFF0000;

// The two controls of the template, in pixels.
const QRect kTabArea(7, 7, CTICKPUMPDlg::kWidth - 14, 222);
const QRect kWebArea(7, 236, CTICKPUMPDlg::kWidth - 14, CTICKPUMPDlg::kHeight - 243);

std::size_t Index(PageKind kind)
{
    return static_cast<std::size_t>(kind);
}

} // namespace

// A window of its own kind (Qt::Window), not a dialog: the window manager
// makes a dialog transient for the application, and task bars leave such a
// window out, so that without a tray a minimised driver could not be reached.
CTICKPUMPDlg::CTICKPUMPDlg(Peers peers)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      m_peers(std::move(peers))
{
    setObjectName(QStringLiteral("213"));
    setFixedSize(kWidth, kHeight);
    if (m_peers.timers) {
        m_timers = m_peers.timers;
    } else {
        m_ownTimers = std::make_unique<CQtTimerSet>([this](int id) { OnTimer(id); });
        m_timers = m_ownTimers.get();
    }
    if (m_peers.opener) {
        m_opener = m_peers.opener;
    } else {
        m_ownOpener = std::make_unique<CDesktopUrlOpener>();
        m_opener = m_ownOpener.get();
    }
    m_serverOpener =
        std::make_unique<CPacedUrlOpener>(*m_opener, m_peers.clock ? *m_peers.clock : SystemClock());
    IStartGatePeers& gatePeers = *this;
    m_gate = std::make_unique<CStartGate>(gatePeers, *m_timers, m_peers.portal);
    m_restartCheck = std::make_unique<CDailyRestartCheck>();

    m_pTabs = new CMyTabCtrl(this);
    m_pTabs->setObjectName(QStringLiteral("1011"));
    m_pTabs->setGeometry(kTabArea);
    m_pBrowser = new CIe(this);
    m_pBrowser->setObjectName(QStringLiteral("1001"));
    m_pBrowser->setGeometry(kWebArea);
    m_webUIController = std::make_unique<CWebUIController>();
    m_webUIController->Apply(*m_pBrowser);
    // The windows the program opens stand above this one.
    SetProgramWindow(this);
}

CTICKPUMPDlg::~CTICKPUMPDlg()
{
    ForgetProgramWindow(this);
    m_pSuspendDlg.reset();
    // The pages go before the tab control that parents them.
    m_pTabs->DeleteAllPages();
    for (auto& page : m_pages)
        page.reset();
    if (m_settings) {
        // Nothing may reach a window that is gone.
        m_settings->SetUi(nullptr);
        if (m_settings->Session().ui == this)
            m_settings->Session().ui = nullptr;
    }
}

std::string CTICKPUMPDlg::ProgramFolder() const
{
    return m_peers.programFolder.empty() ? GetModuleDir() : m_peers.programFolder;
}

// --- OnInitDialog ---------------------------------------------------------

void CTICKPUMPDlg::OnInitDialog()
{
    if (m_bInitialised)
        return;
    m_bInitialised = true;

    // 2: the settings object, and what it and the sessions call up here.
    m_settings = m_peers.settings ? m_peers.settings : &CSettingsManager::GetInstance();
    m_settings->SetUi(this);
    m_settings->Session().ui = this;
    if (m_peers.parts)
        m_settings->SetRuntime(m_peers.parts);
    m_driverName =
        ToUiText(*m_settings, FillPlaceholders(m_settings->FindLngText("TICKPUMPDlg", "DriverName"),
                                               m_settings->LngPage(), {GbkText(m_settings->GetHostName())}));
    IDesktop* desktop = m_peers.desktop ? m_peers.desktop : &QtDesktop();
    m_ad = std::make_unique<CAdController>(
        *m_pBrowser, CAdController::Peers{m_settings, desktop, m_opener, ProgramFolder()});
    m_directory = std::make_unique<CMessageDirectory>(*m_settings);
    m_contentUi = std::make_unique<CContentUi>(
        CContentUi::Peers{m_directory.get(), m_opener, desktop, m_peers.messageWindow});
    // The host's commands: the handlers on the settings object, answering over the link.
    WrenStockDriverPeers commandPeers;
    if (m_peers.parts)
        commandPeers.sendToHost = [parts = m_peers.parts](const std::string& message) {
            return parts->SendToHost(message);
        };
    m_commands = std::make_unique<CWrenStockDriver>(*m_settings, commandPeers);
    m_commands->SetMainWindow(this);

    // 3: a host that signs in itself keeps the window hidden.
    const bool hiddenForHost = m_settings->HasHostInfo() && m_settings->GetProductID() == kProductHostSignIn;

    // 4: the icons.
    setWindowIcon(DriverIcon());

    // 5: the about item (in the window's context menu).
    const std::string about = m_settings->FindLngText("TICKPUMPDlg", "About");
    if (!about.empty()) {
        m_aboutAction = new QAction(ToUiText(*m_settings, about), this);
        connect(m_aboutAction, &QAction::triggered, this, [this] { OnSysCommand(kCmdAbout); });
    }

    // 6: placement at the work area's bottom right corner.
    const ScreenAreas areas = m_peers.screen ? m_peers.screen() : PrimaryScreenAreas();
    move(MainWindowPos(areas.work, size(), m_peers.modeless));
    if (m_peers.modeless || hiddenForHost)
        hide();

    // 7: the five notice pop-ups.
    m_notices = std::make_unique<CNoticeManager>(*m_settings, *this);
    if (m_peers.screen)
        m_notices->SetScreenSource(m_peers.screen);
    m_notices->Create();

    // 8: the title with the program's version.
    const std::string version = CVersionInfo().GetProductVersionText();
    m_strTitle = FillPlaceholders(m_settings->FindLngText("TICKPUMPDlg", "Title"), m_settings->LngPage(),
                                  {GbkText(version)});
    setWindowTitle(ToUiText(*m_settings, m_strTitle));

    // 9: the tray icon (without a tray the window is shown instead).
    m_tray = std::make_unique<CSystemTray>(*m_settings, *this);
    if (m_peers.trayHost)
        m_tray->Create(m_strTitle, DriverIcon(), *m_peers.trayHost);
    else
        m_tray->Create(m_strTitle, DriverIcon());

    // 10 to 12: the host-command window, the node store and the process link.
    // The command window comes first, so that a notice of the store's opening
    // reaches it.
    if (m_peers.parts) {
        m_peers.parts->StartCommandWindow(m_commands.get());
        m_peers.parts->StartNodeStore();
        m_peers.parts->StartHostLink();
    }

    // 13: the daily host restart.
    if (m_settings->IsRestartEnabled())
        m_timers->Start(kRestartTimer, kRestartPeriodMs);
}

// --- title and pages ------------------------------------------------------

void CTICKPUMPDlg::UpdateTitle(const std::string& hostName)
{
    if (!m_settings)
        return;
    const std::string version = CVersionInfo().GetProductVersionText();
    // The host's name is GBK, as every text of the host.
    const CodePage page = m_settings->LngPage();
    m_strTitle = FillPlaceholders(m_settings->FindLngText("TICKPUMPDlg", "Title1"), page,
                                  {GbkText(hostName), GbkText(version)});
    const std::string driverName =
        FillPlaceholders(m_settings->FindLngText("TICKPUMPDlg", "DriverName"), page, {GbkText(hostName)});
    m_driverName = ToUiText(*m_settings, driverName);

    std::string windowText = m_strTitle;
    std::string tip = driverName;
    if (m_settings->GetProductID() == kProductRegional) {
        const std::string& parentDir =
            m_peers.parentDir.empty() ? CStartupFacts::Get().parentDir : m_peers.parentDir;
        const std::string shownDir = InCodePage(GbkText(parentDir), page);
        windowText += m_settings->FindLngText("TICKPUMPDlg", "WrenPath") + shownDir;
        tip = m_settings->FindLngText("TICKPUMPDlg", "ToolTip") + " " + shownDir;
    }
    setWindowTitle(ToUiText(*m_settings, windowText));
    if (m_tray)
        m_tray->SetTooltipText(tip);
    if (auto* signIn = PageAs<ISignInPage>(PageKind::SignIn))
        signIn->ShowRegisterButton(CStartGate::NeedsWebSignIn(m_settings->GetProductID()));
}

void CTICKPUMPDlg::RegisterPageCreator(PageKind kind, PageCreator creator)
{
    m_creators[Index(kind)] = std::move(creator);
}

QWidget* CTICKPUMPDlg::Page(PageKind kind) const
{
    return m_pages[Index(kind)].get();
}

void CTICKPUMPDlg::CreateTabs()
{
    if (!m_settings)
        return;
    const std::int32_t product = m_settings->GetProductID();
    m_pTabs->SetSelectedTextColor(kSelectedTabColor, true);

    std::vector<QWidget*> tabPages;
    for (const PageRule& rule : PageTable()) {
        auto& page = m_pages[Index(rule.kind)];
        if (page || !IsPageCreated(rule.kind, product))
            continue;
        const PageCreator& creator = m_creators[Index(rule.kind)];
        PageContext context{m_pTabs, m_settings, this};
        page = creator ? creator(context) : nullptr;
        if (!page)
            page = MakePlaceholderPage(*m_pTabs, rule.templateId);
        if (page->parentWidget() != m_pTabs)
            page->setParent(m_pTabs);
        if (!HasPageTab(rule.kind, product)) {
            page->hide(); // made, but reached only through the main window
            continue;
        }
        const QString caption =
            rule.textKey ? ToUiText(*m_settings, m_settings->FindLngText("TICKPUMPDlg", rule.textKey))
                         : QString::fromUtf8(rule.fixedText);
        m_pTabs->AddPage(caption, page.get());
        tabPages.push_back(page.get());
    }
    FitTabArea(tabPages);
    if (auto* log = PageAs<ILogPage>(PageKind::Log)) {
        for (const auto& line : m_settings->TakeWaitingLog())
            log->ShowEarlierLogInfo(line.text, line.seconds);
    }

    if (product != kProductNoServerList) {
        m_focusPage = Page(product == kProductHostSignIn ? PageKind::Status : PageKind::SignIn);
        if (m_focusPage)
            m_focusPage->setFocus();
    }
    m_gate->ResetForNewPages();
}

QSize CTICKPUMPDlg::PageExtent(const QWidget& page)
{
    // Every control counts, shown or not: a page shows some of them only
    // later (a progress bar, a hint, a product's extra button).
    QRect controls;
    for (QObject* child : page.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow())
            controls |= widget->geometry();
    }
    if (controls.isNull())
        return {};
    return {controls.right() + 1 + kPageMargin, controls.bottom() + 1 + kPageMargin};
}

void CTICKPUMPDlg::FitTabArea(const std::vector<QWidget*>& pages)
{
    // The tab area grows (never shrinks) to the largest page, and the window
    // with it; the bottom right corner, where the window was placed, stays.
    const int strip = m_pTabs->GetStripHeight();
    QSize pageSize(m_pTabs->width(), m_pTabs->height() - strip);
    for (QWidget* page : pages)
        pageSize = pageSize.expandedTo(PageExtent(*page));
    const QSize tabs(pageSize.width(), pageSize.height() + strip);
    if (tabs != m_pTabs->size()) {
        const QRect before = geometry();
        const int gap = m_pBrowser->y() - m_pTabs->geometry().bottom() - 1;
        const int edge = m_pTabs->x();
        m_pTabs->setGeometry(QRect(m_pTabs->pos(), tabs));
        m_pBrowser->setGeometry(edge, m_pTabs->geometry().bottom() + 1 + gap, tabs.width(),
                                m_pBrowser->height());
        setFixedSize(tabs.width() + 2 * edge, m_pBrowser->geometry().bottom() + 1 + edge);
        move(before.right() + 1 - width(), before.bottom() + 1 - height());
    }
    const QRect pageArea(0, strip, m_pTabs->width(), m_pTabs->height() - strip);
    for (QWidget* page : pages)
        page->setGeometry(pageArea);
}

void CTICKPUMPDlg::DestroyPages()
{
    m_pTabs->DeleteAllPages();
    for (PageKind kind : {PageKind::SignIn, PageKind::Status, PageKind::Proxy, PageKind::Download,
                          PageKind::Log, PageKind::QuickDownload, PageKind::Port})
        m_pages[Index(kind)].reset();
    m_focusPage = nullptr;
    if (m_ad)
        m_ad->DestroyPages();
    if (m_tray)
        m_tray->RemoveIcon();
}

bool CTICKPUMPDlg::SelectDownloadTab()
{
    QWidget* page = Page(PageKind::Download);
    if (!page)
        return false;
    for (int i = 0; i < m_pTabs->GetPageCount(); ++i) {
        if (m_pTabs->GetPage(i) != page)
            continue;
        m_pTabs->SelectPage(i);
        page->setFocus();
        return true;
    }
    // A download page without a tab (product 66) cannot be selected.
    return false;
}

void CTICKPUMPDlg::SetDownloadKinds(const std::array<int, IDownloadTabPage::kKindCount>& kinds)
{
    auto* download = PageAs<IDownloadTabPage>(PageKind::Download);
    if (download && !download->IsDownloading())
        download->SetKinds(kinds);
}

void CTICKPUMPDlg::ShowDownloadTicks()
{
    if (!SelectDownloadTab())
        return;
    SetDownloadKinds({1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ShowMainWindow();
}

void CTICKPUMPDlg::ShowDownloadHistory()
{
    if (!SelectDownloadTab())
        return;
    SetDownloadKinds({0, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    ShowMainWindow();
}

void CTICKPUMPDlg::ShowDownloadPage()
{
    if (!SelectDownloadTab())
        return;
    ShowMainWindow();
}

int CTICKPUMPDlg::IsDownloading() const
{
    auto* download = PageAs<IDownloadTabPage>(PageKind::Download);
    return download && download->IsDownloading() ? 1 : 0;
}

void CTICKPUMPDlg::DeleteDownloadedData()
{
    if (auto* download = PageAs<IDownloadTabPage>(PageKind::Download))
        download->DeleteData();
}

void CTICKPUMPDlg::SignInWithHostUser(const std::string& user, const std::string& password)
{
    if (auto* signIn = PageAs<ISignInPage>(PageKind::SignIn))
        signIn->SignInAs(user, password);
}

// --- the start gate's entries -------------------------------------------

void CTICKPUMPDlg::StartServiceType(int groupId, int serverId)
{
    m_gate->StartServiceType(groupId, serverId);
}

void CTICKPUMPDlg::StopServiceType(int groupId)
{
    m_gate->StopServiceType(groupId);
}

void CTICKPUMPDlg::OnSignedIn(int result)
{
    m_gate->OnSignedIn(result);
}

void CTICKPUMPDlg::AuthFinished(int passed, const std::string& reason)
{
    m_gate->AuthFinished(passed, reason);
}

// --- timers, commands, closing ------------------------------------------

void CTICKPUMPDlg::OnTimer(int id)
{
    try {
        if (m_gate->OnTimer(id))
            return;
        if (id == kRestartTimer)
            OnRestartTimer();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CTICKPUMPDlg::OnRestartTimer()
{
    IClock& clock = m_peers.clock ? *m_peers.clock : SystemClock();
    if (!m_restartCheck->Check(clock.NowSeconds()))
        return;
    // Once per run: a restarted host starts a new driver.
    m_timers->Stop(kRestartTimer);
    if (!m_peers.hostControl) {
        LOG_LINE("the daily restart of the host is due, but the host cannot be stopped from here; skipped");
        return;
    }
    if (m_peers.hostControl->StopWrenTrader() != 1) {
        LOG_LINE("the host did not stop for its daily restart; it is not started again");
        return;
    }
    m_peers.hostControl->ReStartWrenTrader();
}

void CTICKPUMPDlg::OnSysCommand(int id)
{
    if ((id & ~0xF) != kCmdAbout || !m_settings)
        return;
    CAboutDlg about(*m_settings, this);
    StandAboveWindow(about, this);
    about.exec();
}

void CTICKPUMPDlg::reject()
{
    HideMainWindow();
}

void CTICKPUMPDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    HideMainWindow();
}

void CTICKPUMPDlg::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_aboutAction)
        return;
    event->accept();
    QMenu menu(this);
    menu.addAction(m_aboutAction);
    menu.exec(event->globalPos());
}

// --- notices, tray and windows ------------------------------------------

void CTICKPUMPDlg::ShowNotice(const std::string& text, int kind, int param, int stayMs)
{
    if (m_notices)
        m_notices->ShowNotice(text, kind, param, stayMs);
}

void CTICKPUMPDlg::HideNotices()
{
    if (m_notices)
        m_notices->HideNotices();
}

bool CTICKPUMPDlg::IsMainWindowVisible() const
{
    return isVisible();
}

QRect CTICKPUMPDlg::MainWindowArea() const
{
    return isVisible() && !isMinimized() ? frameGeometry() : QRect();
}

bool CTICKPUMPDlg::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        // The pop-ups' further columns keep clear of the window where it now stands.
        if (m_notices)
            m_notices->Restack();
        break;
    default:
        break;
    }
    return handled;
}

void CTICKPUMPDlg::ShowMainWindow()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

bool CTICKPUMPDlg::HasTrayIcon() const
{
    return m_tray && m_tray->IsIconAdded();
}

void CTICKPUMPDlg::HideMainWindow()
{
    if (HasTrayIcon()) {
        hide();
        return;
    }
    // Without a tray icon a hidden window could not be shown again: the user's
    // own close goes to the task bar instead, from where it comes back.
    if (isVisible())
        showMinimized();
}

void CTICKPUMPDlg::AutoHideMainWindow()
{
    if (HasTrayIcon()) {
        hide();
        return;
    }
    // Without a tray icon the window is the driver's only handle, and a desktop
    // without a task bar would lose a minimised one: a hide the user did not
    // ask for at the window leaves it shown.
    if (!m_bAutoHideSkipLogged) {
        m_bAutoHideSkipLogged = true;
        LOG_LINE("the desktop has no tray: the main window stays shown where it would hide");
    }
}

void CTICKPUMPDlg::ShowMainWindow(bool show)
{
    if (show)
        ShowMainWindow();
    else
        AutoHideMainWindow();
}

CInterfaceDlg& CTICKPUMPDlg::MessageWindow() const
{
    CInterfaceDlg& window = m_peers.messageWindow ? *m_peers.messageWindow : CInterfaceDlg::GetInstance();
    if (!window.Directory() && m_directory)
        window.SetDirectory(m_directory.get());
    return window;
}

IMessageDirectory& CTICKPUMPDlg::MessageDirectory() const
{
    return *m_directory;
}

void CTICKPUMPDlg::ShowMessageWindow()
{
    MessageWindow().Popup();
}

// --- the advertisement ----------------------------------------------------

void CTICKPUMPDlg::NavigateAd()
{
    if (m_ad)
        m_ad->NavigateAd();
}

void CTICKPUMPDlg::CheckAdPage()
{
    if (m_ad)
        m_ad->CheckAdPage();
}

void CTICKPUMPDlg::ShowAdPopup(const std::string& html, int resetVersion)
{
    if (m_ad)
        m_ad->ShowAdPopup(html, resetVersion != 0);
}

// --- what the settings object and the sessions ask of the pages ------------

bool CTICKPUMPDlg::ReadSignInPage(SignInPageValues& values)
{
    auto* signIn = PageAs<ISignInPage>(PageKind::SignIn);
    if (!signIn)
        return false;
    signIn->ReadValues(values);
    return true;
}

bool CTICKPUMPDlg::ReadSignInBoxes(std::string& user, std::string& password)
{
    SignInPageValues values;
    if (!ReadSignInPage(values))
        return false;
    user = values.userName;
    password = values.password;
    return true;
}

void CTICKPUMPDlg::ShowLogInfo(const std::string& text)
{
    if (auto* log = PageAs<ILogPage>(PageKind::Log))
        log->ShowLogInfo(text);
}

bool CTICKPUMPDlg::HasLogPage() const
{
    return PageAs<ILogPage>(PageKind::Log) != nullptr;
}

void CTICKPUMPDlg::SetStatusText(int typeId, int serverId, const std::string& state,
                                 const std::string& remark)
{
    if (auto* status = PageAs<IStatusPage>(PageKind::Status))
        status->SetStatusText(typeId, serverId, state, remark);
}

void CTICKPUMPDlg::EnableServiceListUpdate()
{
    if (auto* status = PageAs<IStatusPage>(PageKind::Status))
        status->EnableServiceListUpdate();
}

void CTICKPUMPDlg::FillPorts(const std::set<int>& ports)
{
    if (auto* port = PageAs<IPortPage>(PageKind::Port))
        port->FillPorts(ports);
}

bool CTICKPUMPDlg::SpeedTestNewList(const std::set<int>& stoppedTypes)
{
    auto* status = PageAs<IStatusPage>(PageKind::Status);
    return status && status->SpeedTestNewList(stoppedTypes);
}

void CTICKPUMPDlg::ShowServerSpeed(int serverId)
{
    if (auto* status = PageAs<IStatusPage>(PageKind::Status))
        status->ShowServerSpeed(serverId);
}

void CTICKPUMPDlg::ShowMessage(const CodedText& text)
{
    GetPrompt().ShowMessage(text);
}

void CTICKPUMPDlg::OpenUrl(const std::string& url)
{
    m_serverOpener->OpenUrl(url);
}
