// A paced push of a mainland market: a steady rate of stock updates per
// second, cut into deliveries at a set number per second, each delivery
// stamped (send time and the keys of its records) in a side file so that a
// benchmark can match what the host receives to what was sent.
#pragma once

#include "tools/quotesim/MainlandMarket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simmainland {

// How many updates are due so that `rate` per second go out on average since
// the start: a delivery that moved fewer stocks than asked (a stock drawn
// twice moves once) leaves the rest to the next one.
class PushPacer
{
public:
    // `rate` updates per second; `limit` the most one delivery may carry.
    PushPacer(double rate, int limit);

    // The updates due `elapsedNs` after the start, those sent already counted.
    int Due(std::int64_t elapsedNs) const;
    void Sent(int count) { m_sent += count; }
    std::int64_t SentTotal() const { return m_sent; }
    double Rate() const { return m_rate; }

private:
    double m_rate;
    int m_limit;
    std::int64_t m_sent = 0;
};

// The stamp line of one delivery: "SEND_NS SVC SEQUENCE COUNT CODE:VOLUME...".
// The key of a record is its stock code and its volume: a stock's volume
// grows with every move, and the driver hands both to the host unchanged.
std::string FormatDeliveryStamp(std::int64_t sendNs, std::int32_t service, std::int32_t sequence,
                                const std::vector<Quote>& moved);

// Now on the monotonic clock (CLOCK_MONOTONIC) in nanoseconds: the clock
// that every program of the pipeline benchmark stamps with.
std::int64_t MonotonicNs();

} // namespace simmainland
