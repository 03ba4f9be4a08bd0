// The drain of quotes that waited for a congested host link, each beside the
// same records sent live in the same run (frames dropped at the host sender):
//  - Stocks/Drain: 5,000 traced stocks, each with one waiting record, brought
//    up to date by CWaitingQuotes::Drain; Stocks/Live: the same 5,000 records
//    sent as they come (CStkSnapshot::SendSnapshot on a clear link).
//  - Codes/Drain: 5,000 codes of the market's snapshot that waited, sent by the
//    drain in frames of 1,000; Codes/Live: the same 5,000 codes sent live in
//    frames of 1,000 (CBaseService::SendMktSnapshot).
// Aim: the drain costs no more per stock than the live sends it replaces
// (compare the per_stock counters).
// Run: ./build/bench/bench_waiting 2>/dev/null
#include "foundation/log/Log.h"
#include "hostlink/wire/IHostSender.h"
#include "session/CBaseService.h"
#include "session/CStkSnapshot.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kStocks = 5000;
constexpr std::int32_t kFirstCode = 600000;
constexpr std::size_t kCodesPerFrame = 1000;

// Drops every frame; congested while told so.
class CDropSender final : public IHostSender
{
public:
    int Send(std::span<HostMessage> messages) override
    {
        for (const HostMessage& message : messages)
            bytes += static_cast<std::int64_t>(message.Bytes().size());
        return static_cast<int>(messages.size());
    }
    using IHostSender::Send;
    bool Congested() const override { return congested; }
    bool congested = false;
    std::int64_t bytes = 0;
};

class CMarketService final : public CBaseService
{
public:
    using CBaseService::CBaseService;
};

SnapshotRecord Record(int i, int round)
{
    SnapshotRecord r;
    r.time = 1704159000 + round;
    r.lastClose = 10.0f;
    r.open = 10.01f;
    r.high = 10.5f;
    r.low = 9.5f;
    r.newPrice = 10.0f + static_cast<float>((i + round) % 50) / 100.0f;
    r.volume = 1000.0 * i + round;
    r.amount = 1.0e6 * i;
    for (std::size_t level = 0; level < 5; ++level) {
        r.bidPrice[level] = r.newPrice - 0.01f * static_cast<float>(level + 1);
        r.askPrice[level] = r.newPrice + 0.01f * static_cast<float>(level);
        r.bidVolume[level] = static_cast<std::int32_t>(100 * (level + 1));
        r.askVolume[level] = static_cast<std::int32_t>(200 * (level + 1));
    }
    return r;
}

MktSnapshotEntry Entry(int i)
{
    MktSnapshotEntry e;
    e.time = 1704159000 + i % 60;
    e.lastClose = 10.0f;
    e.newPrice = 10.0f + static_cast<float>(i % 7) / 100.0f;
    e.volume = 1000.0 * i;
    e.amount = 1.0e6 * i;
    return e;
}

struct CWorld
{
    CSettingsManager settings{"CHS"};
    CDropSender sender;
    std::unique_ptr<CMarketService> stocks;        // traced stocks only
    std::unique_ptr<CMarketService> market;        // the market's snapshot only
    std::vector<std::vector<std::int32_t>> frames; // the codes, kCodesPerFrame a frame

    CWorld()
    {
        SetLogEnabled(0);
        auto& context = settings.Session();
        context.host = &sender;
        stocks = std::make_unique<CMarketService>(context);
        stocks->m_nServiceID = 513;
        stocks->SetLabel("SH");
        market = std::make_unique<CMarketService>(context);
        market->m_nServiceID = 1;
        market->SetLabel("SH");
        for (int i = 0; i < kStocks; ++i) {
            const std::int32_t code = kFirstCode + i;
            stocks->m_mapStkInfo[code] = StkInfo{code, "name", std::to_string(code), ""};
            stocks->m_mapStkSnapshot[code] = std::make_unique<CStkSnapshot>(*stocks, code, 5, 0.0f);
            market->m_mapStkInfo[code] = StkInfo{code, "name", std::to_string(code), ""};
            market->m_mapSnapshot[code] = Entry(i);
            if (static_cast<std::size_t>(i) % kCodesPerFrame == 0)
                frames.emplace_back();
            frames.back().push_back(code);
        }
    }
    ~CWorld() { stocks->m_mapStkSnapshot.clear(); }

    void SendEveryStock(int round)
    {
        int i = 0;
        for (auto& [code, object] : stocks->m_mapStkSnapshot) {
            object->m_snapshot = Record(i++, round);
            object->SendSnapshot();
        }
    }
};

CWorld& World()
{
    static CWorld world;
    return world;
}

// The time per stock, beside the time per round of 5,000.
void Report(benchmark::State& state)
{
    state.counters["per_stock"] =
        benchmark::Counter(static_cast<double>(kStocks) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StocksDrain(benchmark::State& state)
{
    CWorld& w = World();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.sender.congested = true;
        w.SendEveryStock(++round);
        w.sender.congested = false;
        state.ResumeTiming();
        w.stocks->m_waitingQuotes.Drain();
    }
    if (w.stocks->m_waitingQuotes.Size() != 0)
        state.SkipWithError("stocks left waiting");
    Report(state);
}

void BM_StocksLive(benchmark::State& state)
{
    CWorld& w = World();
    int round = 0;
    for (auto _ : state)
        w.SendEveryStock(++round);
    Report(state);
}

void BM_CodesDrain(benchmark::State& state)
{
    CWorld& w = World();
    for (auto _ : state) {
        state.PauseTiming();
        w.sender.congested = true;
        for (const auto& codes : w.frames)
            w.market->SendMktSnapshot(codes, false);
        w.sender.congested = false;
        state.ResumeTiming();
        w.market->m_waitingQuotes.Drain();
    }
    if (w.market->m_waitingQuotes.MarketCodes() != 0)
        state.SkipWithError("codes left waiting");
    Report(state);
}

void BM_CodesLive(benchmark::State& state)
{
    CWorld& w = World();
    for (auto _ : state)
        for (const auto& codes : w.frames)
            w.market->SendMktSnapshot(codes, false);
    Report(state);
}

BENCHMARK(BM_StocksDrain)->Name("Stocks/Drain")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StocksLive)->Name("Stocks/Live")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodesDrain)->Name("Codes/Drain")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodesLive)->Name("Codes/Live")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
