#include "app/CTICKPUMPApp.h"

#include "app/CProgramRuntime.h"
#include "app/CQtPrompt.h"
#include "app/CTICKPUMPDlg.h"
#include "app/CUpgradeUi.h"
#include "app/ProgramWiring.h"
#include "app/QpaPlatform.h"
#include "app/QtTranslations.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/log/Log.h"
#include "foundation/log/UnhandledExceptionReport.h"
#include "foundation/store/CDataManager.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/driver/CLinkWindowSystem.h"
#include "hostlink/driver/CWrenComm.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/CUpgrade.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "session/CServiceCatalogue.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"
#include "settings/CStartManager.h"
#include "settings/CWrenStockDriver.h"

#include <QApplication>
#include <QPointer>
#include <QRect>
#include <QTranslator>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// The command line as the host wrote it: the arguments joined by blanks.
std::string CommandLineOf(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

constexpr const char kUsage[] =
    "usage: tickpump HOST_PID\n"
    "  The quote driver of the host whose process id is HOST_PID (the host starts it\n"
    "  so). It joins that host's process link as slot 1, serves it and ends with it.\n"
    "  Its program folder (logs, data) is $TICKPUMP_HOME, else the folder of the\n"
    "  executable; the log files are GBK text (read them with iconv -f GBK).\n"
    "  --help  this text\n";

} // namespace

bool CTICKPUMPApp::AsksForHelp(int argc, char** argv)
{
    return argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
}

int CTICKPUMPApp::PrintUsage()
{
    std::fputs(kUsage, stdout);
    return kExitNormal;
}

CTICKPUMPApp::CTICKPUMPApp(int& argc, char** argv) : m_commandLine(CommandLineOf(argc, argv))
{
    // The crash report first, so that a failure of what follows is reported.
    m_bCrashReport = InstallUnhandledExceptionReport() != 0;
    // Without a desktop the driver runs offscreen rather than failing to open one.
    ApplyQpaPlatformChoice();
    // A test's application object, where one exists, is used as it is.
    if (QCoreApplication::instance() == nullptr)
        m_app = std::make_unique<QApplication>(argc, argv);
    // The thread that makes the application object runs its event loop: the
    // sessions and services check that they are called on it.
    UiThread().Mark();
    ConfigureApplication();
}

CTICKPUMPApp::~CTICKPUMPApp()
{
    // The windows go while the application object still exists, the
    // window's portal sign-in after it.
    m_mainWindow.reset();
    m_wiring.reset();
    SetPrompt(nullptr);
    m_prompt.reset();
    // The views went with their windows, each ending its pages' child at once.
}

void CTICKPUMPApp::ConfigureApplication()
{
    // Closing or hiding a window never ends the driver; the host's quit does.
    QApplication::setQuitOnLastWindowClosed(false);
}

int CTICKPUMPApp::Run()
{
    try {
        const int result = InitInstance();
        if (result != kExitNormal || !m_mainWindow)
            return m_exitStatus = result;
        return m_exitStatus = ExitInstance(QApplication::exec());
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return m_exitStatus = ExitInstance(kExitNoHost);
    }
}

void CTICKPUMPApp::TellFolderAccess(const CStartupFacts& facts, CSettingsManager& settings)
{
    if (facts.programFolderWritable)
        return;
    LOG_ERROR("this user may not write the folder %s, so the driver runs without stored data: it keeps no "
              "data, lock or settings there",
              facts.appDir.c_str());
    // Where the user looks: the log page (it takes the line once it is made).
    settings.TellNothingKept(facts.appDir);
}

int CTICKPUMPApp::InitInstance()
{
    if (!m_bCrashReport)
        LOG_ERROR("the crash report could not be installed");
    m_bModeless = false;

    const int hostPid = HostProcessIdFromCommandLine(m_commandLine);
    if (hostPid == 0) {
        LOG_ERROR("the command line must be the host's process id");
        return kExitNoHost;
    }
    CStartupFacts facts = CStartupFacts::Collect(hostPid);
    if (!facts.host) {
        LOG_ERROR("host process %d does not exist", hostPid);
        return kExitNoHost;
    }
    // Only a host of our own user is served: its link objects are ours.
    if (platform::Process::OwnerUid(hostPid) != static_cast<long>(platform::Process::CurrentUserId())) {
        LOG_ERROR("host process %d belongs to another user", hostPid);
        return kExitNoHost;
    }
    CStartupFacts::Publish(std::move(facts));
    const CStartupFacts& started = CStartupFacts::Get();
    TellFolderAccess(started, CSettingsManager::GetInstance());

    // One driver per host: the lock is keyed by the host's id as parsed, so
    // "123" and "0123" name one host. Held until the process ends.
    static platform::InstanceLock instance;
    const bool locked = instance.Acquire(InstanceLockName(hostPid));
    if (!instance.Notice().empty())
        LOG_ERROR("run-time folder: %s", instance.Notice().c_str());
    if (!locked && instance.HeldElsewhere()) {
        LOG_LINE("a driver for host %d runs already: %s", hostPid, instance.Error().c_str());
        return kExitAlreadyRunning;
    }
    if (!locked) {
        LOG_ERROR("the lock of the driver for host %d can not be taken: %s", hostPid,
                  instance.Error().c_str());
        return kExitNoLock;
    }

    // Qt's own texts (a box's buttons) in the language of the driver's texts.
    m_qtTranslator = InstallQtTranslations(CSettingsManager::GetInstance().GetLanguage());

    // The sessions and services send through the process's link and keep
    // their nodes in the process's node store.
    SessionContext& session = CSettingsManager::GetInstance().Session();
    session.host = &CWrenComm::GetInstance().Sender();
    session.store = &CDataManager::GetInstance();
    // A peer that lost quote records or code tables while it stood still gets
    // the services' newest state once it reads again, and a peer that joins
    // gets them as it joins; each for itself alone, until it leaves.
    CWrenComm::GetInstance().SetWholeStateHandler([&session](int target, link_loss::PeerLoss lost) {
        if (session.catalogue)
            session.catalogue->MakeWhole(target, lost);
    });
    CWrenComm::GetInstance().SetPeerGoneHandler([&session](int slot) {
        if (session.catalogue)
            session.catalogue->ForgetPeer(slot);
    });

    // A downloaded upgrade that waits is installed before anything else runs
    // (modal start); the quit is held while an upgrade is installed or waits.
    static CUpgradeUi upgradeUi;
    m_upgradeUi = &upgradeUi;
    // Held until the process ends: the program folder is this driver's too.
    static CProgramFolderLock programFolder;
    if (RunStartupUpgrade(upgradeUi, started.appDir, programFolder))
        return kExitNormal;

    std::string initInstanceRefused;
    const std::optional<std::string> initInstance =
        ReadInitInstanceText(started.appDir, &initInstanceRefused);
    if (!initInstanceRefused.empty())
        LOG_ERROR("%s; the start is modal, as without it.", initInstanceRefused.c_str());
    const StartupForm form = ChooseStartupForm(initInstance, m_upgrader);
    if (form == StartupForm::UpgradeInstalled) {
        LOG_LINE("an upgrade was installed; the host starts a new driver");
        return kExitNormal;
    }

    m_runtime = std::make_unique<CProgramRuntime>(hostPid, [host = started.host] { return host->IsAlive(); });
    // The host stop posts its close request to the host's windows on the link.
    static CLinkWindowSystem hostWindows(CWrenComm::GetInstance());
    ProgramWiringSetup setup;
    setup.registry = m_registry;
    setup.hostWindows = &hostWindows;
    m_wiring = std::make_unique<CProgramWiring>(CSettingsManager::GetInstance(), CStartManager::GetInstance(),
                                                setup);
    CTICKPUMPDlg::Peers peers;
    peers.parts = m_runtime.get();
    peers.modeless = form == StartupForm::Modeless;
    m_wiring->BeforeWindow(peers);
    m_mainWindow = std::make_unique<CTICKPUMPDlg>(peers);
    m_wiring->AfterWindow(*m_mainWindow);
    m_mainWindow->OnInitDialog();
    InstallUpgrader(*m_mainWindow);
    m_prompt = std::make_unique<CQtPrompt>(
        m_mainWindow->Settings(), [window = m_mainWindow.get()] { return window->DriverName(); },
        // The boxes stand above the window while it lives.
        [window = QPointer<QWidget>(m_mainWindow.get())]() -> QWidget* { return window.data(); });
    SetPrompt(m_prompt.get());
    if (form == StartupForm::Modeless)
        m_bModeless = true;
    else
        m_mainWindow->show();
    return kExitNormal;
}

void CTICKPUMPApp::InstallUpgrader(CTICKPUMPDlg& window)
{
    CUpgrade& upgrade = CUpgrade::GetInstance();
    window.Settings().Session().upgrader = &upgrade;
    window.Commands().SetQuitHold([&upgrade] { return upgrade.HoldsQuit(); });
    CUpgradeUi::MainWindow hooks;
    hooks.isSignedIn = [&window] { return window.Gate().IsSignedIn(); };
    hooks.rect = [&window]() -> std::optional<UiRect> {
        const QRect frame = window.frameGeometry();
        return UiRect{frame.left(), frame.top(), frame.width(), frame.height()};
    };
    hooks.showNotice = [&window](const std::string& text, int kind, int stayMs) {
        window.ShowNotice(text, kind, 0, stayMs);
    };
    m_upgradeUi->SetMainWindow(std::move(hooks));
}

int CTICKPUMPApp::ExitInstance(int result)
{
    // The upgrader reaches the window no more.
    if (m_upgradeUi)
        m_upgradeUi->SetMainWindow({});
    if (m_mainWindow && m_mainWindow->Settings().Session().upgrader == &CUpgrade::GetInstance())
        m_mainWindow->Settings().Session().upgrader = nullptr;
    // What the host's quit did not stop yet stops now, in the reverse order of
    // its start; then the main window goes.
    // The service types stopped with the host's quit; an event loop that
    // ended otherwise leaves them to stop here, before the library they use goes.
    if (m_mainWindow && !m_mainWindow->Settings().ServiceTypeIds().empty())
        m_mainWindow->Settings().StopAll();
    if (m_runtime)
        m_runtime->StopAll();
    // The start manager stops and the external quote library is quit before
    // it is freed.
    if (m_wiring)
        m_wiring->AtExit();
    if (m_mainWindow)
        m_mainWindow->Settings().SetRuntime(nullptr);
    SetPrompt(nullptr);
    m_mainWindow.reset();
    m_wiring.reset();
    m_prompt.reset();
    return result;
}
