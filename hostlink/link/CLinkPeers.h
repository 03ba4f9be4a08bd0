// CLinkPeers: the link's view of its participants. It holds the shared peer
// table (a platform::SharedSection guarded by the cross-process COptex), the
// copy of it the last scan read with each slot's connected flag, and the host's
// identity: its process id, the process opened by it at the start (a pidfd, so
// a reused id is not taken for it) and the window slot 0 last showed for it.
// It registers the own slot, scans the table for peers that came or went and
// checks the slot a message claims against the process that sent it. It
// keeps, by slot, the peer last found gone (its window closed by its end):
// that registration is no peer from then on, for the sends and the scans,
// until the slot names another.
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "hostlink/link/PeerTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class COptex;
namespace platform {
class Process;
class SharedSection;
struct PeerCredentials;
} // namespace platform

class CLinkPeers
{
public:
    CLinkPeers();
    ~CLinkPeers();
    CLinkPeers(const CLinkPeers&) = delete;
    CLinkPeers& operator=(const CLinkPeers&) = delete;

    // The own slot and the names of the table and its lock (Start, before OpenTable).
    void SetNames(int ownSlot, const std::string& sharedMemName, const std::string& optexName);
    const std::string& SharedMemName() const { return m_sharedMemName; }
    const std::string& OptexName() const { return m_optexName; }
    int OwnSlot() const { return m_ownSlot.load(); }
    // Opens the table's lock and shared section; false (nothing kept) when
    // either cannot be made.
    bool OpenTable();
    // Closes them and forgets the last scan's copy and the peers found gone.
    void CloseShareMem() TP_EXCLUDES(m_tableMutex);

    // The process that must own slot 0 (the host); 0 = not checked.
    void SetHostProcessId(int pid) { m_hostPid.store(pid); }
    int HostProcessId() const { return m_hostPid.load(); }
    // Opens the host's process (Start); logs when there is none to open.
    void OpenHost() TP_EXCLUDES(m_hostMutex);
    // True when `pid` is the host set for this link: that id, and the process
    // opened by it at the start still runs (a reused id is another process).
    bool IsHost(int pid) const TP_EXCLUDES(m_hostMutex);
    // True when another process holds slot 0 while the host's window is known.
    bool HostDisplaced(int slot, const PeerSlot& peer) const;
    // Notes the host's window when slot 0 holds the host.
    void NoteHostSlot(const PeerSlot& slot0);
    // The host's window as slot 0 last showed it (0: none yet).
    std::uint32_t HostWindow() const { return m_hostWindow.load(); }

    // How long a wait for the table's lock lasts.
    void SetLockTimeout(int ms) { m_lockTimeoutMs.store(ms > 0 ? ms : 1); }
    // Copies the table under the lock; 0 when there is no lock or, with
    // tryOnly, the lock was busy. The COptex is taken after the sender's send
    // lock and never while m_tableMutex is held.
    int ReadShareInfo(PeerTable* out, bool tryOnly) TP_EXCLUDES(m_tableMutex);
    // Writes the own slot (time, process id, `window`) and sets every slot
    // event that exists; false (nothing written) when the lock stayed taken.
    bool RegisterSelf(std::uint32_t window) TP_EXCLUDES(m_tableMutex);
    // Compares the table with the last copy: the slots whose peers came
    // (true) or went (false), for the caller to report.
    std::vector<std::pair<int, bool>> ScanPeers(bool tryOnly) TP_EXCLUDES(m_tableMutex);
    // Connected flag of a slot as the scans saw it.
    bool IsPeerConnected(int slot) const TP_EXCLUDES(m_tableMutex);
    // The table as the last scan saw it, with only the slots of connected
    // peers filled (the own slot and the others empty). Any thread.
    PeerTable ConnectedPeers() const TP_EXCLUDES(m_tableMutex);
    // The table as the last scan read it, and one slot of it.
    PeerTable TableCopy() const TP_EXCLUDES(m_tableMutex);
    PeerSlot ScannedPeer(int slot) const TP_EXCLUDES(m_tableMutex);
    // Whether a message of `sender` may claim `claimedSlot`.
    bool ClaimAccepted(const platform::PeerCredentials& sender, std::int32_t claimedSlot);
    // True when the table shows `claimedSlot` left by `sender` (its stop keeps
    // the process id with window 0): a late message of a participant that
    // left, no fault of anybody's. Never for slot 0 when a host is set (the
    // host's check alone decides there).
    bool LeftBySender(const platform::PeerCredentials& sender, std::int32_t claimedSlot);

    // ---- peers found gone ----
    // The peer registered as `peer` in `slot` is gone: its window no longer
    // listens (the kernel closed it with the peer's end). That registration
    // is no peer from now on: the sends' table (PassGoneBy) and the scans
    // pass it by, until the slot names another process or window. True when
    // it was not known gone yet. Any thread.
    bool MarkGone(int slot, const PeerSlot& peer) TP_EXCLUDES(m_tableMutex);
    // Empties the slots of `table` that name a peer found gone.
    void PassGoneBy(PeerTable& table) const TP_EXCLUDES(m_tableMutex);
    // The scans' side of a peer found gone: true when the slot's peer as the
    // scans know it is that one, or none, so that it is to be reported as
    // gone (no longer connected from now on); false when the slot holds
    // another peer that is connected.
    bool ForgetConnected(int slot, const PeerSlot& peer) TP_EXCLUDES(m_tableMutex);
    // Whether the slot's peer as the last scan read it was found gone (or
    // the scan read none there, and a peer of the slot was found gone): what
    // it lost is owed to nobody.
    bool SlotGone(int slot) const TP_EXCLUDES(m_tableMutex);
    // SlotGone, or the process of the slot's peer as the last scan read it
    // ended or is ending (platform::Process::Ending: a killed peer's sockets
    // close before its pidfd says it ended), though no write found its window
    // closed yet.
    bool SlotEnded(int slot) const TP_EXCLUDES(m_tableMutex);

    // Bumped whenever the shared table may have changed (any thread).
    void TableMayHaveChanged() { m_tableGeneration.fetch_add(1, std::memory_order_release); }
    std::uint64_t TableGeneration() const { return m_tableGeneration.load(std::memory_order_acquire); }

private:
    friend class CLinkSender; // names this part's locks in the link's lock order

    static bool WindowAlive(const PeerSlot& peer);
    // Whether `peer` in `slot` is the registration found gone.
    bool IsGone(int slot, const PeerSlot& peer) const TP_REQUIRES(m_tableMutex)
    {
        const PeerSlot& gone = m_gone[static_cast<std::size_t>(slot)];
        return peer.window != 0 && gone.window == peer.window && gone.processId == peer.processId;
    }
    bool SlotBelongsTo(int slot, int pid) TP_EXCLUDES(m_tableMutex);

    // ---- the table: set by Start, closed by Stop ----
    std::string m_sharedMemName;
    std::string m_optexName;
    std::atomic<int> m_ownSlot{-1};
    std::unique_ptr<COptex> m_optex;
    std::unique_ptr<platform::SharedSection> m_section;
    std::atomic<int> m_lockTimeoutMs;
    std::atomic<std::uint64_t> m_tableGeneration{1};

    // ---- the host ----
    std::atomic<int> m_hostPid{0};
    mutable CMutex m_hostMutex;
    std::shared_ptr<platform::Process> m_hostProcess TP_GUARDED_BY(m_hostMutex);
    std::atomic<std::uint32_t> m_hostWindow{0}; // the host's window as slot 0 last showed it

    // ---- the table as the last scan read it and the connected flags ----
    // The COptex is always released before m_tableMutex is taken.
    mutable CMutex m_tableMutex;
    PeerTable m_tableCopy TP_GUARDED_BY(m_tableMutex);
    std::array<bool, PeerTable::kSlots> m_connected TP_GUARDED_BY(m_tableMutex){};
    // The peer last found gone in each slot (its process and window; the
    // time is not kept).
    std::array<PeerSlot, PeerTable::kSlots> m_gone TP_GUARDED_BY(m_tableMutex){};
};
