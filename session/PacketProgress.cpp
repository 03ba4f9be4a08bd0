#include "session/PacketProgress.h"

void PacketProgress::OnFramed(std::int64_t nowMs, std::size_t received, std::size_t buffered)
{
    if (buffered == 0) {
        // The bytes that complete a packet in flight are its last progress;
        // a packet that came whole in one receive was never in flight.
        if (m_fromMs >= 0 && received > 0)
            m_lastMs = nowMs;
        m_fromMs = -1;
        m_gained = 0;
        return;
    }
    if (m_fromMs < 0) {
        // A packet begins its flight: only its own bytes count, not those of
        // the whole packets framed before it in the same receive.
        m_fromMs = nowMs;
        m_gained = static_cast<std::int64_t>(buffered < received ? buffered : received);
    } else {
        m_gained += static_cast<std::int64_t>(received);
    }
    if (received > 0)
        m_lastMs = nowMs;
}

void PacketProgress::Reset()
{
    m_fromMs = -1;
    m_gained = 0;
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
