// The node data decoders on a realistic market snapshot: 3000 records of the
// 116-byte mainland layout (29 words, mostly small integers after the price
// deltas), beside memcpy and zlib's bare uncompress over the same bytes. Every
// benchmark counts the unpacked bytes, so bytes/s compare directly; the ratios
// to the baselines are printed after the table.
#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/CMyCompress.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"
#include "testsupport/CodecTestUtil.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <zlib.h>

namespace {

using codec_test::Deflate;

constexpr std::size_t kRecords = 3000;
constexpr std::size_t kWords = 29;
constexpr std::size_t kRecord = kWords * 4;

void PutWord(std::string& out, std::size_t record, std::size_t word, std::uint32_t value)
{
    std::memcpy(out.data() + record * kRecord + word * 4, &value, 4);
}

// Snapshot records as a market node holds them: code and time chained by XOR to
// the previous record, prices as XOR against the last close, small volumes.
const std::string& Records()
{
    static const std::string records = [] {
        std::mt19937 rng(1109);
        std::string out(kRecords * kRecord, '\0');
        std::uint32_t previousCode = 0;
        std::uint32_t previousTime = 0;
        for (std::size_t r = 0; r < kRecords; ++r) {
            const std::uint32_t code = 600000 + static_cast<std::uint32_t>(r) * (1 + rng() % 3);
            const std::uint32_t time = 145959 + (rng() % 8 == 0 ? 1 : 0);
            const auto close = static_cast<std::uint32_t>(2000 + rng() % 60000);
            const auto near = [&] { return static_cast<std::uint32_t>(close + rng() % 400 - 200); };
            PutWord(out, r, 0, code ^ previousCode);
            PutWord(out, r, 1, time ^ previousTime);
            PutWord(out, r, 2, close);
            for (std::size_t w = 3; w <= 6; ++w)
                PutWord(out, r, w, near() ^ close);
            PutWord(out, r, 7, static_cast<std::uint32_t>(rng() % 2000000));
            const float amount = static_cast<float>(rng() % 100000000);
            std::uint32_t amountBits;
            std::memcpy(&amountBits, &amount, 4);
            PutWord(out, r, 8, amountBits);
            for (std::size_t w = 9; w < kWords; w += 2) {
                const bool quoted = rng() % 5 != 0; // some levels are empty
                PutWord(out, r, w, quoted ? near() ^ close : 0);
                PutWord(out, r, w + 1, quoted ? static_cast<std::uint32_t>(rng() % 5000) * 100 : 0);
            }
            previousCode = code;
            previousTime = time;
        }
        return out;
    }();
    return records;
}

// A block whose unpacked bytes are the plain records (as servers send some nodes).
std::string PlainBlock(std::string_view stream, std::size_t unpacked)
{
    std::string block(8, '\0');
    const auto s = static_cast<std::uint32_t>(stream.size());
    const auto u = static_cast<std::uint32_t>(unpacked);
    std::memcpy(block.data(), &s, 4);
    std::memcpy(block.data() + 4, &u, 4);
    block.append(stream);
    block.push_back('\0');
    return block;
}

void Count(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Memcpy(benchmark::State& state)
{
    const std::string& data = Records();
    std::string out(data.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Count(state, data.size());
}

// The same copy into a new string, as every decoder here returns a fresh string.
void BM_CopyToNewString(benchmark::State& state)
{
    const std::string& data = Records();
    for (auto _ : state) {
        std::string copy(data);
        benchmark::DoNotOptimize(copy.data());
    }
    Count(state, data.size());
}

void BM_UnZeroCompress(benchmark::State& state)
{
    const std::string block = NS_COMPRESS::ZeroCompress(Records());
    for (auto _ : state)
        benchmark::DoNotOptimize(NS_COMPRESS::UnZeroCompress(block));
    state.SetLabel("packed " + std::to_string(block.size()) + " bytes");
    Count(state, Records().size());
}

void BM_CMyCompressUnCompress(benchmark::State& state)
{
    const std::string block = CMyCompress::Compress(Records());
    for (auto _ : state)
        benchmark::DoNotOptimize(CMyCompress::UnCompress(block));
    state.SetLabel("packed " + std::to_string(block.size()) + " bytes");
    Count(state, Records().size());
}

void BM_XorDeltaChain(benchmark::State& state)
{
    std::string work = Records();
    for (auto _ : state) {
        for (std::size_t r = 1; r < kRecords; ++r)
            XorBlock(static_cast<int>(kRecord), work.data() + (r - 1) * kRecord, work.data() + r * kRecord);
        benchmark::ClobberMemory();
    }
    Count(state, work.size());
}

void BM_ZlibUncompress(benchmark::State& state)
{
    const std::string& data = Records();
    const std::string stream = Deflate(data);
    std::string out(data.size(), '\0');
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                                            reinterpret_cast<const Bytef*>(stream.data()),
                                            static_cast<uLong>(stream.size())));
    }
    state.SetLabel("stream " + std::to_string(stream.size()) + " bytes");
    Count(state, data.size());
}

void BM_UnCompressData(benchmark::State& state)
{
    const std::string& data = Records();
    const std::string block = PlainBlock(Deflate(data), data.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(CCompressManage::UnCompressData(block, false));
    Count(state, data.size());
}

// The full read of a block the node store writes: zlib, then the zero-word stage.
void BM_UnCompressDataZeroWord(benchmark::State& state)
{
    const std::string& data = Records();
    const std::string block = CCompressManage::CompressData(data);
    for (auto _ : state)
        benchmark::DoNotOptimize(CCompressManage::UnCompressData(block, true));
    state.SetLabel("block " + std::to_string(block.size()) + " bytes");
    Count(state, data.size());
}

// One regional per-stock push: a 132-byte record, decoded on its own, beside
// copying the same record into a new string (the least any decoder returning a
// string can cost).
const std::string& OneRecord()
{
    static const std::string record = Records().substr(kRecord, 132);
    return record;
}

void BM_CopyOneRecord(benchmark::State& state)
{
    for (auto _ : state) {
        std::string copy(OneRecord());
        benchmark::DoNotOptimize(copy.data());
    }
    Count(state, OneRecord().size());
}

void BM_UnZeroCompressOneRecord(benchmark::State& state)
{
    const std::string block = NS_COMPRESS::ZeroCompress(OneRecord());
    for (auto _ : state)
        benchmark::DoNotOptimize(NS_COMPRESS::UnZeroCompress(block));
    Count(state, OneRecord().size());
}

// One mainland update as a quote server pushes it: the changes between two
// records (their XOR) packed by CMyCompress, unpacked into a buffer kept from
// update to update as the snapshot reader keeps its own.
void BM_CMyCompressUnCompressOneDelta(benchmark::State& state)
{
    std::string delta = Records().substr(2 * kRecord, kRecord);
    XorBlock(static_cast<int>(kRecord), Records().data() + kRecord, delta.data());
    const std::string block = CMyCompress::Compress(delta);
    std::string out;
    for (auto _ : state) {
        CMyCompress::UnCompress(block, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("packed " + std::to_string(block.size()) + " bytes");
    Count(state, delta.size());
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_CopyToNewString);
BENCHMARK(BM_UnZeroCompress);
BENCHMARK(BM_CMyCompressUnCompress);
BENCHMARK(BM_XorDeltaChain);
BENCHMARK(BM_ZlibUncompress);
BENCHMARK(BM_UnCompressData);
BENCHMARK(BM_UnCompressDataZeroWord);
BENCHMARK(BM_CopyOneRecord);
BENCHMARK(BM_UnZeroCompressOneRecord);
BENCHMARK(BM_CMyCompressUnCompressOneDelta);

// Prints the usual table, then each stage's slowdown against its baseline.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; otherwise its one run.
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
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
        Ratio("BM_UnZeroCompress", "BM_Memcpy", 4.0);
        Ratio("BM_CMyCompressUnCompress", "BM_Memcpy", 4.0);
        Ratio("BM_UnZeroCompress", "BM_CopyToNewString", 0.0);
        Ratio("BM_CMyCompressUnCompress", "BM_CopyToNewString", 0.0);
        Ratio("BM_XorDeltaChain", "BM_Memcpy", 4.0);
        Ratio("BM_UnCompressData", "BM_ZlibUncompress", 1.1);
        Ratio("BM_UnCompressDataZeroWord", "BM_ZlibUncompress", 0.0);
        Ratio("BM_UnZeroCompressOneRecord", "BM_CopyOneRecord", 0.0);
        Ratio("BM_CMyCompressUnCompressOneDelta", "BM_CopyOneRecord", 0.0);
    }

private:
    void Ratio(const std::string& stage, const std::string& baseline, double aim) const
    {
        auto s = m_rates.find(stage);
        auto b = m_rates.find(baseline);
        if (s == m_rates.end() || b == m_rates.end() || s->second <= 0)
            return;
        const double ratio = b->second / s->second;
        if (aim > 0)
            std::printf("  %-28s %6.2fx %-18s (aim <= %.1fx: %s)\n", stage.c_str(), ratio, baseline.c_str(),
                        aim, ratio <= aim ? "met" : "missed");
        else
            std::printf("  %-28s %6.2fx %s\n", stage.c_str(), ratio, baseline.c_str());
    }

    std::map<std::string, double> m_rates;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
