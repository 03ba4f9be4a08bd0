// The upgrader's view of the user interface (IUpgradeUi): the progress dialog
// it makes, and, once the main window installs them, its signed-in flag, its
// place, its notices and its quit. Without a main window (the start-up's
// installation) there is no signed-in user, no place and no notice.
// User-interface thread only.
#pragma once

#include "maintenance/UpgradePeers.h"

#include <functional>

class CProgramFolderLock;
class CSettingsManager;

class CUpgradeUi final : public IUpgradeUi
{
public:
    // The progress windows show the texts of `settings`' language table (the
    // process's settings object by default), which outlives this.
    CUpgradeUi();
    explicit CUpgradeUi(const CSettingsManager& settings);

    struct MainWindow
    {
        std::function<bool()> isSignedIn;
        std::function<std::optional<UiRect>()> rect;
        std::function<void(const std::string& text, int kind, int stayMs)> showNotice;
    };

    // Installed by the main window when it exists; empty members stay as without one.
    void SetMainWindow(MainWindow window) { m_main = std::move(window); }

    bool IsSignedIn() const override;
    void ShowNotice(const std::string& text, int kind, int stayMs) override;
    std::optional<UiRect> MainWindowRect() const override;
    // Ends the application's event loop.
    void Quit() override;
    std::unique_ptr<IProgressDlg> CreateProgressDlg() override;

private:
    const CSettingsManager& m_settings;
    MainWindow m_main;
};

// The start-up's part of the self-upgrade: the process's upgrader gets `ui`,
// the host's quit command is held while a downloaded set is installed or
// waits, what interrupted work left is taken up and, in the modal start
// (InitInstance.ini of `appDir` missing or 0), a pending set is installed —
// both only while no other driver works in the program folder, which
// `folder` holds shared afterwards for the driver's life. True when start-up
// must end there (the host was stopped for the set and started again).
bool RunStartupUpgrade(CUpgradeUi& ui, const std::string& appDir, CProgramFolderLock& folder);
