// COptex: a recursive lock that several processes share by name. An acquirer
// spins on a counter in a small shared section and falls back to a shared event
// only when the lock stays taken. The host opens the same objects under the
// same names, so the names and the 16-byte layout are part of the interface:
//   section "KVT_Optex_MMF_<name>", 16 bytes: int32 spin count, int32 lock
//   count, uint32 owner thread id, int32 recursion count;
//   event   "KVT_Optex_Event_<name>", auto-reset.
// Unlike a lock that trusts its holders, a waiter checks every kStaleCheckMs
// whether the owner still lives, so an owner that died holding the lock (or a
// section left behind by a crashed run) cannot hang everybody for ever.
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
    static constexpr int kStaleCheckMs = 250;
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
    // Returns when the calling thread holds the lock.
    void Enter();
    // Gives up one acquisition; only by the owner, once per successful entry.
    void Leave();

    // Attempts the last TryEnter made (for tests).
    int LastTryAttempts() const { return m_lastAttempts.load(); }

    // The object names of a lock; the host unlinks them when it ends.
    static std::string EventName(const std::string& name);
    static std::string SectionName(const std::string& name);
    static void Unlink(const std::string& name);

private:
    bool TryEnterAs(std::uint32_t self);
    // Takes over a lock whose owner ended without leaving it; true when the
    // calling thread now holds it. ownerlessCount keeps, across the checks of one wait, the lock count last
    // seen without an owner (-1 when none).
    bool RecoverStaleLock(std::uint32_t self, std::int32_t& ownerlessCount);

    bool m_singleProcessor = false;
    platform::NamedEvent m_event;
    platform::SharedSection m_section;
    unsigned char* m_shared = nullptr;
    std::atomic<int> m_lastAttempts{0};
};
