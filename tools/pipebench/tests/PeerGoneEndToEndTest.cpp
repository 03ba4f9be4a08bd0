// The whole chain (quotesim pushing market 513, the portal, hostsim --lean as
// the host, the driver) with a second program on the host's link (hostsim
// --peer, slot 2) that ends without a word, the kernel closing its window:
//  - killed (SIGKILL) during a push;
//  - killed during its make-whole as it joins (it stands still as soon as it
//    joined, so that the make-whole is under way whatever the machine's pace);
//  - stopped (SIGSTOP) during a push for longer than the driver waits for a
//    peer's write, and killed while it stands.
// Each time the driver forgets the peer at once: nothing is made good for its
// slot, the driver's main thread is never busy for long at a stretch, and the
// host's longest time without a quote stays within a second of quotesim's own
// longest time without a delivery (both bounds of processor time, scaled in a
// sanitized build). The run begins once the host holds both markets whole
// with their finance, and every wait follows the run's own progress: it
// fails only when nothing moves for kStillBoundMs.
#include "testsupport/WaitFor.h"
#include "testsupport/WaitForProgress.h"
#include "tools/hostsim/tests/FloodRun.h"
#include "tools/pipebench/tests/PipelineRun.h"

#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(TICKPUMP_PATH) && defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using namespace pipeline_test;

namespace peer_gone_test {

// Each market's stocks and the push's rate: enough that a make-good costs the
// driver whole-market frames, small enough for a quick run (a sanitized
// build's programs take several times as long).
#ifdef TP_PROCESS_MEMORY_ASAN
constexpr int kStocks = 10000;
constexpr int kRate = 5000;
#else
constexpr int kStocks = 20000;
constexpr int kRate = 15000;
#endif
// How long the push goes on once the peer is gone, watched.
constexpr int kWatchedMs = 4000;
// The longest the driver's main thread may work without a pause: a make-good
// that feeds itself held it for seconds (in processor time: a sanitized
// build's is kProcessorTimeScale times as long).
constexpr long long kMainBusyBoundMs = 500 * kProcessorTimeScale;
// How much longer than quotesim's the host's longest time without a quote may
// be (the driver's work, which a sanitized build does as many times slower).
constexpr long long kGapMarginMs = 1000 * kProcessorTimeScale;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The longest time without a stamp in `path` ("NS ..." lines, CLOCK_MONOTONIC)
// from `fromNs` to `toNs`, in ms.
long long LongestGapMs(const QString& path, std::int64_t fromNs, std::int64_t toNs)
{
    std::ifstream in(path.toStdString());
    std::vector<std::int64_t> stamps;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::int64_t ns = 0;
        if (fields >> ns && ns >= fromNs && ns <= toNs)
            stamps.push_back(ns);
    }
    std::sort(stamps.begin(), stamps.end());
    std::int64_t longest = 0, last = fromNs;
    for (const std::int64_t ns : stamps) {
        longest = std::max(longest, ns - last);
        last = ns;
    }
    return std::max(longest, toNs - last) / 1000000;
}

// Whether hostsim's lines say it holds both markets whole with their
// finance (the driver's program folder `home`).
bool HoldsBothMarkets(HostSimRun& run, const QString& home)
{
    return pipeline_test::HoldsBothMarkets(run, kStocks, home);
}

// What a run measured once the peer was gone.
struct Measures
{
    int madeGood = -1;  // the driver's make-goods of slot 2 after the peer's end
    int goneLines = -1; // the driver's lines that slot 2's peer is gone
    long long mainBusyMs = -1;
    long long hostGapMs = -1;
    long long quotesimGapMs = -1;
};

// The pipeline with the host signed in and holding both markets whole with
// their finance, and a peer in slot 2 ended as a test says.
class PeerGoneRun
{
public:
    PeerGoneRun()
        : m_host({"--lean", m_run.arrived, "--product", "10001", "--send", "104:alice/secret", "--quit"},
                 m_run.environment)
    {
        if (!m_run.Ready())
            return;
        const std::string spawned = m_host.WaitForLine("\"event\":\"spawned\"");
        if (spawned.empty())
            return;
        m_driver = m_host.NumberAfter(spawned, "pid");
        m_hostPid = m_host.NumberAfter(m_host.WaitForLine("\"event\":\"host\"", 0), "pid");
        ready = m_run.WaitUntilTheHostHoldsBothMarkets(m_host);
    }

    // The peer in slot 2 with `args` more.
    HostSimRun& StartPeer(const QStringList& args)
    {
        m_peer = std::make_unique<HostSimRun>(QStringList{"--lean", m_run.folder.filePath("peer.txt"),
                                                          "--peer", QString::number(m_hostPid), "2"} +
                                                  args,
                                              m_run.environment);
        return *m_peer;
    }
    std::string HostOutput() const { return m_host.Output(); }
    // The peer's arrival stamps.
    QString PeerArrived() const { return m_run.folder.filePath("peer.txt"); }
    // Whether the peer holds both markets whole.
    bool PeerHoldsBothMarkets() const { return peer_gone_test::HoldsBothMarkets(*m_peer, m_run.home); }
    bool Push() { return AppendLine(m_run.control, "mainland rate 513 " + std::to_string(kRate) + " 50"); }
    // Waits, as long as the driver's log or the peer's lines grow, until `ready` holds.
    bool WaitUntil(const std::function<bool()>& ready)
    {
        return WaitForProgress(
            ready,
            [&] {
                return SizeOf(m_run.home + "/log/tickpump_log.inf") + SizeOf(m_run.arrived) +
                       (m_peer ? static_cast<long long>(m_peer->m_lines.size()) : 0LL);
            },
            kStillBoundMs);
    }
    int LogLines(const std::string& text) const { return pipeline_test::LogLines(m_run.home, text); }
    // Whether the driver's log says it began to make the peer whole as it joined.
    bool PeerJoined() const
    {
        return LogLines("slot 2 (process " + std::to_string(m_peer->Pid()) +
                        ") joins the link: it is made whole") > 0;
    }

    // Kills the peer (SIGKILL) and watches the push go on for kWatchedMs:
    // what the driver did for the peer's slot, its main thread's longest
    // stretch of work and the gaps. The push stops then.
    Measures KillThePeerAndWatch()
    {
        Measures measures;
        const int madeGoodBefore = LogLines("slot 2 reads again after losing");
        const qint64 peerPid = m_peer->Pid();
        hostsim_test::WorkStretches stretches(m_driver);
        stretches.Look();
        const std::int64_t killedNs = NowNs();
        m_peer->m_process.kill();
        EXPECT_TRUE(m_peer->m_process.waitForFinished(10000));
        QElapsedTimer watched;
        watched.start();
        WaitFor(
            [&] {
                stretches.Look();
                return watched.elapsed() >= kWatchedMs;
            },
            kWatchedMs + 1000);
        const std::int64_t watchedNs = NowNs();
        EXPECT_TRUE(m_run.StopPush(513));
        measures.madeGood = LogLines("slot 2 reads again after losing") - madeGoodBefore;
        measures.goneLines = LogLines("slot 2 (process " + std::to_string(peerPid) + ") is gone");
        measures.mainBusyMs = stretches.LongestMsOf(m_driver);
        measures.hostGapMs = LongestGapMs(m_run.arrived, killedNs, watchedNs);
        measures.quotesimGapMs = LongestGapMs(m_run.sent, killedNs, watchedNs);
        return measures;
    }
    // The measures printed and held to the bounds.
    void Expect(const char* name, const Measures& m) const
    {
        std::printf(
            "%s: %d make-goods of the gone slot, %d lines of its end; the driver's main thread worked "
            "%lld ms at most without a pause; the host's longest time without a quote %lld ms, "
            "quotesim's without a delivery %lld ms\n",
            name, m.madeGood, m.goneLines, m.mainBusyMs, m.hostGapMs, m.quotesimGapMs);
        const std::string errors = ReadText(m_run.home + "/log/tickpump_error.inf");
        const std::string slotTwo =
            hostsim_test::LinesWith(ReadText(m_run.home + "/log/tickpump_log.inf") + errors, "slot 2");
        EXPECT_EQ(m.madeGood, 0) << slotTwo;
        EXPECT_EQ(m.goneLines, 1) << slotTwo;
        EXPECT_LE(m.mainBusyMs, kMainBusyBoundMs);
        EXPECT_LE(m.hostGapMs, m.quotesimGapMs + kGapMarginMs);
        EXPECT_EQ(LogLines("slot 0 reads again after losing"), 0) << errors;
        EXPECT_EQ(LogLines("to slot 0 (process"), 0) << errors;
    }

    bool ready = false;

private:
    pipeline_test::PipelineRun m_run{kStocks};
    HostSimRun m_host;
    std::unique_ptr<HostSimRun> m_peer;
    int m_driver = 0;
    int m_hostPid = 0;
};

} // namespace peer_gone_test

using peer_gone_test::PeerGoneRun;

// A peer killed during a push, whole and reading until then.
TEST(PeerGoneEndToEnd, APeerKilledDuringAPushIsForgottenAtOnceAndNeverMadeGood)
{
    PeerGoneRun run;
    ASSERT_TRUE(run.ready) << run.HostOutput();
    HostSimRun& peer = run.StartPeer({});
    ASSERT_TRUE(run.WaitUntil([&] { return run.PeerHoldsBothMarkets(); })) << peer.Output();
    ASSERT_TRUE(run.Push());
    // The push reaches the peer, a second of it.
    ASSERT_TRUE(run.WaitUntil([&] { return SizeOf(run.PeerArrived()) > 0; })) << peer.Output();
    Pump(1000);
    run.Expect("killed during a push", run.KillThePeerAndWatch());
}

// A peer killed during its make-whole: it stands still as soon as it joined,
// while the driver makes it whole during a push.
TEST(PeerGoneEndToEnd, APeerKilledDuringItsMakeWholeIsForgottenAtOnceAndNeverMadeGood)
{
    PeerGoneRun run;
    ASSERT_TRUE(run.ready) << run.HostOutput();
    ASSERT_TRUE(run.Push());
    HostSimRun& peer = run.StartPeer({"--host-stall", "120", "--stall-at-link"});
    ASSERT_TRUE(run.WaitUntil([&] {
        return run.PeerJoined() && !peer.WaitForLine("\"event\":\"stall\"", 0).empty();
    })) << peer.Output();
    Pump(1000); // its make-whole fills what it does not read
    run.Expect("killed during its make-whole", run.KillThePeerAndWatch());
}

// A peer that stands still (SIGSTOP) during a push for longer than the driver
// waits for one write to it, killed while it stands.
TEST(PeerGoneEndToEnd, APeerStoppedAndKilledWhileItStandsIsForgottenAtOnceAndNeverMadeGood)
{
    PeerGoneRun run;
    ASSERT_TRUE(run.ready) << run.HostOutput();
    HostSimRun& peer = run.StartPeer({"--host-stall", "120"});
    ASSERT_TRUE(run.WaitUntil([&] { return run.PeerHoldsBothMarkets(); })) << peer.Output();
    ASSERT_TRUE(run.Push());
    ASSERT_TRUE(run.WaitUntil([&] {
        // It stands still, and the driver took it for stalled.
        return !peer.WaitForLine("\"event\":\"stall\"", 0).empty() &&
               run.LogLines("slot 2 (process " + std::to_string(peer.Pid()) + ") took no message within") > 0;
    })) << peer.Output();
    Pump(1000);
    run.Expect("stopped, then killed while it stood", run.KillThePeerAndWatch());
}

#endif
