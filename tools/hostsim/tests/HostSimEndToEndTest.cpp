// hostsim against tickpump, as separate processes.
#include "foundation/core/CStartupFacts.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/HostSimRun.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifdef TICKPUMP_PATH

using namespace hostsim_test;

// How long a test waits for a driver that should end: a bound that only a
// driver that does not end reaches. A driver built with sanitizers takes
// most of a second to start and end alone, and several times that on a
// loaded machine.
constexpr int kDriverEndBoundMs = 30000;
// What a driver built with AddressSanitizer adds to its own end (the leak
// check at exit, on a loaded machine) when a test times how soon it ends.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizedExitMs = 1500;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kSanitizedExitMs = 1500;
#else
constexpr int kSanitizedExitMs = 0;
#endif
#else
constexpr int kSanitizedExitMs = 0;
#endif

TEST(HostSimEndToEnd, DriverJoinsSlotOneAnnouncesTheLinkAndEndsWithItsHost)
{
    HostSimRun run({});
    std::string host = run.WaitForLine("\"event\":\"host\"");
    ASSERT_FALSE(host.empty()) << run.Output();
    int hostPid = run.NumberAfter(host, "pid");
    std::string spawned = run.WaitForLine("\"event\":\"spawned\"");
    ASSERT_FALSE(spawned.empty()) << run.Output();
    int driverPid = run.NumberAfter(spawned, "pid");
    auto driver = platform::Process::Open(driverPid);
    ASSERT_TRUE(driver);

    EXPECT_FALSE(run.WaitForLine("\"event\":\"peer_connect\",\"slot\":1").empty()) << run.Output();
    EXPECT_FALSE(run.WaitForLine("\"from\":1,\"bytes\":4,\"type\":\"linked\",\"value\":1").empty())
        << run.Output();
    EXPECT_FALSE(run.WaitForLine("\"event\":\"sent\",\"code\":101").empty()) << run.Output();
    // The driver opened its node store in its program folder.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(ProgramFolderForDrivers() + "/data/data.st")));

    // The host dies without a word: the driver notices within about a second.
    run.m_process.kill();
    ASSERT_TRUE(run.m_process.waitForFinished(kDriverEndBoundMs));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(driver->WaitForExit(kDriverEndBoundMs));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1600 + kSanitizedExitMs));

    // A killed host cannot clean up; remove what it left.
    CHostSim::RemoveLinkObjects(hostPid);
}

TEST(HostSimEndToEnd, QuitCommandEndsTheDriver)
{
    HostSimRun run({"--send", "107", "--exit-after", "500", "--quit"});
    // Bounds for a loaded machine (tests side by side): the driver may join
    // late, and hostsim waits up to 30 s for its end after the quit.
    std::string ended = run.WaitForLine("\"event\":\"driver_ended\"", 30000);
    ASSERT_FALSE(ended.empty()) << run.Output();
    EXPECT_EQ(run.NumberAfter(ended, "status"), 0);
    EXPECT_TRUE(run.m_process.waitForFinished(30000));
    EXPECT_EQ(run.m_process.exitCode(), 0);
}

TEST(HostSimEndToEnd, QuitAskedBeforeTheDriverLinksStillReachesIt)
{
    // A driver that takes a second to start: the run is ended (SIGTERM) while
    // the driver's slot is still empty, and the quit command waits for the
    // driver's announcement instead of going to nobody.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile slow(folder.filePath("slow-tickpump"));
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    slow.write("#!/bin/sh\nsleep 1\nexec '" TICKPUMP_PATH "' \"$@\"\n");
    slow.close();
    slow.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    HostSimRun run({"--tickpump", slow.fileName(), "--quit"});
    ASSERT_FALSE(run.WaitForLine("\"event\":\"spawned\"").empty()) << run.Output();
    run.m_process.terminate();
    std::string ended = run.WaitForLine("\"event\":\"driver_ended\"", 30000);
    ASSERT_FALSE(ended.empty()) << run.Output();
    EXPECT_EQ(run.NumberAfter(ended, "status"), 0);
    EXPECT_TRUE(run.m_process.waitForFinished(30000));
    EXPECT_EQ(run.m_process.exitCode(), 0);
}

// The host simulator reports the end of its driver once and every command it
// sends, the quit of --quit included.
TEST(HostSimEndToEnd, QuitIsReportedAsSentAndTheDriversEndOnce)
{
    HostSimRun run({"--exit-after", "500", "--quit"});
    ASSERT_FALSE(run.WaitForLine("\"event\":\"sent\",\"code\":3,").empty()) << run.Output();
    ASSERT_FALSE(run.WaitForLine("\"event\":\"driver_ended\"").empty()) << run.Output();
    ASSERT_TRUE(run.m_process.waitForFinished(30000));
    run.WaitForLine("no such line", 0); // takes the last lines
    int ended = 0;
    for (const auto& line : run.m_lines)
        ended += line.find("\"event\":\"driver_ended\"") != std::string::npos;
    EXPECT_EQ(ended, 1) << run.Output();
}

TEST(HostSim, HelpPrintsTheUsage)
{
    QProcess process;
    process.start(HOSTSIM_PATH, {"--help"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardOutput().startsWith("usage: hostsim"));
}

// Asking for help writes nothing: no log folder, no store in the program folder.
TEST(Tickpump, HelpPrintsTheUsageAndMakesNoFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TICKPUMP_HOME", home.path());
    process.setProcessEnvironment(environment);
    process.start(TICKPUMP_PATH, {"--help"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.startsWith("usage: tickpump HOST_PID")) << out.toStdString();
    EXPECT_TRUE(out.contains("iconv -f GBK"));
    EXPECT_TRUE(
        QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

#if defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

// The host information reaches the settings object and the main window: the
// server list is fetched from the web endpoint (here the HTTP test peer) and
// kept in "\service.xml", the host hears of the new market information
// (303/1034), 107 answers 0 while nothing is started, and the host's quit ends
// the driver at once, with no error logged.
TEST(HostSimEndToEnd, HostInformationBringsTheServiceListAndTheDriverQuitsCleanly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(WriteText(folder.filePath("users.txt"), "user alice password=secret\n"));
    SimulatorRun quotesim(QUOTESIM_PATH,
                          {"--users", folder.filePath("users.txt"), "--log", folder.filePath("qs.log")});
    ASSERT_GT(quotesim.port, 0);
    const std::string list =
        "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"Mainland\" Selected=\"1\"><S1 ID=\"99\" "
        "L=\"XT\" N=\"Common\"/><S2 ID=\"1\"/></T><S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"" +
        std::to_string(quotesim.port) + "\" T=\"1\"/></Wren>";
    ASSERT_TRUE(WriteText(folder.filePath("portal.txt"),
                          "answer /server_v4/serverlist.php type=text/xml body=text:" + list +
                              "\nanswer /server_v4/marketinfoupdate.php type=text/xml "
                              "body=text:<WrenTrader V=\"3\"><MS>XT</MS></WrenTrader>\n"));
    SimulatorRun portal(HTTPFIXTURE_PATH,
                        {"--script", folder.filePath("portal.txt"), "--log", folder.filePath("hf.log")});
    ASSERT_GT(portal.port, 0);

    const QString home = folder.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QProcessEnvironment environment = DriverEnvironment(home, portal.port);
    // No fixed run time: hostsim quits (--quit) when the test ends it, once
    // everything below was seen, however slowly a loaded machine got there.
    HostSimRun run({"--send", "107", "--quit"}, environment);

    std::string spawned = run.WaitForLine("\"event\":\"spawned\"");
    ASSERT_FALSE(spawned.empty()) << run.Output();
    auto driver = platform::Process::Open(run.NumberAfter(spawned, "pid"));
    ASSERT_TRUE(driver);
    EXPECT_FALSE(run.WaitForLine("\"type\":\"reply\",\"code\":107,\"value\":0").empty()) << run.Output();
    EXPECT_FALSE(run.WaitForLine("\"type\":\"frame\",\"kind\":303,\"sub_type\":1034,\"count\":0").empty())
        << run.Output();
    const std::string serviceXml = ReadText(home + "/service.xml");
    EXPECT_NE(serviceXml.find("P=\"" + std::to_string(quotesim.port) + "\""), std::string::npos)
        << serviceXml;
    // Once the list is there, the main window's web area loads the advertisement
    // page and then the pop-up its own.
    for (const char* path : {"/server_v4/serverlist.php", "/server_v4/ad.php", "/server_v4/adpop.php"})
        EXPECT_TRUE(WaitForText(folder.filePath("hf.log"), std::string("\"path\":\"") + path + "\"")) << path;

    // The quit: hostsim sends it, waits for the driver's end and says so.
    run.m_process.terminate();
    ASSERT_TRUE(run.m_process.waitForFinished(30000)) << run.Output();
    EXPECT_TRUE(driver->WaitForExit(0));
    run.WaitForLine("\"event\":\"driver_ended\"", 0);
    EXPECT_NE(run.Output().find("\"event\":\"driver_ended\",\"status\":0"), std::string::npos)
        << run.Output();
    EXPECT_EQ(run.Output().find("\"event\":\"error\""), std::string::npos) << run.Output();
    EXPECT_EQ(ReadText(home + "/log/tickpump_error.inf"), "");
    EXPECT_FALSE(QFile::exists(home + "/Error.inf"));
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

#endif

TEST(Tickpump, EndsAtOnceWithoutALiveHost)
{
    ProgramFolderForDrivers();
    for (std::vector<std::string> args :
         {std::vector<std::string>{"0"}, {"999999999"}, {"12x"}, {}, {"1", "2"}}) {
        auto driver = platform::Process::Spawn(TICKPUMP_PATH, args);
        ASSERT_TRUE(driver);
        EXPECT_TRUE(driver->WaitForExit(kDriverEndBoundMs)) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(driver->ExitStatus(), 1);
    }
}

namespace {

// Waits until the driver `driver` serving this test process (as its host) holds
// the one-instance lock: on a loaded machine it may take longer to start than
// any fixed pause. A lock file left by a crashed earlier run is removed first
// (by RemoveStaleLock) so that only the driver's own file counts.
std::string LockFileOfThisHost()
{
    std::string error;
    const std::string folder = platform::InstanceLock::LockFolder(&error);
    EXPECT_FALSE(folder.empty()) << error;
    return folder + "/" + InstanceLockName(static_cast<int>(platform::Process::CurrentId())) + ".lock";
}

void RemoveStaleLock()
{
    std::remove(LockFileOfThisHost().c_str());
}

bool DriverHoldsTheLock(platform::Process& driver)
{
    const std::string path = LockFileOfThisHost();
    return WaitFor([&] { return QFile::exists(QString::fromStdString(path)) || !driver.IsAlive(); }, 30000) &&
           driver.IsAlive();
}

} // namespace

TEST(Tickpump, SecondDriverForTheSameHostIsRefused)
{
    ProgramFolderForDrivers();
    // This test process stands in for the host.
    std::string host = std::to_string(platform::Process::CurrentId());
    RemoveStaleLock();
    auto first = platform::Process::Spawn(TICKPUMP_PATH, {host});
    ASSERT_TRUE(first);
    ASSERT_TRUE(DriverHoldsTheLock(*first)); // serves the host
    auto second = platform::Process::Spawn(TICKPUMP_PATH, {host});
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->WaitForExit(kDriverEndBoundMs));
    EXPECT_EQ(second->ExitStatus(), 2);
    EXPECT_TRUE(first->IsAlive());
    first->Terminate();
    EXPECT_TRUE(first->WaitForExit(kDriverEndBoundMs));
    CHostSim::RemoveLinkObjects(platform::Process::CurrentId());
}

// Mended: the one-instance lock was named by the raw command line, so "0123"
// started a second driver for host 123.
TEST(Tickpump, SecondDriverWithLeadingZerosIsRefused)
{
    ProgramFolderForDrivers();
    std::string host = std::to_string(platform::Process::CurrentId());
    RemoveStaleLock();
    auto first = platform::Process::Spawn(TICKPUMP_PATH, {host});
    ASSERT_TRUE(first);
    ASSERT_TRUE(DriverHoldsTheLock(*first));
    auto second = platform::Process::Spawn(TICKPUMP_PATH, {"0" + host});
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->WaitForExit(kDriverEndBoundMs));
    EXPECT_EQ(second->ExitStatus(), 2);
    EXPECT_TRUE(first->IsAlive());
    first->Terminate();
    EXPECT_TRUE(first->WaitForExit(kDriverEndBoundMs));
    CHostSim::RemoveLinkObjects(platform::Process::CurrentId());
}

namespace {

// An environment without a session run-time folder whose temporary folder
// holds a "tickpump-<uid>" that is not the user's own, as another user could
// plant it (open to every user here), and, when asked, a home folder.
struct PlantedTemporaryPlace
{
    QTemporaryDir tmp;
    QTemporaryDir home;
    QString planted;

    PlantedTemporaryPlace()
    {
        planted = tmp.path() + "/tickpump-" + QString::number(platform::Process::CurrentUserId());
        QDir().mkdir(planted);
        QFile::setPermissions(planted,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                  QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    }
    QProcessEnvironment Environment(bool withHome) const
    {
        ProgramFolderForDrivers();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("TMPDIR", tmp.path());
        if (withHome)
            environment.insert("HOME", home.path());
        else
            environment.remove("HOME");
        return environment;
    }
};

std::string DriverLogs()
{
    const QString folder = QString::fromStdString(ProgramFolderForDrivers()) + "/log";
    std::string logs;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        logs += ReadText(folder + "/" + name);
    return logs;
}

} // namespace

// A "tickpump-<uid>" planted in the temporary folder used to end the driver as
// if another driver served the host (status 2): the host never got its link.
// Host and driver pass over the folder alike and meet in the home folder.
TEST(HostSimEndToEnd, AFolderPlantedInTheTemporaryFolderDoesNotStopTheLink)
{
    PlantedTemporaryPlace place;
    ASSERT_TRUE(place.tmp.isValid() && place.home.isValid());
    HostSimRun run({"--exit-after", "500", "--quit"}, place.Environment(true));
    EXPECT_FALSE(run.WaitForLine("\"from\":1,\"bytes\":4,\"type\":\"linked\",\"value\":1", 15000).empty())
        << run.Output();
    std::string ended = run.WaitForLine("\"event\":\"driver_ended\"", 15000);
    ASSERT_FALSE(ended.empty()) << run.Output();
    EXPECT_EQ(run.NumberAfter(ended, "status"), 0);
    EXPECT_TRUE(run.m_process.waitForFinished(10000));
    EXPECT_EQ(QDir(place.home.path()).entryList({".tickpump-run-*"}, QDir::Dirs | QDir::Hidden).size(), 1);
    EXPECT_NE(DriverLogs().find(place.planted.toStdString() + " is open to other users"), std::string::npos);
}

// With no folder of the user's own to be had, the driver says which folder it
// refused and why, and does not claim that another driver runs.
TEST(Tickpump, WithoutAPrivateFolderTheDriverNamesTheFolderAndEndsWithItsOwnStatus)
{
    PlantedTemporaryPlace place;
    ASSERT_TRUE(place.tmp.isValid());
    QProcess driver;
    driver.setProcessEnvironment(place.Environment(false));
    driver.start(TICKPUMP_PATH, {QString::number(platform::Process::CurrentId())});
    ASSERT_TRUE(driver.waitForFinished(kDriverEndBoundMs));
    EXPECT_EQ(driver.exitCode(), 3);
    const std::string logs = DriverLogs();
    EXPECT_NE(logs.find("can not be taken"), std::string::npos) << logs;
    EXPECT_NE(logs.find("folder " + place.planted.toStdString() + " is open to other users (mode 0777)"),
              std::string::npos)
        << logs;
}

#endif
