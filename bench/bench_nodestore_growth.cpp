// What a node costs as it holds more: each step below with 2,000 and with
// 200,000 deliveries or appends already held, in the same run; the ratio of
// the two should stay near 1.
//  - UpdateNodeAdd: one more delivery into a piece node of the in-memory kind
//    the whole-market update node is (no limit on the pieces kept), and one
//    delivery sent again (a sequence already held);
//  - UpdateNodeReadDrop (one size only): the reader's side of that node, each
//    held delivery read by its sequence and then all dropped as applied;
//  - GrowingRead: a persistent growing node of 48-byte ticks takes one more
//    tick and its reader reads what follows its position.
// And the start of a 64 MiB storage file (SOLFS_CreateST, its checks
// included) after a clean end (Close) against one after an end without it.
// Run: taskset -c 2 ./build/bench/bench_nodestore_growth
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CDataManager.h"
#include "foundation/store/CSOLFS_FileAndDirUtils.h"
#include "foundation/store/CStorage.h"
#include "foundation/store/NodeInfo.h"
#include "testsupport/TempFolder.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr std::size_t kPieceSize = 64;
constexpr std::size_t kTickSize = 48;
const NodePath kUpdatePath{515, 0xFFFF, 0xFFFE};
const NodePath kTickPath{515, 0x27C0, 0x0009, 2};

class CBenchStore
{
public:
    CBenchStore()
    {
        std::filesystem::create_directories(m_home.Path() + "/data");
        if (m_store.Initialize() != 1)
            std::abort();
    }
    ~CBenchStore() { m_store.Release(); }
    CDataManager& Store() { return m_store; }

private:
    CTempProgramFolder m_home;
    CDataManager m_store;
};

void UpdateNodeAdd(benchmark::State& state)
{
    const auto held = static_cast<std::int32_t>(state.range(0));
    CBenchStore bench;
    CDataManager& store = bench.Store();
    const std::string piece(kPieceSize, 'u');
    std::int32_t sequence = 0;
    while (sequence < held)
        store.SetDataByPath(kUpdatePath, 1, ++sequence, NodeFlagInMemory, 0, piece, 0);
    for (auto _ : state) {
        store.SetDataByPath(kUpdatePath, 1, ++sequence, NodeFlagInMemory, 0, piece, 0);
        // A delivery sent again replaces the one held (found by its sequence).
        store.SetDataByPath(kUpdatePath, 1, sequence - held / 2, NodeFlagInMemory, 0, piece, 0);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void UpdateNodeReadDrop(benchmark::State& state)
{
    const auto held = static_cast<std::int32_t>(state.range(0));
    CBenchStore bench;
    CDataManager& store = bench.Store();
    const std::string piece(kPieceSize, 'u');
    const auto node = store.GetNode(kUpdatePath);
    std::int32_t version = 0;
    std::string out;
    std::size_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++version;
        for (std::int32_t sequence = 1; sequence <= held; ++sequence)
            store.SetData(node, version, sequence, NodeFlagInMemory, 0, piece, 0);
        state.ResumeTiming();
        NodeInfo reader{version, 0, 0, 0, 0};
        int result = CBaseNode::kMoreRemains;
        while (result == CBaseNode::kMoreRemains) {
            result = store.getData(node, reader, out, -1, 0);
            read += out.size() / kPieceSize;
        }
        node->DropPiecesThrough(static_cast<std::uint32_t>(reader.sequence));
    }
    if (read != static_cast<std::size_t>(state.iterations()) * static_cast<std::size_t>(held))
        state.SkipWithError("not every delivery read");
    state.SetItemsProcessed(state.iterations() * held);
}

void GrowingRead(benchmark::State& state)
{
    const auto held = static_cast<std::int32_t>(state.range(0));
    CBenchStore bench;
    CDataManager& store = bench.Store();
    const std::string tick(kTickSize, 't');
    std::int32_t length = 0;
    for (std::int32_t i = 0; i < held; ++i) {
        length += static_cast<std::int32_t>(kTickSize);
        store.SetDataByPath(kTickPath, 1, length, NodeFlagGrowing | NodeFlagPersistent, 0, tick, 0);
    }
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        NodeInfo reader{1, length, 0, 0, 0};
        length += static_cast<std::int32_t>(kTickSize);
        store.SetDataByPath(kTickPath, 1, length, NodeFlagGrowing | NodeFlagPersistent, 0, tick, 0);
        store.getDataByPath(kTickPath, reader, out, -1, 0);
        bytes += out.size();
    }
    if (bytes != state.iterations() * kTickSize)
        state.SkipWithError("the reads missed the new ticks");
    state.SetItemsProcessed(state.iterations());
}

void StoreOpen(benchmark::State& state)
{
    const bool clean = state.range(0) != 0;
    CTempProgramFolder home;
    const std::string folder = home.Path() + "/data";
    std::filesystem::create_directories(folder);
    {
        std::shared_ptr<CStorage> storage;
        if (!CSOLFS_FileAndDirUtils::SOLFS_CreateST(folder, "data.st", storage))
            std::abort();
        storage->CreateDirectory("\\1");
        const std::string file(32 * 1024, 'f');
        CStorage::CBatch batch(storage.get());
        for (int i = 0; i < 2048; ++i)
            storage->WriteFile("\\1\\f" + std::to_string(i), file, CStorage::WriteMode::Rewrite);
        batch.Commit();
        storage->Close();
    }
    for (auto _ : state) {
        std::shared_ptr<CStorage> storage;
        if (!CSOLFS_FileAndDirUtils::SOLFS_CreateST(folder, "data.st", storage)) {
            state.SkipWithError("the store did not open");
            break;
        }
        if (clean)
            storage->Close();
        // Otherwise the store goes without Close, as a killed driver's does.
    }
}

BENCHMARK(UpdateNodeAdd)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(UpdateNodeReadDrop)->Arg(10000)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(GrowingRead)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(StoreOpen)->ArgName("clean")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);

// Collects each step's time per item (the median under repetitions) to print
// the ratio of its two sizes.
class CGrowthReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (run.error_occurred || it == run.counters.end() || it->second.value <= 0)
                continue;
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians.insert(name);
            else if (run.run_type == Run::RT_Aggregate || m_medians.count(name))
                continue;
            m_micros[name] = 1e6 / it->second.value;
        }
    }
    void PrintRatios() const
    {
        std::printf("\ncost per step with 200,000 held against 2,000 held (aim: about 1)\n");
        for (const char* step : {"UpdateNodeAdd", "GrowingRead"}) {
            auto small = m_micros.find(std::string(step) + "/2000");
            auto large = m_micros.find(std::string(step) + "/200000");
            if (small == m_micros.end() || large == m_micros.end())
                continue;
            std::printf("  %-14s %9.2f us vs %9.2f us  ratio %.2f\n", step, large->second, small->second,
                        large->second / small->second);
        }
    }

private:
    std::map<std::string, double> m_micros;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    PresetTestVariables();
    benchmark::Initialize(&argc, argv);
    CGrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
