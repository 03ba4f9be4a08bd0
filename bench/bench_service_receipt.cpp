// Node answers from the socket to a service's handler: 10,000 delta-packed
// record updates (500 stocks x 20, two 32-byte records each) and 10,000 pieces
// of growing nodes (500 stocks x 20, 48 bytes each), built with quotesim's
// builders, written by a peer on 127.0.0.1 into a CServer session whose service
// stores each answer and whose handler reads the new data back by path
// (SocketToService). The same bytes handed to the session in the connector's
// reads (up to 64 KiB) without the socket (SessionToService) separate the session's
// and the service's share from the socket's. Baseline in the same run: the same
// bytes cut by PacketSplitter, read by ParseNodeData and stored with
// CDataManager::SetDataByPath directly (DirectStore). All with the log switch
// off and on; each iteration sends every answer once under a new node version;
// the ratios are of the medians of 5 repetitions.
// Run: ./build/bench/bench_service_receipt 2>/dev/null
// (The round is compressed once at the start: 10,000 blocks. Where giving
// memory back is slow, GLIBC_TUNABLES=glibc.malloc.trim_threshold=2000000000
// shortens that.)
#include "foundation/log/CLogThread1.h"
#include "foundation/log/Log.h"
#include "foundation/net/CConnector3.h"
#include "foundation/store/CDataManager.h"
#include "foundation/thread/CThreadMark.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "session/PacketSplitter.h"
#include "session/ServerPackets.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"
#include "tools/quotesim/SimFixture.h"
#include "tools/quotesim/SimPackets.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kServiceId = 515;
constexpr int kStocks = 500;
constexpr int kUpdates = 20; // per stock and kind
constexpr int kAnswers = 2 * kStocks * kUpdates;
constexpr std::uint16_t kRecordSize = 32;
constexpr int kRecordsPerUpdate = 2;
constexpr std::uint16_t kMaxRecords = 64;
constexpr std::size_t kPieceSize = 48;
constexpr std::uint32_t kRecordFlags = NodeFlagStructured | NodeFlagDeltaPacked | NodeFlagInMemory;
constexpr std::uint32_t kGrowingFlags = NodeFlagGrowing | NodeFlagInMemory;
// The connector hands received bytes on in reads of at most this size.
constexpr std::size_t kConnectorRead = CConnector3::kReadChunk;

NodePath StockPath(int stock, std::uint16_t kind)
{
    const auto code = static_cast<std::uint32_t>(600000 + stock);
    return NodePath{kServiceId, static_cast<std::uint16_t>(code & 0xFFFF),
                    static_cast<std::uint16_t>(code >> 16), kind};
}

// Every answer of one round, back to back as a server sends them, under
// version 1; Round() gives it another version.
std::string BuildRound()
{
    constexpr std::int32_t version = 1;
    std::string stream;
    stream.reserve(kAnswers * 110);
    std::string records(kRecordSize * kRecordsPerUpdate, '\0');
    for (int update = 0; update < kUpdates; ++update) {
        for (int stock = 0; stock < kStocks; ++stock) {
            const std::int32_t firstKey = 1 + update * kRecordsPerUpdate;
            for (int r = 0; r < kRecordsPerUpdate; ++r) {
                auto* record = records.data() + r * kRecordSize;
                const std::int32_t key = firstKey + r;
                std::memcpy(record, &key, 4);
                for (std::size_t i = 4; i < kRecordSize; ++i)
                    record[i] = static_cast<char>((stock + key * 7 + static_cast<int>(i)) & 0x7F);
            }
            NodeInfo info{version, firstKey + kRecordsPerUpdate - 1, kRecordFlags, kMaxRecords, kRecordSize};
            stream +=
                BuildNodeData(info, StockPath(stock, 1),
                              EncodeNodeData(records, NodeEncoding::DeltaChain, kRecordSize), CommVersion);

            std::string piece(kPieceSize, static_cast<char>('a' + (stock + update) % 26));
            NodeInfo growing{version, static_cast<std::int32_t>((update + 1) * kPieceSize), kGrowingFlags, 0,
                             0};
            stream += BuildNodeData(growing, StockPath(stock, 2), piece, CommVersion);
        }
    }
    return stream;
}

// The round with `version` in every answer (the int32 behind each header).
std::string Round(std::int32_t version)
{
    static const std::string base = BuildRound();
    std::string round = base;
    for (std::size_t at = 0; at + 16 <= round.size();) {
        std::uint32_t length = 0;
        std::memcpy(&length, round.data() + at, 4);
        std::memcpy(round.data() + at + 12, &version, 4);
        at += length;
    }
    return round;
}

// A program folder of its own, removed at the end.
class CBenchHome
{
public:
    CBenchHome()
    {
        m_path = (std::filesystem::temp_directory_path() /
                  ("tp-bench-service-" + std::to_string(std::random_device{}())))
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

// The service kind under test: reads back what each answer added.
class CReadBackService final : public CBaseService
{
public:
    using CBaseService::CBaseService;
    // Subscribes to every node of the round, as a market service does: only
    // answers on paths asked for are stored.
    void OnStart() override
    {
        for (int stock = 0; stock < kStocks; ++stock)
            for (std::uint16_t kind : {1, 2})
                RequestNodeData(StockPath(stock, kind), 0, 0, 1);
    }
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo&) override
    {
        NodeInfo reader = before;
        m_out.clear();
        Store().getDataByPath(path, reader, m_out, -1, 0);
        bytes += m_out.size();
        ++handled;
    }
    std::int64_t handled = 0;
    std::int64_t bytes = 0;

private:
    std::string m_out;
};

class CNoHost final : public IHostSender
{
public:
    int Send(std::span<HostMessage>) override { return 0; }
    using IHostSender::Send;
};

// The quote server's side: answers hello, sign-in and market access with
// quotesim's builders, then writes what it is given.
class CBenchPeer
{
public:
    CBenchPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (auto* socket = m_server.nextPendingConnection()) {
                m_socket = socket;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { OnRead(); });
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    bool Ready() const { return m_socket && m_accessAnswered; }
    void Write(const std::string& bytes) { m_socket->write(bytes.data(), static_cast<qint64>(bytes.size())); }

private:
    void OnRead()
    {
        auto bytes = m_socket->readAll();
        m_splitter.Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        std::string_view packet;
        while (m_splitter.Next(packet) == PacketSplitter::Status::Packet) {
            auto request = ReadClientPacket(packet);
            if (request.command == CmdHello) {
                Write(BuildHelloAnswer(CommVersion));
            } else if (request.command == CmdUserSignIn) {
                Write(BuildSignInAnswer(1, "<A/>", CommVersion));
            } else if (request.command == CmdUserAccess) {
                Write(BuildAccessAnswer(request.value, 1, {}, CommVersion));
                m_accessAnswered = true;
            }
        }
    }

    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    PacketSplitter m_splitter;
    bool m_accessAnswered = false;
};

// Everything one process needs, built on first use and freed by main while
// the application object still exists.
struct CBenchWorld
{
    CBenchHome home;
    CDataManager store;
    CSettingsManager settings{"CHS"};
    CNoHost host;
    CBenchPeer peer;
    CReadBackService* service = nullptr;
    std::int32_t version = 0;
    bool connected = false;

    CBenchWorld()
    {
        store.Initialize();
        auto& context = settings.Session();
        context.store = &store;
        context.host = &host;
        auto server = std::make_unique<CServer>(context);
        server->m_nServerID = 1;
        server->m_strServerName = "bench";
        server->m_strAddress = "127.0.0.1";
        server->m_nPort = peer.Port();
        server->m_nSpeed = 50;
        settings.m_mapServer[1] = std::move(server);
        auto type = std::make_unique<CServiceType>(context);
        type->m_nID = 1;
        type->m_setServer = {1};
        auto kind = std::make_unique<CReadBackService>(context);
        kind->m_nServiceID = kServiceId;
        service = static_cast<CReadBackService*>(type->AddService(std::move(kind)));
        settings.m_mapServiceType[1] = std::move(type);
        settings.m_mapServiceType[1]->Start(0);
        QElapsedTimer wait;
        wait.start();
        while (!peer.Ready() && wait.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        connected = peer.Ready();
        service->Start();
    }
    ~CBenchWorld()
    {
        service->Stop();
        settings.m_mapServiceType.clear();
        settings.m_mapServer.clear();
        store.Release();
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

// The log switch for one benchmark. With it on every answer's line also goes
// to the debugger output (standard error): run with 2>/dev/null.
class CLogSwitch
{
public:
    explicit CLogSwitch(bool on) : m_on(on) { SetLogEnabled(on ? 1 : 0); }
    ~CLogSwitch()
    {
        if (m_on)
            FlushLog(10'000);
        SetLogEnabled(0);
    }

private:
    bool m_on;
};

// How often the answers' lines woke the log thread: "log_wakes" per round
// of answers (0 with the log off).
class LogWakeCounter
{
public:
    LogWakeCounter() : m_start(CLogThread1::Global().WakeUps()) {}
    void Report(benchmark::State& state) const
    {
        const auto wakes = CLogThread1::Global().WakeUps() - m_start;
        state.counters["log_wakes"] =
            state.iterations() > 0 ? static_cast<double>(wakes) / static_cast<double>(state.iterations()) : 0;
    }

private:
    std::int64_t m_start;
};

// Sends one round through the session and waits until the handler has read it.
void SendRound(CBenchWorld& world, const std::string& round)
{
    const auto target = world.service->handled + kAnswers;
    world.peer.Write(round);
    while (world.service->handled < target)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// Cuts the round into packets as they arrive and stores each directly.
std::int64_t StoreRound(CBenchWorld& world, const std::string& round)
{
    std::int64_t stored = 0;
    PacketSplitter splitter;
    for (std::size_t at = 0; at < round.size(); at += kConnectorRead) {
        splitter.Append(std::string_view(round).substr(at, kConnectorRead));
        std::string_view packet;
        while (splitter.Next(packet) == PacketSplitter::Status::Packet) {
            auto answer = ParseNodeData(packet);
            if (!answer)
                continue;
            const auto& info = answer->info;
            world.store.SetDataByPath(answer->path, info.version, info.sequence, info.flags, info.Limits(),
                                      answer->data, static_cast<int>(info.flags & NodeFlagStructured));
            ++stored;
        }
    }
    return stored;
}

void ThroughService(benchmark::State& state, bool log)
{
    auto& world = TheWorld();
    if (!world.connected) {
        state.SkipWithError("no loopback session");
        return;
    }
    CLogSwitch logSwitch(log);
    SendRound(world, Round(++world.version)); // warm-up
    const LogWakeCounter wakes;
    for (auto _ : state) {
        state.PauseTiming();
        const auto round = Round(++world.version);
        state.ResumeTiming();
        SendRound(world, round);
    }
    state.SetItemsProcessed(state.iterations() * kAnswers);
    wakes.Report(state);
}

// The same round handed to the session in the connector's reads,
// without the socket and its notifications: the session's and the service's
// own share of the cost.
void ThroughSession(benchmark::State& state, bool log)
{
    auto& world = TheWorld();
    if (!world.connected) {
        state.SkipWithError("no loopback session");
        return;
    }
    CLogSwitch logSwitch(log);
    auto& server = *world.settings.m_mapServer.at(1);
    auto feed = [&](const std::string& round) {
        for (std::size_t at = 0; at < round.size(); at += kConnectorRead)
            server.OnReceiveBytes(std::string_view(round).substr(at, kConnectorRead));
    };
    feed(Round(++world.version)); // warm-up
    const LogWakeCounter wakes;
    for (auto _ : state) {
        state.PauseTiming();
        const auto round = Round(++world.version);
        state.ResumeTiming();
        feed(round);
    }
    state.SetItemsProcessed(state.iterations() * kAnswers);
    wakes.Report(state);
}

void DirectStore(benchmark::State& state, bool log)
{
    auto& world = TheWorld();
    CLogSwitch logSwitch(log);
    std::int64_t stored = StoreRound(world, Round(++world.version)); // warm-up
    for (auto _ : state) {
        state.PauseTiming();
        const auto round = Round(++world.version);
        state.ResumeTiming();
        stored += StoreRound(world, round);
    }
    benchmark::DoNotOptimize(stored);
    state.SetItemsProcessed(state.iterations() * kAnswers);
}

class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_rates[run.benchmark_name()] = it->second.value;
        }
    }
    void PrintRatios()
    {
        std::printf("\nanswers per second, direct store vs to the service handler (direct / service)\n");
        for (const char* log : {"LogOff", "LogOn"}) {
            auto direct = Rate(std::string("DirectStore/") + log);
            for (const char* path : {"SocketToService/", "SessionToService/"}) {
                auto service = Rate(std::string(path) + log);
                if (direct > 0 && service > 0)
                    std::printf("  %-7s %-18s direct %10.0f/s  service %10.0f/s  ratio %.2f%s\n", log, path,
                                direct, service, direct / service,
                                std::string(log) == "LogOff" && std::string(path) == "SocketToService/"
                                    ? "  (aim: 1.5 or less)"
                                    : "");
            }
        }
    }

private:
    // The median of the repetitions (the machine may be shared).
    double Rate(const std::string& prefix) const
    {
        for (const auto& [name, rate] : m_rates)
            if (name.rfind(prefix, 0) == 0 && name.ends_with("_median"))
                return rate;
        return 0;
    }
    std::map<std::string, double> m_rates;
};

void Register()
{
    auto add = [](const char* name, void (*body)(benchmark::State&, bool), bool log) {
        benchmark::RegisterBenchmark(name, [body, log](benchmark::State& state) { body(state, log); })
            ->Iterations(10)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("DirectStore/LogOff", DirectStore, false);
    add("SocketToService/LogOff", ThroughService, false);
    add("SessionToService/LogOff", ThroughSession, false);
    add("DirectStore/LogOn", DirectStore, true);
    add("SocketToService/LogOn", ThroughService, true);
    add("SessionToService/LogOn", ThroughSession, true);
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
