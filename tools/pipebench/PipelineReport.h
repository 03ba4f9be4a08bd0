// The pipeline benchmark's arithmetic: quotesim's delivery stamps ("SEND_NS
// SVC SEQUENCE COUNT CODE:VOLUME...") matched with a receiver's arrival
// stamps ("ARRIVAL_NS CODE VOLUME", hostsim --lean or barequote) by the key
// (code, volume); what arrived, what a later state of the same stock
// replaced before it arrived, what was lost, and the latency from send to
// arrival.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

namespace pipebench {

// The value at percentile `p` (0-100) of ascending `sorted` by nearest rank:
// the smallest value with at least p % of the values at or below it; 0 for
// none.
std::int64_t Percentile(const std::vector<std::int64_t>& sorted, double p);

struct SentUpdates
{
    // (code << 32 | volume) -> send time; the first send of a key counts.
    std::unordered_map<std::uint64_t, std::int64_t> sendNs;
    std::int64_t firstNs = 0;
    std::int64_t lastNs = 0;
    std::int64_t deliveries = 0;
    std::int64_t badLines = 0;
};

struct PipelineFigures
{
    std::int64_t sent = 0;       // updates stamped
    std::int64_t arrived = 0;    // of them, arrived with their own key
    std::int64_t superseded = 0; // not arrived, but a later volume of the stock did
    std::int64_t lost = 0;       // neither
    std::int64_t foreign = 0;    // arrivals of keys never stamped (the market's load, other markets)
    double ratePerSecond = 0;    // arrived / (last arrival - first send)
    // By stock: what the receiver ends with. A stock's last update is its
    // highest volume sent.
    std::int64_t stocks = 0;           // stocks that moved
    std::int64_t lastNeverArrived = 0; // their last update never arrived
    std::int64_t endedOnOlder = 0;     // it arrived, but an older state of the stock came after it
    std::int64_t medianNs = 0;
    std::int64_t p99Ns = 0;
    std::int64_t maxNs = 0;
};

std::uint64_t KeyOf(std::int32_t code, std::int64_t volume);
// Reads quotesim's stamp lines.
SentUpdates ReadSent(std::istream& in);
// Matches a receiver's arrival lines with what was sent.
PipelineFigures MatchArrivals(const SentUpdates& sent, std::istream& arrivals);
// One line: "NAME: sent S, arrived A (R/s), superseded X, lost L, latency
// median M ms, p99 P ms, max X ms".
std::string FormatFigures(const std::string& name, const PipelineFigures& figures);
// One line: "NAME: stocks whose last update never arrived: N of S; whose last
// record is older than their last update: O".
std::string FormatStocks(const std::string& name, const PipelineFigures& figures);

} // namespace pipebench
