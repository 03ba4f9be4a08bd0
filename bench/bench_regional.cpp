// The regional services' hot paths, each beside a baseline in the same run:
//  - Basic/N: a whole-market basic node of N stocks (2,000 and 10,000) loaded
//    by CTWServiceSync (inflate, zero-word decoding, key and level chains,
//    conversion) and sent as snapshot frames into a capturing sink;
//    Baseline/N: bare zlib uncompress and UnZeroCompress of the same node.
//    LoadOnly/N: the load into the service's maps without the frames.
//  - Update/200: one update delivery of 200 stocks applied and sent.
//  - FindOpenClose/Cold: 2,000 labels against 20 masks with an empty cache.
//  - CodeTable/2k and CodeTable/20k: code tables of 2,000 and 20,000 lines.
// Aims: Basic/2000 within 3x its baseline (and under 30 ms); CodeTable/20k
// within 12x CodeTable/2k. The ratios are printed at the end.
// Run: ./build/bench/bench_regional 2>/dev/null
#include "bench/RegionalBenchSupport.h"
#include "foundation/codec/ZeroCompress.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/thread/CThreadMark.h"
#include "services/regional/CTWServiceSync.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"
#include "tools/quotesim/RegionalMarket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <zlib.h>

namespace {

// One simulated market with the service that reads it; basicNode keeps a copy of the stored bytes,
// so Baseline can unpack them without going through the store or the service.
struct CMarket
{
    RegionalMarketOptions options;
    CTWServiceSync* service = nullptr;
    std::string basicNode; // as stored
};

// The state all the benchmarks share: one store holding both markets, and one service per market.
// A benchmark that changes a service's fields therefore changes them for those that run after it.
struct CBenchWorld : CRegionalBenchWorld
{
    std::map<int, CMarket> markets; // by stock count

    CBenchWorld() : CRegionalBenchWorld("tp-bench-regional-")
    {
        // The service id is also the first part of the node paths, so the two markets lie side by
        // side in one store: 2,000 stocks under id 8, 10,000 under id 9.
        std::int32_t id = 8;
        for (int stocks : {2000, 10000}) {
            CMarket market;
            market.options.service = id;
            market.options.stocks = stocks;
            market.options.updates = 1;
            market.options.traced = {};
            SimFixture fixture;
            AddRegionalMarket(fixture, market.options);
            market.service = AddService<CTWServiceSync>(id);
            // Each node keeps the version, sequence and flags the fixture gave it. The store must
            // be filled before the handlers below are called, as no delivery follows to bring the
            // data later.
            for (const auto& [path, node] : fixture.m_nodes) {
                const auto& s = node.state;
                store.SetDataByPath(path, s.info.version, s.info.sequence, s.info.flags, s.info.Limits(),
                                    s.data, 0);
            }
            auto& sync = *market.service;
            sync.OnReceiveMarketDefine();
            sync.OnReceiveCodeTable(1, {}, {});
            sync.OnReceiveStkRef(1, {}, {});
            // Copied here because the fixture goes at the end of this loop pass.
            market.basicNode =
                fixture.m_nodes[NodePath{static_cast<std::uint16_t>(id), 0x710A, 1}].state.data;
            markets[stocks] = std::move(market);
            ++id;
        }
        InstallServices();
    }
};

// Built on the first call and not deleted, so its destructor does not run at exit. main calls it
// before any benchmark runs, which keeps the building out of the measured times.
CBenchWorld& World()
{
    static CBenchWorld* world = new CBenchWorld;
    return *world;
}

void Basic(benchmark::State& state)
{
    auto& market = World().markets[static_cast<int>(state.range(0))];
    auto& s = *market.service;
    for (auto _ : state) {
        // Both flags are put back before each pass, so that every pass starts from the same values
        // whatever the one before left in them.
        s.m_bBasicLoaded = 0;
        s.m_bUpdateSeen = 1;
        s.SendAllMktSnapshot();
    }
    // Checked after the loop, so it adds nothing to the time. The product is taken first and the
    // division drops the fraction: at least 1,714 snapshots for 2,000 stocks, 8,571 for 10,000.
    if (s.m_mapSnapshot.size() < static_cast<std::size_t>(state.range(0)) * 6 / 7)
        state.SkipWithError("the basic node did not load");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The load alone: the node read, unpacked, decoded and converted into the maps.
void LoadOnly(benchmark::State& state)
{
    auto& s = *World().markets[static_cast<int>(state.range(0))].service;
    for (auto _ : state)
        s.GetMktBasicSnapshot();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Baseline(benchmark::State& state)
{
    const std::string& node = World().markets[static_cast<int>(state.range(0))].basicNode;
    // The node opens with its unpacked size in four bytes, lowest first: 10 27 00 00 gives 0x2710,
    // that is 10,000. The top byte is widened before its shift, so that a value of 0x80 or more
    // does not run into the sign bit of an int.
    const auto size =
        static_cast<uLongf>(static_cast<unsigned char>(node[0]) | (static_cast<unsigned char>(node[1]) << 8) |
                            (static_cast<unsigned char>(node[2]) << 16) |
                            (static_cast<uLongf>(static_cast<unsigned char>(node[3])) << 24));
    // Allocated once outside the loop, so the baseline does not pay for this buffer on each pass.
    std::string inflated(size, '\0');
    for (auto _ : state) {
        // uncompress reads length as the room in the buffer and overwrites it with the bytes
        // written, so it is set again on each pass.
        uLongf length = size;
        uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                   reinterpret_cast<const Bytef*>(node.data() + 4), static_cast<uLong>(node.size() - 4));
        auto entries = NS_COMPRESS::UnZeroCompress(inflated);
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Update200(benchmark::State& state)
{
    auto& market = World().markets[2000];
    auto& s = *market.service;
    // A delivery of 200 stocks: each XORed against its current record.
    std::string entries;
    // Keys are chained: each is stored XORed with the previous key plus one. After key 5, key 6
    // gives 6 ^ 6 = 0, a word the zero compression can shrink, while key 8 gives 8 ^ 6 = 14.
    std::uint32_t previous = 0;
    std::int32_t count = 0;
    for (const auto& [key, record] : s.m_mapRawQuote) {
        // The count is compared before it is raised, so exactly 200 records pass, or all of them
        // if the map holds fewer. With 4 key bytes and 132 delta bytes each, 200 entries make
        // 27,200 bytes before compression.
        if (count++ == 200)
            break;
        const auto k = static_cast<std::uint32_t>(key);
        const std::uint32_t word = k ^ (previous + 1);
        previous = k;
        for (int i = 0; i < 4; ++i)
            entries.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
        // A zero byte in an XOR delta leaves the record's byte as it is, so only the two bytes set
        // below change anything.
        std::string delta(132, '\0');
        delta[16] = 1; // the last price moves
        delta[20] = 7; // and the volume
        entries += delta;
    }
    const std::string node = RegionalSized(NS_COMPRESS::ZeroCompress(entries));
    const NodePath path{static_cast<std::uint16_t>(s.m_nServiceID), 0x710A, 2};
    NodeInfo info{};
    World().store.getSequence(World().store.GetNode(path), info);
    // The delivery is numbered one past the last the service has applied, and stored under the
    // version of its basic node.
    const std::int32_t sequence = s.m_nLastUpdateSeq + 1;
    World().store.SetDataByPath(path, s.m_nBasicVersion, sequence, 0x1000000, 0, node, 0);
    for (auto _ : state) {
        // Steps the service back by one, so that the single stored delivery is again the next one
        // on every pass. With 5 applied before, the delivery is 6 and each pass starts from 5.
        s.m_nLastUpdateSeq = sequence - 1;
        s.GetMktUpdateSnapshot();
    }
    state.SetItemsProcessed(state.iterations() * 200);
}

void FindOpenCloseCold(benchmark::State& state)
{
    auto& s = *World().markets[2000].service;
    std::string masks;
    // These 19 masks, ^90 to ^918, each want letters after the digits, so none matches the
    // all-digit labels 100000 to 101999. Only the mask added last does, and a search in order
    // tries all 20 for each label.
    for (int i = 0; i < 19; ++i)
        masks += "<block mask=\"^9" + std::to_string(i) + "[A-Z]+$\" timezone=\"8\"/>";
    masks += "<block mask=\"^[0-9]+$\" timezone=\"8\"/>";
    s.m_strMarketDefine = "<market><openclose>" + masks + "</openclose></market>";
    s.ParseMarketDefine();
    std::vector<std::string> labels;
    for (int i = 0; i < 2000; ++i)
        labels.push_back(std::to_string(100000 + i));
    for (auto _ : state) {
        // The labels are all different, so with the cache emptied here no lookup in a pass can be
        // answered by an earlier one. The clearing itself is timed too.
        s.m_mapOpenCloseCache.clear();
        for (const auto& label : labels)
            benchmark::DoNotOptimize(s.FindOpenClose(label));
    }
    state.SetItemsProcessed(state.iterations() * 2000);
    // The service is shared, so the handler that set it up is run again now that the masks made
    // here have taken the place of its market definition.
    s.OnReceiveMarketDefine();
}

void CodeTable(benchmark::State& state)
{
    auto& s = *World().markets[2000].service;
    std::string text;
    for (int i = 0; i < state.range(0); ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "A%07d48=%d\t55=Stock %d\t60=ES\r\n",
                      10000 + i % 9000 + (i / 9000) * 10000, 200000 + i, i);
        text += line;
    }
    // The parsing works on the service's own maps, which are emptied on each pass so that every
    // line is a fresh insert. The copies are put back after the loop for the benchmarks that
    // follow.
    auto saved = s.m_mapStkInfo;
    auto savedLabels = s.m_mapLabelCode;
    for (auto _ : state) {
        s.m_mapStkInfo.clear();
        s.m_mapLabelCode.clear();
        s.ParseCodeTable(text, 1);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    s.m_mapStkInfo = std::move(saved);
    s.m_mapLabelCode = std::move(savedLabels);
}

// Prints the usual table and keeps the median of each benchmark, from which PrintRatios works once
// all runs are over.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Medians exist only because Register asks for repetitions. The time is in the run's own
        // unit, milliseconds for all that Register adds.
        for (const auto& run : runs)
            if (run.aggregate_name == "median")
                m_ms[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios()
    {
        std::printf("\nmedian wall times and ratios:\n");
        for (int n : {2000, 10000}) {
            const double basic = Ms("Basic/" + std::to_string(n)), base = Ms("Baseline/" + std::to_string(n));
            if (basic > 0 && base > 0)
                std::printf("  basic node of %d stocks: %.2f ms, zlib + zero-word alone %.2f ms: ratio %.2f "
                            "(aim: 3 or less%s)\n",
                            n, basic, base, basic / base, n == 2000 ? ", under 30 ms" : "");
            const double load = Ms("LoadOnly/" + std::to_string(n));
            if (load > 0 && base > 0)
                std::printf("    of which the load into the maps (no frames) %.2f ms: ratio %.2f\n", load,
                            load / base);
        }
        const double small = Ms("CodeTable/2000"), large = Ms("CodeTable/20000");
        if (small > 0 && large > 0)
            std::printf("  code table: 2k lines %.2f ms, 20k lines %.2f ms: ratio %.2f (aim: 12 or less)\n",
                        small, large, large / small);
        // Unlike the ratios above, this line is printed in any case, with 0.000 for a benchmark
        // that did not run.
        std::printf("  update of 200 stocks %.3f ms; FindOpenClose cold (2,000 labels, 20 masks) %.3f ms\n",
                    Ms("Update/200"), Ms("FindOpenClose/Cold"));
    }

private:
    // The library adds the iterations and other settings to a name, so it is found by its start.
    // "CodeTable/2000" also begins "CodeTable/20000", but '/' sorts before '0', so the map yields
    // the smaller size first when both ran. A result of 0 means not found.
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
    // Fixed iterations give each of the five repetitions the same work, and only their aggregates
    // are reported.
    auto add = [](benchmark::internal::Benchmark* b, int iterations) {
        b->Iterations(iterations)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add(benchmark::RegisterBenchmark("Baseline", Baseline)->Arg(2000)->Arg(10000), 10);
    add(benchmark::RegisterBenchmark("Basic", Basic)->Arg(2000)->Arg(10000), 10);
    add(benchmark::RegisterBenchmark("LoadOnly", LoadOnly)->Arg(2000)->Arg(10000), 10);
    // The 200 is part of the name here, not an argument: the function takes its count from its own
    // loop.
    add(benchmark::RegisterBenchmark("Update/200", Update200), 50);
    add(benchmark::RegisterBenchmark("FindOpenClose/Cold", FindOpenCloseCold), 10);
    add(benchmark::RegisterBenchmark("CodeTable", CodeTable)->Arg(2000)->Arg(20000), 5);
}

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Made before the benchmarks are registered and run, as their functions expect both markets to
    // be in place.
    World();
    Register();
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
