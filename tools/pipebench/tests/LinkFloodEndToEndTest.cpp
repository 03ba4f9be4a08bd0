// A process of the driver's own user joins its host's link as slot 2 and
// floods the driver's receive window while quotesim pushes and the host
// (hostsim --lean) reads: envelope heads that declare 64 MiB and send 8 bytes
// of it, kept open, then messages of 1 MiB and of 4 KiB as fast as the driver
// takes them. The driver takes its host's messages alone: it reads the flood
// and drops it with one line, its memory stays within 64 MB above what it
// held before (stricter than the driver's 80 MB: the node store keeps none
// of a flood of the link), the quotes keep reaching the host throughout, and every
// stock's last update arrives.
#include "hostlink/link/CProcComm.h"
#include "hostlink/link/HostLinkNames.h"
#include "platform/MessageWindow.h"
#include "platform/tests/EnvelopeBytes.h"
#include "platform/tests/RawConnection.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/WaitForProgress.h"
#include "tools/pipebench/tests/PipelineRun.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(TICKPUMP_PATH) && defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using hostsim_test::HostSimRun;
using hostsim_test::ReadText;
using pipeline_test::AppendLine;
using pipeline_test::LogLines;
using pipeline_test::Match;

namespace {

constexpr int kFloodStocks = 5000;
// How long the flood lasts; the push runs through it.
constexpr int kFloodMs = 4000;
// How long the host may take no record before the wait for its catch-up fails.
constexpr int kQuietBoundMs = 30000;

// A participant in slot 2 of a host's link that reads (and forgets) what
// the driver sends every peer.
class SlotTwo final : public CProcComm
{
public:
    ~SlotTwo() override { Stop(); }

protected:
    void OnReceive(const char*, int, int) override {}
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
};

std::int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The host's arrival stamps (CLOCK_MONOTONIC ns) between `from` and `to`:
// how many, and the longest time without one (from `from` to `to`).
struct Arrivals
{
    int count = 0;
    std::int64_t longestGapNs = 0;
};
Arrivals ArrivalsBetween(const QString& path, std::int64_t from, std::int64_t to)
{
    std::ifstream in(path.toStdString());
    std::vector<std::int64_t> stamps;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::int64_t ns = 0;
        if (fields >> ns && ns >= from && ns <= to)
            stamps.push_back(ns);
    }
    std::sort(stamps.begin(), stamps.end());
    Arrivals arrivals{static_cast<int>(stamps.size()), 0};
    std::int64_t last = from;
    for (std::int64_t ns : stamps) {
        arrivals.longestGapNs = std::max(arrivals.longestGapNs, ns - last);
        last = ns;
    }
    arrivals.longestGapNs = std::max(arrivals.longestGapNs, to - last);
    return arrivals;
}

} // namespace

TEST(LinkFloodEndToEnd, APeerFloodingTheDriverCostsItNothingAndTheQuotesFlow)
{
    pipeline_test::PipelineRun run(kFloodStocks);
    ASSERT_TRUE(run.Ready());
    HostSimRun host({"--lean", run.arrived, "--product", "10001", "--send", "104:alice/secret", "--quit"},
                    run.environment);
    const std::string linked = host.WaitForLine("\"event\":\"host\"");
    ASSERT_FALSE(linked.empty()) << host.Output();
    const std::string spawned = host.WaitForLine("\"event\":\"spawned\"");
    ASSERT_FALSE(spawned.empty()) << host.Output();
    const int driver = host.NumberAfter(spawned, "pid");
    ASSERT_TRUE(run.WaitUntilTheHostHoldsBothMarkets(host)) << host.Output();

    // This process joins the host's link as slot 2, beside the driver.
    SlotTwo peer;
    const HostLinkNames names = LinkNamesOf(host.NumberAfter(linked, "pid"));
    ASSERT_EQ(peer.Start(2, names.sharedMem, names.optex), 1);
    ASSERT_TRUE(WaitFor([&] {
        peer.ScanPeers(true);
        return peer.IsPeerConnected(1);
    }));
    const std::uint32_t window = peer.ConnectedPeers().peers[1].window;
    ASSERT_NE(window, 0u);

    ASSERT_TRUE(AppendLine(run.control, "mainland rate 513 3000 50"));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(run.arrived).size() > 0; }));
    Pump(500);
    const std::int64_t idle = pipeline_test::ResidentOf(driver);
    ASSERT_GT(idle, 0);
    const bool peakKnown = ResetPeakResident(driver);

    // The flood: eight heads kept open, then two senders as fast as the driver reads.
    std::string head = EnvelopeBytes(2, std::string(8, 'h'));
    head[7] = 4; // 64 MiB declared, 8 bytes sent
    std::vector<int> heads;
    for (int i = 0; i < 8; ++i) {
        heads.push_back(RawConnect(window));
        ASSERT_GE(heads.back(), 0);
        ASSERT_TRUE(WriteAll(heads.back(), head));
    }
    std::atomic<bool> flooding{true};
    std::atomic<int> delivered{0};
    auto flood = [&](std::size_t size) {
        platform::MessageSender sender;
        const std::string message(size, 'f');
        while (flooding)
            if (sender.Send(window, driver, 2, message, 1000) == platform::MessageSender::Result::Delivered)
                ++delivered;
    };
    const std::int64_t floodStart = MonotonicNs();
    std::thread big(flood, std::size_t{1} << 20);
    std::thread small(flood, std::size_t{4} << 10);
    std::int64_t most = idle;
    QElapsedTimer flooded;
    flooded.start();
    while (flooded.elapsed() < kFloodMs) {
        Pump(100);
        most = std::max(most, pipeline_test::ResidentOf(driver));
    }
    flooding = false;
    big.join();
    small.join();
    const std::int64_t floodEnd = MonotonicNs();
    if (peakKnown)
        most = std::max(most, PeakResidentBytes(driver));
    for (int fd : heads)
        close(fd);

    // Every stock's last update reaches the host once the push stops.
    ASSERT_TRUE(run.StopPush(513));
    pipebench::PipelineFigures figures;
    qint64 seenBytes = -1;
    const bool caughtUp = WaitForProgress(
        [&] {
            const qint64 bytes = QFileInfo(run.arrived).size();
            if (bytes == seenBytes)
                return false;
            seenBytes = bytes;
            figures = Match(run.sent, run.arrived);
            return figures.stocks > 0 && figures.lastNeverArrived == 0;
        },
        [&] { return QFileInfo(run.arrived).size(); }, kQuietBoundMs);
    const Arrivals during = ArrivalsBetween(run.arrived, floodStart + (floodEnd - floodStart) / 2, floodEnd);
    std::printf("driver: %lld MB idle, %lld MB at most during the flood; %d flood messages taken; "
                "%d quote records reached the host in the flood's second half, the longest gap %lld ms\n",
                static_cast<long long>(idle >> 20), static_cast<long long>(most >> 20), delivered.load(),
                during.count, static_cast<long long>(during.longestGapNs / 1000000));

    EXPECT_GT(delivered.load(), 20) << "the flood went through to the driver";
    EXPECT_LE(most - idle, kFloodGrowthBoundBytes);
    EXPECT_GT(during.count, 0) << "no quote reached the host in the flood's second half";
    EXPECT_TRUE(caughtUp) << pipebench::FormatFigures("host", figures) << "\n"
                          << pipebench::FormatStocks("host", figures);
    EXPECT_EQ(figures.endedOnOlder, 0) << pipebench::FormatStocks("host", figures);
    EXPECT_EQ(LogLines(run.home, "in slot 2 are read and dropped"), 1);
    peer.Stop();
    host.m_process.terminate();
    EXPECT_TRUE(host.m_process.waitForFinished(30000)) << host.Output();
}

#endif
