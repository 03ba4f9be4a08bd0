// How the driver opens its main window, as decided at start-up: modeless and
// hidden, or modal and shown, after the self-upgrade had its chance to install
// a waiting upgrade (which then ends the run: the host is started again and
// starts a new driver).
#pragma once

#include <optional>
#include <string>

// The self-upgrade's part in the start-up. Until the self-upgrade exists the
// program has none.
class IStartupUpgrader
{
public:
    virtual ~IStartupUpgrader() = default;
    // Its progress thread, without a periodic tick.
    virtual void StartProgressThread() = 0;
    // A downloaded upgrade waits in the program folder.
    virtual bool HasPendingUpgrade() = 0;
    // Each returns false only when the host could not be stopped.
    virtual bool UpgradeOldFile() = 0;
    virtual bool UpgradeNewFile() = 0;
    // Starts the host program again.
    virtual void ReStartWrenTrader() = 0;
    virtual void Reset() = 0;
};

enum class StartupForm
{
    Modeless,         // the main window is made hidden; the tray icon leads to it
    Modal,            // the main window is shown at once
    UpgradeInstalled, // the run ends: the host was started again
};

// "\InitInstance.ini"'s text (none: missing) with the leading-digits rule:
// non-zero is the modeless form. The modal form first runs the upgrader's
// steps: its progress thread, then, when an upgrade waits, the older package
// and then (only after it succeeded) the newer files; both succeeding restarts
// the host and ends the run, anything else resets the upgrader. Without an
// upgrader the modal form opens at once.
StartupForm ChooseStartupForm(const std::optional<std::string>& initInstanceText, IStartupUpgrader* upgrader);
