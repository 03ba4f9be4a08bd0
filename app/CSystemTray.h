// The driver's tray icon, its menu and the main window's tray handling: a
// double click shows or hides the main window; the menu opens or closes the
// main window (32787, the default item) and shows the message window (32788,
// grey unless the group-information service runs). Where the desktop has no
// tray, the icon cannot be added and the main window is shown instead: it is
// then the way to the driver. User-interface thread only.
#pragma once

#include <QIcon>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class CSettingsManager;
class IShellOwner;
class QAction;
class QMenu;
class QSystemTrayIcon;

class CSystemTray
{
public:
    static constexpr int kCmdToggleMainWnd = 32787;
    static constexpr int kCmdShowMsgWnd = 32788;
    // The tip's room: 128 bytes with the terminating zero.
    static constexpr std::size_t kMaxTipBytes = 127;

    // The mouse messages of the icon that the main window acts on.
    enum class TrayMouse
    {
        LeftDoubleClick,
        RightButtonDown,
        Other,
    };

    CSystemTray(CSettingsManager& settings, IShellOwner& owner);
    // Removes the icon when it was added.
    ~CSystemTray();
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    // Adds the icon with `tip` (core text); its mouse messages reach
    // OnTrayNotify. Returns the icon-added flag; without a tray host it is
    // false and the main window is shown.
    bool Create(const std::string& tip, const QIcon& icon);
    bool Create(const std::string& tip, const QIcon& icon, bool trayHostAvailable);
    bool IsIconAdded() const { return m_bIconAdded; }
    // Removes the icon (the main window's DestroyPages); nothing when not added.
    void RemoveIcon();
    // Replaces the tip, cut to 127 bytes without splitting a character.
    void SetTooltipText(const std::string& tip);
    // The tip as stored (core text).
    const std::string& TooltipText() const { return m_tip; }

    // The main window's tray handling.
    void OnTrayNotify(TrayMouse mouse);
    void OnToggleMainWnd();
    void OnShowMsgWnd();
    // The menu's fixed texts: 32787 "(&)Open main window", 32788 "(&)Show message windows".
    void SetTrayMenuTexts(QMenu& menu);
    // Readies the menu as a right click shows it: the fixed texts; with the
    // host's information, 32787 says close or open the host's driver window as
    // the main window is visible or not; the first item the default; 32788 grey
    // unless the group-information service runs.
    void UpdateTrayMenu();
    QMenu& TrayMenu() { return *m_menu; }
    // The menu's item of a command; null for another id.
    QAction* MenuItem(int command) const;

private:
    CSettingsManager& m_settings;
    IShellOwner& m_owner;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::string m_tip;
    bool m_bIconAdded = false;
};

// `tip` cut to at most maxBytes bytes at a character boundary of GBK or Big5
// text (a byte 0x81 to 0xFE starts a two-byte character).
std::string CutTipText(std::string_view tip, std::size_t maxBytes);

// The driver's icon (window and tray), drawn in the sizes 16 and 32.
QIcon DriverIcon();
