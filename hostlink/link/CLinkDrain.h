// CLinkDrain: what the link tells of a full queue and of its drain, and when
// the memory it held goes back to the system. The first post the budget
// refuses since the link last drained is logged ("send queue full"), and the
// drain tells how many were refused meanwhile; once the link held
// kReleaseAfterBytes or more and then stayed drained (only messages of peers
// given up left) for kReleaseAfterDrainedMs, the memory is due back, once.
// Fed by the budget (CLinkBudget) as its counts move; any thread, a few
// atomics: a late update leaves a step behind, set right by the next.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace link_release {

// When the link held kReleaseAfterBytes or more and then stayed empty for
// kReleaseAfterDrainedMs, the send thread keeps at most kKeptAfterDrainBytes
// of buffers of sent messages and gives the rest of the freed memory back to
// the system.
inline constexpr std::int64_t kReleaseAfterBytes = 4ll << 20;
inline constexpr int kReleaseAfterDrainedMs = 3000;
inline constexpr std::size_t kKeptAfterDrainBytes = 1u << 20;

} // namespace link_release

class CLinkDrain
{
public:
    enum class Release
    {
        kNone,  // nothing held since it last went back
        kLater, // the link drained but has not stayed empty long enough (or did not drain)
        kNow,   // give the memory back now (told once)
    };

    // A post refused; `items` and `bytes` are what the queue holds now.
    void Refused(int items, std::int64_t bytes);
    // The backlog (what the peers have not taken, but what peers given up
    // keep) grew to `backlog`.
    void Backlog(std::int64_t backlog);
    // The link drained at `nowMs`.
    void Drained(std::int64_t nowMs);
    // Send thread, idle: whether the memory goes back now; `drained`: the
    // link is drained now, `backlog` what it holds now.
    Release Due(bool drained, std::int64_t backlog, std::int64_t nowMs);

private:
    // The most held since memory last went back; set due when the link
    // drained after holding kReleaseAfterBytes.
    std::atomic<std::int64_t> m_peakSinceRelease{0};
    std::atomic<bool> m_releaseDue{false};
    std::atomic<std::int64_t> m_drainedAtMs{0}; // when the link last drained
    std::atomic<std::int64_t> m_droppedWhileFull{0};
    std::atomic<bool> m_fullLogged{false};
};
