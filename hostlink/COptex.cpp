#include "hostlink/COptex.h"

#include "foundation/log/Log.h"
#include "platform/Process.h"

#include <atomic>

namespace {

constexpr std::size_t kSpinOffset = 0;
constexpr std::size_t kCountOffset = 4;
constexpr std::size_t kOwnerOffset = 8;
constexpr std::size_t kRecursionOffset = 12;

static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

// The shared words are reached only through atomic references, which is what
// makes them safe between processes that map the same page.
template <class T> std::atomic_ref<T> Word(unsigned char* shared, std::size_t offset)
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(shared + offset));
}

std::uint32_t CurrentThread()
{
    return static_cast<std::uint32_t>(platform::Process::CurrentThreadId());
}

} // namespace

std::string COptex::EventName(const std::string& name)
{
    return "KVT_Optex_Event_" + name;
}

std::string COptex::SectionName(const std::string& name)
{
    return "KVT_Optex_MMF_" + name;
}

void COptex::Unlink(const std::string& name)
{
    platform::NamedEvent::Unlink(EventName(name));
    platform::SharedSection::Unlink(SectionName(name));
}

COptex::COptex(const char* name)
{
    m_singleProcessor = platform::Process::ProcessorCount() == 1;
    std::string lockName = name ? name : "";
    if (lockName.empty() || lockName.size() > kMaxNameLength) {
        LOG_ERROR("invalid lock name of %zu characters", lockName.size());
        return;
    }
    if (!m_event.Open(EventName(lockName))) {
        LOG_ERROR("event %s: %s", EventName(lockName).c_str(), m_event.Error().c_str());
        return;
    }
    if (!m_section.Open(SectionName(lockName), kSharedSize)) {
        LOG_ERROR("section %s: %s", SectionName(lockName).c_str(), m_section.Error().c_str());
        return;
    }
    m_shared = static_cast<unsigned char*>(m_section.Data());
    if (!m_singleProcessor)
        Word<std::int32_t>(m_shared, kSpinOffset).exchange(kSpinCount);
}

COptex::~COptex() = default;

bool COptex::TryEnter()
{
    return TryEnterAs(CurrentThread());
}

bool COptex::TryEnterAs(std::uint32_t self)
{
    std::int32_t budget = Word<std::int32_t>(m_shared, kSpinOffset).load(std::memory_order_relaxed);
    auto count = Word<std::int32_t>(m_shared, kCountOffset);
    auto owner = Word<std::uint32_t>(m_shared, kOwnerOffset);
    auto recursion = Word<std::int32_t>(m_shared, kRecursionOffset);
    int attempts = 0;
    for (;;) {
        m_lastAttempts.store(++attempts, std::memory_order_relaxed);
        std::int32_t expected = 0;
        if (count.compare_exchange_strong(expected, 1)) {
            owner.exchange(self);
            recursion.store(1, std::memory_order_relaxed);
            return true;
        }
        if (owner.load() == self) {
            count.fetch_add(1);
            recursion.store(recursion.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return true;
        }
        if (budget <= 0)
            return false;
        --budget;
    }
}

void COptex::Enter()
{
    const std::uint32_t self = CurrentThread();
    if (TryEnterAs(self))
        return;
    auto owner = Word<std::uint32_t>(m_shared, kOwnerOffset);
    auto recursion = Word<std::int32_t>(m_shared, kRecursionOffset);
    if (Word<std::int32_t>(m_shared, kCountOffset).fetch_add(1) + 1 == 1) {
        owner.exchange(self); // the lock became free in the meantime
        recursion.store(1, std::memory_order_relaxed);
        return;
    }
    if (owner.load() == self) {
        recursion.store(recursion.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    std::int32_t ownerlessCount = -1;
    for (;;) {
        auto result = m_event.Wait(kStaleCheckMs);
        if (result == platform::WaitResult::Signalled) {
            owner.exchange(self);
            recursion.store(1, std::memory_order_relaxed);
            return;
        }
        if (RecoverStaleLock(self, ownerlessCount))
            return;
    }
}

bool COptex::RecoverStaleLock(std::uint32_t self, std::int32_t& ownerlessCount)
{
    auto owner = Word<std::uint32_t>(m_shared, kOwnerOffset);
    auto count = Word<std::int32_t>(m_shared, kCountOffset);
    auto recursion = Word<std::int32_t>(m_shared, kRecursionOffset);
    std::uint32_t current = owner.load();
    if (current != 0) {
        ownerlessCount = -1;
        if (platform::Process::Exists(static_cast<int>(current)))
            return false; // a live owner: keep waiting
        // The owner ended holding the lock: take its place and drop its holds,
        // keeping the count this waiter added for itself.
        if (!owner.compare_exchange_strong(current, self))
            return false;
        std::int32_t held = recursion.load(std::memory_order_relaxed);
        count.fetch_sub(held > 0 ? held : 0);
        recursion.store(1, std::memory_order_relaxed);
        LOG_ERROR("lock owner %u ended while holding the lock; thread %u took it over", current, self);
        return true;
    }
    // No owner and no signal for two check periods in a row with the count
    // unchanged: a holder or waiter ended between counting itself and taking the
    // lock, and nobody will set the event. Take the free lock. (A live hand-over
    // leaves the owner empty only for an instant and changes the count.)
    std::int32_t seen = count.load();
    if (ownerlessCount != seen) {
        ownerlessCount = seen;
        return false;
    }
    ownerlessCount = -1;
    std::uint32_t none = 0;
    if (!owner.compare_exchange_strong(none, self))
        return false;
    recursion.store(1, std::memory_order_relaxed);
    LOG_ERROR("lock without owner and without signal for %d ms; thread %u took it", 2 * kStaleCheckMs, self);
    return true;
}

void COptex::Leave()
{
    auto recursion = Word<std::int32_t>(m_shared, kRecursionOffset);
    auto count = Word<std::int32_t>(m_shared, kCountOffset);
    std::int32_t left = recursion.load(std::memory_order_relaxed) - 1;
    recursion.store(left, std::memory_order_relaxed);
    if (left > 0) {
        count.fetch_sub(1);
        return;
    }
    Word<std::uint32_t>(m_shared, kOwnerOffset).exchange(0);
    if (count.fetch_sub(1) - 1 > 0)
        m_event.Set(); // somebody waits or is about to wait: release exactly one
}
