// What the settings object calls in the parts built above it: the main window
// and its pages, the service catalogue, and the long-lived runtime pieces
// (host link, node store, market-info downloader). Each is installed by its
// owner at start-up; a missing one makes the matching steps do nothing.
#pragma once

#include "foundation/net/ProxySettings.h"

#include <set>
#include <string>
#include <vector>

// What the sign-in page holds when the user settings are saved.
struct SignInPageValues
{
    std::string userName;  // edit 1003
    std::string password;  // edit 1004
    int saveUser = 1;      // check box 1015
    int savePass = 1;      // check box 1016
    int autoSignIn = 0;    // check box 1017
    int autoHide = 0;      // check box 1021
    int filterVarrant = 1; // check box 1095
};

// The main window and its pages.
class ISettingsUi
{
public:
    virtual ~ISettingsUi() = default;
    // False when there is no main window or no sign-in page; else fills *values.
    virtual bool ReadSignInPage(SignInPageValues& values) = 0;
    // The start gate: the only way to start or stop a service group (a server
    // id below 1 lets the group choose its server).
    virtual void StartServiceType(int typeId, int serverId) = 0;
    virtual void StopServiceType(int typeId) = 0;
    virtual void DestroyPages() = 0;
    // The log page's line and the status page's row; nothing when the page is missing.
    virtual void ShowLogInfo(const std::string& text) = 0;
    // Whether a log page takes the lines now; while none does (the window's
    // pages are not made yet) the settings object keeps them for it.
    virtual bool HasLogPage() const { return true; }
    virtual void SetStatusText(int typeId, int serverId, const std::string& state,
                               const std::string& remark) = 0;
    // Reload the advertisement page (regional edition).
    virtual void NavigateAd() = 0;

    // --- steps of pages that come later; each does nothing until its page exists
    // The status page's update button (1025) is usable again: a list answer came.
    virtual void EnableServiceListUpdate() {}
    // The port page shows the ports that the service list names.
    virtual void FillPorts(const std::set<int>& ports) { (void)ports; }
    // The advertisement check of the main window (every settings tick once the list is there).
    virtual void CheckAdPage() {}
    // A new service list: the status page clears its links, fills its server
    // list, tests the speed of every server and starts `stoppedTypes` again with
    // the test's first result. False when there is no status page: the settings
    // object then starts those types again at once.
    virtual bool SpeedTestNewList(const std::set<int>& stoppedTypes)
    {
        (void)stoppedTypes;
        return false;
    }
    // The download page's state (0 idle, 1 downloading, 2 paused); false when
    // there is no download page.
    virtual bool GetDownloadPageState(int& state)
    {
        (void)state;
        return false;
    }
    // The download page resets its automatic-download timers and stops the
    // running download (before a data-store reset stops its services).
    virtual void ResetAndStopDownload() {}
};

// The service catalogue: "\service.xml", the partner library's files, and the
// service types and servers that the settings object owns. The settings object
// is its own catalogue; tests may install another.
class ISettingsCatalogue
{
public:
    virtual ~ISettingsCatalogue() = default;
    // Each returns 1 when its file was read (or its list loaded), else 0.
    virtual int ReadKelvanorSettings() = 0;
    virtual int ReadKelvanorServices(const std::string& text) = 0;
    virtual int ReadServiceXML() = 0;
    virtual void SaveServiceXML() = 0;
    // The ids of the service types, ascending.
    virtual std::vector<int> ServiceTypeIds() = 0;
    virtual void DeleteServiceTypes() = 0;
    virtual void DeleteServers() = 0;
    // The settings' 500 ms timer (the server-list download's clock).
    virtual void OnSettingsTimer() = 0;
};

// The long-lived pieces that the settings object starts or stops.
class ISettingsRuntime
{
public:
    virtual ~ISettingsRuntime() = default;
    // The market-info downloader's thread, started without a periodic tick.
    virtual void StartMarketInfoDownloader() = 0;
    // Its connection stopped with reason 1, then its thread stopped.
    virtual void StopMarketInfoDownloader() = 0;
    // Queues a market-info request (an MktInfoRequest record, CHttpDown's
    // message 4) to the market-info downloader.
    virtual void QueueMarketInfoRequest(const std::string& record) = 0;
    // Sends one message to the host (the link's sender, CWrenComm::Sender(), in the program); 0 when
    // it was dropped. Any thread: the market-info downloader calls it too.
    virtual int SendToHost(const std::string& message) = 0;
    virtual void StopHostLink() = 0;
    virtual void ShutHostCommandWindow() = 0;
    virtual void ReleaseNodeStore() = 0;
    // The start manager rebuilds its run order after a new service list; only
    // called while no start manager is installed in the settings object
    // (CSettingsManager::SetStartManager), which is then asked directly.
    virtual void RebuildRunList() {}
};
