#include "hostlink/link/COptex.h"

#include "foundation/log/Log.h"
#include "platform/HandOver.h"
#include "platform/Process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <thread>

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

// The mark the locks named `name` hand over by in this process
// (platform/HandOver.h): one address for them all, whatever address each maps
// the shared words at, so that what one holder did is ordered before the next
// holder, as the words order it. Names that share a mark are ordered a little
// more than they need.
const void* HandOverMark(const std::string& name)
{
    static char marks[1024];
    return &marks[std::hash<std::string>{}(name) % std::size(marks)];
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
    m_name = lockName;
    if (platform::kHandOverTold)
        m_handOverMark = HandOverMark(lockName);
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
            platform::HandOverAcquire(m_handOverMark);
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

bool COptex::Enter(int timeoutMs)
{
    const std::uint32_t self = CurrentThread();
    if (TryEnterAs(self))
        return true;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    Ownerless seen;
    int pauseMs = 1;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        pauseMs = std::min(pauseMs * 2, 10);
        if (TryEnterAs(self) || RecoverStaleLock(self, seen, elapsedMs()))
            return true;
        if (elapsedMs() >= timeoutMs) {
            LOG_ERROR("lock %s held by thread %u for %d ms: given up", m_name.c_str(),
                      Word<std::uint32_t>(m_shared, kOwnerOffset).load(), timeoutMs);
            return false;
        }
    }
}

bool COptex::RecoverStaleLock(std::uint32_t self, Ownerless& seen, std::int64_t nowMs)
{
    auto owner = Word<std::uint32_t>(m_shared, kOwnerOffset);
    auto count = Word<std::int32_t>(m_shared, kCountOffset);
    auto recursion = Word<std::int32_t>(m_shared, kRecursionOffset);
    std::uint32_t current = owner.load();
    if (current != 0) {
        seen = Ownerless{};
        if (platform::Process::Exists(static_cast<int>(current)))
            return false; // a live owner: keep waiting
        // The owner ended holding the lock: take its place and drop its holds
        // (this waiter never counted itself, so it adds its own one).
        if (!owner.compare_exchange_strong(current, self))
            return false;
        platform::HandOverAcquire(m_handOverMark);
        std::int32_t held = recursion.load(std::memory_order_relaxed);
        count.fetch_add(1 - (held > 0 ? held : 0));
        recursion.store(1, std::memory_order_relaxed);
        LOG_ERROR("lock owner %u ended while holding the lock; thread %u took it over", current, self);
        return true;
    }
    // A count without owner: normally the instant between a taker's count and
    // its owner mark. Unchanged for kOwnerlessMs it is the leftover of a thread
    // that ended in between, and nobody will clear it: take the lock.
    std::int32_t now = count.load();
    if (now <= 0) {
        seen = Ownerless{};
        return false;
    }
    if (seen.count != now) {
        seen = Ownerless{now, nowMs};
        return false;
    }
    if (nowMs - seen.sinceMs < kOwnerlessMs)
        return false;
    seen = Ownerless{};
    std::uint32_t none = 0;
    if (!owner.compare_exchange_strong(none, self))
        return false;
    platform::HandOverAcquire(m_handOverMark);
    count.store(1);
    recursion.store(1, std::memory_order_relaxed);
    LOG_ERROR("lock without owner counted %d for %d ms; thread %u took it", now, kOwnerlessMs, self);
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
    platform::HandOverRelease(m_handOverMark);
    Word<std::uint32_t>(m_shared, kOwnerOffset).exchange(0);
    if (count.fetch_sub(1) - 1 > 0)
        m_event.Set(); // somebody waits or is about to wait: release exactly one
}
