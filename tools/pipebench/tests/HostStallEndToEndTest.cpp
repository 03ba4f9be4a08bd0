// The whole chain with a host that stands still: quotesim pushes a market of
// 2000 stocks at 50,000 updates a second to tickpump, whose host (hostsim
// --lean) stops reading its link for three seconds as the push begins; the push
// stops once it carried two seconds' updates while the host stands (or once
// the host reads again, where quotesim is slower). Once the host reads again, its last
// record of every stock must be quotesim's last state of that stock (the key
// (code, volume) of the pipeline benchmark), and the driver's resident memory
// must have stayed within the README's 80 MB above its idle.
#include "testsupport/WaitFor.h"
#include "testsupport/WaitForProgress.h"
#include "tools/pipebench/tests/PipelineRun.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

#if defined(TICKPUMP_PATH) && defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using hostsim_test::HostSimRun;
using hostsim_test::ReadText;
using pipeline_test::AppendLine;
using pipeline_test::Match;
using pipeline_test::ResidentOf;

namespace {

constexpr int kStallStocks = 2000;
// The driver's growth bound; the market's nodes count in the store's part.
constexpr std::int64_t kBoundAboveIdle = 80ll << 20;
// The push's updates while the host stands: two seconds' of the three at
// 50,000 a second (fewer deliveries of more updates each where quotesim does
// not keep its pace), or all the stall lets through.
constexpr long long kUpdatesInTheStall = 100000;
// How long the host may take to end with every stock's last state.
constexpr int kCatchUpBoundMs = 15000;

} // namespace

TEST(HostStallEndToEnd, AHostThatStandsStillEndsWithEveryStocksLastStateWithinTheMemoryBound)
{
    pipeline_test::PipelineRun run(kStallStocks);
    ASSERT_TRUE(run.Ready());
    const QString &sent = run.sent, &arrived = run.arrived, &control = run.control, &home = run.home;
    QProcessEnvironment environment = run.environment;
    // The bound is the driver's memory: under the address sanitizer, what it
    // freed waits in the sanitizer's quarantine (256 MB by default) and would
    // count as the driver's. A small quarantine keeps it out of the figure.
    if (const QString asan = environment.value("ASAN_OPTIONS"); !asan.isEmpty())
        environment.insert("ASAN_OPTIONS", asan + ":quarantine_size_mb=8");
    HostSimRun host({"--lean", arrived, "--host-stall", "3", "--product", "10001", "--send",
                     "104:alice/secret", "--quit"},
                    environment);
    const std::string spawned = host.WaitForLine("\"event\":\"spawned\"");
    ASSERT_FALSE(spawned.empty()) << host.Output();
    const int driver = host.NumberAfter(spawned, "pid");
    ASSERT_TRUE(run.WaitUntilTheHostHoldsBothMarkets(host)) << host.Output();
    const std::int64_t idle = ResidentOf(driver);
    ASSERT_GT(idle, 0);

    // The push; the host stands still as it begins. While it stands the
    // driver's memory is sampled, and the push stops before it goes on.
    pipeline_test::StampTail stamps(sent);
    ASSERT_TRUE(stamps.ReadOn());
    ASSERT_TRUE(AppendLine(control, "mainland rate 513 50000 50"));
    ASSERT_FALSE(host.WaitForLine("\"event\":\"stall\"").empty()) << host.Output();
    ASSERT_TRUE(stamps.ReadOn());
    const long long updatesBefore = stamps.updates;
    std::int64_t peak = idle;
    EXPECT_TRUE(WaitForProgress(
        [&] {
            peak = std::max(peak, ResidentOf(driver));
            stamps.ReadOn();
            return stamps.updates >= updatesBefore + kUpdatesInTheStall ||
                   !host.WaitForLine("\"event\":\"stall_end\"", 0).empty();
        },
        [&] { return pipeline_test::SizeOf(sent); }, pipeline_test::kStillBoundMs))
        << stamps.updates - updatesBefore << " updates while the host stood still";
    ASSERT_TRUE(run.StopPush(513));
    ASSERT_FALSE(host.WaitForLine("\"event\":\"stall_end\"").empty()) << host.Output();

    // Every stock's last state reaches the host, and nothing older follows it.
    pipebench::PipelineFigures figures;
    qint64 seenBytes = -1;
    const bool caughtUp = WaitFor(
        [&] {
            peak = std::max(peak, ResidentOf(driver));
            const qint64 bytes = QFileInfo(arrived).size();
            if (bytes == seenBytes)
                return false;
            seenBytes = bytes;
            figures = Match(sent, arrived);
            return figures.stocks == kStallStocks && figures.lastNeverArrived == 0;
        },
        kCatchUpBoundMs);
    EXPECT_TRUE(caughtUp) << pipebench::FormatFigures("host", figures) << "\n"
                          << pipebench::FormatStocks("host", figures) << "\n"
                          << ReadText(home + "/log/tickpump_error.inf");
    EXPECT_EQ(figures.endedOnOlder, 0) << pipebench::FormatStocks("host", figures);
    EXPECT_LE(peak - idle, kBoundAboveIdle) << "idle " << idle << " bytes, peak " << peak << " bytes";

    host.m_process.terminate();
    EXPECT_TRUE(host.m_process.waitForFinished(30000)) << host.Output();
}

#endif
