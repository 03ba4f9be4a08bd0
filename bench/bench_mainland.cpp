// The mainland whole-market snapshots, each beside the codec work alone on the
// same bytes in the same run:
//  - Basic/Decode: a basic node of 5,000 stocks x 116 bytes read from the node
//    store by CSHService::GetMktBasicSnapshot (unpacked, chains undone, prices
//    decoded, converted into the snapshot map);
//  - Basic/Frame: the 5,000 quotes sent by CBaseService::SendMktSnapshot (the
//    whole-market frame) into a capturing link;
//  - Updates/DecodeAndFrames: 1,000 update deliveries of 200 records applied by
//    CSHService::GetMktUpdateSnapshot, each sending its changed stocks;
//    Updates/FramesOnly: the same 1,000 frames of 200 stocks alone;
//  - Codec/Basic and Codec/Updates: UnCompressData and the XOR chains of the
//    same records, nothing else.
//  - SyncHistory/ConvertAndSend: 10,000 synchronising bars (40-byte records)
//    read and converted by CSHServiceHisSyns::ConvertSyncHistory and sent by
//    CStkHistory::SendHistoryDataEx into the capturing link;
//    SyncHistory/ConvertOnly: the reading and conversion alone;
//    SyncHistory/Bare: the same records read and their prices decoded, nothing else.
// Aim: the basic node and the updates, decoded and framed, within 4x the codec
// work of their bytes (each part's ratio printed too); the bars within 3x their
// bare reading. The ratios are printed at the end, of the medians when the
// benchmarks are repeated. Run: ./build/bench/bench_mainland 2>/dev/null; on a
// busy machine repeat them in random order, so that a spell of load spreads
// over every benchmark: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include "foundation/codec/CCompressManage.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/thread/CThreadMark.h"
#include "services/mainland/CSHService.h"
#include "services/mainland/CSHServiceHisSyns.h"
#include "session/CServiceType.h"
#include "session/CStkHistory.h"
#include "session/SessionPeers.h"
#include "session/SyncHistory.h"
#include "settings/CSettingsManager.h"

#include <QByteArray>
#include <QDateTime>
#include <benchmark/benchmark.h>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kService = 515;
constexpr int kStocks = 5000;
constexpr int kDeliveries = 1000;
constexpr int kPerDelivery = 200;
constexpr std::int32_t kBasicSequence = 1000;
constexpr int kSyncBars = 10000;
constexpr std::int32_t kSyncService = 514;

void Put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t Get32(const std::string& bytes, std::size_t at)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The 29 words of stock i's record, prices coded with word 2.
std::array<std::uint32_t, 29> Coded(int i, std::int32_t time, int move)
{
    std::array<std::uint32_t, 29> w{};
    const std::uint32_t close = 5000 + static_cast<std::uint32_t>(i % 4000);
    w[0] = static_cast<std::uint32_t>(600000 + i);
    w[1] = static_cast<std::uint32_t>(time);
    w[2] = close;
    w[3] = close + 10;
    w[4] = close + 50 + static_cast<std::uint32_t>(move);
    w[5] = close - 50;
    w[6] = close + static_cast<std::uint32_t>(move);
    w[7] = static_cast<std::uint32_t>(1000 * i + move);
    w[8] = std::bit_cast<std::uint32_t>(1.5e6f + static_cast<float>(move));
    for (std::size_t k = 9; k < 29; k += 2) {
        w[k] = close + static_cast<std::uint32_t>(k);
        w[k + 1] = static_cast<std::uint32_t>(100 + k);
    }
    for (std::size_t k : {3, 4, 5, 6, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27})
        w[k] ^= w[2];
    return w;
}

// Keeps the last frame. A frame handed over is taken as the process link
// takes it (CLinkSender, HostMessage::Own): its buffer is kept and the sender
// gets the memory of the frame before, so no frame is copied.
class CCapture final : public IHostSender
{
public:
    int Send(std::span<HostMessage> messages) override
    {
        for (HostMessage& message : messages) {
            if (message.form == HostMessage::Form::kOwn) {
                frame.swap(message.owned);
                message.owned.clear();
            } else {
                frame.assign(message.Bytes());
            }
            ++frames;
        }
        return static_cast<int>(messages.size());
    }
    using IHostSender::Send;
    std::string frame;
    std::int64_t frames = 0;
};

struct CBenchWorld
{
    std::string home;
    CDataManager store;
    CSettingsManager settings{"CHS"};
    CCapture capture;
    std::unique_ptr<CSHService> service;
    std::string basicBlock;
    std::vector<std::string> updateBlocks;
    std::vector<std::int32_t> codes;
    std::vector<std::vector<std::int32_t>> changedCodes;
    CSHServiceHisSyns* history = nullptr;
    std::string syncBars;

    // The deliveries into the update node, as the session stores them (the
    // service drops each one it has applied).
    void StoreUpdates()
    {
        const NodePath update{kService, 0xFFFF, 0xFFFE};
        for (int d = 0; d < kDeliveries; ++d)
            store.SetDataByPath(update, 1, kBasicSequence + 1 + d, NodeFlagInMemory, 0,
                                updateBlocks[static_cast<std::size_t>(d)], 0);
    }

    CBenchWorld()
    {
        home = (std::filesystem::temp_directory_path() /
                ("tp-bench-mainland-" + std::to_string(std::random_device{}())))
                   .string();
        std::filesystem::create_directories(home + "/data");
        qputenv("TICKPUMP_HOME", QByteArray::fromStdString(home));
        SetLogEnabled(0);
        store.Initialize();
        auto& context = settings.Session();
        context.store = &store;
        context.host = &capture;
        service = std::make_unique<CSHService>(context);
        service->m_nServiceID = kService;
        service->SetLabel("SH");

        const auto now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
        std::string plain;
        std::array<std::uint32_t, 29> previous{};
        for (int i = 0; i < kStocks; ++i) {
            auto w = Coded(i, now, 0);
            for (std::size_t k = 0; k < 29; ++k)
                Put32(plain, (i > 0 && k < 2) ? w[k] ^ previous[k] : w[k]);
            previous = w;
            codes.push_back(600000 + i);
        }
        basicBlock = CCompressManage::CompressData(plain);
        const NodePath basic{kService, 0xFFFF, 0xFFFF};
        store.SetDataByPath(basic, 1, kBasicSequence, NodeFlagInMemory, 1, basicBlock, 0);

        std::mt19937 random(7);
        std::uniform_int_distribution<int> pick(0, kStocks - 1);
        for (int d = 0; d < kDeliveries; ++d) {
            std::string records;
            std::vector<std::int32_t> changed;
            std::array<std::uint32_t, 29> last{};
            for (int r = 0; r < kPerDelivery; ++r) {
                const int i = pick(random);
                auto before = Coded(i, now, 0), after = Coded(i, now + 1, 1 + d % 50);
                auto w = after;
                for (std::size_t k = 2; k <= 8; ++k)
                    w[k] ^= before[k];
                if (r > 0) {
                    w[0] ^= last[0];
                    w[1] ^= last[1];
                }
                last = after;
                for (std::size_t k = 0; k < 29; ++k)
                    Put32(records, w[k]);
                changed.push_back(600000 + i);
            }
            updateBlocks.push_back(CCompressManage::CompressData(records));
            changedCodes.push_back(std::move(changed));
        }
        StoreUpdates();
        service->GetMktBasicSnapshot();

        // The history service in the catalogue (the bar sender finds it there),
        // its stock 000001, and 10,000 one-minute bars.
        auto type = std::make_unique<CServiceType>(context);
        auto made = std::make_unique<CSHServiceHisSyns>(context);
        history = made.get();
        history->m_nServiceID = kSyncService;
        history->SetLabel("SZ");
        history->m_mapStkInfo[1] = StkInfo{1, "PAB", "000001", ""};
        type->AddService(std::move(made));
        settings.m_mapServiceType[1] = std::move(type);
        settings.CatalogueChanged();
        for (int i = 0; i < kSyncBars; ++i) {
            SyncHistoryRecord bar;
            bar.time = now - 60 * (kSyncBars - i);
            const double close = 10.0 + (i % 300) / 100.0;
            bar.open = PackedDecimal::Of(close - 0.02);
            bar.high = PackedDecimal::Of(close + 0.05);
            bar.low = PackedDecimal::Of(close - 0.05);
            bar.close = PackedDecimal::Of(close);
            bar.volume = 100000 + i;
            bar.amount = 1000000 + 10 * i;
            bar.AppendTo(syncBars);
        }
    }
    ~CBenchWorld()
    {
        service.reset();
        store.Release();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

CBenchWorld& World()
{
    static CBenchWorld* world = new CBenchWorld;
    return *world;
}

// The codec work of one node: unpack, then the chains of words 0 and 1 and
// the price words XORed with word 2.
std::uint32_t CodecWork(const std::string& block)
{
    std::string plain = CCompressManage::UnCompressData(block, true);
    std::uint32_t sum = 0, code = 0, time = 0;
    for (std::size_t at = 0; at + 116 <= plain.size(); at += 116) {
        code ^= Get32(plain, at);
        time ^= Get32(plain, at + 4);
        const std::uint32_t close = Get32(plain, at + 8);
        for (std::size_t k : {3, 4, 5, 6, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27})
            sum += Get32(plain, at + 4 * k) ^ close;
        sum += code + time;
    }
    return sum;
}

void Basic_Decode(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state) {
        world.service->m_mapSnapshot.clear();
        world.service->GetMktBasicSnapshot();
        benchmark::DoNotOptimize(world.service->m_mapSnapshot.size());
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}

void Basic_Frame(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state)
        world.service->SendMktSnapshot(world.codes, true);
    state.counters["frame_bytes"] = static_cast<double>(world.capture.frame.size());
    state.SetItemsProcessed(state.iterations() * kStocks);
}

void Codec_Basic(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state)
        benchmark::DoNotOptimize(CodecWork(world.basicBlock));
    state.SetItemsProcessed(state.iterations() * kStocks);
}

void Updates_DecodeAndFrames(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state) {
        state.PauseTiming();
        world.StoreUpdates();
        world.service->m_nSnapshotSeq = kBasicSequence;
        state.ResumeTiming();
        world.service->GetMktUpdateSnapshot();
    }
    state.SetItemsProcessed(state.iterations() * kDeliveries * kPerDelivery);
}

void Updates_FramesOnly(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state)
        for (const auto& changed : world.changedCodes)
            world.service->SendMktSnapshot(changed, false);
    state.SetItemsProcessed(state.iterations() * kDeliveries * kPerDelivery);
}

void Codec_Updates(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state)
        for (const auto& block : world.updateBlocks)
            benchmark::DoNotOptimize(CodecWork(block));
    state.SetItemsProcessed(state.iterations() * kDeliveries * kPerDelivery);
}

void SyncHistory_ConvertAndSend(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state) {
        const auto records = ReadSyncHistoryRecords(world.syncBars);
        const auto bars = world.history->ConvertSyncHistory(records, 1, 16, 0);
        CStkHistory::SendHistoryDataEx(*world.settings.GetService(kSyncService), 1, 0xF001, bars, 1, 0);
    }
    state.counters["frame_bytes"] = static_cast<double>(world.capture.frame.size());
    state.SetItemsProcessed(state.iterations() * kSyncBars);
}

void SyncHistory_ConvertOnly(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state) {
        const auto records = ReadSyncHistoryRecords(world.syncBars);
        benchmark::DoNotOptimize(world.history->ConvertSyncHistory(records, 1, 16, 0).size());
    }
    state.SetItemsProcessed(state.iterations() * kSyncBars);
}

void SyncHistory_Bare(benchmark::State& state)
{
    auto& world = World();
    for (auto _ : state) {
        const auto records = ReadSyncHistoryRecords(world.syncBars);
        float sum = 0;
        for (const auto& r : records)
            sum += PackedDecimal::ToFloat(&r.open) + PackedDecimal::ToFloat(&r.high) +
                   PackedDecimal::ToFloat(&r.low) + PackedDecimal::ToFloat(&r.close);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSyncBars);
}

BENCHMARK(Basic_Decode)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Basic_Frame)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Codec_Basic)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Updates_DecodeAndFrames)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Updates_FramesOnly)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Codec_Updates)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(SyncHistory_ConvertAndSend)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(SyncHistory_ConvertOnly)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(SyncHistory_Bare)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Collects the mean time of each benchmark to print the ratios.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark (the other
        // aggregates are spreads, not times); otherwise its one run.
        for (const auto& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians.insert(name);
            else if (run.run_type == Run::RT_Aggregate || m_medians.count(name))
                continue;
            times[name] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> times;

private:
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto t = [&](const char* name) {
        auto found = reporter.times.find(name);
        return found != reporter.times.end() ? found->second : 0.0;
    };
    const double codecBasic = t("Codec_Basic"), codecUpdates = t("Codec_Updates");
    const double decode = t("Basic_Decode"), frame = t("Basic_Frame");
    if (codecBasic > 0)
        std::printf("basic: decoding %.2fx, frame building %.2fx, together %.2fx the codec work (aim 4x)\n",
                    decode / codecBasic, frame / codecBasic, (decode + frame) / codecBasic);
    if (codecBasic > 0 && codecUpdates > 0) {
        const double updates = t("Updates_DecodeAndFrames"), frames = t("Updates_FramesOnly");
        std::printf(
            "updates: decoding and one frame %.2fx the codec work (aim 4x); 1,000 frames of 200 stocks "
            "alone %.2fx\n",
            updates / codecUpdates, frames / codecUpdates);
        std::printf("basic node and 1,000 updates together %.2fx the codec work of their bytes (aim 4x)\n",
                    (decode + frame + updates) / (codecBasic + codecUpdates));
    }
    const double bare = t("SyncHistory_Bare");
    if (bare > 0)
        std::printf("synchronising bars: converted and sent %.2fx their bare reading (aim 3x); converted "
                    "alone %.2fx\n",
                    t("SyncHistory_ConvertAndSend") / bare, t("SyncHistory_ConvertOnly") / bare);
    benchmark::Shutdown();
    return 0;
}
