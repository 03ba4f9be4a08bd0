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

} // namespace

TEST(UpgradeEndToEnd, AWaitingSetIsInstalledAtStartByTheDriverAndTheHostStartedAgain)
{
    HostTree tree;
    const std::string oldHost = ReadFile(HOSTSIM_PATH);
    ASSERT_FALSE(oldHost.empty());
    const std::string newHost = oldHost + "appended";
    WriteFile(tree.Host("hostsim"), oldHost);
    fs::permissions(tree.Host("hostsim"), fs::perms(0755));
    std::string why;
    std::vector<StagedFile> files;
    ASSERT_TRUE(
        CUpgradeStaging(tree.folders).StageArchive(MakeZip({{"hostsim", newHost, 0100755}}), {}, files, &why))
        << why;
    UpgradeManifest manifest;
    for (auto& file : files)
        manifest.Put(file);
    manifest.lastFiles = {{1, 3}};
    ASSERT_TRUE(CUpgradeSet(tree.folders).WriteManifest(manifest, &why)) << why;

    const std::string marker = tree.temp / "marker";
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TICKPUMP_HOME", QString::fromStdString(tree.app));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The restarted host (started bare) ends by itself after a while.
    env.insert("HOSTSIM_ARGS", QString::fromStdString("--attach --marker " + marker + " --exit-after 1500"));
    host.setProcessEnvironment(env);
    host.setProgram(QString::fromStdString(tree.Host("hostsim")));
    host.setArguments(
        {"--tickpump", TICKPUMP_PATH, "--no-hostinfo", "--marker", QString::fromStdString(marker)});
    host.start();
    ASSERT_TRUE(host.waitForStarted(5000));

    ASSERT_TRUE(WaitFor([&] { return MarkerLines(marker).size() >= 2; }, 30000))
        << ReadFile(marker) << host.readAllStandardOutput().toStdString();
    const auto lines = MarkerLines(marker);
    EXPECT_EQ(lines.size(), 2u) << "the host is started again once";
    EXPECT_TRUE(lines[0].ends_with(" " + CSha256::Hex(oldHost))) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" " + CSha256::Hex(newHost))) << lines[1];
    EXPECT_TRUE(WaitFor([&] { return host.state() == QProcess::NotRunning; }, 5000));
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
        EXPECT_TRUE(WaitFor([&] { return !restarted->IsAlive(); }, 10000));
    }
}

#endif
