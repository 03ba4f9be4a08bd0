// CHostSim: a host on the process link. It takes slot 0 of a link named after
// its own process id, starts tickpump with that id (or waits for one started
// by hand), sends host commands once the driver announces the link, and prints
// every message that arrives, readable or as JSON lines. The driver's close
// request (the four bytes of 3027) ends it, unless it is told to ignore it.
#pragma once

#include "hostlink/link/CProcComm.h"
#include "platform/Process.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class LeanReceipts;
class QTimer;

struct HostSimOptions
{
    std::string tickpumpPath;   // empty with attach
    bool attach = false;        // do not start the driver; wait for one
    bool json = false;          // JSON lines instead of text
    std::int32_t productId = 1; // of the host information (command 101)
    std::string productName = "WrenTrader";
    std::string buildText = "70416";
    bool sendHostInfo = true;
    std::vector<std::string> commands; // "CODE" or "CODE:TEXT", sent after the host information
    // Commands sent that many milliseconds after the host information.
    std::vector<std::pair<int, std::string>> delayedCommands;
    // Commands sent once a line this host prints holds their text (the first
    // such line; each command once): a request that waits for what the
    // driver has sent (a market's code table), not for a time.
    std::vector<std::pair<std::string, std::string>> triggeredCommands;
    int exitAfterMs = 0; // 0: run until the driver ends
    // Send command 3 before leaving, then wait (at most 30 s) for the driver
    // started here to end, and say whether it did.
    bool quitAtExit = false;
    bool exitOnClose = true; // the close request (3027) ends the host; false: ignored
    // Lean mode (LeanReceipts.h): messages decoded and counted, not printed;
    // snapshot records stamped with their arrival in this file.
    std::string leanPath;
    // Lean mode: the host stops reading the link (the whole process stands
    // still) for stallMs, with the first message stallAfterMs after the push
    // has begun: the first record stamped outside a whole-market frame once a
    // whole market arrived.
    int stallMs = 0;
    int stallAfterMs = 0;
    // The stall begins as soon as the link is joined instead.
    bool stallAtLink = false;
    // Lean mode: once the push has begun (as for the stall), the host stands
    // still for pauseMs at the start of every pauseEveryMs, again and again:
    // a host that loses its processor now and then, but reads between.
    int pauseMs = 0;
    int pauseEveryMs = 0;
    // A peer of another host's link, not its host: joins the link of host
    // process peerOfHost as slot peerSlot, starts no driver, sends nothing
    // and removes none of the link's objects (0: the host, slot 0).
    int peerOfHost = 0;
    int peerSlot = 0;
};

class CHostSim final : public CProcComm
{
public:
    explicit CHostSim(HostSimOptions options);
    ~CHostSim() override;

    // Creates the link objects (removing any a crashed run left under this
    // process id), joins as slot 0 and starts the driver. False on failure.
    bool Run();
    // Leaves the link, removes its objects; the event loop then ends.
    void Finish(int exitCode);

    // The names of the link of host `hostPid`; returns the shared-memory name.
    static std::string LinkNames(int hostPid, std::string* memName, std::string* optexName);
    // Removes every object of the link of host `hostPid` (what the host does
    // when it ends; a killed host leaves them behind).
    static void RemoveLinkObjects(int hostPid);

protected:
    void OnReceive(const char* data, int len, int fromSlot) override;
    void OnPeerConnect(int slot) override;
    void OnPeerDisconnect(int slot) override;
    void OnStarted() override;
    // Every slot's messages, any length, up to kHeldBytes held for this
    // thread: hostsim plays a host that takes all a driver sends as it comes
    // (it stands still only when told to, --host-stall), not one that a
    // pause of its thread makes the driver take for stalled.
    LinkReceiving Receiving() const override;

private:
    static constexpr std::size_t kHeldBytes = std::size_t{1} << 30;

    void Print(const std::string& json, const std::string& text);
    // Opens the lean mode's file and its flush timer, when it is asked for.
    bool StartLean();
    // Run's part for a peer of another host's link.
    bool RunAsPeer();
    // The driver asked the host to close: ends it, or (ignore) only prints it.
    void OnCloseRequest(int fromSlot);
    void SendCommands();
    bool SendCommand(const std::string& command);
    // Sends the command, or prints why it cannot be built.
    void SendOrReport(const std::string& command);
    void CheckDriver();
    void SendQuit();
    // Prints the end of the driver started here once; true when it has ended.
    bool ReportDriverEnd();
    void RemoveObjects();
    // Lean mode: takes one message; a push seen arms the stall, which begins
    // here with the first message once it is due; the stamps are written
    // here once kLeanFlushMs passed since they last were.
    void TakeLean(std::string_view message);
    // The first record stamped after a whole market: the push began.
    void PushSeen(std::int64_t nowNs);
    void FlushLean(std::int64_t nowNs);
    // Stops the whole process for the stall's time (nothing is read meanwhile).
    void Stall();
    // One pause of the periodic ones (as Stall, for pauseMs), the next one
    // timed from the first's start.
    void Pause();

    HostSimOptions m_options;
    int m_pid = 0;
    std::string m_memName;
    std::string m_optexName;
    std::optional<platform::Process> m_driver;
    bool m_commandsSent = false;
    bool m_finished = false;
    // Which triggered commands went (lines are printed on the link's threads too).
    std::mutex m_triggerMutex;
    std::vector<bool> m_triggerSent;
    bool m_quitWhenLinked = false;
    bool m_driverEndReported = false;
    QTimer* m_driverCheck = nullptr;
    std::unique_ptr<LeanReceipts> m_lean;
    bool m_wholeSeen = false;
    bool m_stallArmed = false;
    std::int64_t m_stallAtNs = -1;    // when the armed stall is due (-1: none)
    std::int64_t m_leanFlushedNs = 0; // when the stamps were last written
    std::int64_t m_pausesFromNs = -1; // when the first pause began (-1: not armed)
    int m_pauses = 0;
};
