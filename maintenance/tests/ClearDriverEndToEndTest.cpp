// Clearing all local data as a real driver process: hostsim, copied into the
// host's folder, is the host; the test starts tickpump for it and hostsim
// asks for the clear (command 105). The host is stopped, its data cleared,
// the host program started again, and the driver ends.
#include "maintenance/CDataClearer.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "platform/Process.h"
#include "testsupport/WaitFor.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <gtest/gtest.h>

#if defined(HOSTSIM_PATH) && defined(TICKPUMP_PATH)

using namespace upgrade_test;

namespace {

// Enough that the clear outlasts the host's end by a while. The files are
// empty: a file with data, once written out (as a busy machine writes out
// soon), frees its blocks when removed, and where the file system discards
// freed blocks at once each removal waits on the disk; 20000 of them then take
// many seconds more than the clear itself.
constexpr int kDataFiles = 20000;
// What the waits of the run take together: each waits for what is left of it,
// so that a slow step leaves the test's own message, within its time-out
// (120 s, with room for the folder's making and the ends of what still runs).
constexpr int kRunBoundMs = 90000;

// The milliseconds left of `run` (0 once it has passed).
int LeftOf(const QDeadlineTimer& run)
{
    return static_cast<int>(std::max<qint64>(run.remainingTime(), 0));
}

std::vector<int> StartedPids(const std::string& marker)
{
    std::vector<int> pids;
    std::string text = ReadFile(marker);
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        pids.push_back(std::atoi(text.c_str() + from + 8)); // "started PID SHA256"
    return pids;
}

} // namespace

TEST(ClearDriverEndToEnd, AfterTheClearTheDriverEndsWithStatusZeroAndLeavesTheHostNoChildOfItsOwn)
{
    HostTree tree;
    const std::string hostsim = tree.Host("hostsim");
    WriteFile(hostsim, ReadFile(HOSTSIM_PATH));
    fs::permissions(hostsim, fs::perms(0755));
    for (int i = 0; i < kDataFiles; ++i)
        WriteFile(tree.Host("data/SH/day/" + std::to_string(600000 + i) + ".day"), "");
    const std::string marker = tree.temp / "marker";

    const QDeadlineTimer run(kRunBoundMs);
    QProcess host;
    host.setProgram(QString::fromStdString(hostsim));
    host.setArguments({"--attach", "--json", "--marker", QString::fromStdString(marker), "--send", "105"});
    host.start();
    ASSERT_TRUE(host.waitForStarted(LeftOf(run)));
    ASSERT_TRUE(WaitFor([&] { return StartedPids(marker).size() == 1; }, LeftOf(run)));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TICKPUMP_HOME", QString::fromStdString(tree.app));
    env.insert("TICKPUMP_WEB_BASE", "http://127.0.0.1:9");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The restarted host (started bare) waits on its link and ends by itself.
    env.insert("HOSTSIM_ARGS", QString::fromStdString("--attach --marker " + marker + " --exit-after 2000"));
    QProcess driver;
    driver.setProcessEnvironment(env);
    driver.setProgram(TICKPUMP_PATH);
    driver.setArguments({QString::number(host.processId())});
    driver.start();
    ASSERT_TRUE(driver.waitForStarted(LeftOf(run)));
    const int driverPid = static_cast<int>(driver.processId());
    // What the driver wrote (its log lines), for the messages of a failed check.
    std::string driverOutput;
    auto driverSaid = [&] {
        driverOutput += driver.readAllStandardError().toStdString();
        driverOutput += driver.readAllStandardOutput().toStdString();
        return driverOutput;
    };

    // The host is asked to close and does; the clear starts the host program again.
    ASSERT_TRUE(WaitFor([&] { return StartedPids(marker).size() >= 2; }, LeftOf(run)))
        << host.readAllStandardOutput().toStdString() << driverSaid();
    const int restarted = StartedPids(marker)[1];
    EXPECT_NE(platform::Process::ParentIdOf(restarted), driverPid)
        << "the restarted host is no child of the driver";

    EXPECT_TRUE(WaitFor([&] { return driver.state() == QProcess::NotRunning; }, LeftOf(run)))
        << "the driver ends once the host runs again\n"
        << driverSaid();
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit) << driverSaid();
    EXPECT_EQ(driver.exitCode(), 0) << driverSaid();
    EXPECT_TRUE(FilesBelow(tree.Host("data")).empty());
    EXPECT_FALSE(fs::exists(tree.App(CDataClearer::kClearMark)));

    if (auto process = platform::Process::Open(restarted)) {
        EXPECT_TRUE(WaitFor([&] { return !process->IsAlive(); }, LeftOf(run)));
    }
    if (driver.state() != QProcess::NotRunning) {
        driver.kill();
        driver.waitForFinished(10000);
    }
    if (host.state() != QProcess::NotRunning) {
        host.kill();
        host.waitForFinished(10000);
    }
}

#endif
