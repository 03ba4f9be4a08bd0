// The older and level-2 regional services' page work, each beside a baseline
// in the same run:
//  - StockTable/2000: one stock-table update delivery of 2,000 rows applied by
//    CTWServiceSyncForL2 (unpacked, unchained, XORed into the rows, sent as a
//    536 frame); StockTableBaseline: UnCompressData and the row XOR chain of
//    the same node.
//  - TickPages/100: ConvertTickPage of CTWService over 100 pages of 44-byte
//    ticks (50 each); TickPagesBaseline: UnZeroCompress of the same pages.
// Aim: each within 2x its baseline. The ratios are printed at the end.
// Run: ./build/bench/bench_regional_pages 2>/dev/null
#include "bench/RegionalBenchSupport.h"
#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/thread/CThreadMark.h"
#include "services/regional/CTWService.h"
#include "services/regional/CTWServiceSyncForL2.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"
#include "tools/quotesim/RegionalOlderPages.h"

#include <QByteArray>
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace {

// Builds one shared world holding two services, a stored table base with its update, and a set of
// tick pages, then times each service call next to a bare decode of the same bytes. The world is
// set up before the runs start, so its cost stays out of the timings. Each service benchmark
// checks a visible result and reports an error if nothing came of the calls. The reporter gathers
// the time of each run by name and divides the pairs once all have finished.
constexpr int kRows = 2000;
constexpr int kPages = 100;
constexpr int kTicksPerPage = 50;

// Writes the lowest byte first whatever the host's byte order: 1000 (0x3E8) becomes E8 03 00 00.
std::string Le32(std::uint32_t v)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// Rows {key, 68 value bytes} XOR-chained and packed as a CompressedBlock.
std::string TableNode(int step)
{
    std::string plain, previous;
    for (int i = 0; i < kRows; ++i) {
        std::string row = Le32(static_cast<std::uint32_t>(1000 + i)) + std::string(68, '\0');
        // One value byte per row is non-zero, and `step` shifts its place: row 0 has it at offset
        // 4 for step 0 and at offset 5 for step 1. Base and update therefore differ in every row
        // while the keys stay the same.
        row[4 + (i + step) % 68] = static_cast<char>(1 + i % 7);
        // The first row goes in plain because it has no predecessor; each later one is stored as
        // its XOR with the unchained row before it. Undoing this must run from the front.
        plain += previous.empty() ? row : std::string();
        if (!previous.empty())
            for (std::size_t b = 0; b < row.size(); ++b)
                plain.push_back(static_cast<char>(row[b] ^ previous[b]));
        previous = row;
    }
    return CCompressManage::CompressData(plain);
}

struct CBenchWorld : CRegionalBenchWorld
{
    CTWServiceSyncForL2* l2 = nullptr;
    CTWService* older = nullptr;
    std::string updateNode;
    std::vector<std::string> pages;
    std::int32_t key = (1 << 16) | 5;

    CBenchWorld() : CRegionalBenchWorld("tp-bench-regional-pages-")
    {
        l2 = AddService<CTWServiceSyncForL2>(102);
        for (int i = 0; i < kRows; ++i) {
            // The label is the decimal form of the key TableNode writes for the same row, so row 0
            // with key 1000 belongs to code 1.
            const std::string label = std::to_string(1000 + i);
            l2->m_mapStkInfo[i + 1] = StkInfo{i + 1, "", label, ""};
            l2->m_mapLabelCode[label] = i + 1;
        }
        store.SetDataByPath(NodePath{102, 0x7012, 1}, 1, 1, 0x1000000, 0, TableNode(0), 0);
        updateNode = TableNode(1);
        // Stored under sequence 2, one past the base. The string is also kept as a member so that
        // the baseline unpacks identical bytes.
        store.SetDataByPath(NodePath{102, 0x7012, 2}, 1, 2, 0x1000000, 0, updateNode, 0);
        l2->m_bTableUpdateSeen = 1;
        l2->OnReceiveStockTableBase();

        older = AddService<CTWService>(7);
        older->m_strMarketDefine =
            "<market><openclose><block mask=\".+\" timezone=\"8\" dst=\"NONE\"/></openclose></market>";
        older->ParseMarketDefine();
        older->m_mapStkInfo[key] = StkInfo{key, "", "1101", ""};
        for (int p = 0; p < kPages; ++p) {
            std::vector<std::string> records;
            // Ticks are 60 apart and pages 3000 apart, so the times run on without overlap: page 0
            // ends at +2940 and page 1 starts at +3000.
            for (int i = 0; i < kTicksPerPage; ++i)
                records.push_back(
                    OlderTickRecord(1'700'000'000 + p * 3000 + i * 60, 1000 + (i % 13), 100 + i));
            pages.push_back(OlderTickPage(records));
        }
        InstallServices();
    }
};

CBenchWorld& World()
{
    // Built on the first call and not deleted, so no service destructor runs during exit, after
    // main's application object has gone.
    static CBenchWorld* world = new CBenchWorld;
    return *world;
}

void StockTable(benchmark::State& state)
{
    auto& s = *World().l2;
    for (auto _ : state) {
        s.m_nTableSequence = 1; // the same delivery applies again
        s.OnReceiveStockTableUpdate();
    }
    // An applied delivery moves the sequence from the 1 set in the loop to the update node's 2.
    if (s.m_nTableSequence != 2)
        state.SkipWithError("the update did not apply");
    state.SetItemsProcessed(state.iterations() * kRows);
}

void StockTableBaseline(benchmark::State& state)
{
    const std::string& node = World().updateNode;
    for (auto _ : state) {
        // Unpacked anew in each pass, since the XOR below changes the rows in place.
        std::string rows = CCompressManage::UnCompressData(node, true);
        // Ascending order matters: each row needs its predecessor already restored. 2,000 rows of
        // 72 bytes take 1,999 XORs.
        for (std::size_t at = 72; at + 72 <= rows.size(); at += 72)
            XorBlock(72, rows.data() + at - 72, rows.data() + at);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void TickPages(benchmark::State& state)
{
    auto& world = World();
    std::size_t ticks = 0;
    for (auto _ : state)
        for (const auto& page : world.pages)
            ticks += world.older->ConvertTickPage(world.key, page).size();
    if (ticks == 0)
        state.SkipWithError("no tick converted");
    state.SetItemsProcessed(state.iterations() * kPages * kTicksPerPage);
}

void TickPagesBaseline(benchmark::State& state)
{
    for (auto _ : state)
        for (const auto& page : World().pages) {
            // Starts one tick record's length into the page; each call moves `offset` on, which is
            // what ends the loop, unless an empty result ends it sooner.
            std::size_t offset = 44;
            while (offset < page.size()) {
                auto delta = NS_COMPRESS::UnZeroCompress(page, &offset);
                if (!delta)
                    break;
                benchmark::DoNotOptimize(delta);
            }
        }
    state.SetItemsProcessed(state.iterations() * kPages * kTicksPerPage);
}

// The reporter looks these up by plain function name. Options such as Iterations or Repetitions
// add a suffix to the name, and the ratio line would then silently vanish. Both halves of a pair
// also need the same time unit.
BENCHMARK(StockTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(StockTableBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(TickPages)->Unit(benchmark::kMicrosecond);
BENCHMARK(TickPagesBaseline)->Unit(benchmark::kMicrosecond);

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Time per iteration in the benchmark's own unit; a name reported again replaces its
        // earlier value.
        for (const auto& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Checks both names before indexing, so a benchmark left out by a filter gives no line
        // instead of a division by zero. 300 against 150 prints 2.00.
        auto ratio = [&](const char* name, const char* baseline) {
            if (m_times.count(name) && m_times.count(baseline) && m_times[baseline] > 0)
                std::printf("%s / %s = %.2f (aim 2)\n", name, baseline, m_times[name] / m_times[baseline]);
        };
        ratio("StockTable", "StockTableBaseline");
        ratio("TickPages", "TickPagesBaseline");
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Built here, after the application object and before the runs, so that no benchmark's first
    // iteration pays for the setup.
    World();
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
