// What the settings object calls in the parts built above it: the main window
// and its pages, the service catalogue, and the long-lived runtime pieces
// (host link, node store, market-info downloader). Each is installed by its
// owner at start-up; a missing one makes the matching steps do nothing.
#pragma once

#include "foundation/net/ProxySettings.h"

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
    virtual void StopServiceType(int typeId) = 0;
    virtual void DestroyPages() = 0;
    // The log page's line and the status page's row; nothing when the page is missing.
    virtual void ShowLogInfo(const std::string& text) = 0;
    virtual void SetStatusText(int typeId, int serverId, const std::string& state,
                               const std::string& remark) = 0;
    // Reload the advertisement page (regional edition).
    virtual void NavigateAd() = 0;
};

// The service catalogue: "\service.xml", the partner library's files, and the
// service types and servers that the settings object owns.
class ISettingsCatalogue
{
public:
    virtual ~ISettingsCatalogue() = default;
    virtual void ReadKelvanorSettings() = 0;
    virtual void ReadKelvanorServices() = 0;
    // Returns 1 when the catalogue was read, else 0.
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
    virtual void StopHostLink() = 0;
    virtual void ShutHostCommandWindow() = 0;
    virtual void ReleaseNodeStore() = 0;
};
