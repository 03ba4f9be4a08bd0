// The external quote library's two large answers, from the library's callback
// to the host frame, against encoding the same fields alone in the same run:
//   Quotes: 5,000 quotes of one 0x2201 block through CDRQuoteLink::OnDllMessage
//           to a capturing host link (302/2 frame, local times in the machine's
//           zone); baseline: the same tags written from values already read
//           and dates and times already converted.
//   Bars:   10,000 bars of one 0x2501 answer through OnDllMessage, the receive
//           window's queue and the 259 frame; baseline: the same items written
//           from values already read.
// Each iteration handles the whole block once; the ratios (slowdown against the
// baseline) are printed after the table. Aim: within 2x.
// Run: ./build/bench/bench_kelvanor 2>/dev/null
#include "foundation/core/ByteWriter.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/content/CDRQuoteLink.h"
#include "services/content/CKelvanorService.h"
#include "services/content/KelvanorTime.h"
#include "session/SessionPeers.h"

#include <QCoreApplication>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Must stay at or below 32767, because QuotesBlock writes the count as a signed 16-bit number and
// MakeQuotes stores i in a 16-bit index.
constexpr int kQuotes = 5000;
constexpr int kBars = 10000;
constexpr std::uint16_t kMarket = 0x4857; // "WH"
constexpr std::int32_t kBaseTime = 1409275845;

// Keeps the size and head of every frame, as the host link would copy it.
class CCapturingHost final : public IHostSender
{
public:
    // Reports the whole span as accepted, so the sending side sees a host that keeps up. The total
    // in bytes grows over the run, while head holds the start of the latest frame.
    int Send(std::span<HostMessage> messages) override
    {
        for (const HostMessage& message : messages) {
            bytes += message.Bytes().size();
            head.assign(message.Bytes().substr(0, 72));
            ++frames;
        }
        return static_cast<int>(messages.size());
    }
    using IHostSender::Send;
    std::size_t bytes = 0;
    std::string head;
    int frames = 0;
};

// One quote as the block carries it. The baseline reads f by position: 0-4 prices, 5 and 6 whole
// amounts, 8-12 and 18-22 level prices, 13-17 and 23-27 the level quantities; it leaves slot 7
// out.
struct QuoteValues
{
    std::uint16_t index = 0;
    std::int32_t time = 0;
    std::array<float, 28> f{};
};

struct BarValues
{
    std::int32_t time = 0;
    std::array<float, 6> f{};
    std::uint16_t extra1 = 0, extra2 = 0;
};

// The fixed seed gives both quote benchmarks the same values, so their rates compare like with
// like.
std::vector<QuoteValues> MakeQuotes()
{
    std::mt19937 random(7);
    std::vector<QuoteValues> quotes(kQuotes);
    for (int i = 0; i < kQuotes; ++i) {
        auto& q = quotes[static_cast<std::size_t>(i)];
        q.index = static_cast<std::uint16_t>(i);
        q.time = kBaseTime + static_cast<std::int32_t>(random() % 3600); // the last hour's quotes
        const float price = 1.0f + static_cast<float>(random() % 100000) / 1000.0f;
        // Whole amounts stay below 1,000,000, which a float holds exactly, so the baseline's casts
        // to integers lose nothing. The other slots lie a few hundredths above price, e.g. slot 22
        // is price + 0.22.
        for (std::size_t k = 0; k < 28; ++k)
            q.f[k] = (k == 5 || k == 6 || (k >= 13 && k <= 17) || k >= 23)
                         ? static_cast<float>(random() % 1000000)
                         : price + static_cast<float>(k) / 100.0f;
    }
    return quotes;
}

// Lays the quotes out as the library's block: an 11-byte head (7 + 2 + 2), then 120 bytes a quote
// (2 + 4 + 28 * 4 + 2), so 600,011 bytes for 5,000 quotes.
std::string QuotesBlock(const std::vector<QuoteValues>& quotes)
{
    ByteWriter w;
    w.Zeros(7).I16(static_cast<std::int16_t>(quotes.size())).U16(kMarket);
    for (const auto& q : quotes) {
        w.U16(q.index).I32(q.time);
        for (float v : q.f)
            w.F32(v);
        w.Zeros(2);
    }
    return w.Take();
}

std::vector<BarValues> MakeBars()
{
    std::vector<BarValues> bars(kBars);
    for (int i = 0; i < kBars; ++i) {
        auto& b = bars[static_cast<std::size_t>(i)];
        // Bars run one day apart, oldest first: bar 0 gets 1409275845 - 864000000 = 545275845, and
        // the last lies one day before kBaseTime. The product is a 32-bit int, so more than 24,855
        // bars would overflow it.
        b.time = kBaseTime - 86400 * (kBars - i);
        const float price = 1.0f + static_cast<float>(i % 997) / 100.0f;
        b.f = {price, price + 0.5f, price - 0.5f, price + 0.25f, 123456.0f + static_cast<float>(i), 9.5e7f};
        b.extra1 = static_cast<std::uint16_t>(i);
        b.extra2 = 3;
    }
    return bars;
}

// Writes bare 32-byte records (4 + 6 * 4 + 2 + 2) without a head; BM_BarsThroughLink builds the
// head apart and points it at these bytes.
std::string BarRecords(const std::vector<BarValues>& bars)
{
    ByteWriter w;
    for (const auto& b : bars) {
        w.I32(b.time);
        for (float v : b.f)
            w.F32(v);
        w.U16(b.extra1).U16(b.extra2);
    }
    return w.Take();
}

// A link with one WH service whose frames go to the capturing host.
struct Setup
{
    Setup()
    {
        // Set before the service is built, since the constructor is handed this context.
        context.host = &host;
        service = std::make_unique<CKelvanorService>(context, &link, &zone);
        service->SetLabel("WH");
        service->m_nTimeZone = 0;
        link.Register(kMarket, service.get());
    }
    // Runs before any member is destroyed, so the link is told to drop the service while both
    // still exist.
    ~Setup() { link.Forget(kMarket, service.get()); }

    // The service is declared last and so destroyed first, while the host, context, zone and link
    // it was given are still alive.
    CCapturingHost host;
    SessionContext context;
    CSystemZone zone;
    CDRQuoteLink link;
    std::unique_ptr<CKelvanorService> service;
};

template <std::size_t N> void Put(std::string& out, const std::array<std::uint8_t, N>& bytes)
{
    out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

void PutDecimal(std::string& out, float value)
{
    PackedDecimal::OfFloat(value).AppendTo(out);
}

// Counts records, not iterations: 10 iterations of 5,000 quotes make 50,000 items. RatioReporter
// divides these rates, so both benchmarks of a pair must pass the same count.
void Count(benchmark::State& state, int records)
{
    state.SetItemsProcessed(state.iterations() * records);
}

// ---------------------------------------------------------------------------

void BM_QuotesThroughLink(benchmark::State& state)
{
    Setup setup;
    const auto block = QuotesBlock(MakeQuotes());
    for (auto _ : state)
        setup.link.OnDllMessage(0x2201, block);
    benchmark::DoNotOptimize(setup.host.bytes);
    Count(state, kQuotes);
}

void BM_QuotesEncodedAlone(benchmark::State& state)
{
    auto quotes = MakeQuotes();
    // Dates and times converted beforehand: the baseline writes fields only.
    CSystemZone zone;
    std::vector<DateAndTime> when;
    // Filled in the order of quotes, so when[i] belongs to quotes[i].
    for (const auto& q : quotes)
        when.push_back(LocalDateAndTime(zone, q.time));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string frame = HostFrame::Head(kHostFrameSnapshot, 2, kQuotes);
        // Room is taken once, 3,000,018 bytes beyond the head, to keep repeated regrowth out of
        // the timing. The 600 bytes a quote are an estimate; a longer frame would merely
        // reallocate.
        frame.reserve(frame.size() + 18 + quotes.size() * 600);
        // The view points into a temporary array that lives until this statement ends, so it may
        // be used within the call but not kept.
        SnapTag::Append(frame, 'M',
                        std::string_view(reinterpret_cast<const char*>(BitPairSplit16(kMarket).data()), 16));
        std::string levels;
        for (std::size_t i = 0; i < quotes.size(); ++i) {
            const auto& q = quotes[i];
            // Writes the tag letter, a one-byte length and the value, which therefore may not
            // exceed 255 bytes. The parameter bytes hides the running total of the same name.
            auto tag = [&](char t, const auto& bytes) {
                frame.push_back(t);
                frame.push_back(static_cast<char>(bytes.size()));
                Put(frame, bytes);
            };
            // Index in the high half, market in the low half: index 1 gives 0x00014857. An index
            // from 32768 up would reach the sign bit.
            tag('F', NibbleSplitData((q.index << 16) | kMarket));
            tag('D', NibbleSplitData(when[i].date));
            tag('T', NibbleSplitData(when[i].time));
            for (char t : {'Y', 'O', 'H', 'L', 'N'}) {
                frame.push_back(t);
                // The length is written by hand because PutDecimal appends straight to the frame;
                // it has to match what PackedDecimal appends.
                frame.push_back(4);
                // The letter's place in "YOHLN" is its slot in f, e.g. 'H' takes f[2].
                PutDecimal(frame, q.f[static_cast<std::size_t>(std::string_view("YOHLN").find(t))]);
            }
            tag('V', NibbleSplitData(static_cast<std::int32_t>(q.f[5])));
            tag('A', ByteSplit64(static_cast<std::int64_t>(q.f[6])));
            // Two passes over the same layout, five prices followed by five quantities: 8 takes
            // f[8..12] for 'b' and f[13..17] for 'B', 18 takes f[18..22] for 's' and f[23..27] for
            // 'S'.
            for (std::size_t first : {std::size_t{8}, std::size_t{18}}) {
                levels.clear();
                for (std::size_t k = 0; k < 5; ++k)
                    PutDecimal(levels, q.f[first + k]);
                SnapTag::Append(frame, first == 8 ? 'b' : 's', levels);
                levels.clear();
                for (std::size_t k = 0; k < 5; ++k)
                    Put(levels, NibbleSplitData(static_cast<std::int32_t>(q.f[first + 5 + k])));
                SnapTag::Append(frame, first == 8 ? 'B' : 'S', levels);
            }
        }
        bytes += frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    benchmark::DoNotOptimize(bytes);
    Count(state, kQuotes);
}

void BM_BarsThroughLink(benchmark::State& state)
{
    Setup setup;
    const auto records = BarRecords(MakeBars());
    ByteWriter w;
    // The answer carries the address of the records instead of the records themselves, so the
    // string must stay alive and unchanged until the loop has ended.
    w.Zeros(7).U16(kMarket).U16(0).U16(0).I32(kBars).U64(reinterpret_cast<std::uint64_t>(records.data()));
    const auto block = w.Take();
    for (auto _ : state) {
        setup.link.OnDllMessage(0x2501, block);
        // Empties the receive window's queue by hand, since no event loop runs here; the cost of
        // the queue and of the 259 frame thus falls into the iteration that caused it.
        setup.link.Window().GetDataFromList();
    }
    benchmark::DoNotOptimize(setup.host.bytes);
    Count(state, kBars);
}

void BM_BarsEncodedAlone(benchmark::State& state)
{
    const auto bars = MakeBars();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The identity item counts as an item too, hence kBars + 1 here and in the reserve below:
        // 10,001 * 208 = 2,080,208 bytes.
        std::string frame = HostFrame::Head(kHostFrameRecords, 259, kBars + 1);
        frame.reserve(frame.size() + (bars.size() + 1) * 208);
        HostFrame::AppendIdentityItem(frame, kMarket, kMarket, 208);
        for (const auto& b : bars) {
            // Unlike in the quotes baseline, the time conversion is part of what is timed here.
            CivilTime civil;
            UtcCivil(b.time, civil);
            const auto when = DateAndTimeOf(civil);
            Put(frame, NibbleSplitData(when.date));
            Put(frame, NibbleSplitData(when.time));
            for (std::size_t k = 0; k < 4; ++k)
                PutDecimal(frame, b.f[k]);
            Put(frame, NibbleSplitData(static_cast<std::int32_t>(b.f[4])));
            Put(frame, ByteSplit64(static_cast<std::int64_t>(b.f[5])));
            Put(frame, BitPairSplit16(b.extra1));
            Put(frame, BitPairSplit16(b.extra2));
        }
        bytes += frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    benchmark::DoNotOptimize(bytes);
    Count(state, kBars);
}

BENCHMARK(BM_QuotesThroughLink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuotesEncodedAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarsThroughLink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarsEncodedAlone)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each path's slowdown against its baseline.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Keeps one rate per benchmark function. Without repetitions that is the single run; with them
    // the median wins and other aggregates are skipped. Rates of 100 and 120 followed by a median
    // of 110 leave 110.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (run.error_occurred || it == run.counters.end())
                continue;
            // The function name carries no arguments or repetition suffix, so repeated runs and
            // their aggregates meet under one key.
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
        // These names must match the benchmark functions exactly; after a rename, Ratio finds no
        // rate and prints nothing.
        Ratio("BM_QuotesThroughLink", "BM_QuotesEncodedAlone", 2.0);
        Ratio("BM_BarsThroughLink", "BM_BarsEncodedAlone", 2.0);
    }

private:
    void Ratio(const std::string& stage, const std::string& baseline, double aim) const
    {
        auto s = m_rates.find(stage);
        auto b = m_rates.find(baseline);
        // A benchmark left out by a filter or ended by an error has no rate, so its pair is passed
        // over; the zero check guards the division.
        if (s == m_rates.end() || b == m_rates.end() || s->second <= 0)
            return;
        // Rates are records per second, so the baseline goes on top: 2,000,000 against 1,000,000
        // gives 2.00x, which still meets an aim of 2.0.
        const double ratio = b->second / s->second;
        std::printf("  %-22s %6.2fx %-22s (aim <= %.1fx: %s)\n", stage.c_str(), ratio, baseline.c_str(), aim,
                    ratio <= aim ? "met" : "missed");
    }

    std::map<std::string, double> m_rates;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    QCoreApplication app(argc, argv);
    // Logging is switched off before any benchmark runs, so that log lines do not weigh on the
    // paths through the link.
    SetLogEnabled(0);
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the flags it knows; anything left over ends the program before a
    // benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which fills the reporter's rates. A missed aim is only printed: the
    // exit code stays 0.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
