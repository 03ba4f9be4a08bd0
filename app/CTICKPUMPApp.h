// The application object: turns the host's command line (the host's process
// id) into the start-up facts, makes sure one driver serves one host, and opens
// the main window modeless (hidden; the tray icon leads to it) or modal
// (shown), then runs the event loop until the host's quit. It owns the
// QApplication and the long-lived parts, and stops them in the reverse order
// of their start. Closing a window never ends the driver.
#pragma once

#include "app/StartupForm.h"

#include <memory>
#include <string>

class CProgramRuntime;
class CStartupFacts;
class CProgramWiring;
class CQtPrompt;
class CSettingsManager;
class IMachineRegistry;
class CTICKPUMPDlg;
class CUpgradeUi;
class QApplication;
class QTranslator;

class CTICKPUMPApp
{
public:
    enum ExitCode : int
    {
        kExitNormal = 0,
        kExitNoHost = 1,         // no host id, no such host, or another user's host
        kExitAlreadyRunning = 2, // another driver serves this host
        kExitNoLock = 3,         // the lock of one driver per host can not be had (see the log)
    };

    // Installs the crash report first, chooses the offscreen platform where
    // there is no display, then builds the QApplication (a test's, made
    // before, is used as it is, so that a test runs the start as it runs).
    CTICKPUMPApp(int& argc, char** argv);
    ~CTICKPUMPApp();
    CTICKPUMPApp(const CTICKPUMPApp&) = delete;
    CTICKPUMPApp& operator=(const CTICKPUMPApp&) = delete;

    // The start-up and the run; returns the process's exit code.
    int Run();

    // Whether the command line asks for the usage ("--help" or "-h" alone);
    // answered before the application object exists, so it writes nothing.
    static bool AsksForHelp(int argc, char** argv);
    // Prints the usage on standard output; returns kExitNormal.
    static int PrintUsage();
    // Says once, right after the facts are published, what a user who may
    // only read the program folder gets (CStartupFacts::programFolderWritable),
    // in the error log and on the log page of `settings`' window: no line
    // repeats it afterwards. Nothing for a user who may write it.
    static void TellFolderAccess(const CStartupFacts& facts, CSettingsManager& settings);

    // The self-upgrade's start-up steps (not owned; null: none, as until the
    // self-upgrade exists).
    void SetUpgrader(IStartupUpgrader* upgrader) { m_upgrader = upgrader; }
    // The machine registry that may name the external quote library (not
    // owned, outlives the application object; null: none). Before Run.
    void SetMachineRegistry(const IMachineRegistry* registry) { m_registry = registry; }
    bool IsModeless() const { return m_bModeless; }
    CTICKPUMPDlg* MainWindow() const { return m_mainWindow.get(); }

    // The settings every run of the application needs: closing or hiding the
    // last window does not quit.
    static void ConfigureApplication();

private:
    int InitInstance();
    int ExitInstance(int result);
    // The self-upgrader: the sessions' upgrader, the quit hold of the host's
    // commands, and the main window's signed-in flag, place and notices.
    void InstallUpgrader(CTICKPUMPDlg& window);

    std::string m_commandLine;
    bool m_bCrashReport = false;
    std::unique_ptr<QApplication> m_app;
    int m_exitStatus = kExitNormal; // what Run returned
    // Qt's own texts in the user's language, while the application lives.
    std::unique_ptr<QTranslator> m_qtTranslator;
    IStartupUpgrader* m_upgrader = nullptr;
    CUpgradeUi* m_upgradeUi = nullptr; // the process's, made at start
    const IMachineRegistry* m_registry = nullptr;
    bool m_bModeless = false;
    std::unique_ptr<CProgramRuntime> m_runtime;
    // Made before the main window and gone after it: the window's portal
    // sign-in lives here.
    std::unique_ptr<CProgramWiring> m_wiring;
    std::unique_ptr<CTICKPUMPDlg> m_mainWindow;
    std::unique_ptr<CQtPrompt> m_prompt;
};
