// Framing and reading node-data answers, the hot path of every received byte:
// 10,000 answers of 200 data bytes arriving in 1024-byte reads, cut by
// PacketSplitter and read by ParseNodeData, beside a baseline that only cuts
// the same reads into packets.
#include "foundation/core/ByteWriter.h"
#include "foundation/store/NodePath.h"
#include "session/NodeWire.h"
#include "session/PacketHeader.h"
#include "session/PacketSplitter.h"
#include "session/ServerPackets.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

// Measures what reading a packet costs on top of finding its edges. Both benchmarks walk the one
// byte stream that Stream() builds on its first call, feed it in kRead slices to a new
// PacketSplitter each round, and drain the packets before the next slice. They differ only in the
// ParseNodeData step, so the gap between their times is the parser's share.
constexpr int kAnswers = 10'000;
constexpr std::size_t kRead = 1024;

const std::string& Stream()
{
    static const std::string stream = [] {
        std::string bytes;
        for (int i = 0; i < kAnswers; ++i) {
            ByteWriter writer;
            // The length is unknown until the body is written, so a zero holds its place and
            // PatchU32 later overwrites bytes 0 to 3 with the whole packet's size.
            PacketHeader{0, CommVersion, CmdNodeData}.Write(writer);
            WriteNodeInfo(writer, NodeInfo{1, i, 0x80000, 500, 40});
            WriteNodePath(writer, NodePath{515, static_cast<std::uint16_t>(i), 2, 0xF003});
            writer.Bytes(std::string(200, static_cast<char>(i)));
            writer.PatchU32(0, static_cast<std::uint32_t>(writer.Size()));
            bytes += writer.Data();
        }
        return bytes;
    }();
    return stream;
}

// Baseline: the same reads cut into packets without reading them.
void BM_SplitOnlyBaseline(benchmark::State& state)
{
    const auto& stream = Stream();
    for (auto _ : state) {
        PacketSplitter splitter;
        std::size_t packets = 0;
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            splitter.Append(std::string_view(stream).substr(at, kRead));
            std::string_view packet;
            // One read can complete several packets of a little over 200 bytes, hence the inner
            // loop; a packet cut off at the end of a read is finished by a later Append.
            while (splitter.Next(packet) == PacketSplitter::Status::Packet)
                ++packets;
        }
        benchmark::DoNotOptimize(packets);
    }
    state.SetItemsProcessed(state.iterations() * kAnswers);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_SplitOnlyBaseline);

void BM_SplitAndParseNodeData(benchmark::State& state)
{
    const auto& stream = Stream();
    for (auto _ : state) {
        PacketSplitter splitter;
        std::size_t data = 0;
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            splitter.Append(std::string_view(stream).substr(at, kRead));
            std::string_view packet;
            while (splitter.Next(packet) == PacketSplitter::Status::Packet) {
                // An answer that fails to parse adds nothing; with all 10,000 read, data ends at
                // 2,000,000.
                if (auto answer = ParseNodeData(packet))
                    data += answer->data.size();
            }
        }
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations() * kAnswers);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_SplitAndParseNodeData);

} // namespace

BENCHMARK_MAIN();
