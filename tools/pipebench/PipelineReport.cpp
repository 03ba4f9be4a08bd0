/*
 * Turns two sets of stamp lines into the benchmark's figures. ReadSent builds a map from key to
 * send time, and MatchArrivals runs a receiver's lines against it, first collecting arrivals and
 * then sorting every sent key into arrived, superseded or lost. CountStocks looks at the same data
 * by stock, and the format functions only print. KeyOf is what joins both sides, so both must
 * build their keys with it.
 */
#include "tools/pipebench/PipelineReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

namespace pipebench {

std::int64_t Percentile(const std::vector<std::int64_t>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    // Five values at percentile 50 give 2.5, rounded up to rank 3, which is index 2. Percentile 0
    // gives rank 0 and is raised to 1.
    const double rank = std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(sorted.size()));
    const auto index = static_cast<std::size_t>(std::max(1.0, rank)) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

std::uint64_t KeyOf(std::int32_t code, std::int64_t volume)
{
    // Both halves go through an unsigned 32-bit type, so a negative number cannot spread its sign
    // bits into the other half. Code 1 with volume 5 gives 4294967301.
    return (std::uint64_t{static_cast<std::uint32_t>(code)} << 32) | static_cast<std::uint32_t>(volume);
}

// The line "100 513 7 2 5:10 6:20" stores two keys, 5:10 and 6:20, both sent at 100.
SentUpdates ReadSent(std::istream& in)
{
    SentUpdates sent;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::int64_t ns = 0, count = 0;
        std::int32_t svc = 0, sequence = 0;
        if (!(fields >> ns >> svc >> sequence >> count) || count < 0) {
            ++sent.badLines;
            continue;
        }
        std::int64_t read = 0;
        std::string key;
        while (fields >> key) {
            const auto colon = key.find(':');
            if (colon == std::string::npos)
                break;
            // strtol stops at the colon by itself, so the code needs no substring of its own.
            const auto code = static_cast<std::int32_t>(std::strtol(key.c_str(), nullptr, 10));
            const std::int64_t volume = std::strtoll(key.c_str() + colon + 1, nullptr, 10);
            sent.sendNs.try_emplace(KeyOf(code, volume), ns);
            ++read;
        }
        // A line whose count disagrees is reported as bad, yet the keys read from it stay and it
        // still counts as a delivery.
        if (read != count)
            ++sent.badLines;
        // Zero deliveries marks that no time is held yet; compared with the initial 0, a positive
        // stamp would never become the first. The counter must therefore rise after this test.
        if (sent.deliveries == 0 || ns < sent.firstNs)
            sent.firstNs = ns;
        sent.lastNs = std::max(sent.lastNs, ns);
        ++sent.deliveries;
    }
    return sent;
}

namespace {

// The stocks' last updates (their highest volume sent) against what the
// receiver took: never arrived, or followed by an older state.
void CountStocks(const SentUpdates& sent, const std::unordered_map<std::uint64_t, std::int64_t>& arrived,
                 const std::unordered_map<std::int32_t, std::int64_t>& lastVolume, PipelineFigures& figures)
{
    std::unordered_map<std::int32_t, std::int64_t> lastSent;
    for (const auto& [key, sendNs] : sent.sendNs) {
        const auto code = static_cast<std::int32_t>(key >> 32);
        const auto volume = static_cast<std::int64_t>(key & 0xFFFFFFFFu);
        auto [at, added] = lastSent.try_emplace(code, volume);
        if (!added)
            at->second = std::max(at->second, volume);
    }
    figures.stocks = static_cast<std::int64_t>(lastSent.size());
    for (const auto& [code, volume] : lastSent) {
        // Once the key has arrived, lastVolume is sure to hold the code, so at() below cannot
        // throw. If 10 and 20 were sent and arrived as 20 then 10, the stock ended on an older
        // state.
        if (!arrived.contains(KeyOf(code, volume)))
            ++figures.lastNeverArrived;
        else if (lastVolume.at(code) != volume)
            ++figures.endedOnOlder;
    }
}

} // namespace

PipelineFigures MatchArrivals(const SentUpdates& sent, std::istream& arrivals)
{
    PipelineFigures figures;
    figures.sent = static_cast<std::int64_t>(sent.sendNs.size());
    std::unordered_map<std::uint64_t, std::int64_t> firstArrival;
    std::unordered_map<std::int32_t, std::int64_t> newestVolume;
    std::unordered_map<std::int32_t, std::int64_t> lastVolume; // of the stock's last arrival
    std::int64_t lastArrival = 0;
    std::string line;
    while (std::getline(arrivals, line)) {
        long long ns = 0, code = 0, volume = 0;
        if (std::sscanf(line.c_str(), "%lld %lld %lld", &ns, &code, &volume) != 3)
            continue;
        const auto key = KeyOf(static_cast<std::int32_t>(code), volume);
        // Recorded before the foreign check, so an arrival that was never stamped also counts as
        // the stock's last state.
        lastVolume[static_cast<std::int32_t>(code)] = volume;
        if (!sent.sendNs.contains(key)) {
            ++figures.foreign;
            continue;
        }
        // Only the first arrival of a key sets its latency and can move the end of the rate's time
        // span; repeats change neither.
        if (firstArrival.try_emplace(key, ns).second)
            lastArrival = std::max<std::int64_t>(lastArrival, ns);
        auto& newest = newestVolume[static_cast<std::int32_t>(code)];
        newest = std::max<std::int64_t>(newest, volume);
    }
    CountStocks(sent, firstArrival, lastVolume, figures);
    std::vector<std::int64_t> latencies;
    latencies.reserve(firstArrival.size());
    // Each sent key ends in exactly one group, so arrived, superseded and lost add up to sent. If
    // a stock sent 10, 20 and 30 and only 20 arrived, 10 is superseded and 30 is lost.
    for (const auto& [key, sendNs] : sent.sendNs) {
        if (auto found = firstArrival.find(key); found != firstArrival.end()) {
            latencies.push_back(found->second - sendNs);
            continue;
        }
        const auto code = static_cast<std::int32_t>(key >> 32);
        const auto volume = static_cast<std::int64_t>(key & 0xFFFFFFFFu);
        auto newest = newestVolume.find(code);
        if (newest != newestVolume.end() && newest->second > volume)
            ++figures.superseded;
        else
            ++figures.lost;
    }
    figures.arrived = static_cast<std::int64_t>(latencies.size());
    std::sort(latencies.begin(), latencies.end());
    figures.medianNs = Percentile(latencies, 50);
    figures.p99Ns = Percentile(latencies, 99);
    figures.maxNs = latencies.empty() ? 0 : latencies.back();
    // Without a matched arrival after the first send the rate stays 0, which also avoids dividing
    // by zero. Three arrivals within two seconds give 1.5.
    if (lastArrival > sent.firstNs)
        figures.ratePerSecond =
            static_cast<double>(figures.arrived) * 1e9 / static_cast<double>(lastArrival - sent.firstNs);
    return figures;
}

std::string FormatFigures(const std::string& name, const PipelineFigures& f)
{
    char text[512];
    // snprintf cuts the line at 511 characters if the name is very long. Dividing nanoseconds by
    // 1e6 gives milliseconds: 1500000 prints as 1.500.
    std::snprintf(text, sizeof text,
                  "%s: sent %lld, arrived %lld (%.0f/s), superseded %lld, lost %lld, latency median %.3f ms, "
                  "p99 %.3f ms, max %.3f ms",
                  name.c_str(), static_cast<long long>(f.sent), static_cast<long long>(f.arrived),
                  f.ratePerSecond, static_cast<long long>(f.superseded), static_cast<long long>(f.lost),
                  static_cast<double>(f.medianNs) / 1e6, static_cast<double>(f.p99Ns) / 1e6,
                  static_cast<double>(f.maxNs) / 1e6);
    return text;
}

std::string FormatStocks(const std::string& name, const PipelineFigures& f)
{
    return name + ": stocks whose last update never arrived: " + std::to_string(f.lastNeverArrived) + " of " +
           std::to_string(f.stocks) +
           "; whose last record is older than their last update: " + std::to_string(f.endedOnOlder);
}

} // namespace pipebench
