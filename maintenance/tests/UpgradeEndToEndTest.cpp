// The driver's start-up installation as a real process: hostsim, copied into
// the host's folder, starts tickpump; a waiting set replaces hostsim itself.
#include "maintenance/CUpgradeSet.h"
#include "maintenance/CUpgradeStaging.h"
#include "maintenance/UpgradeFileList.h"
#include "maintenance/UpgradeHash.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "platform/Process.h"
#include "testsupport/WaitFor.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#if defined(HOSTSIM_PATH) && defined(TICKPUMP_PATH)

using namespace upgrade_test;

namespace {

std::vector<std::string> MarkerLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string text = ReadFile(path);
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// The file-size limit a driver is started under, and the least size of the
// host's program (hostsim padded with zeros past its end, which it runs with):
// whatever the build's debug information, the set cannot be written under it.
constexpr std::size_t kFileSizeLimit = 1 << 20;
constexpr std::size_t kHostBytes = 2 * kFileSizeLimit;

std::string PaddedHost()
{
    std::string bytes = ReadFile(HOSTSIM_PATH);
    if (!bytes.empty() && bytes.size() < kHostBytes)
        bytes.resize(kHostBytes, '\0');
    return bytes;
}

// hostsim copied into the host's folder, and a waiting set that replaces it
// with its bytes and some appended.
struct HostCopy
{
    HostTree tree;
    std::string oldHost = PaddedHost();
    std::string newHost = oldHost + "appended";
    std::string marker = tree.temp / "marker";

    HostCopy()
    {
        WriteFile(tree.Host("hostsim"), oldHost);
        fs::permissions(tree.Host("hostsim"), fs::perms(0755));
        std::string why;
        std::vector<StagedFile> files;
        EXPECT_TRUE(CUpgradeStaging(tree.folders)
                        .StageArchive(MakeZip({{"hostsim", newHost, 0100755}}), {}, files, &why))
            << why;
        UpgradeManifest manifest;
        for (auto& file : files)
            manifest.Put(file);
        manifest.lastFiles = {{1, 3}};
        EXPECT_TRUE(CUpgradeSet(tree.folders).WriteManifest(manifest, &why)) << why;
    }
    void Start(QProcess& host, QStringList args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TICKPUMP_HOME", QString::fromStdString(tree.app));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The restarted host (started bare) ends by itself after a while.
        env.insert("HOSTSIM_ARGS",
                   QString::fromStdString("--attach --marker " + marker + " --exit-after 1500"));
        host.setProcessEnvironment(env);
        host.setProgram(QString::fromStdString(tree.Host("hostsim")));
        host.setArguments(QStringList{"--tickpump", TICKPUMP_PATH, "--no-hostinfo", "--json", "--marker",
                                      QString::fromStdString(marker)} +
                          args);
        host.start();
        EXPECT_TRUE(host.waitForStarted(30000));
    }
};

} // namespace

TEST(UpgradeEndToEnd, UnderAFileSizeLimitTheInstallationFailsBeforeAnyStop)
{
    HostCopy copy;
    QProcess host;
    copy.Start(host, {"--fsize-limit", QString::number(kFileSizeLimit)});
    std::string output;
    // The driver gets past its start-up and joins the link: the host was never stopped.
    ASSERT_TRUE(WaitFor(
        [&] {
            output += host.readAllStandardOutput().toStdString();
            return output.find("\"event\":\"peer_connect\",\"slot\":1") != std::string::npos;
        },
        20000))
        << output;
    EXPECT_EQ(host.state(), QProcess::Running);
    EXPECT_EQ(MarkerLines(copy.marker).size(), 1u) << "started once, never again";
    EXPECT_EQ(ReadFile(copy.tree.Host("hostsim")), copy.oldHost);
    EXPECT_FALSE(fs::exists(copy.tree.Host("hostsim.BAK")));
    for (const auto& path : FilesBelow(copy.tree.host))
        EXPECT_EQ(path.find(".tpnew"), std::string::npos) << path;
    EXPECT_FALSE(fs::exists(copy.tree.App("UpgradeJournal.xml")));
    EXPECT_FALSE(fs::exists(copy.tree.App("LastFiles.xml")));
    EXPECT_FALSE(CUpgradeSet::HasPending(copy.tree.folders)) << "a failed set is dropped and fetched again";
    host.terminate();
    EXPECT_TRUE(WaitFor([&] { return host.state() == QProcess::NotRunning; }, 30000));
}

TEST(UpgradeEndToEnd, AWaitingSetIsInstalledAtStartByTheDriverAndTheHostStartedAgain)
{
    HostCopy copy;
    const HostTree& tree = copy.tree;
    const std::string& oldHost = copy.oldHost;
    const std::string& newHost = copy.newHost;
    const std::string& marker = copy.marker;
    ASSERT_FALSE(oldHost.empty());
    QProcess host;
    copy.Start(host, {});
    ASSERT_TRUE(WaitFor([&] { return MarkerLines(marker).size() >= 2; }, 30000))
        << ReadFile(marker) << host.readAllStandardOutput().toStdString();
    const auto lines = MarkerLines(marker);
    EXPECT_EQ(lines.size(), 2u) << "the host is started again once";
    EXPECT_TRUE(lines[0].ends_with(" " + CSha256::Hex(oldHost))) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" " + CSha256::Hex(newHost))) << lines[1];
    EXPECT_TRUE(WaitFor([&] { return host.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << "the old host was asked to close and did";
    EXPECT_EQ(ReadFile(tree.Host("hostsim")), newHost);
    EXPECT_EQ(ReadFile(tree.Host("hostsim.BAK")), oldHost);
    EXPECT_EQ(ModeOf(tree.Host("hostsim")), 0755u);
    EXPECT_EQ(ParseLastFiles(ReadFile(tree.App("LastFiles.xml")), nullptr), (UpgradeVersions{{1, 3}}));
    EXPECT_FALSE(CUpgradeSet::HasPending(tree.folders));

    // The restarted host ends by itself; it is not this test's child.
    const int pid = std::stoi(lines[1].substr(8));
    auto restarted = platform::Process::Open(pid);
    if (restarted) {
        EXPECT_TRUE(WaitFor([&] { return !restarted->IsAlive(); }, 30000));
    }
}

#endif
