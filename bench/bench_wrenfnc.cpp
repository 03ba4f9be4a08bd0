// The three indicators on 10^6 bars with N = 500, beside the plain reference
// model of the same formulas (naive windows) in the same run.
#include "plugin/Indicators.h"
#include "testsupport/wrenfnc/RecordBuilder.h"
#include "testsupport/wrenfnc/ReferenceModel.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr int kBars = 1'000'000;
constexpr int kWindow = 500;

const reference::Bars& Market()
{
    // Built on the first call and shared by the indicators and the reference model, so both work
    // on the same bars; the fixed seed repeats the walk from run to run.
    static const reference::Bars bars = [] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> step(-3, 3), spread(0, 4);
        reference::Bars b;
        int close = 5000;
        for (int i = 0; i < kBars; ++i) {
            // Clamping after each step keeps the close in 100..10000, so the lowest possible low
            // is 96 and every price is positive; whole numbers this small are exact in float.
            close = std::clamp(close + step(rng), 100, 10000);
            b.close.push_back(static_cast<float>(close));
            b.high.push_back(static_cast<float>(close + spread(rng)));
            b.low.push_back(static_cast<float>(close - spread(rng)));
        }
        return b;
    }();
    return bars;
}

void Run(benchmark::State& state, int (*indicator)(void*), std::vector<std::pair<float, int>> params)
{
    // The record is built once, before the timed loop, so its cost stays out of the figures and
    // each iteration runs the indicator on the same record.
    TestRecord rec(Market(), std::move(params));
    for (auto _ : state)
        benchmark::DoNotOptimize(indicator(rec.Record()));
    state.SetItemsProcessed(state.iterations() * kBars);
    state.SetLabel("bars/s");
}

void BM_Chelue1(benchmark::State& s)
{
    Run(s, wrenfnc::Chelue1, {{1, -2}});
}
void BM_Chelue2(benchmark::State& s)
{
    Run(s, wrenfnc::Chelue2, {{kWindow, -2}, {1, -2}});
}
void BM_Chelue3(benchmark::State& s)
{
    Run(s, wrenfnc::Chelue3, {{kWindow, -2}, {2, -2}});
}

template <typename Model> void RunReference(benchmark::State& state, Model model)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(model());
    state.SetItemsProcessed(state.iterations() * kBars);
    state.SetLabel("bars/s (naive reference)");
}

void BM_Chelue1_Reference(benchmark::State& s)
{
    RunReference(s, [] { return reference::Chelue1(Market(), 1, 0.0f).first; });
}
void BM_Chelue2_Reference(benchmark::State& s)
{
    // The 500 and 1 are those BM_Chelue2 hands to its record, and must change together with them
    // for the two rows to stay comparable.
    RunReference(s, [] { return reference::Chelue2(Market(), kWindow, 1, 0.0f).first; });
}
void BM_Chelue3_Reference(benchmark::State& s)
{
    RunReference(s, [] { return reference::Chelue3(Market(), kWindow, 2, 0.0f).first; });
}

} // namespace

BENCHMARK(BM_Chelue1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chelue1_Reference)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Chelue2)->Unit(benchmark::kMillisecond);
// One fixed pass, as a window of 500 rescanned at 10^6 bars can take some 5 * 10^8 steps; the
// figure is a single sample, not a mean.
BENCHMARK(BM_Chelue2_Reference)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Chelue3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chelue3_Reference)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
