// The record builders' hot paths, each beside a baseline in the same run:
//  - MarketFrame/BuildAndDeliver: one whole-market frame of 2,000 stocks built
//    by CBaseService::SendMktSnapshot and received by a host endpoint (slot 0)
//    of a real process link; MarketFrame/EncodeOnly: the same fields of the
//    same stocks encoded alone into a reserved buffer.
//  - SHUpdates/ReadApplySend: 10,000 CSHStkSnapshot updates in one call (read
//    from the node store, unpacked, XORed, converted, encoded and handed to the
//    link's send queue); SHUpdates/EncodeOnly: the 10,000 records encoded alone;
//    SHUpdates/ReadApplyOnly: ReadApplySend without the link (dropped at the
//    host sender), its share of the whole.
// Aim: the market frame built and delivered within 2x its encoding alone and
// in under 1/10 of the 300 ms tick (30 ms). The ratios are printed at the end.
// Run: ./build/bench/bench_snapshot 2>/dev/null
#include "foundation/codec/CMyCompress.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/CProcComm.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/PeerTable.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/SnapshotPayload.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "services/mainland/CSHStkSnapshot.h"
#include "session/CBaseService.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kMarketService = 1;
constexpr std::int32_t kMainlandService = 513;
constexpr std::int32_t kMainlandCode = 600000;
constexpr int kStocks = 2000;
constexpr int kUpdates = 10000;
constexpr double kTickMs = 300;

// ---- the process link ----

class CBenchLink final : public CProcComm
{
public:
    ~CBenchLink() override { Stop(); }
    int Post(int target, const void* data, int len, HostPost post = HostPost::Other())
    {
        return PostToSendThread(HostMessage::Copy(
            std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(len)), post, target));
    }
    int PostAll(std::span<HostMessage> messages) { return PostToSendThread(messages); }
    std::atomic<int> received{0};
    std::atomic<std::int64_t> bytes{0};
    bool started = false;

protected:
    void OnReceive(const char*, int len, int) override
    {
        bytes += len;
        ++received;
    }
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
    void OnStarted() override { started = true; }
};

// Runs the event loop until done(), sleeping while nothing happens: the
// two-argument processEvents returns at once when no event waits, and a main
// thread spinning in it took a core from the link's threads.
void SpinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The driver's endpoint as the services' host sender: a frame goes into the
// link's send queue as CWrenComm sends it (to the host's slot).
class CLinkSender final : public IHostSender
{
public:
    explicit CLinkSender(CBenchLink& driver) : m_driver(driver) {}
    int Send(std::span<HostMessage> messages) override
    {
        for (HostMessage& message : messages)
            message.target = 0;
        return m_driver.PostAll(messages);
    }
    using IHostSender::Send;

private:
    CBenchLink& m_driver;
};

// ---- the world: a program folder, a node store, the settings with two services ----

class CBenchHome
{
public:
    CBenchHome()
    {
        m_path = (std::filesystem::temp_directory_path() /
                  ("tp-bench-snapshot-" + std::to_string(std::random_device{}())))
                     .string();
        std::filesystem::create_directories(m_path + "/data");
        qputenv("TICKPUMP_HOME", QByteArray::fromStdString(m_path));
    }
    ~CBenchHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

private:
    std::string m_path;
};

class CMarketService final : public CBaseService
{
public:
    using CBaseService::CBaseService;
};

MktSnapshotEntry Quote(int i)
{
    MktSnapshotEntry e;
    e.time = 1704159000 + i % 60;
    e.lastClose = 10.0f + static_cast<float>(i % 100) / 100.0f;
    e.open = e.lastClose + 0.01f;
    e.high = e.lastClose + 0.5f;
    e.low = e.lastClose - 0.5f;
    e.newPrice = e.lastClose + static_cast<float>(i % 7) / 100.0f;
    e.volume = 1000.0 * i + 17;
    e.amount = 123456789.0 * i;
    for (std::size_t level = 0; level < 5; ++level) {
        e.bidPrice[level] = e.newPrice - 0.01f * static_cast<float>(level + 1);
        e.askPrice[level] = e.newPrice + 0.01f * static_cast<float>(level);
        e.bidVolume[level] = 100.0 * static_cast<double>(level + i % 13);
        e.askVolume[level] = 200.0 * static_cast<double>(level + i % 11);
    }
    e.tag_C = i % 3;
    e.tag_J = static_cast<float>(i % 2 ? 12 : 12.5);
    return e;
}

// A mainland record (28 words) of quote number n.
std::string MainlandRecord(int n)
{
    std::uint32_t words[28] = {};
    words[0] = static_cast<std::uint32_t>(1704159000 + n);
    words[1] = 10000;
    for (int i = 2; i < 6; ++i)
        words[i] = static_cast<std::uint32_t>(10000 + (n * 7 + i) % 500);
    words[6] = static_cast<std::uint32_t>(100 * n);
    const float amount = 1000.0f * static_cast<float>(n);
    std::memcpy(&words[7], &amount, 4);
    for (int i = 8; i < 28; i += 2) {
        words[i] = static_cast<std::uint32_t>(10000 + (n + i) % 300);
        words[i + 1] = static_cast<std::uint32_t>(100 + n % 1000);
    }
    std::string bytes(112, '\0');
    for (int i = 0; i < 28; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[static_cast<std::size_t>(4 * i + b)] = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
    return bytes;
}

std::string Base(std::string record)
{
    auto word = [&](int i) {
        std::uint32_t w = 0;
        std::memcpy(&w, record.data() + 4 * i, 4);
        return w;
    };
    const std::uint32_t key = word(1);
    for (int i : {2, 3, 4, 5, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26}) {
        const std::uint32_t w = word(i) ^ key;
        std::memcpy(record.data() + 4 * i, &w, 4);
    }
    return record;
}

struct CBenchWorld
{
    CBenchHome home;
    CDataManager store;
    CSettingsManager settings{"CHS"};
    std::string mem = "BenchSnapMem" + std::to_string(platform::Process::CurrentId());
    std::string optex = "BenchSnapOptex" + std::to_string(platform::Process::CurrentId());
    CBenchLink host;
    CBenchLink driver;
    CLinkSender sender{driver};
    CMarketService* market = nullptr;
    CMarketService* mainland = nullptr;
    std::vector<std::int32_t> codes;
    bool linked = false;

    CBenchWorld()
    {
        SetLogEnabled(0);
        store.Initialize();
        auto& context = settings.Session();
        context.store = &store;
        context.host = &sender;
        auto type = std::make_unique<CServiceType>(context);
        type->m_nID = 1;
        market = static_cast<CMarketService*>(type->AddService(MakeService(context, kMarketService)));
        mainland = static_cast<CMarketService*>(type->AddService(MakeService(context, kMainlandService)));
        settings.m_mapServiceType[1] = std::move(type);
        for (int i = 0; i < kStocks; ++i) {
            codes.push_back(600000 + i);
            market->m_mapSnapshot[600000 + i] = Quote(i);
        }

        const int pid = platform::Process::CurrentId();
        host.SetHostProcessId(pid);
        driver.SetHostProcessId(pid);
        host.SetQueueLimits(1ll << 31, 1 << 20);
        driver.SetQueueLimits(1ll << 31, 1 << 20);
        host.Start(0, mem, optex);
        driver.Start(1, mem, optex);
        SpinUntil([&] { return host.started && driver.started; });
        driver.Post(0, "warm-up", 7);
        SpinUntil([&] { return host.received.load() == 1; });
        linked = true;
    }
    ~CBenchWorld()
    {
        host.Stop();
        driver.Stop();
        platform::SharedSection::Unlink(mem);
        COptex::Unlink(optex);
        for (int i = 0; i < PeerTable::kSlots; ++i)
            platform::NamedEvent::Unlink(SlotEventName(mem, optex, i));
        settings.m_mapServiceType.clear();
        store.Release();
    }

    static std::unique_ptr<CBaseService> MakeService(SessionContext& context, std::int32_t id)
    {
        auto service = std::make_unique<CMarketService>(context);
        service->m_nServiceID = id;
        service->SetLabel("SH");
        return service;
    }
};

CBenchWorld*& World()
{
    static CBenchWorld* world = nullptr;
    return world;
}

CBenchWorld& TheWorld()
{
    if (!World())
        World() = new CBenchWorld;
    return *World();
}

// ---- the market frame ----

void MarketFrame_BuildAndDeliver(benchmark::State& state)
{
    auto& world = TheWorld();
    std::int64_t frameBytes = 0;
    const std::int64_t atOnce = world.driver.Counts().sentAtOnce;
    for (auto _ : state) {
        const int target = world.host.received.load() + 1;
        const auto before = world.host.bytes.load();
        world.market->SendMktSnapshot(world.codes, false);
        SpinUntil([&] { return world.host.received.load() >= target; });
        frameBytes = world.host.bytes.load() - before;
    }
    state.counters["frame_bytes"] = static_cast<double>(frameBytes);
    // The share of the frames the builder's thread wrote itself, sparing the
    // send thread's wake-up (the rest went through the send queue).
    state.counters["at_once"] = static_cast<double>(world.driver.Counts().sentAtOnce - atOnce) /
                                static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kStocks);
}

// A frame of the same size, built once, handed to the link and received: the
// link's share of BuildAndDeliver.
void MarketFrame_DeliverOnly(benchmark::State& state)
{
    auto& world = TheWorld();
    class CKeepSender final : public IHostSender
    {
    public:
        int Send(std::span<HostMessage> messages) override
        {
            for (const HostMessage& message : messages)
                frame.assign(message.Bytes());
            return static_cast<int>(messages.size());
        }
        using IHostSender::Send;
        std::string frame;
    } keep;
    auto& context = world.settings.Session();
    context.host = &keep;
    world.market->SendMktSnapshot(world.codes, false);
    context.host = &world.sender;
    for (auto _ : state) {
        const int target = world.host.received.load() + 1;
        world.driver.Post(0, keep.frame.data(), static_cast<int>(keep.frame.size()));
        SpinUntil([&] { return world.host.received.load() >= target; });
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}

// The frame built by SendMktSnapshot and dropped at the host sender: the
// builder's share of BuildAndDeliver.
void MarketFrame_BuildOnly(benchmark::State& state)
{
    auto& world = TheWorld();
    class CDropSender final : public IHostSender
    {
    public:
        int Send(std::span<HostMessage> messages) override { return static_cast<int>(messages.size()); }
        using IHostSender::Send;
    } drop;
    auto& context = world.settings.Session();
    context.host = &drop;
    for (auto _ : state)
        world.market->SendMktSnapshot(world.codes, false);
    context.host = &world.sender;
    state.SetItemsProcessed(state.iterations() * kStocks);
}

void MarketFrame_EncodeOnly(benchmark::State& state)
{
    auto& world = TheWorld();
    std::vector<MktSnapshotEntry> entries;
    for (auto code : world.codes)
        entries.push_back(world.market->m_mapSnapshot.at(code));
    std::string buffer;
    buffer.reserve(HostFrame::kHeadSize + 36 + entries.size() * SnapshotPayload::kMarketStockBytes);
    // Written in place, as the builder writes its frame.
    auto encode = [&] {
        buffer.clear();
        HostPayload::CDateClockCache dates;
        HostPayload::AppendM16Tag(buffer, 'M', 0x4853);
        HostPayload::CFrameWriter writer(buffer);
        for (std::size_t i = 0; i < entries.size(); ++i)
            writer.Wrote(SnapshotPayload::WriteMarketStock(writer.Room(SnapshotPayload::kMarketStockBytes),
                                                           world.codes[i], entries[i], std::nullopt, dates));
        writer.Finish();
        benchmark::DoNotOptimize(buffer.data());
    };
    // Once untimed: the buffer's memory is in use before the first timed
    // round, as the builder's frame buffer is (it keeps its memory from
    // frame to frame), rather than faulted in page by page inside it.
    encode();
    for (auto _ : state)
        encode();
    state.SetItemsProcessed(state.iterations() * kStocks);
}

// ---- the mainland updates ----

// The updates read, applied and encoded as by ReadApplySend, with sendTo
// null (the link's send queue) or a sender that takes them.
void RunUpdates(benchmark::State& state, IHostSender* sendTo)
{
    auto& world = TheWorld();
    auto& context = world.settings.Session();
    IHostSender* const linked = context.host;
    if (sendTo)
        context.host = sendTo;
    const NodePath basic = CSHStkSnapshot::BasicPath(kMainlandService, kMainlandCode);
    const NodePath update = CSHStkSnapshot::UpdatePath(kMainlandService, kMainlandCode);
    // The basic node and 10,000 update pieces under a new version each round.
    std::vector<std::string> pieces;
    std::string previous = Base(MainlandRecord(0));
    for (int n = 1; n <= kUpdates; ++n) {
        std::string next = Base(MainlandRecord(n));
        std::string delta(112, '\0');
        for (std::size_t i = 0; i < delta.size(); ++i)
            delta[i] = static_cast<char>(previous[i] ^ next[i]);
        pieces.push_back(CMyCompress::Compress(delta));
        previous = std::move(next);
    }
    std::int32_t version = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++version;
        world.store.SetDataByPath(basic, version, 1, NodeFlagInMemory, 1,
                                  CMyCompress::Compress(MainlandRecord(0)), 0);
        for (int n = 1; n <= kUpdates; ++n)
            world.store.SetDataByPath(update, version, n + 1, NodeFlagInMemory, 0,
                                      pieces[static_cast<std::size_t>(n - 1)], 0);
        const int target = sendTo ? 0 : world.host.received.load() + kUpdates + 1;
        CSHStkSnapshot object(*world.mainland, kMainlandCode);
        object.LoadBasicSnapshot();
        state.ResumeTiming();

        object.m_bUpdateSeen = 1;
        object.GetUpdateSnapshot();

        state.PauseTiming();
        if (object.m_nLastSeq != kUpdates + 1) {
            state.SkipWithError("not every update applied");
            break;
        }
        SpinUntil([&] { return world.host.received.load() >= target; });
        state.ResumeTiming();
    }
    context.host = linked;
    state.SetItemsProcessed(state.iterations() * kUpdates);
}

void SHUpdates_ReadApplySend(benchmark::State& state)
{
    RunUpdates(state, nullptr);
}

// The updates dropped at the host sender: everything but the link's share.
void SHUpdates_ReadApplyOnly(benchmark::State& state)
{
    class CDropSender final : public IHostSender
    {
    public:
        int Send(std::span<HostMessage> messages) override { return static_cast<int>(messages.size()); }
        using IHostSender::Send;
    } drop;
    RunUpdates(state, &drop);
}

void SHUpdates_EncodeOnly(benchmark::State& state)
{
    std::vector<SnapshotRecord> records(kUpdates);
    for (int n = 0; n < kUpdates; ++n) {
        CSHStkSnapshot object(*TheWorld().mainland, kMainlandCode);
        object.m_shRecord.Assign(MainlandRecord(n + 1));
        object.ConvertSnapshot();
        records[static_cast<std::size_t>(n)] = object.m_snapshot;
    }
    std::string buffer;
    buffer.reserve(HostFrame::kHeadSize + SnapshotPayload::kRecordBytes);
    for (auto _ : state) {
        HostPayload::CDateClockCache dates;
        for (const auto& record : records) {
            buffer.clear();
            SnapshotPayload::AppendRecord(buffer, 0x4853, kMainlandCode, record, dates);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kUpdates);
}

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_name.str().find("median") == std::string::npos && run.aggregate_name == "median")
                m_ms[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatios()
    {
        const double build = Ms("MarketFrame/BuildAndDeliver"), encode = Ms("MarketFrame/EncodeOnly");
        const double updates = Ms("SHUpdates/ReadApplySend"), encodeUpdates = Ms("SHUpdates/EncodeOnly");
        std::printf("\nmedian wall time of %d stocks in one frame:\n", kStocks);
        if (build > 0 && encode > 0)
            std::printf("  build and deliver %.2f ms, encoding alone %.2f ms: ratio %.2f (aim: 2 or less); "
                        "%.3f of the %.0f ms tick (aim: under 0.1)\n",
                        build, encode, build / encode, build / kTickMs, kTickMs);
        if (updates > 0 && encodeUpdates > 0)
            std::printf("  %d mainland updates: %.2f ms (%.2f us each), encoding alone %.2f ms: ratio %.2f\n",
                        kUpdates, updates, 1000.0 * updates / kUpdates, encodeUpdates,
                        updates / encodeUpdates);
    }

private:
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
    auto add = [](const char* name, void (*body)(benchmark::State&), int iterations) {
        benchmark::RegisterBenchmark(name, body)
            ->Iterations(iterations)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("MarketFrame/EncodeOnly", MarketFrame_EncodeOnly, 20);
    add("MarketFrame/BuildOnly", MarketFrame_BuildOnly, 20);
    add("MarketFrame/DeliverOnly", MarketFrame_DeliverOnly, 20);
    add("MarketFrame/BuildAndDeliver", MarketFrame_BuildAndDeliver, 20);
    add("SHUpdates/EncodeOnly", SHUpdates_EncodeOnly, 3);
    add("SHUpdates/ReadApplyOnly", SHUpdates_ReadApplyOnly, 3);
    add("SHUpdates/ReadApplySend", SHUpdates_ReadApplySend, 3);
}

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Register();
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    delete World();
    World() = nullptr;
    return 0;
}
