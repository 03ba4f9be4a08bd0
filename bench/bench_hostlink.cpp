// The process link against a bare Unix socket pair, in the same run: 754-byte
// snapshot frames and one 5 MB frame from the driver's endpoint (slot 1) to a
// host endpoint (slot 0), messages/s, MB/s and the median round trip.
//
// The link delivers each message synchronously (written, handed to the
// receiver's thread, acknowledged) and then to the receiver's event loop; the
// baselines are the bare pair streaming the same bytes, and the bare pair with
// the same one-byte acknowledgement per message.
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkMemory.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/CProcComm.h"
#include "hostlink/link/CWaitingMessages.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/PeerTable.h"
#include "hostlink/wire/HostMessages.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "platform/SocketPair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSnapshotBytes = 754;
constexpr std::size_t kBigBytes = 5 * 1024 * 1024;
constexpr int kBatch = 2000;

class BenchLink final : public CProcComm
{
public:
    ~BenchLink() override { Stop(); }
    int Post(int target, const std::string& bytes, const HostPost& post = HostPost::Other())
    {
        return PostToSendThread(HostMessage::Copy(bytes, post, target));
    }
    std::function<void(const char*, int)> onReceive;
    std::atomic<int> received{0};
    bool started = false;

protected:
    void OnReceive(const char* data, int len, int) override
    {
        ++received;
        if (onReceive)
            onReceive(data, len);
    }
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
    void OnStarted() override { started = true; }
};

// Runs the event loop (sleeping while nothing happens) until done().
void SpinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A host endpoint (slot 0) and the driver's endpoint (slot 1) of one link.
struct LinkPair
{
    std::string mem = "BenchShareMem" + std::to_string(platform::Process::CurrentId());
    std::string optex = "BenchOptexName" + std::to_string(platform::Process::CurrentId());
    BenchLink host;
    BenchLink driver;

    LinkPair()
    {
        host.SetHostProcessId(platform::Process::CurrentId());
        driver.SetHostProcessId(platform::Process::CurrentId());
        host.SetQueueLimits(1ll << 31, 1 << 20);
        driver.SetQueueLimits(1ll << 31, 1 << 20);
        host.Start(0, mem, optex);
        driver.Start(1, mem, optex);
        SpinUntil([&] { return host.started && driver.started; });
        // The driver's first broadcast settles the connections.
        driver.Post(0, "warm-up");
        SpinUntil([&] { return host.received.load() == 1; });
        host.received = 0;
    }
    ~LinkPair()
    {
        host.Stop();
        driver.Stop();
        platform::SharedSection::Unlink(mem);
        COptex::Unlink(optex);
        for (int i = 0; i < PeerTable::kSlots; ++i)
            platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
    }
};

// Built on first use and destroyed by main while the event loop still exists.
std::unique_ptr<LinkPair> g_link;

LinkPair& Link()
{
    if (!g_link)
        g_link = std::make_unique<LinkPair>();
    return *g_link;
}

std::string Payload(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 31 + 7);
    return bytes;
}

void SetRates(benchmark::State& state, std::size_t bytes, int perIteration)
{
    state.SetItemsProcessed(state.iterations() * perIteration);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * perIteration * bytes));
}

double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// The calling thread's processor time: what a post costs its thread,
// whatever else the machine runs meanwhile.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ---- the link ----

void Link_Throughput(benchmark::State& state, std::size_t bytes, int batch)
{
    LinkPair& link = Link();
    link.host.onReceive = nullptr;
    const std::string message = Payload(bytes);
    for (auto _ : state) {
        link.host.received = 0;
        for (int i = 0; i < batch; ++i)
            link.driver.Post(0, message);
        SpinUntil([&] { return link.host.received.load() == batch; });
    }
    SetRates(state, bytes, batch);
}

void BM_Link_754(benchmark::State& state)
{
    Link_Throughput(state, kSnapshotBytes, kBatch);
}
BENCHMARK(BM_Link_754)->Unit(benchmark::kMillisecond)->UseRealTime();

// The poster's share alone: the time to hand kBatch one-stock quote records
// (each its own stock) to the link, the send thread writing them meanwhile;
// the wait for their delivery is not timed. What ReadApplySend of
// bench_snapshot pays the link for each record.
void BM_Link_Hand_754(benchmark::State& state)
{
    LinkPair& link = Link();
    link.host.onReceive = nullptr;
    const std::string message = Payload(kSnapshotBytes);
    const QuoteStream stream{302, 0, 0x4853, true};
    for (auto _ : state) {
        link.host.received = 0;
        const double start = ThreadCpuSeconds();
        for (int i = 0; i < kBatch; ++i)
            link.driver.Post(0, message, HostPost::Quote(HostQuote::Stock(stream, i)));
        state.SetIterationTime(ThreadCpuSeconds() - start);
        SpinUntil([&] { return link.host.received.load() == kBatch; });
    }
    SetRates(state, kSnapshotBytes, kBatch);
}
BENCHMARK(BM_Link_Hand_754)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same records copied into buffers of their own: the baseline of a copy.
void BM_Copy_754(benchmark::State& state)
{
    const std::string message = Payload(kSnapshotBytes);
    std::vector<std::string> copies(kBatch);
    for (auto _ : state) {
        for (auto& copy : copies)
            copy.assign(message);
        benchmark::DoNotOptimize(copies.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, kSnapshotBytes, kBatch);
}
BENCHMARK(BM_Copy_754)->Unit(benchmark::kMillisecond)->UseRealTime();

// What waits for a host that stands still: 200 frames of 1,000 of a
// market's 5,000 stocks each (150 bytes a stock) pushed into its outbox's
// waiting messages, each replacing the older entries of its stocks (and
// cutting the frames they leave mostly stale). Per frame; the baseline is
// BM_Copy_754 (a copy of about as many bytes as a frame's entry per stock).
void BM_Waiting_Frames(benchmark::State& state)
{
    constexpr int kFrames = 200;
    constexpr int kMarketStocks = 5000;
    constexpr int kFrameStocks = 1000;
    constexpr std::size_t kEntryBytes = 150;
    const QuoteStream stream{302, 0, 0x4853, false};
    std::mt19937 random(7);
    CLinkBudget lender;
    CLinkMemory memory(lender); // the link's one way to make a message, and the cut frames' buffers
    std::vector<LinkMessage> frames;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<int> codes(kMarketStocks);
        for (int i = 0; i < kMarketStocks; ++i)
            codes[static_cast<std::size_t>(i)] = 600000 + i;
        std::shuffle(codes.begin(), codes.end(), random);
        codes.resize(kFrameStocks);
        std::sort(codes.begin(), codes.end());
        auto buffer = std::make_unique<WorkItem>();
        buffer->bytes = HostFrame::Head(kHostFrameSnapshot, kHostSubTypeSnapshot, kFrameStocks);
        std::vector<QuoteEntry> entries;
        for (const int code : codes) {
            entries.push_back({code, static_cast<std::uint32_t>(buffer->bytes.size())});
            buffer->bytes.append(kEntryBytes, static_cast<char>(code));
        }
        const HostPost post = HostPost::Quote(HostQuote::Stocks(stream, entries));
        frames.push_back(memory.Make(std::move(buffer), post, CLinkMessage::Beside::For(post), 0));
    }
    for (auto _ : state) {
        CWaitingMessages waiting(nullptr, &memory);
        for (const auto& frame : frames)
            waiting.Push(frame, true);
        benchmark::DoNotOptimize(waiting.Size());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Waiting_Frames)->Unit(benchmark::kMillisecond);

void BM_Link_5MB(benchmark::State& state)
{
    Link_Throughput(state, kBigBytes, 1);
}
BENCHMARK(BM_Link_5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Link_RoundTrip_754(benchmark::State& state)
{
    LinkPair& link = Link();
    // The host answers every message with one of the same size.
    link.host.onReceive = [&link](const char* data, int len) { link.host.Post(1, std::string(data, len)); };
    const std::string message = Payload(kSnapshotBytes);
    std::vector<double> samples;
    for (auto _ : state) {
        link.driver.received = 0;
        auto start = Clock::now();
        link.driver.Post(0, message);
        SpinUntil([&] { return link.driver.received.load() == 1; });
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    link.host.onReceive = nullptr;
    state.counters["median_rtt_us"] = Median(samples);
}
BENCHMARK(BM_Link_RoundTrip_754)->UseRealTime();

// ---- the bare socket pair ----

// Streams `batch` messages of `bytes` (with the 8-byte envelope) from end 0 to a
// reader on end 1; with `ack` every message waits for one byte back.
void Bare_Throughput(benchmark::State& state, std::size_t bytes, int batch, bool ack)
{
    platform::SocketPair pair;
    const std::string message = Payload(bytes + 8);
    std::atomic<bool> running{true};
    std::thread reader([&] {
        std::string in(bytes + 8, '\0');
        while (running.load()) {
            if (!pair.Read(1, in.data(), in.size()))
                return;
            if (ack && !pair.Write(1, "\x01", 1))
                return;
            if (!ack && in[0] == 'E' && !pair.Write(1, "\x01", 1)) // end of a batch
                return;
        }
    });
    std::string last = message;
    last[0] = 'E';
    for (auto _ : state) {
        char reply = 0;
        for (int i = 0; i < batch; ++i) {
            const std::string& m = (!ack && i == batch - 1) ? last : message;
            pair.Write(0, m.data(), m.size());
            if (ack)
                pair.Read(0, &reply, 1);
        }
        if (!ack)
            pair.Read(0, &reply, 1);
    }
    running = false;
    pair.Shutdown();
    reader.join();
    SetRates(state, bytes, batch);
}

void BM_Bare_754(benchmark::State& state)
{
    Bare_Throughput(state, kSnapshotBytes, kBatch, false);
}
BENCHMARK(BM_Bare_754)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareAck_754(benchmark::State& state)
{
    Bare_Throughput(state, kSnapshotBytes, kBatch, true);
}
BENCHMARK(BM_BareAck_754)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bare_5MB(benchmark::State& state)
{
    Bare_Throughput(state, kBigBytes, 1, true);
}
BENCHMARK(BM_Bare_5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bare_RoundTrip_754(benchmark::State& state)
{
    platform::SocketPair pair;
    const std::string message = Payload(kSnapshotBytes + 8);
    std::thread echo([&] {
        std::string in(message.size(), '\0');
        while (pair.Read(1, in.data(), in.size()) && pair.Write(1, in.data(), in.size())) {
        }
    });
    std::string back(message.size(), '\0');
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        pair.Write(0, message.data(), message.size());
        pair.Read(0, back.data(), back.size());
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    pair.Shutdown();
    echo.join();
    state.counters["median_rtt_us"] = Median(samples);
}
BENCHMARK(BM_Bare_RoundTrip_754)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_link.reset();
    benchmark::Shutdown();
    return 0;
}
