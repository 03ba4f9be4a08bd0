// The market history's frames: one unpacked history node of 2,000 stocks x 250
// XOR-chained records through BuildHistoryFrames into a capturing host link
// (no pause after the frames), against, in the same run, the baseline that
// restores the same records with XorBlock and encodes the same fields into a
// reserved buffer with dates and times from a table built beforehand.
// Each iteration handles the whole node once; the ratio (slowdown against the
// baseline) is printed after the table. Aim: within 2x.
// Run: ./build/bench/bench_content 2>/dev/null
#include "foundation/codec/XorBlock.h"
#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/content/KelvanorTime.h"
#include "services/content/MktHistFrames.h"
#include "tools/quotesim/ContentEncoders.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kStocks = 2000;
constexpr int kRecords = 250;
constexpr std::uint16_t kMarket = 0x4853;      // "SH"
constexpr std::int32_t kFirstDay = 1672729200; // 2023-01-03 07:00 UTC

std::string HistoryNode()
{
    std::mt19937 random(11);
    std::string bytes;
    for (int s = 0; s < kStocks; ++s) {
        std::vector<SimContent::HistRecord> records(kRecords);
        std::int32_t price = 10000 + static_cast<std::int32_t>(random() % 40000);
        for (int d = 0; d < kRecords; ++d) {
            auto& r = records[static_cast<std::size_t>(d)];
            price += static_cast<std::int32_t>(random() % 201) - 100;
            r.time = kFirstDay + d * 86400;
            r.open = price;
            r.high = price + static_cast<std::int32_t>(random() % 300);
            r.low = price - static_cast<std::int32_t>(random() % 300);
            r.close = price + static_cast<std::int32_t>(random() % 100) - 50;
            r.volume = static_cast<std::int32_t>(random() % 10000000);
            r.amount = static_cast<float>(r.volume) * static_cast<float>(r.close) / 1000.0f;
        }
        bytes += SimContent::HistBlock(600000 + s, records);
    }
    return bytes;
}

// Keeps the newest frame, as the link copies what it is handed.
struct Capture
{
    std::string frame;
    std::size_t frames = 0;
    std::size_t bytes = 0;
};

template <std::size_t N> void Put(std::string& out, const std::array<std::uint8_t, N>& bytes)
{
    out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

void Count(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kStocks * kRecords);
}

void BM_BuildHistoryFrames(benchmark::State& state)
{
    const auto node = HistoryNode();
    CSystemZone zone;
    Capture capture;
    capture.frame.reserve(72 + 460 * 208);
    for (auto _ : state) {
        MktHist::BuildHistoryFrames(node, kMarket, zone, [&](std::string_view frame) {
            capture.frame.assign(frame);
            capture.bytes += frame.size();
            ++capture.frames;
        });
    }
    benchmark::DoNotOptimize(capture.bytes);
    Count(state);
}

void BM_HistoryEncodedAlone(benchmark::State& state)
{
    const auto node = HistoryNode();
    // Dates and times converted beforehand, one per day.
    CSystemZone zone;
    std::vector<DateAndTime> days(kRecords);
    for (int d = 0; d < kRecords; ++d)
        days[static_cast<std::size_t>(d)] = LocalDateAndTime(zone, kFirstDay + d * 86400);
    // A buffer reserved for a frame's items, emptied as a frame would be sent.
    std::string out;
    out.reserve(72 + (200 + kRecords + 1) * 208);
    std::size_t bytes = 0;
    for (auto _ : state) {
        out.clear();
        std::size_t at = 0;
        std::array<std::uint8_t, 28> previous{}, current{};
        for (int s = 0; s < kStocks; ++s) {
            ByteReader head(std::string_view(node).substr(at, 8));
            const auto code = head.I32();
            const auto count = head.I32();
            at += 8;
            HostFrame::AppendIdentityItem(out, kMarket, code, 208);
            for (int i = 0; i < count; ++i, at += 28) {
                std::memcpy(current.data(), node.data() + at, 28);
                if (i > 0)
                    XorBlock(28, previous.data(), current.data());
                previous = current;
                ByteReader r(current.data(), 28);
                r.Skip(4);
                const auto open = r.I32(), high = r.I32(), low = r.I32(), close = r.I32(), volume = r.I32();
                const auto amount = r.F32();
                const auto& when = days[static_cast<std::size_t>(i)];
                Put(out, NibbleSplit(when.date));
                Put(out, NibbleSplit(when.time));
                for (auto price : {open, high, low, close})
                    PackedDecimal::OfFloat(static_cast<float>(price) / 1000.0f).AppendTo(out);
                Put(out, NibbleSplit(volume));
                Put(out, ByteSplit64(static_cast<std::int64_t>(amount)));
                out.append(32, '\0');
            }
            if (out.size() > 200 * 208) {
                bytes += out.size();
                out.clear();
            }
        }
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(bytes);
    Count(state);
}

BENCHMARK(BM_BuildHistoryFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryEncodedAlone)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the slowdown against the baseline.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (run.error_occurred || it == run.counters.end())
                continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians.insert(name);
            else if (run.run_type == Run::RT_Aggregate || m_medians.count(name))
                continue;
            m_rates[name] = it->second.value;
        }
    }

    void PrintRatios() const
    {
        std::printf("\nslowdown against the baseline (1.0 = as fast; lower is better):\n");
        auto s = m_rates.find("BM_BuildHistoryFrames");
        auto b = m_rates.find("BM_HistoryEncodedAlone");
        if (s == m_rates.end() || b == m_rates.end() || s->second <= 0)
            return;
        const double ratio = b->second / s->second;
        std::printf("  %-22s %6.2fx %-22s (aim <= 2.0x: %s)\n", "BM_BuildHistoryFrames", ratio,
                    "BM_HistoryEncodedAlone", ratio <= 2.0 ? "met" : "missed");
    }

private:
    std::map<std::string, double> m_rates;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    SetLogEnabled(0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
