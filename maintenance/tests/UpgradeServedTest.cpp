// The download against quotesim --upgrade over a socket: the upgrader's
// requests go out as the session sends them, the answers come back framed as
// the session frames them; the message boxes are scripted.
#include "foundation/store/CDataManager.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/CUpgradeSet.h"
#include "maintenance/UpgradeFileList.h"
#include "maintenance/UpgradeHash.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "platform/Process.h"
#include "session/ClientPackets.h"
#include "session/PacketHeader.h"
#include "session/PacketSplitter.h"
#include "settings/HostControlPeers.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/SimProcess.h"
#include "testsupport/WaitFor.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace upgrade_test;

namespace {

// Runs the upgrader's check and download against a real quotesim process over TCP, with the
// settings object, window and prompt replaced by fakes. FakeSettings only queues what the upgrader
// wants sent; SocketSession writes those queues to the socket and passes the answers back, and
// each answer may queue the next request. Served holds the folders, the store, the fakes and the
// served list, so files have to be added before Run writes that list and starts quotesim. One test
// follows an installation through to the restarted host; the other serves one fault at a time and
// checks that nothing was installed or stopped.
constexpr int kUpgradeServer = 7;
// A whole check and download: the host's program alone comes in some
// thousands of segments, each a round trip through quotesim; on a loaded
// machine that takes many seconds.
constexpr int kSettleBoundMs = 30000;
// A process's start or end; the waits of a test stay within its time-out.
constexpr int kProcessBoundMs = 12000;

// The upgrade server's session, reduced to what the upgrader uses of it.
class SocketSession final : public QObject
{
public:
    // Blocks until connected, for at most 3 s. The settings are kept by reference and must outlive
    // the session.
    SocketSession(FakeSettings& settings, quint16 port) : m_settings(settings)
    {
        m_socket.connectToHost("127.0.0.1", port);
        m_socket.waitForConnected(3000);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, this, [this] { OnRead(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
            // The session's stop resets the upgrader that works with it.
            m_settings.servers.erase(kUpgradeServer);
            // Run clears the pointer before the session is destroyed, so a disconnect during
            // teardown resets nothing.
            if (upgrader && upgrader->ServerId() == kUpgradeServer)
                upgrader->Reset();
        });
    }
    // Empties both queues of the fake settings into the one socket, whatever server id was
    // recorded: ready-made packets first, then the node requests, which are built here.
    void Flush()
    {
        for (const auto& [id, packet] : m_settings.sent)
            m_socket.write(packet.data(), static_cast<qint64>(packet.size()));
        m_settings.sent.clear();
        for (const auto& r : m_settings.requests) {
            // Only a segment request carries version, sequence and segment; a plain request goes
            // out with zeros in their place.
            const std::string packet =
                r.segmented ? BuildNodeDataSegRequest(r.path, r.version, r.sequence, r.segment, r.commVersion)
                            : BuildNodeDataRequest(r.path, 0, 0, false, r.commVersion);
            m_socket.write(packet.data(), static_cast<qint64>(packet.size()));
        }
        // Without the clearing, the next flush would send the same requests again.
        m_settings.requests.clear();
    }
    CUpgrade* upgrader = nullptr;

private:
    void OnRead()
    {
        // One read may hold part of a packet or several. Bytes go through the splitter, and the
        // loop below takes out only whole packets.
        const QByteArray bytes = m_socket.readAll();
        m_splitter.Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        std::string_view packet;
        while (upgrader && m_splitter.Next(packet) == PacketSplitter::Status::Packet) {
            const auto header = PacketHeader::Read(packet);
            // A version answer is passed on only while one is awaited; one that comes in another
            // state is dropped, as are commands not named here.
            if (header->command == CmdLastVersion && upgrader->State() == VersionAsked)
                upgrader->OnReceiveLastVersion(packet, kUpgradeServer);
            else if (header->command == CmdNodeData || header->command == CmdNodeDataSeg)
                upgrader->OnReceiveData(packet);
            // Sends what the upgrader queued while handling this answer. Run flushes only once, so
            // the download advances from here.
            Flush();
        }
    }

    FakeSettings& m_settings;
    QTcpSocket m_socket;
    PacketSplitter m_splitter;
};

struct Served
{
    // Members are destroyed in reverse order, so this folder outlives the store, which the
    // destructor has released by then.
    CTempProgramFolder home;
    HostTree tree;
    CDataManager store;
    FakeSettings settings;
    FakeUi ui;
    ScriptPrompt prompt;
    std::string listPath = tree.temp / "upgrade.txt";
    std::string list;

    Served() { store.Initialize(); }
    ~Served() { store.Release(); }

    // Writes the archive beside the list and adds its line. Id 2 with "..\\DATA" gives f2.zip and
    // "2 file2 3 ..\DATA f2.zip segment=1000 "; the 3 is the version that LastFiles.xml shows
    // after the installation.
    void AddFile(int id, const std::string& path, const std::string& zip, const std::string& options = "")
    {
        const std::string zipName = "f" + std::to_string(id) + ".zip";
        WriteFile(tree.temp / zipName, zip);
        list += std::to_string(id) + " file" + std::to_string(id) + " 3 " + path + " " + zipName +
                " segment=1000 " + options + "\n";
    }
    // Runs a check and download against quotesim at 773 until the upgrader settles.
    void Run(std::shared_ptr<IHostProcess> host, const std::function<bool(CUpgrade&)>& settled)
    {
        WriteFile(listPath, list);
        SimProcess sim({"--version", "773", "--upgrade", QString::fromStdString(listPath)});
        // A failed assertion returns from Run only; the caller goes on, with finalState still -1.
        ASSERT_NE(sim.Port(), 0);
        settings.servers = {kUpgradeServer};
        UpgradePeers peers;
        peers.settings = &settings;
        peers.ui = &ui;
        peers.prompt = &prompt;
        peers.store = &store;
        peers.folders = tree.folders;
        peers.host = std::move(host);
        peers.stopTimes.graceMs = 3000;
        // Declared before the session, so it is destroyed after it and the session's pointer never
        // dangles.
        CUpgrade up(peers);
        SocketSession session(settings, sim.Port());
        session.upgrader = &up;
        up.SetServer(kUpgradeServer, 773);
        up.RequestLastVersion();
        session.Flush();
        EXPECT_TRUE(WaitFor([&] { return settled(up); }, kSettleBoundMs)) << "state " << up.State();
        // Lets events that are still under way arrive before the final state is read.
        Pump(50);
        finalState = up.State();
        session.upgrader = nullptr;
    }
    int finalState = -1;
};

} // namespace

TEST(UpgradeServed, ThreeTargetsAreFetchedStagedInstalledAndTheHostRestartedOnce)
{
    Served s;
    const std::string oldHost = ReadFile(HOSTSIM_PATH);
    // The appended bytes change the hash, so the marker tells which of the two programs wrote a
    // line.
    const std::string newHost = oldHost + "appended";
    WriteFile(s.tree.Host("hostsim"), oldHost);
    fs::permissions(s.tree.Host("hostsim"), fs::perms(0755));
    // Targets are relative to the program folder host/System: "..\\" is host itself, "..\\DATA" is
    // host/DATA and "." is System.
    s.AddFile(1, "..\\", MakeZip({{"hostsim", newHost, 0100755}}));
    s.AddFile(2, "..\\DATA", MakeZip({{"a.txt", "new-a"}}));
    s.AddFile(3, ".", MakeZip({{"note.txt", "driver"}}));

    const std::string marker = s.tree.temp / "marker";
    QProcess host;
    host.start(QString::fromStdString(s.tree.Host("hostsim")),
               {"--attach", "--json", "--marker", QString::fromStdString(marker)});
    ASSERT_TRUE(host.waitForStarted(kProcessBoundMs));
    // The old host must have written its marker line before its program file is replaced.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }, kProcessBoundMs));
    auto process = platform::Process::Open(static_cast<int>(host.processId()));
    ASSERT_TRUE(process);
    // The restart starts the recorded program bare; it takes its arguments from HOSTSIM_ARGS.
    std::optional<CScopedVariable> arguments(std::in_place, "HOSTSIM_ARGS",
                                             "--attach --marker " + marker + " --exit-after 1500");
    std::optional<platform::Process> restarted;
    // The fake only counts restarts; this callback starts the installed program for real.
    s.settings.onRestart = [&] { restarted = platform::Process::Spawn(s.tree.Host("hostsim"), {}); };

    s.Run(std::make_shared<CHostProcess>(std::make_shared<platform::Process>(std::move(*process))),
          [&](CUpgrade&) { return s.ui.quits == 1; });
    arguments.reset();
    EXPECT_TRUE(WaitFor([&] { return host.state() == QProcess::NotRunning; }, kProcessBoundMs));
    ASSERT_TRUE(restarted);
    // Two different newline positions mean at least two lines. With one line both searches find
    // the same newline, and with none both return npos.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(marker).find('\n') != ReadFile(marker).rfind('\n'); },
                        kProcessBoundMs));
    const std::string lines = ReadFile(marker);
    EXPECT_NE(lines.find(CSha256::Hex(oldHost)), std::string::npos);
    EXPECT_NE(lines.find(CSha256::Hex(newHost)), std::string::npos) << "the new host was started";
    EXPECT_EQ(ReadFile(s.tree.Host("hostsim")), newHost);
    EXPECT_EQ(ReadFile(s.tree.Host("DATA/a.txt")), "new-a");
    EXPECT_EQ(ReadFile(s.tree.App("note.txt")), "driver");
    EXPECT_EQ(ParseLastFiles(ReadFile(s.tree.App("LastFiles.xml")), nullptr),
              (UpgradeVersions{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(s.settings.stopAll, 1);
    EXPECT_TRUE(WaitFor([&] { return !restarted->IsAlive(); }, kProcessBoundMs));

    // The next check finds every file installed.
    Served again;
    // Points the second check at the first tree, where LastFiles.xml already records version 3 for
    // all three files.
    again.tree.folders = s.tree.folders;
    again.list = s.list;
    again.listPath = s.listPath; // beside the served archives
    again.Run(std::make_shared<FakeHost>(), [](CUpgrade& up) { return up.State() == UpToDate; });
    EXPECT_EQ(again.finalState, UpToDate);
}

TEST(UpgradeServed, AFaultServedAloneInstallsNothingAndStopsNoHost)
{
    CTempFolder outside;
    struct Row
    {
        const char* what;
        std::string path;
        std::vector<ZipEntry> entries;
        std::string options;
        bool linkedData = false;
    };
    // Incompressible, so that the archive has several segments of data.
    std::string big(5000, '\0');
    // A fixed seed gives the same bytes on every run. The unsigned product wraps at 32 bits, and
    // the top byte is taken because the low bits of such a generator repeat quickly.
    std::uint32_t seed = 99;
    for (char& c : big)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    const std::vector<Row> rows{
        {"corrupt segment", "..\\DATA", {{"a.txt", big}}, "fault=corrupt"},
        {"short segment", "..\\DATA", {{"a.txt", big}}, "fault=short"},
        {"closed mid-file", "..\\DATA", {{"a.txt", big}}, "fault=close"},
        {"escaping path", "..\\..\\x", {{"a.txt", "x"}}, ""},
        {"escaping entry", "..\\DATA", {{"../../evil.txt", "x"}}, ""},
        {"symlinked DATA", "..\\DATA", {{"a.txt", "x"}}, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new tree, store and set of fakes for each row, so that no row sees what an earlier one
        // left.
        Served s;
        WriteFile(s.tree.Host("keep.txt"), "kept");
        if (row.linkedData)
            fs::create_directory_symlink(outside.Path(), s.tree.Host("DATA"));
        s.AddFile(1, row.path, MakeZip(row.entries), row.options);
        auto host = std::make_shared<FakeHost>();
        // Either state counts as settled; the checks below hold for both.
        s.Run(host, [](CUpgrade& up) { return up.State() == RestartDeclined || up.State() == Idle; });
        EXPECT_EQ(host->terms + host->kills, 0);
        EXPECT_EQ(s.settings.stopAll, 0);
        EXPECT_FALSE(CUpgrade::HasPendingUpgrade(s.tree.folders));
        auto files = FilesBelow(s.tree.host);
        std::erase_if(files, [](const std::string& f) { return f.starts_with("System/log/"); });
        // The linked DATA folder does not show up here, since FilesBelow skips links to folders;
        // what might be written through it is checked in `outside`.
        EXPECT_EQ(files, (std::vector<std::string>{"keep.txt"}));
        EXPECT_TRUE(FilesBelow(outside.Path()).empty());
        // From host/DATA, "../../evil.txt" would land in the temporary folder above host.
        EXPECT_FALSE(fs::exists(s.tree.temp / "evil.txt"));
    }
}
