// The catalogue lookup that routes every node answer: CServiceCatalogue::
// GetService (the sessions' catalogue, filled by the settings object) over
// 10 service types of 200 services each, looked up by random ids of those services, against a plain
// std::unordered_map of the same ids in the same run. The walk over the types
// that the lookup replaces is shown beside them.
#include "foundation/thread/CThreadMark.h"
#include "session/CBaseService.h"
#include "session/CServiceType.h"
#include "settings/CServiceFactory.h"
#include "settings/CSettingsManager.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kTypes = 10;
// Must stay below 1000: ids are t * 1000 + i, so index 1001 of type 1 would be 2001, the first id
// of type 2.
constexpr int kServicesPerType = 200;
constexpr int kLookups = 4096;

const char* const kClassNames[] = {
    "CTWServiceSync",  "CWTService",        "CBKService",      "CCommonService",  "CTWServiceSyncForL2",
    "CDummyService",   "CSHServiceHisSyns", "CSHService",      "COFService",      "CSFService",
    "CIGService",      "CZTService",        "CMCService",      "CExtDataService", "CIMService",
    "CTop2Service",    "CTop3Service",      "CTJIndexService", "CZT4Service",     "CServerCalcService",
    "CMktHistService", "CKelvanorService",  "CTWService"};

// The service list: type t holds the ids t * 1000 + 1 .. t * 1000 + 200.
std::string ServiceList()
{
    std::string xml = "<Wren V=\"1\" NT=\"1\">";
    for (int t = 1; t <= kTypes; ++t) {
        xml += "<T ID=\"" + std::to_string(t) + "\" N=\"t\">";
        // For t = 3 and i = 7 this adds a service with ID 3007 and label M7; the last id of the
        // list is 10200.
        for (int i = 1; i <= kServicesPerType; ++i)
            xml += "<S1 ID=\"" + std::to_string(t * 1000 + i) + "\" L=\"M" + std::to_string(i) + "\"/>";
        xml += "</T>";
    }
    return xml + "</Wren>";
}

// The data the three benchmarks share: the filled settings, the ids to look up, and the plain map
// over the same services.
struct Catalogue
{
    Catalogue()
    {
        // These names all get the same maker of a bare CBaseService, so no service class's own
        // set-up enters the run.
        for (const char* name : kClassNames)
            settings.ServiceFactory().Register(
                name, [](SessionContext& context) { return std::make_unique<CBaseService>(context); });
        if (settings.ParseServiceXML(ServiceList()) != 1)
            std::fprintf(stderr, "the service list was not read\n");
        // A fixed seed repeats the same ids from run to run of one build. Both bounds are
        // inclusive, so each id drawn is one the list contains; with 4096 draws from 2000 ids,
        // some come up more than once.
        std::mt19937 random(18);
        std::uniform_int_distribution<int> type(1, kTypes), index(1, kServicesPerType);
        for (int i = 0; i < kLookups; ++i)
            ids.push_back(type(random) * 1000 + index(random));
        // The plain map only borrows its pointers; the services stay owned by the settings, whose
        // types must not change while the benchmarks run.
        for (auto& [typeId, serviceType] : settings.m_mapServiceType)
            for (auto& [id, service] : serviceType->m_mapService)
                plain.emplace(id, service.get());
    }

    CSettingsManager settings{"CHS"};
    std::vector<int> ids;
    std::unordered_map<int, CBaseService*> plain;
};

Catalogue& Shared()
{
    // Built on the first call, which each benchmark makes before its timed loop, and kept for the
    // later ones.
    static Catalogue catalogue;
    return catalogue;
}

void BM_GetService(benchmark::State& state)
{
    auto& catalogue = Shared();
    CServiceCatalogue& sessions = catalogue.settings.Catalogue();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sessions.GetService(catalogue.ids[next]));
        // Wraps round after the last id, since a run can have more iterations than ids. All three
        // benchmarks step this way, so its cost weighs on each alike.
        next = (next + 1) % catalogue.ids.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMap(benchmark::State& state)
{
    auto& catalogue = Shared();
    std::size_t next = 0;
    for (auto _ : state) {
        auto found = catalogue.plain.find(catalogue.ids[next]);
        benchmark::DoNotOptimize(found != catalogue.plain.end() ? found->second : nullptr);
        next = (next + 1) % catalogue.ids.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// The lookup as a walk over the types, each a search of its ordered map.
void BM_WalkTheTypes(benchmark::State& state)
{
    auto& catalogue = Shared();
    std::size_t next = 0;
    for (auto _ : state) {
        CBaseService* found = nullptr;
        // Each type without the id costs a full search before the next is tried. With ten equally
        // likely types, a lookup searches 5.5 maps on average.
        for (auto& [typeId, type] : catalogue.settings.m_mapServiceType) {
            auto it = type->m_mapService.find(catalogue.ids[next]);
            if (it != type->m_mapService.end()) {
                found = it->second.get();
                break;
            }
        }
        benchmark::DoNotOptimize(found);
        next = (next + 1) % catalogue.ids.size();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_UnorderedMap);
BENCHMARK(BM_GetService);
BENCHMARK(BM_WalkTheTypes);

// Prints the usual table, then the lookups' slowdown against the plain map.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            // Aggregate rows are left out, as a deviation's figure is not a speed. A later run of
            // the same benchmark replaces the earlier rate.
            if (!run.error_occurred && it != run.counters.end() && run.run_type != Run::RT_Aggregate)
                m_rates[run.run_name.function_name] = it->second.value;
        }
    }

    void PrintRatios() const
    {
        std::printf("\nslowdown against std::unordered_map (1.0 = as fast; lower is better):\n");
        Ratio("BM_GetService", 2.0);
        // An aim of 0 prints the ratio without a verdict.
        Ratio("BM_WalkTheTypes", 0.0);
    }

private:
    // Divides the plain map's rate by the stage's: 200 million lookups a second against 80 million
    // gives 2.50x, which misses an aim of 2.0. Prints nothing when either rate is absent, as when
    // a filter on the command line left that benchmark out.
    void Ratio(const std::string& stage, double aim) const
    {
        auto s = m_rates.find(stage);
        auto b = m_rates.find("BM_UnorderedMap");
        if (s == m_rates.end() || b == m_rates.end() || s->second <= 0)
            return;
        const double ratio = b->second / s->second;
        if (aim > 0)
            std::printf("  %-18s %6.2fx (aim <= %.1fx: %s)\n", stage.c_str(), ratio, aim,
                        ratio <= aim ? "met" : "missed");
        else
            std::printf("  %-18s %6.2fx\n", stage.c_str(), ratio);
    }

    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so what is left in argv is a mistake and ends
    // the run before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The rates are gathered while the benchmarks run, so the ratios can only be printed after
    // them.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
