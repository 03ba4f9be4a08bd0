// The regional receipts' conversions, each beside a baseline in the same run:
//  - Ticks: ConvertTickForSync of 50,000 sync tick records and their
//    three-level frame (1024) into a capturing sink; TickConvert: the
//    conversion alone; TickCopy: a loop copying the same records' fields
//    unconverted.
//  - Bars/Minute: ConvertHistoryForSync of 10,000 one-minute bars; Bars/Day:
//    10,000 day bars, each date through the calendar of the machine's zone
//    (Bars/DayNewYork: of a zone with daylight saving); BarCopy: the fields
//    copied unconverted.
//  - MoneyFlow/Off and /On: the stored money-flow node of 3,000 records
//    inflated and sent as its 561 frame, the log off and on; InflateFrameCopy:
//    the same inflate and a memcpy of the frame (like for like);
//    MoneyFlowFrame: the frame of the inflated records alone; FrameCopy: a
//    memcpy of that frame.
// Aims: conversions within 3x their copies, money flow with the log off within
// 1.5x of its frame copy. The ratios are printed at the end.
// Run: ./build/bench/bench_regional_receipts 2>/dev/null
#include "bench/RegionalBenchSupport.h"
#include "foundation/codec/CCompressManage.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/RegionalTime.h"
#include "session/CStkTick.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <zlib.h>

namespace {

// Prepares synthetic tick, bar and money-flow records in one shared world, then times the
// service's conversions of them against plain memory copies of equal record counts. The record
// layouts written by the world's constructor are read back by fixed offsets in the copy loops, so
// a change to one needs the same change in the other. Benchmarks are registered by hand with fixed
// iterations and five repetitions. The reporter keeps only the medians, and main prints the ratios
// after the last run.
constexpr std::int32_t kService = 6;
constexpr std::int32_t kKey = (1 << 16) | 2330;
constexpr int kTicks = 50000;
constexpr int kBars = 10000;
constexpr int kFlows = 3000;

// Lowest byte first, independent of the host: Le(1000, 4) gives E8 03 00 00. `bytes` must not
// exceed 8, the width of the value.
std::string Le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}
// Puts 62 in the top byte and the amount in the low 24 bits, so 1000 becomes 0x3E0003E8. Anything
// above 24 bits would be cut off; the amounts used here stay below 1,100.
std::uint32_t Cents(std::int32_t cents)
{
    return (62u << 24) | static_cast<std::uint32_t>(cents & 0xFFFFFF);
}

struct CBenchWorld : CRegionalBenchWorld
{
    CTWServiceSync* service = nullptr;
    std::string ticks, minuteBars, dayBars, flows, flowNode;

    CBenchWorld() : CRegionalBenchWorld("tp-bench-receipts-")
    {
        service = AddService<CTWServiceSync>(kService);
        service->m_mapStkInfo[kKey] = StkInfo{kKey, "", "2330", ""};
        service->m_mapLabelCode["2330"] = kKey;
        service->m_strMarketDefine =
            "<market><general charset=\"BIG5\"/><mainindex>TSE</mainindex><openclose>"
            "<block mask=\".+\" tradetime=\"9:00-13:30\" clearjob=\"8:30\" closejob=\"13:30\" "
            "timezone=\"8\"/>"
            "</openclose></market>";
        // Parses the text assigned just above, so it has to follow that assignment.
        service->ParseMarketDefine();
        InstallServices();

        for (int i = 0; i < kTicks; ++i) {
            // A tick record is 84 bytes: 32 for the fields up to and including the constant 7, 48
            // for six price and volume pairs, and 4 closing zeros. TickCopy depends on this stride
            // and on time at offset 4, price at 8, volume at 12 and amount at 20.
            std::string r = Le(0, 4) + Le(static_cast<std::uint32_t>(1736240460 + i), 4) +
                            Le(Cents(1000 + i % 50), 4) + Le(static_cast<std::uint64_t>(100 * i), 8) +
                            Le(static_cast<std::uint64_t>(1000 * i), 8) + Le(7, 4);
            for (int j = 0; j < 6; ++j)
                r += Le(Cents(990 + j), 4) + Le(static_cast<std::uint32_t>(70000 + j), 4);
            ticks += r + Le(0, 4);
        }
        for (int i = 0; i < kBars; ++i) {
            // A bar takes 40 bytes: time, four prices, two 8-byte totals and a 4-byte extra.
            // Minute and day bars share the layout and differ only in the time field, which is why
            // one copy baseline serves both.
            auto bar = [&](std::int32_t time) {
                return Le(static_cast<std::uint32_t>(time), 4) + Le(Cents(1000 + i % 40), 4) +
                       Le(Cents(1020), 4) + Le(Cents(990), 4) + Le(Cents(1005), 4) +
                       Le(static_cast<std::uint64_t>(1000 + i), 8) +
                       Le(static_cast<std::uint64_t>(50000 + i), 8) + Le(static_cast<std::uint32_t>(i), 4);
            };
            minuteBars += bar(1736240460 + 60 * i);
            // Uses 28 days in every month, so each date exists in any month and the dates rise
            // without repeats; 336 is 12 x 28. Bar 400 gives 1991, month 3, day 9, written as
            // 19910309, and the last bar gives 20191004.
            const int year = 1990 + i / 336, month = 1 + (i / 28) % 12, day = 1 + i % 28;
            dayBars += bar(year * 10000 + month * 100 + day);
        }
        for (int i = 0; i < kFlows; ++i) {
            std::string r = Le(static_cast<std::uint32_t>(93000 + i), 4) + std::to_string(100000 + i);
            // The 4-byte number and six-digit label fill 10 bytes; zeros pad them to 16. Six
            // groups of 16 bytes follow, making 112 per record, the size used for the copied
            // frames.
            r.resize(16, '\0');
            for (int g = 0; g < 6; ++g) {
                const double value = 1.25 * g + i;
                std::uint64_t bits = 0;
                // Takes the double's bit pattern so that Le can write it as eight bytes; a numeric
                // cast would drop the fraction. Group 2 of record 10 holds 12.5.
                std::memcpy(&bits, &value, 8);
                r += Le(bits, 8) + Le(static_cast<std::uint32_t>(g), 4) + Le(7, 2) + Le(8, 2);
            }
            flows += r;
        }
        // `bound` goes in as the buffer's capacity and comes back as the compressed length, so the
        // resize after compress2 cuts off the unused tail.
        uLongf bound = compressBound(static_cast<uLong>(flows.size()));
        std::string packed(bound, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &bound,
                  reinterpret_cast<const Bytef*>(flows.data()), static_cast<uLong>(flows.size()), 6);
        packed.resize(bound);
        // The node is the packed size, the plain size, the zlib bytes and one zero byte.
        // InflateFrameCopy unpacks this same string.
        flowNode = Le(static_cast<std::uint32_t>(packed.size()), 4) +
                   Le(static_cast<std::uint32_t>(flows.size()), 4) + packed + std::string(1, '\0');
        // Stored during construction, so the node is in place before MoneyFlow first asks the
        // service for it.
        store.SetDataByPath(NodePath{kService, 0xFFFF, 0xF00D, 1}, 1, 1, 0x1000000, 0, flowNode, 0);
    }
};

CBenchWorld& World()
{
    // Created once and not deleted, so the service and store are not torn down after main's
    // application object has gone.
    static CBenchWorld* world = new CBenchWorld;
    return *world;
}

void Ticks(benchmark::State& state)
{
    auto& w = World();
    // Declared outside the loop, so its capacity can be reused between passes. The size check
    // below expects each call to replace the contents: appending would leave 100,000 records after
    // two passes.
    std::vector<Level3TickRecord> records;
    for (auto _ : state) {
        w.service->ConvertTickForSync(kKey, w.ticks, &records, nullptr);
        CStkTick::SendTickDataExForLvl3(*w.settings.GetService(kService), records, kKey);
    }
    if (records.size() != static_cast<std::size_t>(kTicks))
        state.SkipWithError("the ticks did not convert");
    state.SetItemsProcessed(state.iterations() * kTicks);
}

// The conversion alone, without the frame.
void TickConvert(benchmark::State& state)
{
    auto& w = World();
    std::vector<Level3TickRecord> records;
    for (auto _ : state) {
        w.service->ConvertTickForSync(kKey, w.ticks, &records, nullptr);
        // Makes the result count as used, so the compiler can't discard the conversion.
        benchmark::DoNotOptimize(records.data());
    }
    if (records.size() != static_cast<std::size_t>(kTicks))
        state.SkipWithError("the ticks did not convert");
    state.SetItemsProcessed(state.iterations() * kTicks);
}

// Holds only the fields the copy loop takes; the 12 levels are the six price and volume pairs, 48
// bytes.
struct PlainTick
{
    std::int32_t time;
    std::uint32_t price;
    std::int64_t volume, amount;
    std::uint32_t levels[12];
};

// The output is allocated before timing starts, so the loop measures copying alone. memcpy is used
// because the 8-byte fields sit at offsets such as 12, which are not aligned for a direct read.
void TickCopy(benchmark::State& state)
{
    const std::string& data = World().ticks;
    std::vector<PlainTick> out(kTicks);
    for (auto _ : state) {
        for (int i = 0; i < kTicks; ++i) {
            // Skips the first 4 bytes, the constant at offset 28 and the last 4 bytes of each
            // record.
            const char* r = data.data() + 84 * static_cast<std::size_t>(i);
            PlainTick& t = out[static_cast<std::size_t>(i)];
            std::memcpy(&t.time, r + 4, 4);
            std::memcpy(&t.price, r + 8, 4);
            std::memcpy(&t.volume, r + 12, 8);
            std::memcpy(&t.amount, r + 20, 8);
            std::memcpy(t.levels, r + 32, 48);
        }
        benchmark::DoNotOptimize(out.data());
        // Forces the copied values to be treated as written to memory; without it the compiler
        // could drop repeated passes.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTicks);
}

// `type` 24 with `zone`: the day bars in that zone instead of the machine's.
void Bars(benchmark::State& state, int type, const char* zone)
{
    auto& w = World();
    // The service is handed a raw pointer to this provider, so it has to live until the pointer is
    // cleared below.
    const auto provider = MakeLocalTimeProvider(zone ? zone : "");
    if (zone)
        w.service->SetLocalTimeProvider(provider.get());
    // Type 24 picks the day bars, whose times are calendar dates such as 19900101; any other type
    // picks the minute bars, whose times are in seconds.
    const std::string& data = type == 24 ? w.dayBars : w.minuteBars;
    std::size_t n = 0;
    for (auto _ : state) {
        auto bars = w.service->ConvertHistoryForSync(data, kKey, type, 0);
        n = bars.size();
        benchmark::DoNotOptimize(bars.data());
    }
    // Has to happen before `provider` is destroyed at the end of the function, or the service
    // would keep a dangling pointer. It also puts the next benchmark back on the default.
    w.service->SetLocalTimeProvider(nullptr);
    if (n != static_cast<std::size_t>(kBars))
        state.SkipWithError("the bars did not convert");
    state.SetItemsProcessed(state.iterations() * kBars);
}

void BarCopy(benchmark::State& state)
{
    const std::string& data = World().minuteBars;
    // Where 8-byte integers are 8-aligned, the compiler pads this struct after the prices, so it
    // doesn't match the 40 packed bytes and each field is copied separately.
    struct PlainBar
    {
        std::int32_t time;
        std::uint32_t prices[4];
        std::int64_t volume, amount;
        std::int32_t extra;
    };
    std::vector<PlainBar> out(kBars);
    for (auto _ : state) {
        for (int i = 0; i < kBars; ++i) {
            const char* r = data.data() + 40 * static_cast<std::size_t>(i);
            PlainBar& b = out[static_cast<std::size_t>(i)];
            std::memcpy(&b.time, r, 4);
            std::memcpy(b.prices, r + 4, 16);
            std::memcpy(&b.volume, r + 20, 8);
            std::memcpy(&b.amount, r + 28, 8);
            std::memcpy(&b.extra, r + 36, 4);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBars);
}

void MoneyFlow(benchmark::State& state, bool logged)
{
    auto& w = World();
    // Set before the timed loop and switched off right after it, so a logged run doesn't slow the
    // benchmarks that follow.
    SetLogEnabled(logged ? 1 : 0);
    // The sink's counter carries over from earlier benchmarks, so success is judged by growth from
    // this value, not by being non-zero.
    const std::size_t before = w.sink.frames;
    for (auto _ : state)
        w.service->ReceiveZJLData();
    SetLogEnabled(0);
    if (w.sink.frames == before)
        state.SkipWithError("no money-flow frame");
    state.SetItemsProcessed(state.iterations() * kFlows);
}

// The frame of the unpacked records alone (the node read and its inflate left out).
void MoneyFlowFrame(benchmark::State& state)
{
    auto& w = World();
    const std::size_t before = w.sink.frames;
    for (auto _ : state)
        w.service->SendZJLFrame(w.flows);
    if (w.sink.frames == before)
        state.SkipWithError("no money-flow frame");
    state.SetItemsProcessed(state.iterations() * kFlows);
}

// Like for like with the whole money-flow path: the stored node inflated, then
// a memcpy of its frame.
void InflateFrameCopy(benchmark::State& state)
{
    const std::string& node = World().flowNode;
    // 72 bytes plus 3,001 blocks of 112, one block more than there are records: 336,184 bytes. The
    // content doesn't matter, since only the copy is timed.
    const std::string frame(72 + 112 * (kFlows + 1), 'x');
    std::string copy(frame.size(), '\0');
    for (auto _ : state) {
        // Runs inside the loop so that each pass pays for a full inflate, as each MoneyFlow pass
        // does.
        const std::string records = CCompressManage::UnCompressData(node, false);
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(records.data());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFlows);
}

void FrameCopy(benchmark::State& state)
{
    const std::string frame(72 + 112 * (kFlows + 1), 'x');
    // Sized in advance, so no allocation falls inside the timed loop. The length must stay equal
    // to that in InflateFrameCopy for the two baselines to be comparable.
    std::string copy(frame.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFlows);
}

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Repetitions also yield mean and deviation rows; only the median is kept, as it is the
        // least disturbed by one slow repetition.
        for (const auto& run : runs)
            if (run.aggregate_name == "median")
                m_ms[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios()
    {
        std::printf("\nmedian wall times and ratios:\n");
        Line("ticks of 50,000 records with their 1024 frame", "Ticks", "TickCopy", 3);
        Line("ticks of 50,000 records, the conversion alone", "TickConvert", "TickCopy", 3);
        Line("one-minute bars of 10,000 records", "Bars/Minute", "BarCopy", 3);
        // The closing slash keeps this prefix from also matching Bars/DayNewYork.
        Line("day bars of 10,000 records (the machine's zone)", "Bars/Day/", "BarCopy", 3);
        Line("day bars of 10,000 records (New York, daylight saving)", "Bars/DayNewYork", "BarCopy", 3);
        Line("money flow of 3,000 records, log off, frame alone", "MoneyFlowFrame", "FrameCopy", 1.5);
        Line("money flow of 3,000 records, log off, from the stored node", "MoneyFlow/Off",
             "InflateFrameCopy", 1.5);
        Line("money flow of 3,000 records, log off, from the stored node, vs the frame copy", "MoneyFlow/Off",
             "FrameCopy", 0);
        Line("money flow of 3,000 records, log on", "MoneyFlow/On", "FrameCopy", 0);
    }

private:
    // Prints nothing if either time is missing, as when a filter left a benchmark out. An `aim` of
    // 0 prints the ratio without a target. 6 ms against 2 ms gives 3.0.
    void Line(const char* what, const std::string& name, const std::string& base, double aim)
    {
        const double ms = Ms(name), baseMs = Ms(base);
        if (ms <= 0 || baseMs <= 0)
            return;
        std::printf("  %s: %.3f ms, baseline %.3f ms: ratio %.1f", what, ms, baseMs, ms / baseMs);
        if (aim > 0)
            std::printf(" (aim: %.1f or less)", aim);
        std::printf("\n");
    }
    // Matches by prefix because the library appends the iterations, repeats and real_time settings
    // and the aggregate's name to the registered one. The first match in sorted order wins, so a
    // prefix must fit one benchmark only; 0 means not found.
    double Ms(const std::string& prefix) const
    {
        for (const auto& [name, ms] : m_ms)
            if (name.rfind(prefix, 0) == 0)
                return ms;
        return 0;
    }
    std::map<std::string, double> m_ms;
};

void Register()
{
    // Fixed iterations replace the library's own search for a count, and slower bodies get fewer.
    // All share milliseconds and wall time, which the ratios and the printed unit rely on.
    auto add = [](benchmark::internal::Benchmark* b, int iterations) {
        b->Iterations(iterations)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add(benchmark::RegisterBenchmark("TickCopy", TickCopy), 20);
    add(benchmark::RegisterBenchmark("Ticks", Ticks), 5);
    add(benchmark::RegisterBenchmark("TickConvert", TickConvert), 10);
    add(benchmark::RegisterBenchmark("BarCopy", BarCopy), 50);
    // The arguments after the function are passed on to Bars as `type` and `zone`; a null zone
    // leaves the service's provider alone.
    add(benchmark::RegisterBenchmark("Bars/Minute", Bars, 16, nullptr), 20);
    add(benchmark::RegisterBenchmark("Bars/Day", Bars, 24, nullptr), 20);
    add(benchmark::RegisterBenchmark("Bars/DayNewYork", Bars, 24, "America/New_York"), 20);
    add(benchmark::RegisterBenchmark("FrameCopy", FrameCopy), 200);
    add(benchmark::RegisterBenchmark("InflateFrameCopy", InflateFrameCopy), 20);
    add(benchmark::RegisterBenchmark("MoneyFlowFrame", MoneyFlowFrame), 200);
    add(benchmark::RegisterBenchmark("MoneyFlow/Off", MoneyFlow, false), 20);
    add(benchmark::RegisterBenchmark("MoneyFlow/On", MoneyFlow, true), 3);
}

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Builds the world ahead of the runs, so generating and compressing the records isn't charged
    // to the first benchmark.
    World();
    Register();
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Comes after the run has returned, when the reporter holds all the medians.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
