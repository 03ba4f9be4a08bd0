/*
 * Finds out which participants are there by reading the shared table under the cross-process lock
 * and comparing it with a private copy under m_tableMutex. SetNames comes first, then OpenTable,
 * then RegisterSelf and the scans. ScanPeers refreshes the copy and the connected flags, from
 * which queries such as ConnectedPeers and SlotGone answer without touching shared memory.
 * MarkGone overrules the table for one registration per slot. A sender's claim is checked against
 * the host's open process for slot 0 when a host is set, otherwise against the copy and then a
 * fresh read.
 */
#include "hostlink/link/CLinkPeers.h"

#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/HostLinkNames.h"
#include "platform/MessageWindow.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"

#include <cstring>

namespace {

// The section was opened for kSize bytes, which is what the fixed extent relies on; RegisterSelf
// holds the COptex while it writes through the span.
std::span<std::uint8_t, PeerTable::kSize> TableBytes(platform::SharedSection& section)
{
    return std::span<std::uint8_t, PeerTable::kSize>(static_cast<std::uint8_t*>(section.Data()),
                                                     PeerTable::kSize);
}

} // namespace

CLinkPeers::CLinkPeers() : m_lockTimeoutMs(COptex::kEnterTimeoutMs) {}

// Defined here because the header only forward-declares COptex and SharedSection, and unique_ptr
// needs the complete types to delete them.
CLinkPeers::~CLinkPeers() = default;

void CLinkPeers::SetNames(int ownSlot, const std::string& sharedMemName, const std::string& optexName)
{
    m_sharedMemName = sharedMemName;
    m_optexName = optexName;
    m_ownSlot.store(ownSlot);
}

bool CLinkPeers::OpenTable()
{
    auto optex = std::make_unique<COptex>(m_optexName.c_str());
    if (!optex->IsValid())
        return false;
    auto section = std::make_unique<platform::SharedSection>();
    if (!section->Open(m_sharedMemName, PeerTable::kSize)) {
        LOG_ERROR("peer table %s: %s", m_sharedMemName.c_str(), section->Error().c_str());
        return false;
    }
    // Both are moved in only now, so a failure above leaves the members as they were and never a
    // lock without its section.
    m_optex = std::move(optex);
    m_section = std::move(section);
    return true;
}

void CLinkPeers::CloseShareMem()
{
    m_section.reset();
    m_optex.reset();
    TableMayHaveChanged();
    CMutexLock lock(m_tableMutex);
    m_tableCopy = PeerTable{};
    // Forgotten with the table, so that after a reopen the same process and window count as a peer
    // again.
    m_gone = {};
}

int CLinkPeers::ReadShareInfo(PeerTable* out, bool tryOnly)
{
    if (!m_optex || !m_section || !out)
        return 0;
    std::array<std::uint8_t, PeerTable::kSize> bytes;
    // With tryOnly a busy lock fails at once; otherwise the wait lasts up to the set timeout. On
    // failure `out` is left untouched.
    if (tryOnly ? !m_optex->TryEnter() : !m_optex->Enter(m_lockTimeoutMs.load()))
        return 0;
    // Only the raw copy happens under the lock; the bytes are parsed after Leave, so other
    // processes wait no longer than a memcpy.
    std::memcpy(bytes.data(), m_section->Data(), PeerTable::kSize);
    m_optex->Leave();
    *out = PeerTable::FromBytes(bytes);
    return 1;
}

bool CLinkPeers::RegisterSelf(std::uint32_t window)
{
    if (!m_optex || !m_section)
        return false;
    // The slot is -1 until SetNames has run, so that must come before.
    int slot = m_ownSlot.load();
    PeerSlot self;
    self.time = static_cast<std::int32_t>(SystemClock().NowSeconds());
    self.processId = static_cast<std::uint32_t>(platform::Process::CurrentId());
    self.window = window;
    if (!m_optex->Enter(m_lockTimeoutMs.load()))
        return false;
    PeerTable::WriteSlot(TableBytes(*m_section), slot, self);
    m_optex->Leave();
    TableMayHaveChanged();
    // Only the events that exist are set: an event is its slot owner's, and
    // one made here would outlive everybody (a stop after the host removed
    // the link's objects would plant them all again).
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        // The loop takes in the own slot too; a slot without an event is simply passed over.
        platform::NamedEvent event;
        if (event.OpenExisting(SlotEventName(m_sharedMemName, m_optexName, i)))
            event.Set();
    }
    return true;
}

// A window id of 0 means no registration and ends the check before the system is asked. The
// process and its window must both exist, since a table entry outlives a peer that was killed.
bool CLinkPeers::WindowAlive(const PeerSlot& peer)
{
    return peer.window != 0 && platform::Process::Exists(static_cast<int>(peer.processId)) &&
           platform::MessageWindow::Exists(peer.window);
}

std::vector<std::pair<int, bool>> CLinkPeers::ScanPeers(bool tryOnly)
{
    std::vector<std::pair<int, bool>> changes;
    PeerTable fresh;
    if (!ReadShareInfo(&fresh, tryOnly))
        return changes;
    // The own slot is never compared or flagged, so this process is not reported as its own peer.
    const int own = m_ownSlot.load();
    CMutexLock lock(m_tableMutex);
    NoteHostSlot(fresh.peers[0]);
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        if (i == own)
            continue;
        const PeerSlot& now = fresh.peers[static_cast<std::size_t>(i)];
        // Checked even when the entry has not changed: a killed peer leaves its entry as it was,
        // and only this test notices. With the flag cleared, the next scan finds the entry equal
        // to the copy and does not report it again.
        if (m_connected[static_cast<std::size_t>(i)] && (IsGone(i, now) || !WindowAlive(now))) {
            m_connected[static_cast<std::size_t>(i)] = false;
            changes.emplace_back(i, false);
            continue;
        }
        if (now == m_tableCopy.peers[static_cast<std::size_t>(i)])
            continue;
        TableMayHaveChanged();
        // A new entry whose peer is already dead or known gone is still reported, with false.
        bool alive = !IsGone(i, now) && WindowAlive(now);
        m_connected[static_cast<std::size_t>(i)] = alive;
        changes.emplace_back(i, alive);
    }
    // Replaced only after the loop, which needs the previous scan's entries to compare with.
    m_tableCopy = fresh;
    return changes;
}

bool CLinkPeers::IsPeerConnected(int slot) const
{
    if (!PeerTable::IsSlot(slot))
        return false;
    CMutexLock lock(m_tableMutex);
    return m_connected[static_cast<std::size_t>(slot)];
}

PeerTable CLinkPeers::ConnectedPeers() const
{
    PeerTable peers;
    CMutexLock lock(m_tableMutex);
    // Flags and entries are read under one lock, so both come from the same scan.
    for (std::size_t i = 0; i < peers.peers.size(); ++i)
        if (m_connected[i])
            peers.peers[i] = m_tableCopy.peers[i];
    return peers;
}

// Window 0 is refused because IsGone never matches it. If process 50 with window 7 is marked in
// slot 3, a second call for the pair returns false, so one caller alone gets true; an entry with
// window 8 there is a peer again.
bool CLinkPeers::MarkGone(int slot, const PeerSlot& peer)
{
    if (!PeerTable::IsSlot(slot) || peer.window == 0)
        return false;
    {
        CMutexLock lock(m_tableMutex);
        if (IsGone(slot, peer))
            return false;
        m_gone[static_cast<std::size_t>(slot)] = {0, peer.processId, peer.window};
    }
    TableMayHaveChanged(); // the sends' table passes it by from now on
    return true;
}

// Changes only the caller's table; the shared one keeps the entry until somebody writes the slot.
void CLinkPeers::PassGoneBy(PeerTable& table) const
{
    CMutexLock lock(m_tableMutex);
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        if (PeerSlot& peer = table.peers[static_cast<std::size_t>(slot)]; IsGone(slot, peer))
            peer = PeerSlot{};
}

bool CLinkPeers::ForgetConnected(int slot, const PeerSlot& peer)
{
    if (!PeerTable::IsSlot(slot))
        return false;
    CMutexLock lock(m_tableMutex);
    const auto at = static_cast<std::size_t>(slot);
    const PeerSlot& known = m_tableCopy.peers[at];
    // The time is left out, so a registration written again by the same process and window is
    // still the same peer.
    const bool same = known.window == peer.window && known.processId == peer.processId;
    if (m_connected[at] && !same)
        return false; // another peer holds the slot now
    // Also reached when the slot was not connected, whoever the copy names: a peer that ended
    // before a scan flagged it is still to be reported.
    m_connected[at] = false;
    return true;
}

bool CLinkPeers::SlotGone(int slot) const
{
    if (!PeerTable::IsSlot(slot))
        return false;
    CMutexLock lock(m_tableMutex);
    const PeerSlot& known = m_tableCopy.peers[static_cast<std::size_t>(slot)];
    // A peer found gone before a scan saw it leaves the scan's copy empty.
    return IsGone(slot, known) || (known.window == 0 && m_gone[static_cast<std::size_t>(slot)].window != 0);
}

bool CLinkPeers::SlotEnded(int slot) const
{
    if (!PeerTable::IsSlot(slot))
        return false;
    // SlotGone and ScannedPeer each take m_tableMutex and release it, so the lock must not be held
    // here, and the process is asked about with no lock held.
    if (SlotGone(slot))
        return true;
    const std::uint32_t pid = ScannedPeer(slot).processId;
    return pid != 0 && platform::Process::Ending(static_cast<int>(pid));
}

PeerTable CLinkPeers::TableCopy() const
{
    CMutexLock lock(m_tableMutex);
    return m_tableCopy;
}

PeerSlot CLinkPeers::ScannedPeer(int slot) const
{
    if (!PeerTable::IsSlot(slot))
        return {};
    CMutexLock lock(m_tableMutex);
    return m_tableCopy.peers[static_cast<std::size_t>(slot)];
}

void CLinkPeers::OpenHost()
{
    // Cleared first, so that a window noted for an earlier host does not let HostDisplaced answer
    // true before slot 0 has shown this one.
    m_hostWindow.store(0);
    std::shared_ptr<platform::Process> host;
    const int hostPid = m_hostPid.load();
    if (hostPid != 0) {
        auto opened = platform::Process::Open(hostPid);
        // In both error cases `host` stays null and replaces the former process, so IsHost is
        // false for every id until OpenHost succeeds.
        if (!opened)
            LOG_ERROR("host process %d is not running: no message is taken as the host's", hostPid);
        else if (platform::Process::OwnerUid(hostPid) !=
                 static_cast<long>(platform::Process::CurrentUserId()))
            LOG_ERROR("host process %d belongs to user %ld: no message is taken as the host's", hostPid,
                      platform::Process::OwnerUid(hostPid));
        else
            host = std::make_shared<platform::Process>(std::move(*opened));
    }
    CMutexLock lock(m_hostMutex);
    m_hostProcess = std::move(host);
}

bool CLinkPeers::IsHost(int pid) const
{
    const int hostPid = m_hostPid.load();
    if (hostPid == 0 || pid != hostPid)
        return false;
    // The copied pointer keeps the process object alive if OpenHost replaces it meanwhile, and
    // lets IsAlive run outside the lock.
    std::shared_ptr<platform::Process> host;
    {
        CMutexLock lock(m_hostMutex);
        host = m_hostProcess;
    }
    // The id is compared again because SetHostProcessId may have changed it since OpenHost; the
    // old process does not vouch for the new id.
    return host && host->Pid() == hostPid && host->IsAlive();
}

// With host 100 and slot 0 showing process 200, this is true only once the host's window was
// noted; before that the host may just not have registered yet.
bool CLinkPeers::HostDisplaced(int slot, const PeerSlot& peer) const
{
    const int hostPid = m_hostPid.load();
    return slot == 0 && hostPid != 0 && peer.processId != static_cast<std::uint32_t>(hostPid) &&
           m_hostWindow.load() != 0;
}

// ScanPeers calls this with m_tableMutex held, so it uses atomics only. An entry with window 0
// leaves the last known window in place.
void CLinkPeers::NoteHostSlot(const PeerSlot& slot0)
{
    const int hostPid = m_hostPid.load();
    if (hostPid != 0 && slot0.processId == static_cast<std::uint32_t>(hostPid) && slot0.window != 0)
        m_hostWindow.store(slot0.window);
}

bool CLinkPeers::ClaimAccepted(const platform::PeerCredentials& sender, std::int32_t claimedSlot)
{
    // The claimed number comes from the message and is used as an index further on, so it is
    // checked against the table's range first.
    if (!PeerTable::IsSlot(claimedSlot))
        return false;
    // Slot 0 is the host's, whoever wrote himself into the table's slot 0.
    if (claimedSlot == 0 && m_hostPid.load() != 0)
        return IsHost(sender.pid);
    return SlotBelongsTo(claimedSlot, sender.pid);
}

bool CLinkPeers::LeftBySender(const platform::PeerCredentials& sender, std::int32_t claimedSlot)
{
    if (!PeerTable::IsSlot(claimedSlot) || (claimedSlot == 0 && m_hostPid.load() != 0))
        return false;
    // Read afresh, since the last scan's copy may still show the sender with its window. If the
    // lock stays taken, the answer is false.
    PeerTable table;
    if (!ReadShareInfo(&table, false))
        return false;
    const PeerSlot& peer = table.peers[static_cast<std::size_t>(claimedSlot)];
    return peer.window == 0 && peer.processId == static_cast<std::uint32_t>(sender.pid);
}

// The slot must be in range, which ClaimAccepted has checked. An entry with window 0 belongs to
// nobody, even if it still holds the process id.
bool CLinkPeers::SlotBelongsTo(int slot, int pid)
{
    auto owns = [&](const PeerTable& table) {
        const PeerSlot& peer = table.peers[static_cast<std::size_t>(slot)];
        return peer.window != 0 && peer.processId == static_cast<std::uint32_t>(pid);
    };
    {
        // A match in the copy spares the cross-process lock. The scope ends before ReadShareInfo,
        // because the COptex is never taken while m_tableMutex is held.
        CMutexLock lock(m_tableMutex);
        if (owns(m_tableCopy))
            return true;
    }
    // The copy may be older than the sender's registration: look again.
    PeerTable fresh;
    return ReadShareInfo(&fresh, false) && owns(fresh);
}
