// The host's commands against tickpump: hostsim starts the driver and sends
// every command of the table and every data-request form (for markets that do
// not run), truncated requests and the quit.
#include "platform/Process.h"
#include "platform/Registry.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/HostCommandForms.h"
#include "tools/hostsim/tests/HostSimRun.h"

#include <QDir>
#include <gtest/gtest.h>

#ifdef TICKPUMP_PATH

using namespace hostsim_test;

namespace {

// Every command but 105 (delete the downloaded data): that one stops the host,
// clears its data and ends the driver, as DeleteDataEndToEnd shows.
QStringList EveryCommand()
{
    return SendEach({kTableCommands, kDataRequestForms});
}

QProcessEnvironment HomeEnvironment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TICKPUMP_HOME", home);
    // The server list is asked of a closed port of this machine.
    environment.insert("TICKPUMP_WEB_BASE", "http://127.0.0.1:1");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

int RegistryValues(const std::string& home)
{
    platform::Registry registry(home);
    int found = 0;
    for (const char* key : {"SOFTWARE\\Skylark R&D\\System", "SOFTWARE\\Tamberg\\System"}) {
        for (const char* name : {"Version", "appPath", "Build"})
            found += registry.ReadString(platform::RegistryHive::CurrentUser, key, name) ? 1 : 0;
        found += registry.ReadDword(platform::RegistryHive::CurrentUser, key, "ProductID") ? 1 : 0;
    }
    return found;
}

} // namespace

TEST(HostCommandsEndToEnd, TickpumpAnswersEveryCommandAndEndsOnTheQuit)
{
    QTemporaryDir folder;
    const QString home = folder.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    HostSimRun run(QStringList{"--product", "123", "--build", "70415"} + EveryCommand() +
                       QStringList{"--exit-after", "3000", "--quit"},
                   HomeEnvironment(home));
    const std::string spawned = run.WaitForLine("\"event\":\"spawned\"");
    ASSERT_FALSE(spawned.empty()) << run.Output();
    auto driver = platform::Process::Open(run.NumberAfter(spawned, "pid"));
    ASSERT_TRUE(driver);
    EXPECT_FALSE(run.WaitForLine("\"type\":\"reply\",\"code\":107,\"value\":0", 30000).empty())
        << run.Output();
    EXPECT_FALSE(run.WaitForLine("\"type\":\"reply\",\"code\":108,\"value\":0", 30000).empty())
        << run.Output();
    EXPECT_TRUE(WaitFor([&] { return RegistryValues(home.toStdString()) == 8; }));
    // The driver stays up through every command until hostsim's quit, and ends on it.
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();
    EXPECT_TRUE(driver->WaitForExit(0));
    run.WaitForLine("\"event\":\"driver_ended\"", 0);
    EXPECT_NE(run.Output().find("\"event\":\"driver_ended\",\"status\":0"), std::string::npos)
        << run.Output();
    EXPECT_EQ(run.Output().find("bad command"), std::string::npos) << run.Output();
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

TEST(HostCommandsEndToEnd, TickpumpLogsTheHostsUserWithoutItsPassword)
{
    QTemporaryDir folder;
    const QString home = folder.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    HostSimRun run({"--product", "10001", "--send", "104:alice-e2e/Pw-never-logged", "--send", "107",
                    "--exit-after", "2500", "--quit"},
                   HomeEnvironment(home));
    ASSERT_FALSE(run.WaitForLine("\"type\":\"reply\",\"code\":107", 30000).empty()) << run.Output();
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();
    std::string logs = run.m_process.readAllStandardError().toStdString() + run.Output();
    for (const QString& name : QDir(home + "/log").entryList(QDir::Files))
        logs += ReadText(home + "/log/" + name);
    logs += ReadText(home + "/Log.inf") + ReadText(home + "/Error.inf");
    EXPECT_NE(logs.find("User:alice-e2e"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Pw-never-logged"), std::string::npos);
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

#endif
