// Clearing all local data against hostsim as the host: this test process is
// the driver joined to hostsim's link; the recorded host program is a probe in
// <tmp>/host that marks its start. hostsim is closed over the link, the host's
// data folder is cleared by the keep rules, the probe is started and the
// driver ends.
#include "DownloadTestSupport.h"
#include "hostlink/CLinkWindowSystem.h"
#include "hostlink/COptex.h"
#include "hostlink/CProcComm.h"
#include "hostlink/HostLinkNames.h"
#include "maintenance/CDataClearer.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "settings/HostControlPeers.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#ifdef HOSTSIM_PATH

using namespace download_test;

namespace {

class CDriverLink final : public CProcComm
{
public:
    ~CDriverLink() override { Stop(); }
    int Post(int slot, std::string_view bytes)
    {
        return PostToSendThread(slot, bytes.data(), static_cast<int>(bytes.size()));
    }

protected:
    void OnReceive(const char*, int, int) override {}
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
};

// hostsim --attach as the host, joined by this process as the driver.
class CAttachedHostSim
{
public:
    CAttachedHostSim()
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments({"--attach", "--json", "--no-hostinfo", "--on-close", "exit"});
        m_process.start();
    }
    ~CAttachedHostSim()
    {
        m_link.Stop();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        if (m_pid > 0) {
            const HostLinkNames names = LinkNamesOf(m_pid);
            platform::SharedSection::Unlink(names.sharedMem);
            COptex::Unlink(names.optex);
            for (int slot = 0; slot < PeerTable::kSlots; ++slot)
                platform::NamedEvent::Unlink(names.SlotEvent(slot));
        }
    }
    bool Join()
    {
        const std::string host = WaitForLine("\"event\":\"host\"");
        if (host.empty())
            return false;
        m_pid = std::stoi(host.substr(host.find("\"pid\":") + 6));
        if (WaitForLine("\"event\":\"linked\"").empty())
            return false;
        const HostLinkNames names = LinkNamesOf(m_pid);
        m_link.SetHostProcessId(m_pid);
        if (m_link.Start(1, names.sharedMem, names.optex) != 1)
            return false;
        return WaitFor([&] { return m_link.IsPeerConnected(0); }) &&
               !WaitForLine("{\"event\":\"peer_connect\",\"slot\":1}").empty();
    }
    std::string WaitForLine(const std::string& needle, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine())
                m_lines.push_back(m_process.readLine().trimmed().toStdString());
            for (const auto& line : m_lines)
                if (line.find(needle) != std::string::npos)
                    return line;
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return {};
            Pump(20);
        }
    }
    int Pid() const { return m_pid; }
    CDriverLink& Link() { return m_link; }
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    std::vector<std::string> m_lines;
    int m_pid = 0;
    CDriverLink m_link;
};

void Write(const std::string& path, const std::string& bytes = "x")
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::vector<std::string> Tree(const QString& root, const QString& prefix = {})
{
    std::vector<std::string> names;
    for (const QFileInfo& info :
         QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString name = prefix + info.fileName();
        if (info.isDir() && !info.isSymLink()) {
            names.push_back((name + "/").toStdString());
            for (auto& below : Tree(info.filePath(), name + "/"))
                names.push_back(below);
        } else {
            names.push_back(name.toStdString());
        }
    }
    return names;
}

class CNoStore : public INodeStoreControl
{
public:
    void Release() override { ++released; }
    int Initialize() override { return 1; }
    int released = 0;
};

} // namespace

TEST(DeleteDataEndToEnd, TheHostIsClosedItsDataClearedTheProbeStartedAndTheDriverEnds)
{
    CAttachedHostSim sim;
    ASSERT_TRUE(sim.Join());

    CTempFolder folder;
    const std::string host = folder / "host";
    const std::string program = host + "/System";
    const std::string marker = folder / "probe-started";
    const std::string probe = host + "/WrenTrader";
    Write(probe, "#!/bin/sh\necho started > '" + marker + "'\n");
    QFile::setPermissions(QString::fromStdString(probe),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Write(program + "/data/data.st", "store");
    Write(host + "/data/NOTE/note.txt");
    Write(host + "/data/SH/day/600000.day");
    Write(host + "/data/SH/StkData.sif");
    Write(host + "/data/a.QRT");
    Write(host + "/data/REPORT.QRT");
    Write(host + "/data/LHTMData/x");
    Write(folder / "outside/keep.day", "outside");
    ASSERT_TRUE(QFile::link(QString::fromStdString(folder / "outside"),
                            QString::fromStdString(host + "/data/SH/linked")));

    CCatalogue catalogue(7);
    catalogue.Service(1, 513, {1});
    CLinkWindowSystem windows(
        sim.Link(), [&sim](int slot, std::string_view bytes) { return sim.Link().Post(slot, bytes); });
    HostControlPeers hostPeers;
    auto process = platform::Process::Open(sim.Pid());
    ASSERT_TRUE(process);
    hostPeers.host = std::make_shared<CHostProcess>(std::make_shared<platform::Process>(std::move(*process)));
    hostPeers.hostExePath = probe;
    hostPeers.windows = &windows;
    hostPeers.postMessage = [&windows](WindowHandle window, std::int32_t message) {
        return windows.PostMessage(window, message);
    };
    hostPeers.times.waitMs = 10000;
    catalogue.settings.SetHostControlPeers(hostPeers);

    CRecordingView view;
    CNoStore store;
    DataClearPeers peers;
    peers.store = &store;
    peers.appDir = program;
    peers.parentDir = host;
    peers.hostExePath = probe;
    CDataClearer clearer(catalogue.settings, view, view, peers);
    clearer.DeleteData();

    EXPECT_FALSE(sim.WaitForLine("\"event\":\"close_request\",\"from\":1,\"action\":\"exit\"").empty());
    ASSERT_TRUE(WaitFor([&] { return sim.Process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(Tree(QString::fromStdString(host + "/data")),
              (std::vector<std::string>{"NOTE/", "NOTE/note.txt", "SH/", "SH/StkData.sif", "a.QRT"}));
    EXPECT_EQ(ReadFileBytes(folder / "outside/keep.day"), "outside");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(program + "/data/data.st")));
    EXPECT_EQ(store.released, 1);
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(QString::fromStdString(marker)); }, 10000))
        << "the recorded host program was started";
    EXPECT_EQ(view.driverEnded, 1);
    EXPECT_TRUE(view.messages.empty());
}

#endif
