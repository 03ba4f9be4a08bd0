/*
 * Connects the settings object, the services and the main window around the window's creation.
 * BeforeWindow registers the services and fills the peers the window is made with, AfterWindow
 * registers the pages and attaches the group information UI to the finished window, and AtExit
 * takes the start manager, that UI and the services down again. The settings and the start manager
 * are held by reference and must outlive this object.
 */
#include "app/ProgramWiring.h"

#include "app/CContentUi.h"
#include "app/CDlgBulletin.h"
#include "app/CDownloadDlg.h"
#include "app/CGroupInfoUi.h"
#include "app/CHttpDownDlg.h"
#include "app/IDesktop.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/CodedText.h"
#include "foundation/log/Log.h"
#include "services/content/ContentServices.h"
#include "services/mainland/MainlandServices.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/RegionalServices.h"
#include "settings/CFreeUserAuthHttp.h"
#include "settings/CSettingsManager.h"
#include "settings/CStartManager.h"

#include <filesystem>

CProgramWiring::CProgramWiring(CSettingsManager& settings, CStartManager& startManager,
                               ProgramWiringSetup setup)
    : m_settings(settings), m_startManager(startManager), m_setup(setup),
      m_portal(std::make_unique<CFreeUserAuthHttp>(settings)), m_groupInfoUi(std::make_unique<CGroupInfoUi>())
{}

CProgramWiring::~CProgramWiring()
{
    // The regional services' host build source reads the settings object.
    if (m_bContentRegistered)
        CTWServiceSync::SetHostBuildSource({});
    // Another start manager set on the settings in the meantime is left in place.
    if (m_settings.StartManager() == &m_startManager)
        m_settings.SetStartManager(nullptr);
}

void CProgramWiring::BeforeWindow(CTICKPUMPDlg::Peers& peers)
{
    // The services are registered once, however often this is called; the steps after this block
    // run on each call.
    if (!m_bContentRegistered) {
        ContentServiceSetup content;
        content.registry = m_setup.registry;
        // The server-computed content service's bulletins, in their window.
        content.services.makeBulletinWindow = []() -> std::unique_ptr<IBulletinWindow> {
            return std::make_unique<CDlgBulletin>(CDlgBulletin::Peers{&QtDesktop(), {}});
        };
        // The group information services' message window, notices, sound and viewers.
        content.services.groupInfoUi = m_groupInfoUi.get();
        RegisterContentServices(m_settings.ServiceFactory(), content);
        CSettingsManager* settings = &m_settings;
        // Reads the build text from the settings at each call, not now. It captures the settings
        // pointer instead of this object, and the destructor takes it back from the regional
        // services.
        auto hostBuild = [settings] { return settings->GetHostBuildText(); };
        RegisterMainlandServices(m_settings.ServiceFactory(), {&DownloadPageResume(), hostBuild});
        RegionalServiceSetup regional;
        regional.language = m_settings.GetLanguage();
        regional.hostBuild = hostBuild;
        regional.downloadResume = &DownloadPageResume();
        // A path given in the setup wins over the startup facts. When both are empty the host
        // folder stays unset; otherwise it is the path's parent, so "/opt/host/app" gives
        // "/opt/host".
        const std::string hostExe =
            m_setup.hostExePath.empty() ? CStartupFacts::Get().hostExePath : m_setup.hostExePath;
        if (!hostExe.empty())
            regional.hostFolder = std::filesystem::path(hostExe).parent_path().string();
        RegisterRegionalServices(m_settings.ServiceFactory(), regional);
        m_bContentRegistered = true;
    }
    m_startManager.Install();
    if (m_setup.hostWindows)
        m_settings.UseHostLinkWindows(*m_setup.hostWindows);
    peers.settings = &m_settings;
    // A portal or host control the caller has set is kept. The default portal stays owned here, so
    // the window must not use it after this object is gone.
    if (!peers.portal)
        peers.portal = m_portal.get();
    if (!peers.hostControl)
        peers.hostControl = &m_settings;
}

void CProgramWiring::AfterWindow(CTICKPUMPDlg& window)
{
    RegisterProgramPages(window, m_setup.pages);
    CDownloadDlg::Peers download;
    download.prompt = m_setup.pages.prompt;
    download.clock = m_setup.pages.clock;
    RegisterDownloadPage(window, download);
    RegisterQuickDownloadPage(window, m_setup.pages);
    CStartManager* manager = &m_startManager;
    window.SetStartManagerReset([manager] { manager->Reset(); });
    CTICKPUMPDlg* owner = &window;
    CGroupInfoUi::Peers groupPeers;
    // The content UI is looked up at each use, so no pointer to it is kept here.
    groupPeers.contentUi = [owner]() -> IContentUi* { return owner->FindContentUi(); };
    // A new message's notice is GBK; the notices take the table's page.
    groupPeers.showNotice = [owner](const std::string& text, int kind, int param, int stayMs) {
        owner->ShowNotice(InCodePage(GbkText(text), owner->Settings().LngPage()), kind, param, stayMs);
    };
    groupPeers.programFolder = window.ProgramFolder();
    // The callbacks hold a bare pointer to the window, so the UI has to be detached before the
    // window is destroyed.
    m_groupInfoUi->Attach(std::move(groupPeers));
}

void CProgramWiring::AtExit()
{
    try {
        m_startManager.Reset();
        // Detached before the services shut down, so that the UI no longer reaches the window
        // while they end.
        m_groupInfoUi->Detach();
        if (m_bContentRegistered)
            ShutdownContentServices();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}
