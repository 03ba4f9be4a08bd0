// Clearing all local data against hostsim as the host: this test process is
// the driver joined to hostsim's link; the recorded host program is a probe in
// <tmp>/host that marks its start. hostsim is closed over the link, the host's
// data folder is cleared by the keep rules, the probe is started and the
// driver ends.
#include "DownloadTestSupport.h"
#include "hostlink/driver/CLinkWindowSystem.h"
#include "maintenance/CDataClearer.h"
#include "platform/Process.h"
#include "settings/HostControlPeers.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/tests/AttachedHostSim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#ifdef HOSTSIM_PATH

using namespace download_test;
using hostsim_test::AttachedHostSim;

namespace {

// Missing parent folders are made first, so a caller can name a file deep in a tree not yet there.
// An existing file is cut to the new bytes. The ASSERT ends only this helper, so after a failed
// open the test itself runs on with the failure recorded.
void WriteItem(const std::string& path, const std::string& bytes = "x")
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Paths are relative to the first root, and a folder ends in "/" and stands before its content:
// SH/day/600000.day gives "SH/", "SH/day/", "SH/day/600000.day". The recursion hands the path so
// far down as the prefix.
std::vector<std::string> ItemsBelow(const QString& root, const QString& prefix = {})
{
    std::vector<std::string> names;
    // Hidden entries are listed too, so a leftover dot file would fail the comparison. The name
    // order is case-sensitive, which puts "a.QRT" after "SH/" in the expected list.
    for (const QFileInfo& info :
         QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString name = prefix + info.fileName();
        // A link to a folder is listed by its plain name and not entered, so nothing outside the
        // root gets into the list.
        if (info.isDir() && !info.isSymLink()) {
            names.push_back((name + "/").toStdString());
            for (auto& below : ItemsBelow(info.filePath(), name + "/"))
                names.push_back(below);
        } else {
            names.push_back(name.toStdString());
        }
    }
    return names;
}

// Stands in for the node store and counts the releases, so that the test can check the clear lets
// go of the store exactly once.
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
    AttachedHostSim sim(AttachedHostSim::Closing("exit"));
    ASSERT_TRUE(sim.Join());

    CTempFolder folder;
    const std::string host = folder / "host";
    const std::string program = host + "/System";
    const std::string marker = folder / "probe-started";
    const std::string probe = host + "/WrenTrader";
    // The probe is a shell script whose only effect is the marker file, so the marker's presence
    // proves that the program was run.
    WriteItem(probe, "#!/bin/sh\necho started > '" + marker + "'\n");
    // Without the owner's execute permission the script could not be started as the host program.
    QFile::setPermissions(QString::fromStdString(probe),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteItem(program + "/data/data.st", "store");
    WriteItem(host + "/data/NOTE/note.txt");
    WriteItem(host + "/data/SH/day/600000.day");
    WriteItem(host + "/data/SH/StkData.sif");
    WriteItem(host + "/data/a.QRT");
    WriteItem(host + "/data/REPORT.QRT");
    WriteItem(host + "/data/LHTMData/x");
    // The folder outside the host is reached only through the link in data/SH. The clear has to
    // remove the link without following it, or keep.day would be lost.
    WriteItem(folder / "outside/keep.day", "outside");
    ASSERT_TRUE(QFile::link(QString::fromStdString(folder / "outside"),
                            QString::fromStdString(host + "/data/SH/linked")));

    CCatalogue catalogue(7);
    catalogue.Service(1, 513, {1});
    CLinkWindowSystem windows(
        sim.Link(), [&sim](int slot, std::string_view bytes) { return sim.Link().Post(slot, bytes); });
    HostControlPeers hostPeers;
    // The process is opened while hostsim still runs. The ASSERT has to come before the move
    // below, which reads the optional's value.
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

    // One recorder serves as both the page's controls and the main window, so it is passed twice
    // to the clearer. Its answerYes starts as true, so a yes/no question would be answered with
    // yes.
    CRecordingView view;
    CNoStore store;
    DataClearPeers peers;
    peers.store = &store;
    peers.appDir = program;
    peers.parentDir = host;
    peers.hostExePath = probe;
    CDataClearer clearer(catalogue.settings, catalogue.settings.Session(), view, view, peers);
    clearer.DeleteData();

    EXPECT_FALSE(sim.WaitForLine("\"event\":\"close_request\",\"from\":1,\"action\":\"exit\"").empty());
    ASSERT_TRUE(WaitFor([&] { return sim.Process().state() == QProcess::NotRunning; }));
    // NOTE, StkData.sif and a.QRT stay. The day folder, the link, REPORT.QRT and LHTMData are
    // gone, so a .QRT ending alone does not keep a file.
    EXPECT_EQ(ItemsBelow(QString::fromStdString(host + "/data")),
              (std::vector<std::string>{"NOTE/", "NOTE/note.txt", "SH/", "SH/StkData.sif", "a.QRT"}));
    EXPECT_EQ(ReadFileBytes(folder / "outside/keep.day"), "outside");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(program + "/data/data.st")));
    EXPECT_EQ(store.released, 1);
    // The probe runs as a process of its own, so its marker may appear only after DeleteData has
    // returned.
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(QString::fromStdString(marker)); }, 30000))
        << "the recorded host program was started";
    EXPECT_EQ(view.driverEnded, 1);
    EXPECT_TRUE(view.messages.empty());
}

#endif
