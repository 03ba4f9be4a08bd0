// The whole chain with a market far larger than the link's queue: quotesim
// serves two mainland markets of 100,000 stocks each (a whole-market state of
// about 67 MB against the link's 16 MiB queue; 40,000, about 27 MB, in a
// sanitized build, whose programs take several times as long) to tickpump, whose host
// (hostsim --lean) signs in, beside a reader of the link (slot 2) that stands
// still from the start or none. The host must get every stock of the market,
// then every stock's last update of a push, without the driver making anyone
// whole (the state went whole the first time) and without a full queue; and
// the driver must obey the host's quit at once, though a reader stands still.
// Nothing is larger than the whole queue. Every wait follows the run's own
// progress (the host's lines and records, quotesim's deliveries): it fails
// only when nothing moves for kStillBoundMs.
#include "testsupport/ProcessMemory.h"
#include "testsupport/WaitForProgress.h"
#include "tools/pipebench/tests/PipelineRun.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#if defined(TICKPUMP_PATH) && defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

#include "platform/Process.h"

using namespace pipeline_test;

namespace {

// The push: 15,000 updates a second in 50 deliveries, until it carried 30,000
// updates (two seconds where quotesim keeps its pace; fewer deliveries of more
// updates each where it does not).
constexpr long long kMarketPushUpdates = 30000;
// The finance node quotesim serves (232 bytes a stock) against the most the
// driver's codecs unpack.
constexpr long long kFinanceBytes = 232LL * kLargeMarketStocks;
constexpr long long kCodecBound = 16LL * 1024 * 1024;

} // namespace

class LargeMarketEndToEnd : public testing::TestWithParam<bool>
{
};

TEST_P(LargeMarketEndToEnd, AMarketLargerThanTheQueueReachesTheHostWholeAndTheQuitIsObeyed)
{
    const bool stoppedReader = GetParam();
    pipeline_test::PipelineRun run(kLargeMarketStocks);
    ASSERT_TRUE(run.Ready());
    const QString &sent = run.sent, &arrived = run.arrived, &control = run.control, &home = run.home;
    const QProcessEnvironment& environment = run.environment;
    HostSimRun host({"--lean", arrived, "--product", "10001", "--send", "104:alice/secret", "--quit"},
                    environment);
    const std::string linked = host.WaitForLine("\"event\":\"host\"");
    ASSERT_FALSE(linked.empty()) << host.Output();
    // The reader joins the host's link as slot 2 and stands still at once,
    // before the driver sends anything of the market, for longer than the test
    // takes at its slowest.
    QProcess reader;
    if (stoppedReader) {
        reader.setProcessEnvironment(environment);
        reader.start(HOSTSIM_PATH, {"--json", "--lean", run.folder.filePath("reader.txt"), "--peer",
                                    QString::number(host.NumberAfter(linked, "pid")), "2", "--host-stall",
                                    "180", "--stall-at-link"});
        QByteArray said;
        ASSERT_TRUE(WaitFor([&] {
            reader.waitForReadyRead(50);
            said += reader.readAllStandardOutput();
            return said.contains("\"event\":\"stall\"");
        })) << "the reader never stood still: "
            << said.toStdString();
    }
    const std::string spawned = host.WaitForLine("\"event\":\"spawned\"");
    ASSERT_FALSE(spawned.empty()) << host.Output();
    const int driver = host.NumberAfter(spawned, "pid");

    // Every stock of both markets and their finance, in the pieces the driver
    // sends them in, while the driver signs in and the host takes the pieces.
    EXPECT_TRUE(run.WaitUntilTheHostHoldsBothMarkets(host))
        << host.Output() << ReadText(home + "/log/tickpump_error.inf");

    // A push, then every stock's last state reaches the host, nothing older
    // after it. The push is as long as the updates it carried: the stamps are
    // read on from where they were read last.
    pipeline_test::StampTail stamps(sent);
    ASSERT_TRUE(stamps.ReadOn());
    const long long updatesBefore = stamps.updates;
    ASSERT_TRUE(AppendLine(control, "mainland rate 513 15000 50"));
    EXPECT_TRUE(WaitForProgress(
        [&] {
            stamps.ReadOn();
            return stamps.updates >= updatesBefore + kMarketPushUpdates;
        },
        [&] { return SizeOf(sent); }, kStillBoundMs))
        << stamps.updates - updatesBefore << " updates of the push";
    ASSERT_TRUE(run.StopPush(513));
    pipebench::PipelineFigures figures;
    qint64 seenBytes = -1;
    const bool caughtUp =
        WaitForProgress([&] { return EndsWithEveryLast(sent, arrived, seenBytes, figures); },
                        [&] { return SizeOf(arrived); }, kStillBoundMs);
    EXPECT_TRUE(caughtUp) << pipebench::FormatFigures("host", figures) << "\n"
                          << pipebench::FormatStocks("host", figures);
    EXPECT_EQ(figures.endedOnOlder, 0) << pipebench::FormatStocks("host", figures);

    // Nobody was made whole and nothing was refused by a full queue: the
    // market's state went whole the first time.
    EXPECT_EQ(LogLines(home, "goes again"), 0) << ReadText(home + "/log/tickpump_error.inf");
    EXPECT_EQ(LogLines(home, "reads again after losing"), 0);
    EXPECT_EQ(LogLines(home, "send queue full"), 0);
    // Nor anything larger than the whole queue. (The market's finance node
    // quotesim serves, 232 bytes a stock, unpacks to 23.2 MB at 100,000
    // stocks, past the codecs' 16 MiB: it is refused at unpacking, a bound of
    // its own, and the market is named with that the host will not get its
    // finance; the finance of a market within it, 9.3 MB at 40,000, unpacks
    // and goes in pieces.)
    EXPECT_EQ(LogLines(home, "larger than the whole send queue"), 0);
    EXPECT_EQ(LogLines(home, "would unpack past the budget") > 0, kFinanceBytes > kCodecBound);
    EXPECT_EQ(LogLines(home, "does not unpack"), 0);
    // What a market of 100,000 stocks keeps in the store's memory (7.6 MB at
    // its peak) stays within the store's bound: no large node of a normal
    // market is moved to the file.
    EXPECT_EQ(LogLines(home, "the node store holds "), 0) << ReadText(home + "/log/tickpump_error.inf");

    // The host quits (hostsim's quit at its end): the driver ends at once.
    ASSERT_TRUE(platform::Process::Exists(driver));
    host.m_process.terminate();
    EXPECT_TRUE(WaitFor([&] { return !platform::Process::Exists(driver); }, kQuitBoundMs))
        << "the driver still runs " << kQuitBoundMs << " ms after its host quit";
    EXPECT_TRUE(host.m_process.waitForFinished(30000)) << host.Output();
    if (stoppedReader) {
        reader.kill();
        reader.waitForFinished(5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, LargeMarketEndToEnd, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithAReaderStandingStill")
                                               : std::string("WithTheHostAlone");
                         });

#endif
