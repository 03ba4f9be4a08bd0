#include "session/PacketProgress.h"

#include <algorithm>

void PacketProgress::AnswerProgress(std::int64_t packetFromMs, std::int64_t nowMs)
{
    if (packetFromMs >= 0 && nowMs - packetFromMs >= kSlowPacketMs)
        m_lastMs = nowMs;
}

void PacketProgress::OnFramed(std::int64_t nowMs, std::size_t received, std::size_t buffered)
{
    const auto in = static_cast<std::int64_t>(received);
    const auto left = static_cast<std::int64_t>(buffered);
    // Framing takes bytes only as whole packets, the one in flight first: a
    // receive that took any completed that packet.
    const bool completed = m_buffered + in - left > 0;
    if (in > 0)
        AnswerProgress(m_packetFromMs, nowMs);
    if (completed || m_packetFromMs < 0)
        m_packetFromMs = left > 0 ? nowMs : -1;
    m_buffered = left;

    if (buffered == 0) {
        m_fromMs = -1;
        m_gained = 0;
        return;
    }
    if (m_fromMs < 0) {
        // A packet begins its flight: only its own bytes count, not those of
        // the whole packets framed before it in the same receive.
        m_fromMs = nowMs;
        m_gained = left < in ? left : in;
    } else {
        m_gained += in;
    }
}

void PacketProgress::OnAnswerSegment(std::int64_t nowMs, const NodePath& path, bool last)
{
    auto found = std::find_if(m_segmented.begin(), m_segmented.end(),
                              [&](const auto& answer) { return answer.first == path; });
    // The last segment ends its answer: nothing more of that answer is
    // coming, and an answer of one quick segment puts nothing off.
    if (last) {
        if (found != m_segmented.end())
            m_segmented.erase(found);
        return;
    }
    if (found != m_segmented.end()) {
        found->second = nowMs;
        return;
    }
    if (m_segmented.size() == kMaxSegmentedAnswers)
        m_segmented.erase(std::min_element(m_segmented.begin(), m_segmented.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; }));
    m_segmented.emplace_back(path, nowMs);
}

std::int64_t PacketProgress::LastProgressMs(const NodePath& path) const
{
    for (const auto& [answer, ms] : m_segmented)
        if (answer == path)
            return std::max(ms, m_lastMs);
    return m_lastMs;
}

void PacketProgress::Reset()
{
    m_fromMs = -1;
    m_gained = 0;
    m_packetFromMs = -1;
    m_buffered = 0;
    m_lastMs = -1;
    m_segmented.clear();
}

std::optional<PacketProgress::Stall> PacketProgress::Check(std::int64_t nowMs)
{
    if (m_fromMs < 0 || nowMs - m_fromMs < m_windowMs)
        return std::nullopt;
    if (m_gained >= m_leastBytes) {
        m_fromMs = nowMs;
        m_gained = 0;
        return std::nullopt;
    }
    return Stall{m_gained, nowMs - m_fromMs};
}
