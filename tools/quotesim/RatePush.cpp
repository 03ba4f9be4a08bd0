/*
 * Paces deliveries and stamps them: Due() takes the updates owed since the start less the running
 * total, so a delivery has to be reported through Sent() before the next Due().
 */
#include "tools/quotesim/RatePush.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace simmainland {

PushPacer::PushPacer(double rate, int limit) : m_rate(std::max(0.0, rate)), m_limit(std::max(0, limit)) {}

int PushPacer::Due(std::int64_t elapsedNs) const
{
    if (elapsedNs <= 0)
        return 0;
    // Flooring the whole total keeps rounding from piling up: at 1000 per second, 2,500,000 ns owe
    // 2, less those sent.
    const auto owed =
        static_cast<std::int64_t>(std::floor(m_rate * static_cast<double>(elapsedNs) / 1e9)) - m_sent;
    // Clamped while still 64 bits wide, so the narrowing cast cannot overflow.
    return static_cast<int>(std::clamp<std::int64_t>(owed, 0, m_limit));
}

std::string FormatDeliveryStamp(std::int64_t sendNs, std::int32_t service, std::int32_t sequence,
                                const std::vector<Quote>& moved)
{
    std::string line = std::to_string(sendNs) + ' ' + std::to_string(service) + ' ' +
                       std::to_string(sequence) + ' ' + std::to_string(moved.size());
    for (const auto& q : moved)
        line += ' ' + std::to_string(q.code) + ':' + std::to_string(q.volume);
    line += '\n';
    return line;
}

std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

} // namespace simmainland
