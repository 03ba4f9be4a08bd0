// COptex: a recursive lock that several processes share by name. An acquirer
// spins on a counter in a small shared section and falls back to a shared event
// only when the lock stays taken. The host opens the same objects under the
// same names, so the names and the 16-byte layout are part of the interface:
//   section "KVT_Optex_MMF_<name>", 16 bytes: int32 spin count, int32 lock
//   count, uint32 owner thread id, int32 recursion count;
//   event   "KVT_Optex_Event_<name>", auto-reset.
// Unlike a lock that trusts its holders, a waiter never waits for ever: it
// polls the lock (it does not count itself in the shared count, so giving up
// leaves no trace), takes over from an owner that died holding it (or a count
// that a crashed run left behind), and gives up after its time-out when a live
// owner keeps the lock, so a hung peer cannot hang this process.
#pragma once

#include "platform/NamedEvent.h"
#include "platform/SharedSection.h"

#include <atomic>
#include <cstdint>
#include <string>

class COptex
{
public:
    static constexpr std::size_t kSharedSize = 16;
    static constexpr std::int32_t kSpinCount = 4000;
    // How long Enter waits for a live owner by default.
    static constexpr int kEnterTimeoutMs = 2000;
    // How long a count without owner must stay unchanged before it is taken
    // for the leftover of a thread that died between counting and owning.
    static constexpr int kOwnerlessMs = 1000;
    static constexpr std::size_t kMaxNameLength = 83;

    // Creates or opens the objects of the lock `name`; IsValid() tells whether
    // the event, the section and its mapping all exist. A caller must not use
    // an invalid lock.
    explicit COptex(const char* name);
    ~COptex();
    COptex(const COptex&) = delete;
    COptex& operator=(const COptex&) = delete;

    bool IsValid() const { return m_shared != nullptr && m_event.IsOpen(); }

    // True when the calling thread now holds the lock (newly or once more),
    // false when the spin budget ran out.
    bool TryEnter();
    // True once the calling thread holds the lock (newly or once more); false
    // when a live owner kept it for `timeoutMs` (logged; nothing changed).
    [[nodiscard]] bool Enter(int timeoutMs = kEnterTimeoutMs);
    // Gives up one acquisition; only by the owner, once per successful entry.
    void Leave();

    // Attempts the last TryEnter made (for tests).
    int LastTryAttempts() const { return m_lastAttempts.load(); }

    // The object names of a lock; the host unlinks them when it ends.
    static std::string EventName(const std::string& name);
    static std::string SectionName(const std::string& name);
    static void Unlink(const std::string& name);

private:
    // What one waiter saw of a lock without owner: the count and since when.
    struct Ownerless
    {
        std::int32_t count = -1;
        std::int64_t sinceMs = 0;
    };

    bool TryEnterAs(std::uint32_t self);
    // Takes over a lock whose owner ended without leaving it, or whose count
    // stayed without owner for kOwnerlessMs; true when the calling thread now
    // holds it.
    bool RecoverStaleLock(std::uint32_t self, Ownerless& seen, std::int64_t nowMs);

    bool m_singleProcessor = false;
    platform::NamedEvent m_event;
    platform::SharedSection m_section;
    std::string m_name;
    unsigned char* m_shared = nullptr;
    // What the holders of this lock in this process hand over by, for
    // ThreadSanitizer, which cannot follow the shared words (null elsewhere).
    const void* m_handOverMark = nullptr;
    std::atomic<int> m_lastAttempts{0};
};
