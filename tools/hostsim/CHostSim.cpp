/*
 * Plays the host's side of the link, or joins a running host's link as one more peer, and prints
 * events as JSON or text lines. Run starts the link and OnStarted then starts the driver or waits
 * for one; the driver's announcement in OnReceive releases the commands. In lean mode messages go
 * to the receipts instead of the output, and their arrival also drives flushes, pauses and stalls.
 * Finish is the way out: it may first send the quit and wait, then it stops the link, removes the
 * link's objects and ends the application's event loop.
 */
#include "tools/hostsim/CHostSim.h"

#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "hostlink/driver/CLinkWindowSystem.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/wire/HostCommand.h"
#include "hostlink/wire/HostMessages.h"
#include "platform/NamedEvent.h"
#include "platform/QueuedCall.h"
#include "platform/SharedSection.h"
#include "tools/hostsim/HostCommandSpec.h"
#include "tools/hostsim/HostMessageFormat.h"
#include "tools/hostsim/LeanReceipts.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

namespace {

constexpr int kDriverCheckMs = 200;
// After the quit command: how long a driver started here has to end, and how
// often it is looked at.
constexpr int kQuitWaitMs = 30000;
constexpr int kQuitPollMs = 20;
// Without a driver of its own (attach), the time the quit is given to arrive.
constexpr int kQuitDeliveryMs = 300;
// How often the lean mode's buffered stamps are written out.
constexpr int kLeanFlushMs = 250;

// Monotonic, so a change of the system time moves no flush, stall or pause.
std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

} // namespace

CHostSim::CHostSim(HostSimOptions options)
    : m_options(std::move(options)), m_pid(platform::Process::CurrentId())
{
    LinkNames(m_pid, &m_memName, &m_optexName);
}

// Covers a run that never reached Finish; after Finish both calls are simply made again.
CHostSim::~CHostSim()
{
    Stop();
    RemoveObjects();
}

std::string CHostSim::LinkNames(int hostPid, std::string* memName, std::string* optexName)
{
    HostLinkNames names = LinkNamesOf(hostPid);
    *memName = std::move(names.sharedMem);
    *optexName = std::move(names.optex);
    return *memName;
}

// Needs nothing but the process id, so it can also clear the names of a host that is gone.
void CHostSim::RemoveLinkObjects(int hostPid)
{
    const HostLinkNames names = LinkNamesOf(hostPid);
    platform::SharedSection::Unlink(names.sharedMem);
    COptex::Unlink(names.optex);
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        platform::NamedEvent::Unlink(names.SlotEvent(slot));
}

// Goes by the own process id even in a peer, so the joined host's objects stay.
void CHostSim::RemoveObjects()
{
    RemoveLinkObjects(m_pid);
}

// Prints one form of the event and looks in that same line for the triggers, so a needle written
// for the JSON form may not match the text form. Each triggered command is queued at most once.
void CHostSim::Print(const std::string& json, const std::string& text)
{
    std::string line = m_options.json ? json : text;
    std::fprintf(stdout, "%s\n", line.c_str());
    // Without the flush a reader on a pipe would get the line only when the buffer fills.
    std::fflush(stdout);
    std::lock_guard lock(m_triggerMutex);
    m_triggerSent.resize(m_options.triggeredCommands.size(), false);
    for (std::size_t i = 0; i < m_options.triggeredCommands.size(); ++i) {
        const auto& [needle, command] = m_options.triggeredCommands[i];
        if (m_triggerSent[i] || line.find(needle) == std::string::npos)
            continue;
        m_triggerSent[i] = true;
        // Queued and not sent here, because sending prints as well and would come back to this
        // lock while it is held.
        platform::PostQueued(QCoreApplication::instance(), [this, command = command] {
            if (!m_finished)
                SendOrReport(command);
        });
    }
}

// Returns true once the link has started; what follows happens in callbacks. Each false return
// comes after a printed error line.
bool CHostSim::Run()
{
    if (m_options.peerOfHost != 0)
        return RunAsPeer();
    RemoveObjects(); // the host owns the names of its process id: start clean
    // The receipts must exist before the link starts, since OnReceive picks its mode by whether
    // they do.
    if (!StartLean())
        return false;
    SetHostProcessId(m_pid);
    if (!Start(0, m_memName, m_optexName)) {
        Print("{\"event\":\"error\",\"what\":\"link did not start\"}", "error: the link did not start");
        return false;
    }
    Print(FormatString("{\"event\":\"host\",\"pid\":%d,\"shared_memory\":%s}", m_pid,
                       hostsim::JsonString(m_memName).c_str()),
          FormatString("host simulator: process %d, link %s", m_pid, m_memName.c_str()));
    // Counted from here, not from the driver's announcement; 0 or less sets no limit.
    if (m_options.exitAfterMs > 0)
        QTimer::singleShot(m_options.exitAfterMs, QCoreApplication::instance(), [this] { Finish(0); });
    return true;
}

// An empty path is a success without receipts: m_lean stays null and OnReceive prints each
// message.
bool CHostSim::StartLean()
{
    if (m_options.leanPath.empty())
        return true;
    m_lean = std::make_unique<LeanReceipts>(m_options.leanPath);
    if (!m_lean->Ok()) {
        Print("{\"event\":\"error\",\"what\":\"lean file cannot be written\"}",
              "error: cannot write " + m_options.leanPath);
        return false;
    }
    // What arrived is in the file within a moment, for whoever watches it:
    // written by TakeLean while messages come, by this timer once they stop.
    auto* flush = new QTimer(QCoreApplication::instance());
    QObject::connect(flush, &QTimer::timeout, [this] {
        if (m_lean)
            FlushLean(MonotonicNs());
    });
    flush->start(kLeanFlushMs);
    return true;
}

// Like Run, but without RemoveObjects, which has no place on a link another process is using.
bool CHostSim::RunAsPeer()
{
    // The link is the host's: its names, its objects, its host process.
    LinkNames(m_options.peerOfHost, &m_memName, &m_optexName);
    // The driver is the host's, so Finish must not send it the quit and ends at once.
    m_options.quitAtExit = false;
    if (!StartLean())
        return false;
    SetHostProcessId(m_options.peerOfHost);
    if (!Start(m_options.peerSlot, m_memName, m_optexName)) {
        Print("{\"event\":\"error\",\"what\":\"link did not start\"}", "error: the link did not start");
        return false;
    }
    Print(FormatString("{\"event\":\"peer\",\"host\":%d,\"slot\":%d}", m_options.peerOfHost,
                       m_options.peerSlot),
          FormatString("peer of host %d's link as slot %d", m_options.peerOfHost, m_options.peerSlot));
    if (m_options.exitAfterMs > 0)
        QTimer::singleShot(m_options.exitAfterMs, QCoreApplication::instance(), [this] { Finish(0); });
    return true;
}

void CHostSim::OnStarted()
{
    const int slot = m_options.peerOfHost != 0 ? m_options.peerSlot : 0;
    Print(FormatString("{\"event\":\"linked\",\"slot\":%d,\"window\":%u}", slot, ReceiveWindow()),
          FormatString("joined the link as slot %d (window %08x)", slot, ReceiveWindow()));
    // m_stallArmed is shared with PushSeen, so a run stalls once at most. The zero timer lets the
    // rest of this function, with the driver's start, go first.
    if (m_options.stallAtLink && m_options.stallMs > 0 && !m_stallArmed) {
        m_stallArmed = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] { Stall(); });
    }
    if (m_options.peerOfHost != 0)
        return; // a peer starts nothing
    if (m_options.attach) {
        Print(FormatString("{\"event\":\"waiting\",\"command_line\":\"%d\"}", m_pid),
              FormatString("waiting for a driver: start it with  tickpump %d", m_pid));
        return;
    }
    // Started only now, when the link it is to join is up; its one argument is this host's process
    // id.
    m_driver = platform::Process::Spawn(m_options.tickpumpPath, {std::to_string(m_pid)});
    if (!m_driver) {
        Print(FormatString("{\"event\":\"error\",\"what\":\"cannot start\",\"path\":%s}",
                           hostsim::JsonString(m_options.tickpumpPath).c_str()),
              "error: cannot start " + m_options.tickpumpPath);
        // There is no driver to watch, so with quitAtExit set the end may come only after
        // kQuitDeliveryMs.
        Finish(1);
        return;
    }
    Print(
        FormatString("{\"event\":\"spawned\",\"pid\":%d}", m_driver->Pid()),
        FormatString("started %s %d as process %d", m_options.tickpumpPath.c_str(), m_pid, m_driver->Pid()));
    m_driverCheck = new QTimer(QCoreApplication::instance());
    QObject::connect(m_driverCheck, &QTimer::timeout, [this] { CheckDriver(); });
    m_driverCheck->start(kDriverCheckMs);
}

void CHostSim::CheckDriver()
{
    if (!ReportDriverEnd())
        return;
    m_driverCheck->stop();        // told once: the end of a process does not change
    m_options.quitAtExit = false; // nobody left to tell
    // The driver's status is printed but not passed on: the simulator ends with 0 either way.
    Finish(0);
}

// Both the check timer and the wait in Finish ask here, so the end is printed the first time only,
// while the answer stays true.
bool CHostSim::ReportDriverEnd()
{
    if (!m_driver || m_driver->IsAlive())
        return false;
    if (!m_driverEndReported) {
        m_driverEndReported = true;
        Print(FormatString("{\"event\":\"driver_ended\",\"status\":%d}", m_driver->ExitStatus()),
              FormatString("the driver ended with status %d", m_driver->ExitStatus()));
    }
    return true;
}

void CHostSim::OnPeerConnect(int slot)
{
    Print(FormatString("{\"event\":\"peer_connect\",\"slot\":%d}", slot),
          FormatString("slot %d connected", slot));
}

void CHostSim::OnPeerDisconnect(int slot)
{
    Print(FormatString("{\"event\":\"peer_disconnect\",\"slot\":%d}", slot),
          FormatString("slot %d disconnected", slot));
}

LinkReceiving CHostSim::Receiving() const
{
    LinkReceiving receiving;
    receiving.heldBytes = kHeldBytes;
    return receiving;
}

void CHostSim::OnReceive(const char* data, int len, int fromSlot)
{
    std::string_view message(data, static_cast<std::size_t>(len));
    if (m_lean)
        TakeLean(message);
    else
        Print(DescribeHostMessageJson(message, fromSlot), DescribeHostMessageText(message, fromSlot));
    // The settings' host stop sends 3027, the upgrade's the window close (16):
    // both are the host's close, obeyed or ignored alike.
    if (message == HostFourByteMessage(kHostCloseRequest) ||
        message == HostFourByteMessage(kWindowCloseMessage)) {
        OnCloseRequest(fromSlot);
        return;
    }
    // The driver announces the link with the four bytes 01 00 00 00: then it
    // listens, and the host tells it who it is.
    if (!m_commandsSent && m_options.peerOfHost == 0 && fromSlot == 1 &&
        message == HostFourByteMessage(kHostMessageLinked)) {
        // Set before sending, so a second announcement does not send the commands again.
        m_commandsSent = true;
        SendCommands();
        // Finish wanted the quit before the driver was there; it goes out after the commands.
        if (m_quitWhenLinked)
            SendQuit();
    }
}

void CHostSim::TakeLean(std::string_view message)
{
    const std::int64_t nowNs = MonotonicNs();
    // Compared after Take to learn whether this very message added stamped records.
    const std::int64_t stampedBefore = m_lean->Stamped();
    const auto whole = m_lean->Take(message, nowNs);
    if (const auto table = m_lean->TakeCodeTable())
        Print(FormatString("{\"event\":\"code_table\",\"market\":%lld,\"stocks\":%zu}",
                           static_cast<long long>(table->market), table->records),
              FormatString("market %lld code table: %zu stocks", static_cast<long long>(table->market),
                           table->records));
    if (const auto finance = m_lean->TakeFinanceGrown())
        Print(FormatString("{\"event\":\"market_finance\",\"market\":%lld,\"stocks\":%zu}",
                           static_cast<long long>(finance->market), finance->records),
              FormatString("market %lld finance: %zu stocks", static_cast<long long>(finance->market),
                           finance->records));
    if (whole) {
        m_wholeSeen = true;
        Print(FormatString("{\"event\":\"whole_market\",\"market\":%lld,\"records\":%zu}",
                           static_cast<long long>(whole->market), whole->records),
              FormatString("whole market %lld: %zu records", static_cast<long long>(whole->market),
                           whole->records));
    } else if (m_wholeSeen && m_lean->Stamped() > stampedBefore) {
        // Pushes count only after a whole market has been seen, and not the message that completes
        // one.
        PushSeen(nowNs);
    }
    // Here, not on timers of this thread: a host that reads as fast as it
    // can comes round to its timers only between the link's batches.
    if (nowNs - m_leanFlushedNs >= std::int64_t{kLeanFlushMs} * 1000000)
        FlushLean(nowNs);
    // Asked only when a message arrives, so the stall starts with the first one at or after its
    // time. Resetting the time first makes it start once.
    if (m_stallAtNs >= 0 && nowNs >= m_stallAtNs) {
        m_stallAtNs = -1;
        Stall();
    }
}

// The first push fixes the start of the pauses and the due time of the stall; later pushes change
// neither.
void CHostSim::PushSeen(std::int64_t nowNs)
{
    if (m_options.pauseMs > 0 && m_pausesFromNs < 0) {
        m_pausesFromNs = nowNs;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] { Pause(); });
    }
    if (m_options.stallMs <= 0 || m_stallArmed)
        return;
    m_stallArmed = true;
    // Widened before the multiplication: 3000 ms are 3,000,000,000 ns, more than a 32-bit int
    // holds.
    m_stallAtNs = nowNs + std::int64_t{m_options.stallAfterMs} * 1000000;
}

void CHostSim::FlushLean(std::int64_t nowNs)
{
    m_lean->Flush();
    // Also noted for a flush by the timer, which puts off TakeLean's next one.
    m_leanFlushedNs = nowNs;
}

void CHostSim::Stall()
{
    if (m_finished)
        return;
    Print(FormatString("{\"event\":\"stall\",\"ms\":%d,\"stamped\":%lld}", m_options.stallMs,
                       static_cast<long long>(m_lean->Stamped())),
          FormatString("stalling %d ms after %lld stamped records", m_options.stallMs,
                       static_cast<long long>(m_lean->Stamped())));
    // Written out first, because a stopped process flushes nothing and the file would lag behind
    // for the whole stall.
    m_lean->Flush();
    if (!platform::Process::StopSelfFor(m_options.stallMs)) {
        Print("{\"event\":\"error\",\"what\":\"the stall could not start\"}",
              "error: the stall could not start");
        return;
    }
    Print("{\"event\":\"stall_end\"}", "the stall is over");
}

// Each pause plans the next one at its end, so they go on until m_finished is set or one cannot
// start.
void CHostSim::Pause()
{
    if (m_finished)
        return;
    ++m_pauses;
    Print(FormatString("{\"event\":\"pause\",\"ms\":%d,\"count\":%d,\"stamped\":%lld}", m_options.pauseMs,
                       m_pauses, static_cast<long long>(m_lean->Stamped())),
          FormatString("pause %d of %d ms after %lld stamped records", m_pauses, m_options.pauseMs,
                       static_cast<long long>(m_lean->Stamped())));
    m_lean->Flush();
    if (!platform::Process::StopSelfFor(m_options.pauseMs)) {
        Print("{\"event\":\"error\",\"what\":\"the pause could not start\"}",
              "error: the pause could not start");
        return;
    }
    Print(FormatString("{\"event\":\"pause_end\",\"count\":%d}", m_pauses),
          FormatString("pause %d is over", m_pauses));
    // The next one at its time from the first's start; at once when this
    // one ran late (a loaded machine), never two at once.
    const std::int64_t nextNs = m_pausesFromNs + std::int64_t{m_pauses} * m_options.pauseEveryMs * 1000000;
    // With a pause every 1000 ms, the third is due 2000 ms after the first began: if the second
    // ends at 1400 the wait is 600, if it ends at 2100 the wait is 0.
    const std::int64_t waitMs = std::max<std::int64_t>(0, (nextNs - MonotonicNs()) / 1000000);
    QTimer::singleShot(static_cast<int>(waitMs), QCoreApplication::instance(), [this] { Pause(); });
}

// The decision is printed either way. Closing goes through Finish, so the driver may still be sent
// the quit when quitAtExit is set.
void CHostSim::OnCloseRequest(int fromSlot)
{
    const char* action = m_options.exitOnClose ? "exit" : "ignore";
    Print(FormatString("{\"event\":\"close_request\",\"from\":%d,\"action\":\"%s\"}", fromSlot, action),
          FormatString("close request from slot %d: %s", fromSlot,
                       m_options.exitOnClose ? "closing" : "ignored"));
    if (m_options.exitOnClose)
        Finish(0);
}

void CHostSim::SendCommands()
{
    if (m_options.sendHostInfo) {
        std::string info =
            BuildHostInfoCommand(m_options.productId, "", "", m_options.buildText, m_options.productName);
        PostToSendThread(HostMessage::Copy(info, HostPost::Other(), 1));
        Print(FormatString("{\"event\":\"sent\",\"code\":101,\"product\":%d}", m_options.productId),
              FormatString("sent command 101 (host information, product %d)", m_options.productId));
    }
    for (const auto& command : m_options.commands)
        SendOrReport(command);
    // Each delay runs from this moment, not from the command before: 100 and 300 go out about 200
    // ms apart.
    for (const auto& [delayMs, command] : m_options.delayedCommands)
        QTimer::singleShot(delayMs, QCoreApplication::instance(), [this, command = command] {
            if (!m_finished)
                SendOrReport(command);
        });
}

void CHostSim::SendOrReport(const std::string& command)
{
    if (!SendCommand(command))
        // Only the code: the arguments may hold a password.
        Print(FormatString("{\"event\":\"error\",\"what\":\"bad command\",\"code\":%d}", SpecCode(command)),
              FormatString("error: cannot build command %d", SpecCode(command)));
}

// True means the bytes were handed to the send thread, not that they arrived; when the spec cannot
// be built nothing is sent and false comes back.
bool CHostSim::SendCommand(const std::string& command)
{
    std::string error;
    auto bytes = BuildCommandFromSpec(
        command, HostInfoSpec{m_options.productId, m_options.buildText, m_options.productName}, &error);
    if (!bytes)
        return false;
    // Only the code and the size: the arguments may hold a password.
    const int code = SpecCode(command);
    PostToSendThread(HostMessage::Copy(*bytes, HostPost::Other(), 1));
    Print(FormatString("{\"event\":\"sent\",\"code\":%d,\"bytes\":%zu}", code, bytes->size()),
          FormatString("sent command %d (%zu bytes)", code, bytes->size()));
    return true;
}

// Works in two passes when the driver is to be told: the first sends the quit or leaves it to
// OnReceive, starts a poll and returns, and the poll calls Finish again for the real end. Callers
// must not take the return for the end.
void CHostSim::Finish(int exitCode)
{
    if (m_finished)
        return;
    if (m_options.quitAtExit && IsLinked()) {
        // Tell the driver to quit (a driver that has not announced the link yet
        // gets the quit as soon as it does), then leave once the driver started
        // here has ended, or after a moment for one started by hand.
        m_options.quitAtExit = false;
        if (m_commandsSent)
            SendQuit();
        else
            m_quitWhenLinked = true;
        auto* wait = new QTimer(QCoreApplication::instance());
        auto waited = std::make_shared<int>(0);
        QObject::connect(wait, &QTimer::timeout, [this, wait, waited, exitCode] {
            *waited += kQuitPollMs;
            // A driver started here is waited for until it ends, at most 1500 looks of 20 ms;
            // without one the wait is 15 looks, 300 ms. m_finished cuts it short when CheckDriver
            // came first.
            bool done = m_finished || (m_driver ? ReportDriverEnd() : *waited >= kQuitDeliveryMs);
            if (!done && m_driver && *waited >= kQuitWaitMs) {
                Print(FormatString("{\"event\":\"error\",\"what\":\"the driver still runs %d ms after the "
                                   "quit\"}",
                                   kQuitWaitMs),
                      FormatString("error: the driver still runs %d ms after the quit", kQuitWaitMs));
                done = true;
            }
            if (!done)
                return;
            wait->stop();
            // Not deleted outright, because this code runs inside the timer's own signal.
            wait->deleteLater();
            Finish(exitCode);
        });
        wait->start(kQuitPollMs);
        return;
    }
    // Set before the rest, so queued commands, pauses and a second Finish find it and do nothing.
    m_finished = true;
    if (m_lean) {
        m_lean->Flush();
        Print(FormatString("{\"event\":\"lean\",\"messages\":%lld,\"frames\":%lld,\"errors\":%lld,"
                           "\"records\":%lld,\"stamped\":%lld}",
                           static_cast<long long>(m_lean->Messages()),
                           static_cast<long long>(m_lean->Frames()), static_cast<long long>(m_lean->Errors()),
                           static_cast<long long>(m_lean->Records()),
                           static_cast<long long>(m_lean->Stamped())),
              m_lean->Summary());
    }
    if (m_driverCheck)
        m_driverCheck->stop();
    // The link stops before its names are removed, and the event loop is told to end last.
    Stop();
    RemoveObjects();
    QCoreApplication::exit(exitCode);
}

// Called only after the announcement: Finish checks m_commandsSent first and otherwise leaves the
// quit to OnReceive.
void CHostSim::SendQuit()
{
    std::string quit = BuildHostCommand(kCmdQuit);
    PostToSendThread(HostMessage::Copy(quit, HostPost::Other(), 1));
    Print(FormatString("{\"event\":\"sent\",\"code\":%d,\"bytes\":%zu}", kCmdQuit, quit.size()),
          FormatString("sent command %d (%zu bytes)", kCmdQuit, quit.size()));
}
