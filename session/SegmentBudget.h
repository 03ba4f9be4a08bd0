// The bytes of segmented answers (105) that one session's services collect
// until each answer's last segment: a session's own budget, shared by every
// service it delivers segments to, so that a server answering several paths
// of several services at once still makes the driver hold at most its bound.
// User-interface thread only, as the session and its services.
#pragma once

#include "foundation/codec/CodecLimits.h"

#include <cstddef>
#include <memory>
#include <utility>

class SegmentBudget
{
public:
    // A session's services hold at most the longest node an answer may bring
    // together: the codecs' bound (a packed answer unpacks to no more, a
    // plain one is no larger; a stock's longest history is a few MB).
    static constexpr std::size_t kSessionLimit = codec_limits::kMaxOutput;

    explicit SegmentBudget(std::size_t limit) : m_limit(limit) {}

    std::size_t Limit() const { return m_limit; }
    std::size_t Held() const { return m_held; }
    // True (and the bytes counted) when they fit within the limit beside
    // what is held.
    bool Take(std::size_t bytes)
    {
        if (bytes > m_limit - m_held)
            return false;
        m_held += bytes;
        return true;
    }
    void Give(std::size_t bytes) { m_held -= bytes < m_held ? bytes : m_held; }

private:
    std::size_t m_limit;
    std::size_t m_held = 0;
};

// What one collection holds of a session's budget, given back when the
// collection ends (taken, dropped, or forgotten with its service's state).
class SegmentCharge
{
public:
    SegmentCharge() = default;
    explicit SegmentCharge(std::shared_ptr<SegmentBudget> budget) : m_budget(std::move(budget)) {}
    SegmentCharge(SegmentCharge&& other) noexcept
        : m_budget(std::move(other.m_budget)), m_bytes(std::exchange(other.m_bytes, 0))
    {}
    SegmentCharge& operator=(SegmentCharge&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_budget = std::move(other.m_budget);
            m_bytes = std::exchange(other.m_bytes, 0);
        }
        return *this;
    }
    SegmentCharge(const SegmentCharge&) = delete;
    SegmentCharge& operator=(const SegmentCharge&) = delete;
    ~SegmentCharge() { Release(); }

    // True (and charged) when the session's budget has room for `bytes` more.
    bool Add(std::size_t bytes)
    {
        if (!m_budget || !m_budget->Take(bytes))
            return false;
        m_bytes += bytes;
        return true;
    }
    std::size_t Limit() const { return m_budget ? m_budget->Limit() : 0; }

private:
    void Release()
    {
        if (m_budget)
            m_budget->Give(m_bytes);
        m_bytes = 0;
    }

    std::shared_ptr<SegmentBudget> m_budget;
    std::size_t m_bytes = 0;
};
