#include "session/PacketProgress.h"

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

void PacketProgress::OnAnswerSegment(std::int64_t nowMs, bool last)
{
    // The last segment ends its answer: nothing more of that answer is
    // coming, and an answer of one quick segment puts nothing off.
    if (!last)
        m_lastMs = nowMs;
}

void PacketProgress::Reset()
{
    m_fromMs = -1;
    m_gained = 0;
    m_packetFromMs = -1;
    m_buffered = 0;
    m_lastMs = -1;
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
