// The driver's main window: a small topmost dialog with a tab control for the
// driver's pages and a web area for the provider's advertisement page, the
// tray icon and the five notice pop-ups. It is the hub through which the rest
// of the program reaches the user interface: the settings object (ISettingsUi),
// the sessions (ISessionUi), the host's commands (IMainWindow), the tray and
// the notices (IShellOwner); the start gate lives in it. Closing it or pressing
// Escape only hides it (to the tray; without a tray icon it is minimised, so
// that it can always be brought back; a hide the host or a setting asks for
// leaves it shown then); the driver ends when the host says so.
// User-interface thread only.
#pragma once

#include "app/CStartGate.h"
#include "app/IShellOwner.h"
#include "app/MainWindowPages.h"
#include "app/PagePeers.h"
#include "app/WorkAreaPlacement.h"
#include "session/SessionPeers.h"
#include "settings/IMainWindow.h"
#include "settings/ISettingsPeers.h"

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAdController;
class CContentUi;
class CDailyRestartCheck;
class CIe;
class CInterfaceDlg;
class CWrenStockDriver;
class CMessageDirectory;
class CMyTabCtrl;
class CNoticeManager;
class CSettingsManager;
class CSuspendDlg;
class CSystemTray;
class CWebUIController;
class IClock;
class IDesktop;
class IDriverParts;
class IMessageDirectory;
class IHostControl;
class ITimerSet;
class IUrlOpener;
class CPacedUrlOpener;
class QAction;

class CTICKPUMPDlg : public QDialog,
                     public IShellOwner,
                     public ISettingsUi,
                     public ISessionUi,
                     public IMainWindow,
                     public IPageOwner,
                     public IUserReset,
                     private IStartGatePeers
{
public:
    // Window timers: the start gate's two waits and the daily host restart.
    static constexpr int kRestartTimer = 4;
    static constexpr int kRestartPeriodMs = 1000;
    // The about box's command (the system menu's item of the original window).
    static constexpr int kCmdAbout = 16;
    // The template's size in pixels (317 x 187 dialog units): the window's
    // least size. The tab area grows to hold the largest of its pages
    // (PageExtent), and the window with it.
    static constexpr int kWidth = 476;
    static constexpr int kHeight = 304;
    // The room right of and below a page's controls.
    static constexpr int kPageMargin = 5;

    // What the window works with; each null one is the program's own.
    struct Peers
    {
        CSettingsManager* settings = nullptr; // null: the process's, built by OnInitDialog
        // The host-command window, node store and process link (null: none are
        // started, as in tests) and what the settings object stops.
        IDriverParts* parts = nullptr;
        ITimerSet* timers = nullptr;            // null: Qt timers of this window
        IClock* clock = nullptr;                // the daily restart's and the URL pace's; null: the system's
        IDesktop* desktop = nullptr;            // null: the real screen
        IUrlOpener* opener = nullptr;           // null: the desktop's browser
        IPortalSignIn* portal = nullptr;        // null: the web sign-in cannot start (passes)
        IHostControl* hostControl = nullptr;    // null: the daily restart is logged and skipped
        CInterfaceDlg* messageWindow = nullptr; // null: the process's message window
        std::function<ScreenAreas()> screen;    // null: the primary screen's areas
        std::string programFolder;              // empty: the program folder
        std::string parentDir;                  // empty: the folder above it, as found at start-up
        bool modeless = true;
        // Whether the desktop has a tray (none: ask it); without one the
        // window is shown at start, as the way to the driver.
        std::optional<bool> trayHost;
    };

    explicit CTICKPUMPDlg(Peers peers);
    ~CTICKPUMPDlg() override;

    // Steps 1 to 14 of the window's start: the settings object, placement,
    // notices, title, tray icon, the program's parts, the restart timer.
    void OnInitDialog();

    // --- the host's information and the pages
    void UpdateTitle(const std::string& hostName) override;
    void CreateTabs() override;
    void DestroyPages() override;
    void ShowDownloadTicks() override;
    void ShowDownloadHistory() override;
    void ShowDownloadPage() override;
    // Page creators: a kind without one gets a placeholder page.
    void RegisterPageCreator(PageKind kind, PageCreator creator);

    // --- the start gate
    void StartServiceType(int groupId, int serverId) override;
    void StopServiceType(int groupId) override;
    void OnSignedIn(int result) override;
    void AuthFinished(int passed, const std::string& reason);
    int GetStartedFlag() const override { return m_gate->IsStarted() ? 1 : 0; }
    CStartGate& Gate() { return *m_gate; }
    // How the start manager is reset at each cycle's start and end (until it
    // is installed, nothing).
    void SetStartManagerReset(std::function<void()> reset) { m_resetStartManager = std::move(reset); }

    // --- notices, tray, windows
    void ShowNotice(const std::string& text, int kind, int param, int stayMs) override;
    void HideNotices() override;
    bool IsMainWindowVisible() const override;
    QRect MainWindowArea() const override;
    void ShowMainWindow() override;
    // The user's close box and Escape: to the tray; without a tray icon the
    // window is minimised (never hidden, or nothing would lead back to it).
    void HideMainWindow() override;
    // The host's "hide" (command 7) and sign-in (104/502 of product 10001) and
    // the sign-in page's "AutoHide": to the tray; without a tray icon the
    // window stays shown as it is, the driver's only handle.
    void AutoHideMainWindow() override;
    // Commands 4 (show) and 7 (hide, as AutoHideMainWindow).
    void ShowMainWindow(bool show) override;
    void ShowMessageWindow() override;
    // The system menu's commands: kCmdAbout opens the about box modal.
    void OnSysCommand(int id);
    void OnTimer(int id);

    // --- the advertisement
    void NavigateAd() override;
    void CheckAdPage() override;
    void ShowAdPopup(const std::string& html, int resetVersion) override;

    // --- ISettingsUi
    bool ReadSignInPage(SignInPageValues& values) override;
    void ShowLogInfo(const std::string& text) override;
    bool HasLogPage() const override;
    void SetStatusText(int typeId, int serverId, const std::string& state,
                       const std::string& remark) override;
    void EnableServiceListUpdate() override;
    void FillPorts(const std::set<int>& ports) override;
    bool SpeedTestNewList(const std::set<int>& stoppedTypes) override;

    // --- ISessionUi
    void ShowMessage(const CodedText& text) override;
    void OpenUrl(const std::string& url) override;
    bool ReadSignInBoxes(std::string& user, std::string& password) override;
    void ShowServerSpeed(int serverId) override;

    // --- what the settings object asks of the download page
    bool GetDownloadPageState(int& state) override;
    void ResetAndStopDownload() override;

    // --- IPageOwner: what the pages ask of the window
    bool IsStartCycleOpen() const override { return m_gate->IsStarted(); }
    void PressSignIn() override;
    void EnableUpdateButton() override;
    void SetFallbackStart(int typeId) override;
    void RebuildRunList() override;
    int DownloadServiceXML(int user) override;
    void SaveServiceXML() override;
    void ReopenNodeStore() override;
    void ReportStartedToHost() override;
    // IUserReset: the message window for the user who has just signed in.
    void ResetForUser() override;
    // The opener of web pages that the window and its pages use.
    IUrlOpener& Opener() const { return *m_opener; }

    // --- IMainWindow
    int IsDownloading() const override;
    void DeleteDownloadedData() override;
    void SignInWithHostUser(const std::string& user, const std::string& password) override;

    // --- parts, for start-up and tests
    CSettingsManager& Settings() const { return *m_settings; }
    const std::string& Title() const { return m_strTitle; }
    // The driver's name, the caption of its message boxes.
    QString DriverName() const { return m_driverName; }
    CMyTabCtrl& Tabs() const { return *m_pTabs; }
    CIe& WebArea() const { return *m_pBrowser; }
    CSystemTray& Tray() const { return *m_tray; }
    CNoticeManager& Notices() const { return *m_notices; }
    CAdController& Ad() const { return *m_ad; }
    CContentUi& ContentUi() const { return *m_contentUi; }
    // Null until OnInitDialog has made it.
    CContentUi* FindContentUi() const { return m_contentUi.get(); }
    // The peers' program folder, else the folder of the program.
    std::string ProgramFolder() const;
    IMessageDirectory& MessageDirectory() const;
    // The host's commands that reach this window and the settings object.
    CWrenStockDriver& Commands() const { return *m_commands; }
    QWidget* Page(PageKind kind) const;
    // The size a page needs to show all its controls whole.
    static QSize PageExtent(const QWidget& page);
    // The page that was given the keyboard focus by CreateTabs (null: none).
    QWidget* FocusedPage() const { return m_focusPage; }
    // The context menu's about item; null when its text is empty.
    QAction* AboutAction() const { return m_aboutAction; }
    CSuspendDlg* SuspendWindow() const { return m_pSuspendDlg.get(); }

protected:
    // Enter does nothing; Escape and the close box hide the window.
    void accept() override {}
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A show, hide, move or resize restacks the notice pop-ups around the window.
    bool event(QEvent* event) override;

private:
    // --- IStartGatePeers
    bool HasHostInfo() const override;
    std::int32_t ProductId() const override;
    int ServiceListState() const override;
    std::string ServiceListFault() const override;
    bool ServiceListUnreadable() const override;
    std::vector<int> GroupIds() const override;
    std::optional<GroupFacts> Group(int groupId) const override;
    void StartGroup(int groupId, int serverId) override;
    void StopGroup(int groupId) override;
    std::string LngText(std::string_view section, std::string_view key) const override;
    CodePage LngPage() const override;
    void ShowLog(const std::string& text) override;
    void ResetStartManager() override;
    void HideAndSaveMessageWindow() override;
    void SaveSettingsAndCloseStore() override;
    void HideMessageWindow() override;
    void OpenSuspendWindow() override;
    void CloseSuspendWindow() override;
    void SelectStatusTabAfterSignIn() override;
    void ShowSigningIn() override;
    void ShowSignedIn(int result) override;
    void ShowSignedOut() override;
    ProxySettings Proxy() const override;

    // The page of that kind as one of its interfaces; null without the page or
    // when the page does not implement it.
    template <class PageInterface> PageInterface* PageAs(PageKind kind) const
    {
        return dynamic_cast<PageInterface*>(m_pages[static_cast<std::size_t>(kind)].get());
    }
    CInterfaceDlg& MessageWindow() const;
    // Whether the tray holds the driver's icon, the way back to a hidden window.
    bool HasTrayIcon() const;
    void OnRestartTimer();
    // Selects the download page's tab and gives it the focus; false (nothing
    // done) without a download tab.
    bool SelectDownloadTab();
    // Sizes the tab area (and the window) to the pages and lays them into it.
    void FitTabArea(const std::vector<QWidget*>& pages);
    void SetDownloadKinds(const std::array<int, IDownloadTabPage::kKindCount>& kinds);

    Peers m_peers;
    CSettingsManager* m_settings = nullptr;
    std::unique_ptr<ITimerSet> m_ownTimers;
    ITimerSet* m_timers = nullptr;
    std::unique_ptr<IUrlOpener> m_ownOpener;
    IUrlOpener* m_opener = nullptr;
    // The addresses servers ask for (OpenUrl), through m_opener at most once a minute.
    std::unique_ptr<CPacedUrlOpener> m_serverOpener;
    std::unique_ptr<CStartGate> m_gate;
    CMyTabCtrl* m_pTabs = nullptr;
    CIe* m_pBrowser = nullptr;
    std::unique_ptr<CWebUIController> m_webUIController;
    std::unique_ptr<CNoticeManager> m_notices;
    std::unique_ptr<CSystemTray> m_tray;
    std::unique_ptr<CAdController> m_ad;
    std::unique_ptr<CMessageDirectory> m_directory;
    std::unique_ptr<CContentUi> m_contentUi;
    std::unique_ptr<CWrenStockDriver> m_commands;
    std::unique_ptr<CDailyRestartCheck> m_restartCheck;
    std::unique_ptr<CSuspendDlg> m_pSuspendDlg;
    std::array<std::unique_ptr<QWidget>, kPageKindCount> m_pages;
    std::array<PageCreator, kPageKindCount> m_creators;
    QWidget* m_focusPage = nullptr;
    QAction* m_aboutAction = nullptr;
    std::string m_strTitle;
    QString m_driverName;
    std::function<void()> m_resetStartManager;
    bool m_bInitialised = false;
    bool m_bAutoHideSkipLogged = false;
};
