// The self-upgrade's download: one file of 8 or 64 MiB (a zip whose one entry
// is incompressible bytes) fetched in 64 KiB segments through
// CUpgrade::OnReceiveData into the node store, then staged (read back whole,
// zip CRC checked, unpacked into a fresh folder, SHA-256 taken, moved below
// TopDir, manifest written) by DownFinished (Download). Baseline in the same
// run: the same bytes appended to a file in the same segments and hashed with
// SHA-256 (AppendAndHash). Aim: Download within 3x of AppendAndHash, and its
// time per byte at 64 MiB within 1.3x of that at 8 MiB.
// Run: ./build/bench/bench_upgrade 2>/dev/null
// (Buffers above 32 MiB come from fresh memory each time, and its page faults
// dominate the 64 MiB run on a virtual machine; with
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1073741824 the time per byte at
// 64 MiB is that at 8 MiB.)
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/thread/CThreadMark.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/UpgradeHash.h"
#include "maintenance/UpgradePeers.h"
#include "session/SessionPeers.h"
#include "tools/quotesim/SimPackets.h"

#include <QByteArray>
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <minizip/zip.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSegment = 64 * 1024;
constexpr int kServer = 7;
constexpr int kFileId = 1;

class BenchSettings final : public IUpgradeSettings
{
public:
    bool HasServer(int) override { return true; }
    bool SendToServer(int, std::string_view) override { return true; }
    void RequestNodeData(int, const NodePath&, int) override {}
    void RequestNodeDataSeg(int, const NodePath&, int, int, int, int) override {}
    void StopServer(int) override {}
    std::int64_t LastProgressMs(int, const NodePath&) override { return -1; }
    std::int32_t ProductId() const override { return 0; }
    std::string HostName() const override { return "Wren"; }
    std::string HostProductName() const override { return "Wren"; }
    std::string LngText(std::string_view, std::string_view) const override { return "%s"; }
    CodePage LngPage() const override { return CodePage::Gbk; }
    void ShowLog(const std::string&) override {}
    void StopAll() override {}
    void ReStartWrenTrader() override {}
};

std::string Noise(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t seed = 2463534242u;
    for (char& c : bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return bytes;
}

// A zip of one stored entry (the bytes do not shrink).
std::string Zip(const std::string& folder, const std::string& content)
{
    const std::string path = folder + "/bench.zip";
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zip, "payload.bin", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1);
    zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(zip);
    zipClose(zip, nullptr);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string SegmentList(int size)
{
    std::string list;
    auto put = [&list](std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            list.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
    };
    for (int offset = 0; offset < size; offset += kSegment) {
        put(0);
        put(offset);
        put(std::min(kSegment, size - offset));
    }
    std::string block;
    const std::int32_t length = static_cast<std::int32_t>(list.size());
    std::string head;
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b)
            head.push_back(static_cast<char>((static_cast<std::uint32_t>(length) >> (8 * b)) & 0xFF));
    return head + list + std::string(1, '\0');
}

struct Setup
{
    std::string root;
    std::string host;
    std::string app;
    std::map<int, std::string> files; // by size in MiB: the zip
    std::unique_ptr<CDataManager> store;

    Setup()
    {
        root = (fs::temp_directory_path() /
                ("bench_upgrade_" + std::to_string(QCoreApplication::applicationPid())))
                   .string();
        host = root + "/host";
        app = host + "/System";
        fs::create_directories(app);
        qputenv("TICKPUMP_HOME", QByteArray::fromStdString(root + "/home"));
        fs::create_directories(root + "/home");
        SetLogEnabled(0);
        store = std::make_unique<CDataManager>();
        store->Initialize();
        for (int mib : {8, 64})
            files[mib] = Zip(root, Noise(static_cast<std::size_t>(mib) << 20));
    }
    ~Setup()
    {
        store->Release();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

void BM_Download(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string& file = s.files[static_cast<int>(state.range(0))];
    const int size = static_cast<int>(file.size());
    const std::string list = SegmentList(size);
    std::vector<std::string> answers;
    for (int offset = 0; offset < size; offset += kSegment) {
        const int length = std::min(kSegment, size - offset);
        answers.push_back(BuildNodeDataSeg(NodeInfo{3, offset + length, 0}, true,
                                           UpgradeFilePath(kFileId, kUpgradeFileData),
                                           std::string_view(file).substr(offset, length), 773));
    }
    const std::string listAnswer = BuildNodeData(NodeInfo{1, static_cast<std::int32_t>(list.size()), 0},
                                                 UpgradeFilePath(kFileId, kUpgradeSegmentList), list, 773);
    const std::string fileList = BuildFileList("<Files><File ID=\"1\" Name=\"p\" Version=\"2\" Size=\"" +
                                                   std::to_string(size) + "\" Path=\"..\"/></Files>",
                                               773);
    BenchSettings settings;
    for (auto _ : state) {
        UpgradePeers peers;
        peers.settings = &settings;
        peers.store = s.store.get();
        peers.folders = UpgradeFolders{s.app, s.host};
        CUpgrade upgrade(peers);
        upgrade.SetServer(kServer, 773);
        upgrade.RequestLastVersion();
        upgrade.OnReceiveLastVersion(fileList, kServer);
        upgrade.OnReceiveData(listAnswer);
        for (const auto& answer : answers)
            upgrade.OnReceiveData(answer);
        if (upgrade.State() != Downloaded)
            state.SkipWithError("the download did not complete");
        upgrade.m_msgTimer.Stop();
        state.PauseTiming();
        fs::remove_all(s.app + "/TopDir");
        fs::remove(s.app + "/UpgradeSet.xml");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_Download)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AppendAndHash(benchmark::State& state)
{
    Setup& s = TheSetup();
    const std::string& file = s.files[static_cast<int>(state.range(0))];
    const int size = static_cast<int>(file.size());
    const std::string path = s.root + "/append.bin";
    for (auto _ : state) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (int offset = 0; offset < size; offset += kSegment)
                out.write(file.data() + offset, std::min(kSegment, size - offset));
        }
        std::ifstream in(path, std::ios::binary);
        std::string piece(kSegment, '\0');
        CSha256 hash;
        while (in.read(piece.data(), kSegment) || in.gcount() > 0)
            hash.Add(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
        benchmark::DoNotOptimize(hash.HexResult());
    }
    fs::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_AppendAndHash)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The benchmarks call the services as the user-interface thread does.
    UiThread().Mark();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
