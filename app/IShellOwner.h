// What the tray icon and the notice pop-ups ask of the main window. The main
// window implements it and owns both (tests put a recorder in its place).
// User-interface thread only.
#pragma once

#include <QRect>

class CSettingsManager;

class IShellOwner
{
public:
    virtual ~IShellOwner() = default;
    virtual bool IsMainWindowVisible() const = 0;
    // Where the main window stands on the screen, its frame included; empty
    // while it is hidden or minimised.
    virtual QRect MainWindowArea() const = 0;
    virtual void ShowMainWindow() = 0;
    virtual void HideMainWindow() = 0;
    // Opens the message window: shown, slid in from its screen edge, its
    // auto-hide stopped.
    virtual void ShowMessageWindow() = 0;
};

// The group-information service, whose new messages are notices of kind 2.
inline constexpr int kGroupInfoServiceId = 2049;

// True when the catalogue holds the group-information service and it runs.
bool IsGroupInfoServiceRunning(CSettingsManager& settings);
