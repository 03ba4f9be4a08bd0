// What the upgrader uses of the program around it: the quote servers and the
// settings object (IUpgradeSettings, CSettingsUpgradeSettings in the program), the
// main window (IUpgradeUi, implemented by the user interface), the message
// boxes, the clock and random source of its countdown, the node store, the
// folders, the host process and its windows, and the waits of the host stop.
#pragma once

#include "foundation/core/CWindowIterator.h"
#include "foundation/core/CodedText.h"
#include "maintenance/CUpgradeInstaller.h"
#include "maintenance/IProgressDlg.h"
#include "maintenance/UpgradeTarget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CNodeManager;
class IClock;
class IHostProcess;
class IPrompt;
class NodePath;

// The host process, its windows and the way a message reaches one, as the
// host stop uses them (empty members: none).
struct UpgradeHostPeers
{
    std::shared_ptr<IHostProcess> host;
    IWindowSystem* windows = nullptr;
    std::function<bool(WindowHandle, std::int32_t)> postMessage;
};

// The quote servers and the settings object. User-interface thread.
class IUpgradeSettings
{
public:
    virtual ~IUpgradeSettings() = default;
    // The server of that id is in the settings' server table with a session.
    virtual bool HasServer(int serverId) = 0;
    // Sends a whole packet on that server's connection while it is connected;
    // false when it was not sent.
    virtual bool SendToServer(int serverId, std::string_view packet) = 0;
    // The session's two upgrade requests (a commVersion above 0 replaces 772).
    virtual void RequestNodeData(int serverId, const NodePath& path, int commVersion) = 0;
    virtual void RequestNodeDataSeg(int serverId, const NodePath& path, int version, int sequence,
                                    int segment, int commVersion) = 0;
    // Ends that server's session.
    virtual void StopServer(int serverId) = 0;
    // The tick of the last progress of a slow packet on that server's session,
    // or of the segments of the answer on `answer` (CServer::LastProgressMs);
    // -1 while there was none or there is no such session. The sessions'
    // clock is the upgrader's.
    virtual std::int64_t LastProgressMs(int serverId, const NodePath& answer) = 0;

    // The host's product id (0 before the host information arrived).
    virtual std::int32_t ProductId() const = 0;
    // The host program's name: "WrenTrader" before the host information arrived.
    virtual std::string HostName() const = 0;
    // The host information's product name; empty while there is none.
    virtual std::string HostProductName() const = 0;
    virtual std::string LngText(std::string_view section, std::string_view key) const = 0;
    // The code page of the language table's texts (Big5 for the traditional
    // table): the log page, the notices and the progress window take their
    // texts in it.
    virtual CodePage LngPage() const = 0;
    // A line on the log page.
    virtual void ShowLog(const std::string& text) = 0;
    // Saves the settings files and stops every part of the driver.
    virtual void StopAll() = 0;
    // Starts the host program again from its recorded path.
    virtual void ReStartWrenTrader() = 0;
    // The settings object's own host stop peers, which the upgrader takes for
    // those it was not given at its first use of the settings; none by default.
    virtual UpgradeHostPeers HostStopPeers() const { return {}; }
};

// The main window. User-interface thread.
class IUpgradeUi
{
public:
    virtual ~IUpgradeUi() = default;
    // The main window's signed-in flag.
    virtual bool IsSignedIn() const = 0;
    // A notice pop-up (kind 1: information).
    virtual void ShowNotice(const std::string& text, int kind, int stayMs) = 0;
    // The main window's place; none while it does not exist.
    virtual std::optional<UiRect> MainWindowRect() const = 0;
    // Ends the driver's message loop (the quit message to the main window).
    virtual void Quit() = 0;
    // A new progress dialog (no window yet).
    virtual std::unique_ptr<IProgressDlg> CreateProgressDlg() = 0;
};

// The waits of the upgrade's host stop.
struct UpgradeStopTimes
{
    int graceMs = 10000; // for the host to end after the close request
    int checks = 20;     // checks at most, each killing a host that still runs
    int pauseMs = 500;   // after each kill (ends early when the host has ended)
};

struct UpgradePeers
{
    IUpgradeSettings* settings = nullptr; // the start-up gives the process's settings object
    IUpgradeUi* ui = nullptr;             // null: no main window
    IPrompt* prompt = nullptr;            // null: the process's (GetPrompt)
    IClock* clock = nullptr;              // null: the system clock
    // The countdown's random number for a seed; null: a Mersenne twister seeded with it.
    std::function<std::uint32_t(std::uint32_t seed)> random;
    CNodeManager* store = nullptr; // the node store (the start-up gives the process's)
    UpgradeFolders folders;        // empty: the start-up's program folder and its parent
    // The host; null: the start-up's.
    std::shared_ptr<IHostProcess> host;
    // The desktop's windows (the link's peers) and the way a message reaches
    // one; without them the close request is SIGTERM.
    IWindowSystem* windows = nullptr;
    std::function<bool(WindowHandle, std::int32_t)> postMessage;
    UpgradeStopTimes stopTimes;
    InstallFault fault; // tests only
};
