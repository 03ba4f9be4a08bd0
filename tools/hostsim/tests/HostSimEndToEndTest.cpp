// hostsim against tickpump, as separate processes.
#include "platform/Process.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/CHostSim.h"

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
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifdef TICKPUMP_PATH

namespace {

// How long a test waits for a driver that should end: a bound that only a
// driver that does not end reaches. A driver built with sanitizers takes
// most of a second to start and end alone, and several times that on a
// loaded machine.
constexpr int kDriverEndBoundMs = 10000;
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

// Every driver of a test runs in a program folder of its own, so that drivers
// of tests running side by side never share logs or a node store.
const std::string& ProgramFolderForDrivers()
{
    static QTemporaryDir folder;
    static const std::string path = [] {
        std::string p = folder.path().toStdString();
        qputenv("TICKPUMP_HOME", QByteArray::fromStdString(p));
        return p;
    }();
    return path;
}

// Of two drivers started for one host, one serves it and the other ends with
// 2. Which one is refused depends on which reaches the lock first: the later
// one, unless the first starts slowly (a driver built with sanitizers on a
// loaded machine can take longer than the test waits before the second).
void ExpectOneServesAndTheOtherIsRefused(platform::Process& a, platform::Process& b)
{
    WaitFor([&] { return !a.IsAlive() || !b.IsAlive(); }, kDriverEndBoundMs);
    platform::Process& refused = a.IsAlive() ? b : a;
    platform::Process& serving = a.IsAlive() ? a : b;
    ASSERT_TRUE(refused.WaitForExit(kDriverEndBoundMs));
    EXPECT_EQ(refused.ExitStatus(), 2);
    EXPECT_TRUE(serving.IsAlive());
    serving.Terminate();
    EXPECT_TRUE(serving.WaitForExit(kDriverEndBoundMs));
}

// Runs hostsim --json and collects its output lines.
class HostSimRun
{
public:
    explicit HostSimRun(const QStringList& args)
    {
        ProgramFolderForDrivers();
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments(QStringList{"--json", "--tickpump", TICKPUMP_PATH} + args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
    }
    ~HostSimRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // Waits until a line containing `needle` arrived (now or earlier); returns
    // it, or nothing on time-out.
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
            m_process.waitForReadyRead(50);
        }
    }
    std::string Output() const
    {
        std::string all;
        for (const auto& line : m_lines)
            all += line + "\n";
        return all;
    }
    int NumberAfter(const std::string& line, const std::string& key)
    {
        auto at = line.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 3));
    }

    QProcess m_process;
    std::vector<std::string> m_lines; // every line read so far
};

} // namespace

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
    std::string ended = run.WaitForLine("\"event\":\"driver_ended\"", 5000);
    ASSERT_FALSE(ended.empty()) << run.Output();
    EXPECT_EQ(run.NumberAfter(ended, "status"), 0);
    EXPECT_TRUE(run.m_process.waitForFinished(3000));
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
    std::string ended = run.WaitForLine("\"event\":\"driver_ended\"", 8000);
    ASSERT_FALSE(ended.empty()) << run.Output();
    EXPECT_EQ(run.NumberAfter(ended, "status"), 0);
    EXPECT_TRUE(run.m_process.waitForFinished(3000));
    EXPECT_EQ(run.m_process.exitCode(), 0);
}

// The host simulator reports the end of its driver once and every command it
// sends, the quit of --quit included.
TEST(HostSimEndToEnd, QuitIsReportedAsSentAndTheDriversEndOnce)
{
    HostSimRun run({"--exit-after", "500", "--quit"});
    ASSERT_FALSE(run.WaitForLine("\"event\":\"sent\",\"code\":3,").empty()) << run.Output();
    ASSERT_FALSE(run.WaitForLine("\"event\":\"driver_ended\"").empty()) << run.Output();
    ASSERT_TRUE(run.m_process.waitForFinished(5000));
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
    ASSERT_TRUE(process.waitForFinished(5000));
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
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.startsWith("usage: tickpump HOST_PID")) << out.toStdString();
    EXPECT_TRUE(out.contains("iconv -f GBK"));
    EXPECT_TRUE(
        QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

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

TEST(Tickpump, SecondDriverForTheSameHostIsRefused)
{
    ProgramFolderForDrivers();
    // This test process stands in for the host.
    std::string host = std::to_string(platform::Process::CurrentId());
    auto first = platform::Process::Spawn(TICKPUMP_PATH, {host});
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->WaitForExit(300)); // serves the host
    auto second = platform::Process::Spawn(TICKPUMP_PATH, {host});
    ASSERT_TRUE(second);
    ExpectOneServesAndTheOtherIsRefused(*first, *second);
    CHostSim::RemoveLinkObjects(platform::Process::CurrentId());
}

// Mended: the one-instance lock was named by the raw command line, so "0123"
// started a second driver for host 123.
TEST(Tickpump, SecondDriverWithLeadingZerosIsRefused)
{
    ProgramFolderForDrivers();
    std::string host = std::to_string(platform::Process::CurrentId());
    auto first = platform::Process::Spawn(TICKPUMP_PATH, {host});
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->WaitForExit(300));
    auto second = platform::Process::Spawn(TICKPUMP_PATH, {"0" + host});
    ASSERT_TRUE(second);
    ExpectOneServesAndTheOtherIsRefused(*first, *second);
    CHostSim::RemoveLinkObjects(platform::Process::CurrentId());
}

#endif
