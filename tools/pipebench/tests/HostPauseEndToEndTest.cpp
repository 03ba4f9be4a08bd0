// The whole chain with a host that pauses now and then beside a reader that
// never does: quotesim pushes a market of 5,000 stocks at 10,000 updates a
// second in 50 deliveries (5,000 in a sanitized build, whose programs take
// several times as long: a rate two busy cores sustain for the whole chain)
// to tickpump, whose host (hostsim --lean) stands still for 200 ms at the
// start of every 400 ms once the push begins, while a second program
// (hostsim --peer, slot 2 of the host's link) reads throughout. The reader
// must get every update as it was sent, none superseded by a newer state nor
// lost; the host, which reads half of the time, must never lose a message
// and so never be made good, and must end with every stock's last update;
// the driver must obey the host's quit. Every wait follows the run's own
// progress: it fails only when nothing moves for kStillBoundMs.
//
// At this rate the link's rules for a pausing peer show nothing of their own
// (waiting for the host at every pause, or a queue congested at 6 MiB at
// once, would lose nothing here either): the whole chain is what this shows.
// Those rules are shown failing where the link runs at the rate that breaks
// them, in CProcCommTest.APeerThatPausesAgainAndAgainHoldsUpAReaderBesideItOnce…
#include "testsupport/ProcessMemory.h"
#include "testsupport/WaitForProgress.h"
#include "tools/pipebench/tests/PipelineRun.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

#if defined(TICKPUMP_PATH) && defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

#include "platform/Process.h"

using namespace pipeline_test;

namespace {

constexpr int kStocks = 5000;
#ifdef TP_PROCESS_MEMORY_ASAN
constexpr int kRate = 5000;
#else
constexpr int kRate = 10000;
#endif
// The push lasts until it carried this many updates and the host paused
// this often (about three seconds where quotesim keeps its pace).
constexpr long long kPushUpdates = 3LL * kRate;
constexpr int kPauses = 6;

// The pauses the host has ended so far, its lines read on.
int PausesEnded(HostSimRun& host)
{
    host.WaitForLineWhere([](const std::string&) { return false; }, 0);
    int count = 0;
    for (const std::string& line : host.m_lines)
        count += line.find("\"event\":\"pause_end\"") != std::string::npos ? 1 : 0;
    return count;
}

// The driver's log lines of the link's congestion and stalls, for a failure's message.
std::string LinkLines(const QString& home)
{
    const std::string log = ReadText(home + "/log/tickpump_log.inf");
    std::string lines;
    for (std::size_t at = 0, end = 0; at < log.size(); at = end + 1) {
        end = std::min(log.find('\n', at), log.size());
        const std::string_view line(log.data() + at, end - at);
        for (const char* text : {"congested", "caught up", "took no", "stopped reading", "made good"})
            if (line.find(text) != std::string_view::npos) {
                lines.append(line).append("\n");
                break;
            }
    }
    return lines;
}

} // namespace

TEST(HostPauseEndToEnd,
     AtARateTwoBusyCoresSustainAReaderBesideAPausingHostGetsEveryUpdateAndTheHostLosesNothing)
{
    pipeline_test::PipelineRun run(kStocks);
    ASSERT_TRUE(run.Ready());
    const QString &sent = run.sent, &arrived = run.arrived, &control = run.control, &home = run.home;
    const QString readerArrived = run.folder.filePath("reader.txt");
    HostSimRun host({"--lean", arrived, "--host-pause", "200", "--pause-every", "400", "--product", "10001",
                     "--send", "104:alice/secret", "--quit"},
                    run.environment);
    const std::string spawned = host.WaitForLine("\"event\":\"spawned\"");
    ASSERT_FALSE(spawned.empty()) << host.Output();
    const int driver = host.NumberAfter(spawned, "pid");
    EXPECT_TRUE(run.WaitUntilTheHostHoldsBothMarkets(host)) << host.Output();

    // The reader joins the host's link as slot 2 before the push.
    const std::string linked = host.WaitForLine("\"event\":\"host\"", 0);
    ASSERT_FALSE(linked.empty()) << host.Output();
    QProcess reader;
    reader.setProcessEnvironment(run.environment);
    reader.start(HOSTSIM_PATH, {"--json", "--lean", readerArrived, "--peer",
                                QString::number(host.NumberAfter(linked, "pid")), "2"});
    QByteArray said;
    ASSERT_TRUE(WaitFor([&] {
        reader.waitForReadyRead(50);
        said += reader.readAllStandardOutput();
        return said.contains("\"event\":\"linked\"");
    })) << "the reader never joined: "
        << said.toStdString();
    // Joined after the markets went, it is made whole first (alone).
    EXPECT_TRUE(WaitForProgress([&] { return LogLines(home, "slot 2 is whole") > 0; },
                                [&] { return SizeOf(home + "/log/tickpump_log.inf"); }, kStillBoundMs))
        << LinkLines(home);

    // The push, long enough for several of the host's pauses.
    pipeline_test::StampTail stamps(sent);
    ASSERT_TRUE(stamps.ReadOn());
    const long long updatesBefore = stamps.updates;
    ASSERT_TRUE(AppendLine(control, "mainland rate 513 " + std::to_string(kRate) + " 50"));
    EXPECT_TRUE(WaitForProgress(
        [&] {
            stamps.ReadOn();
            return stamps.updates >= updatesBefore + kPushUpdates && PausesEnded(host) >= kPauses;
        },
        [&] { return SizeOf(sent) + PausesEnded(host); }, kStillBoundMs))
        << stamps.updates - updatesBefore << " updates of the push, " << PausesEnded(host) << " pauses";
    ASSERT_TRUE(run.StopPush(513));

    // Both end with every stock's last update, nothing older after it.
    ExpectBothEndWithEveryLast(sent, arrived, readerArrived, "reader");

    // The reader got every update of the push as it was sent.
    const pipebench::PipelineFigures readerFigures = Match(sent, readerArrived);
    EXPECT_GT(readerFigures.sent, 0);
    EXPECT_EQ(readerFigures.superseded, 0) << pipebench::FormatFigures("reader", readerFigures) << "\n"
                                           << LinkLines(home);
    EXPECT_EQ(readerFigures.lost, 0) << pipebench::FormatFigures("reader", readerFigures);
    // The pausing host lost nothing: no message of it was dropped, and it was
    // never made good.
    const std::string errors = ReadText(home + "/log/tickpump_error.inf");
    EXPECT_EQ(LogLines(home, "to slot 0 (process"), 0) << errors;
    EXPECT_EQ(LogLines(home, "to slot 0 dropped"), 0) << errors;
    EXPECT_EQ(LogLines(home, "reads again after losing"), 0) << errors;
    EXPECT_EQ(LogLines(home, "peers read again after losing"), 0) << errors;

    // The host quits (hostsim's quit at its end): the driver ends at once.
    ASSERT_TRUE(platform::Process::Exists(driver));
    host.m_process.terminate();
    EXPECT_TRUE(WaitFor([&] { return !platform::Process::Exists(driver); }, kQuitBoundMs))
        << "the driver still runs " << kQuitBoundMs << " ms after its host quit";
    EXPECT_TRUE(host.m_process.waitForFinished(30000)) << host.Output();
    reader.terminate();
    if (!reader.waitForFinished(5000))
        reader.kill();
}

#endif
