// The main window as the host's commands reach it. The program's main window
// implements it and installs it where the command handlers can reach it; where
// there is none (before it exists, or a process without windows) the handlers
// skip its steps. User-interface thread only.
#pragma once

#include <string>

class IMainWindow
{
public:
    virtual ~IMainWindow() = default;
    // Command 101: the title and the tray tip from the host's product name.
    virtual void UpdateTitle(const std::string& hostName) = 0;
    // Command 101 (products other than 0 and 66), 104/502 (product 66): the tab
    // pages for the product; a second call makes no page twice.
    virtual void CreateTabs() = 0;
    // Command 107: the start gate's started flag (1 from the first start
    // request of a cycle to the stop of its last group).
    virtual int GetStartedFlag() const = 0;
    // Commands 4 (show) and 7 (hide).
    virtual void ShowMainWindow(bool show) = 0;
    // Command 106 while the group-information service runs: the message window
    // is shown, slid in from its edge.
    virtual void ShowMessageWindow() = 0;
    // Command 202, requests 1003, 1004 and 1005: the download page's tab with
    // only the tick kind ticked, with every kind but ticks, or as it is; each
    // does nothing without a download tab.
    virtual void ShowDownloadTicks() = 0;
    virtual void ShowDownloadHistory() = 0;
    virtual void ShowDownloadPage() = 0;
    // Command 108: 1 while the download page runs a download (0 without it).
    virtual int IsDownloading() const = 0;
    // Command 105: the download page asks the user and clears the local and
    // the host's data (nothing without the page).
    virtual void DeleteDownloadedData() = 0;
    // Commands 104/502 of product 10001: the sign-in page signs in with the
    // host's user name and password (nothing without the page).
    virtual void SignInWithHostUser(const std::string& user, const std::string& password) = 0;
};
