// The main window's tab pages: which pages a product gets, in which order and
// under which tab text, and what the main window asks of each page. A page is
// made by the creator registered for its kind; until a page's own class
// registers one, the main window shows a placeholder page in its place. The
// main window finds a page's operations by asking the page widget for the
// interfaces below (a page implements those that apply to it); a page that
// implements none is only shown. User-interface thread only.
#pragma once

#include "settings/ISettingsPeers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

class CSettingsManager;
class QWidget;

// The pages in their creation order.
enum class PageKind : int
{
    SignIn = 0,    // template 173
    Status,        // 214
    Download,      // 216
    Log,           // 219
    Port,          // 233, product 61 only
    QuickDownload, // 237, product 151 only
    Proxy,         // 177
};
inline constexpr int kPageKindCount = 7;

struct PageRule
{
    PageKind kind;
    int templateId;
    // The language key of the tab text in section "TICKPUMPDlg"; empty for a
    // fixed text (`fixedText`, UTF-8).
    const char* textKey;
    const char* fixedText;
};

// The page table in creation order.
const std::array<PageRule, kPageKindCount>& PageTable();
// Whether the product gets the page, and whether the page gets a tab.
bool IsPageCreated(PageKind kind, std::int32_t productId);
bool HasPageTab(PageKind kind, std::int32_t productId);

// --- what the main window asks of its pages ---------------------------------

// The sign-in page.
class ISignInPage
{
public:
    virtual ~ISignInPage() = default;
    // The page's values (edits 1003/1004 and its check boxes).
    virtual void ReadValues(SignInPageValues& values) = 0;
    // The start gate's cycle: signing in (also saves the user settings),
    // signed in with the first answer's result, signed out.
    virtual void ShowSigningIn() = 0;
    virtual void ShowSignedIn(int result) = 0;
    virtual void ShowSignedOut() = 0;
    // The register button 1018 is shown for the products with portal web sign-in.
    virtual void ShowRegisterButton(bool show) = 0;
    // Product 10001: the host's user name and password are put into the
    // edits and the sign-in button is pressed.
    virtual void SignInAs(const std::string& user, const std::string& password) = 0;
    // The sign-in button 1027 is pressed (the status page found no server to test).
    virtual void PressSignIn() = 0;
};

// The status page.
class IStatusPage
{
public:
    virtual ~IStatusPage() = default;
    virtual void SetStatusText(int typeId, int serverId, const std::string& state,
                               const std::string& remark) = 0;
    virtual void ShowServerSpeed(int serverId) = 0;
    // The update button 1025 is usable again.
    virtual void EnableServiceListUpdate() = 0;
    // See ISettingsUi::SpeedTestNewList.
    virtual bool SpeedTestNewList(const std::set<int>& stoppedTypes) = 0;
};

// The log page.
class ILogPage
{
public:
    virtual ~ILogPage() = default;
    virtual void ShowLogInfo(const std::string& text) = 0;
    // A line noted at `seconds` (the clock's), before the page was made.
    virtual void ShowEarlierLogInfo(const std::string& text, std::int64_t seconds) = 0;
};

// The port page (product 61).
class IPortPage
{
public:
    virtual ~IPortPage() = default;
    virtual void FillPorts(const std::set<int>& ports) = 0;
};

// The download page as the main window drives it.
class IDownloadTabPage
{
public:
    virtual ~IDownloadTabPage() = default;
    // Kinds in this order: tick data, one-minute, five-minute, day, splits,
    // finance, chips, F10, monthly revenue, holdings (1 ticked).
    static constexpr int kKindCount = 10;
    virtual bool IsDownloading() const = 0;
    // Writes the ten kind boxes and refreshes the controls from them.
    virtual void SetKinds(const std::array<int, kKindCount>& kinds) = 0;
    // The host's command 105: asks the user, then clears the data.
    virtual void DeleteData() = 0;
    // The download state (0 idle, 1 downloading, 2 paused), as a data-store
    // reset keeps it.
    virtual int DownloadState() const { return IsDownloading() ? 1 : 0; }
    // Before a data-store reset stops the services: the automatic-download
    // timers are reset and the running download is stopped.
    virtual void ResetAndStopDownload() {}
};

class CTICKPUMPDlg;

// What a page is made with: its parent (the tab control), the settings object
// and the main window (its start gate and notices).
struct PageContext
{
    QWidget* parent = nullptr;
    CSettingsManager* settings = nullptr;
    CTICKPUMPDlg* mainWindow = nullptr;
};

// Makes a page's widget as a child of the context's parent. The main window
// owns what it returns.
using PageCreator = std::function<std::unique_ptr<QWidget>(const PageContext& context)>;

// A plain page standing in for a page whose class is not registered: it
// carries the template id as its object name ("page173").
std::unique_ptr<QWidget> MakePlaceholderPage(QWidget& parent, int templateId);
