// What start-up installs around the main window, apart from the window itself:
// the content services in the service factory, the start manager, the portal
// web sign-in, the host control and the driver's own tab pages. The
// application object makes one; tests make one over their own settings object.
// User-interface thread only.
#pragma once

#include "app/CTICKPUMPDlg.h"
#include "app/ProgramPages.h"

#include <memory>
#include <string>

class CFreeUserAuthHttp;
class CGroupInfoUi;
class CLinkWindowSystem;
class CSettingsManager;
class CStartManager;
class IMachineRegistry;

struct ProgramWiringSetup
{
    // The machine registry that may name the external quote library (not
    // owned, outlives the wiring; null: none, only the library beside the
    // program folder is found).
    const IMachineRegistry* registry = nullptr;
    // The host's windows on the process link, to which the host stop posts
    // its close request (not owned; null: the settings object's own choice).
    CLinkWindowSystem* hostWindows = nullptr;
    // The host's executable, whose folder gets the rates file (empty: the
    // start-up's, CStartupFacts::Get().hostExePath).
    std::string hostExePath;
    ProgramPagePeers pages;
};

class CProgramWiring
{
public:
    CProgramWiring(CSettingsManager& settings, CStartManager& startManager, ProgramWiringSetup setup = {});
    ~CProgramWiring();
    CProgramWiring(const CProgramWiring&) = delete;
    CProgramWiring& operator=(const CProgramWiring&) = delete;

    // Before the main window is made: the content services are registered, the
    // start manager is installed, the host's windows are handed to the
    // settings object, and the window's peers get the portal and the host
    // control (those the caller left null).
    void BeforeWindow(CTICKPUMPDlg::Peers& peers);
    // After the window is made, before its OnInitDialog: the pages' creators
    // are registered, each start cycle's start and end resets the start
    // manager, and the group information services reach the window's message
    // window, notices and viewers.
    void AfterWindow(CTICKPUMPDlg& window);
    // At exit, after the service types have stopped: the start manager
    // stops, the group information services lose the windows, the external
    // quote library is quit and freed.
    void AtExit();

    CFreeUserAuthHttp& Portal() const { return *m_portal; }
    CGroupInfoUi& GroupInfoUi() const { return *m_groupInfoUi; }

private:
    CSettingsManager& m_settings;
    CStartManager& m_startManager;
    ProgramWiringSetup m_setup;
    std::unique_ptr<CFreeUserAuthHttp> m_portal;
    // Registered with the content services, so it outlives the window.
    std::unique_ptr<CGroupInfoUi> m_groupInfoUi;
    bool m_bContentRegistered = false;
};
