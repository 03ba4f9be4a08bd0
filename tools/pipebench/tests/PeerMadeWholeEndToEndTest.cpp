// The whole chain with two markets of 100,000 stocks each (40,000 in a
// sanitized build, whose programs take several times as long) and a second
// program on the host's link (hostsim --peer, slot 2) beside the host:
//  - a reader that stands still during a push loses quote records and, once it
//    reads again, is made good once, alone: its markets' whole state goes to it
//    in pieces at its pace while the host's quotes flow on, so that the host
//    gets about one record per update and nothing of the make-good, and both
//    end with every stock's last update;
//  - a peer that joins during a push is made whole as it joins, alone: it
//    holds both markets' code tables and every record of both the host holds
//    (each market's stocks and its index) within seconds, and every stock's
//    last update once the push ends;
//  - both at 100,000 updates a second: the make-good leaves the host's quotes
//    their room in the link, so the host loses nothing and is never made good.
// Every wait follows the run's own progress: it fails only when nothing moves
// for kStillBoundMs. Each test takes two of CTest's processors
// (tools/pipebench/CMakeLists.txt): its four programs keep two cores busy,
// and a host simulator that another test keeps from a processor falls behind
// by itself.
#include "platform/Process.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/WaitForProgress.h"
#include "tools/pipebench/tests/PipelineRun.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#if defined(TICKPUMP_PATH) && defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH) && defined(HTTPFIXTURE_PATH)

using namespace pipeline_test;

namespace {

#ifdef TP_PROCESS_MEMORY_ASAN
constexpr int kPeerRate = 5000;
#else
constexpr int kPeerRate = 15000;
// How long a peer that joins during a push at kPeerRate may take to hold
// both markets whole (the sanitized programs' time is only printed).
constexpr qint64 kJoinedWholeMs = 10000;
#endif
// The rate of a market pushed flat out: a peer made whole meanwhile takes
// nothing of the room the host's quotes need in the link (a sanitized
// build's programs, several times as slow, at 30,000).
#ifdef TP_PROCESS_MEMORY_ASAN
constexpr int kFullRate = 30000;
#else
constexpr int kFullRate = 100000;
#endif
// The records of each market the host holds once it is whole: every stock of
// the market and its index (a traced stock, its own records).
constexpr long long kMarketRecords = kLargeMarketStocks + 1LL;

// The records a receiver's stamps (`path`: "ARRIVAL_NS CODE VOLUME" lines)
// say arrived at or after `fromNs` (CLOCK_MONOTONIC, as std::chrono::steady_clock).
long long ArrivalsSince(const QString& path, std::int64_t fromNs)
{
    std::ifstream in(path.toStdString());
    long long count = 0;
    std::int64_t ns = 0, code = 0, volume = 0;
    while (in >> ns >> code >> volume)
        count += ns >= fromNs ? 1 : 0;
    return count;
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the receiver's lines say it holds both markets whole (the
// driver's program folder `home`).
bool HoldsBothMarkets(HostSimRun& receiver, const QString& home)
{
    return pipeline_test::HoldsBothMarkets(receiver, kLargeMarketStocks, home);
}

// The records of each market the peer holds are those the host holds.
void ExpectThePeerHoldsWhatTheHostHolds(HostSimRun& host, HostSimRun& peer)
{
    host.WaitForLineWhere([](const std::string&) { return false; }, 0);
    peer.WaitForLineWhere([](const std::string&) { return false; }, 0);
    for (const RunMarket& market : kRunMarkets) {
        EXPECT_EQ(HeldOf(host.m_lines, "whole_market", market.code), kMarketRecords)
            << "market " << market.code;
        EXPECT_EQ(HeldOf(peer.m_lines, "whole_market", market.code),
                  HeldOf(host.m_lines, "whole_market", market.code))
            << "market " << market.code;
    }
}

// The pipeline with the host signed in and holding both markets whole with
// their finance.
struct HostHoldingTheMarkets
{
    HostHoldingTheMarkets()
        : host({"--lean", run.arrived, "--product", "10001", "--send", "104:alice/secret", "--quit"},
               run.environment)
    {
        QElapsedTimer sinceStart;
        sinceStart.start();
        if (!run.Ready())
            return;
        const std::string spawned = host.WaitForLine("\"event\":\"spawned\"");
        if (spawned.empty())
            return;
        driver = host.NumberAfter(spawned, "pid");
        hostPid = host.NumberAfter(host.WaitForLine("\"event\":\"host\"", 0), "pid");
        ready = run.WaitUntilTheHostHoldsBothMarkets(host);
        hostWholeMs = sinceStart.elapsed();
    }
    // A second program on the host's link, slot 2, with `args` more.
    std::unique_ptr<HostSimRun> Peer(const QStringList& args) const
    {
        return std::make_unique<HostSimRun>(
            QStringList{"--lean", run.folder.filePath("peer.txt"), "--peer", QString::number(hostPid), "2"} +
                args,
            run.environment);
    }
    // The push of market 513 at `rate` updates a second, until it carried
    // three seconds' updates and `more` holds (`moved` tells what else moves
    // meanwhile); the updates it carried.
    long long Push(int rate, const std::function<bool()>& more, const std::function<long long()>& moved)
    {
        const long long updates = 3LL * rate;
        pipeline_test::StampTail stamps(run.sent);
        EXPECT_TRUE(stamps.ReadOn());
        const long long before = stamps.updates;
        pushedFromNs = NowNs();
        EXPECT_TRUE(AppendLine(run.control, "mainland rate 513 " + std::to_string(rate) + " 50"));
        EXPECT_TRUE(WaitForProgress(
            [&] {
                stamps.ReadOn();
                return stamps.updates >= before + updates && more();
            },
            [&] { return SizeOf(run.sent) + moved(); }, kStillBoundMs))
            << stamps.updates - before << " updates of the push";
        EXPECT_TRUE(run.StopPush(513));
        stamps.ReadOn();
        return stamps.updates - before;
    }
    // Whether the host and the peer (its arrivals in `peerArrived`) end with
    // every stock's last update.
    void ExpectBothEndWithEveryLast(const QString& peerArrived)
    {
        pipeline_test::ExpectBothEndWithEveryLast(run.sent, run.arrived, peerArrived, "peer");
    }
    // The host lost nothing and was made good never, and it got about a
    // record for each of the push's `updates`: nothing of a peer's make-good.
    void ExpectTheHostGotTheUpdatesAlone(long long updates) const
    {
        const std::string errors = ReadText(run.home + "/log/tickpump_error.inf");
        EXPECT_EQ(LogLines(run.home, "to slot 0 (process"), 0) << errors;
        EXPECT_EQ(LogLines(run.home, "to slot 0 dropped"), 0) << errors;
        EXPECT_EQ(LogLines(run.home, "slot 0 reads again after losing"), 0) << errors;
        EXPECT_EQ(LogLines(run.home, "send queue full"), 0) << errors;
        const long long records = ArrivalsSince(run.arrived, pushedFromNs);
        EXPECT_GT(updates, 0);
        EXPECT_LE(records, updates + updates / 20) << records << " records for " << updates << " updates";
        std::printf("the host got %lld records for %lld updates\n", records, updates);
    }

    pipeline_test::PipelineRun run{kLargeMarketStocks};
    HostSimRun host;
    int driver = 0;
    int hostPid = 0;
    bool ready = false;
    // How long the host took from the run's start to hold both markets whole:
    // the same machine's pace at the same moment, for a peer's own time.
    qint64 hostWholeMs = -1;
    std::int64_t pushedFromNs = 0;
};

// A reader that stands still during a push at `rate` until it lost quote
// records (its outbox filled: seconds, or longer on a slow machine, and never
// as long as the driver waits before it gives a peer up), and once it reads
// again it is made good once, alone: the host, reading throughout, loses
// nothing, gets about a record per update and none of the reader's make-good
// (two markets' whole state, 2 x 67 MB at 100,000 stocks), and both end with
// every stock's last update and every record the host holds.
void AReaderThatLosesIsMadeGoodOnceAlone(int rate)
{
    HostHoldingTheMarkets run;
    ASSERT_TRUE(run.ready) << run.host.Output();
    // It joins, and is made whole as it joins, before the push.
    const auto reader = run.Peer({"--host-stall", "25"});
    ASSERT_TRUE(WaitForProgress([&] { return HoldsBothMarkets(*reader, run.run.home); },
                                [&] { return static_cast<long long>(reader->m_lines.size()); },
                                kStillBoundMs))
        << reader->Output();

    // The push, until the reader stood still, lost, and was made good, and a
    // while after. It reads again once it lost. The push moves on regardless: a
    // reader that lost nothing, or is not made good, ends the wait
    // kStillBoundMs after it reads again.
    QElapsedTimer readsAgain;
    bool continued = false;
    const long long updates = run.Push(
        rate,
        [&] {
            if (!continued && LogLines(run.run.home, "to slot 2 (process") > 0) {
                auto stalled = platform::Process::Open(static_cast<int>(reader->Pid()));
                continued = stalled && stalled->Continue();
            }
            if (!readsAgain.isValid() && !reader->WaitForLine("\"event\":\"stall_end\"", 0).empty())
                readsAgain.start();
            return readsAgain.isValid() && (LogLines(run.run.home, "slot 2 reads again after losing") > 0 ||
                                            readsAgain.elapsed() > kStillBoundMs);
        },
        [&] {
            return static_cast<long long>(reader->m_lines.size()) +
                   SizeOf(run.run.home + "/log/tickpump_log.inf");
        });
    run.ExpectBothEndWithEveryLast(run.run.folder.filePath("peer.txt"));
    // It is whole again once the push ended and what its markets' frames
    // carried meanwhile reached it.
    EXPECT_TRUE(WaitForProgress([&] { return LogLines(run.run.home, "slot 2 is whole") >= 2; },
                                [&] { return SizeOf(run.run.home + "/log/tickpump_log.inf"); },
                                kStillBoundMs));
    // Its make-good started its markets afresh: it holds every record the host holds.
    EXPECT_TRUE(WaitForProgress([&] { return HoldsBothMarkets(*reader, run.run.home); },
                                [&] { return static_cast<long long>(reader->m_lines.size()); },
                                kStillBoundMs));
    ExpectThePeerHoldsWhatTheHostHolds(run.host, *reader);

    // It lost, and was made good once for it.
    const std::string errors = ReadText(run.run.home + "/log/tickpump_error.inf");
    EXPECT_GT(LogLines(run.run.home, "to slot 2 (process"), 0) << "it lost nothing: nothing was tested";
    EXPECT_EQ(LogLines(run.run.home, "slot 2 reads again after losing"), 1) << errors;
    run.ExpectTheHostGotTheUpdatesAlone(updates);
}

// A peer that joins the link during a push at `rate` is made whole as it
// joins, alone: it holds both markets' code tables and every record of both
// the host holds (within `wholeBoundMs` of joining, when that is given),
// while the host's quotes flow (it loses nothing and gets about a record per
// update), and both end with every stock's last update.
void APeerThatJoinsDuringAPushIsMadeWholeAlone(int rate, qint64 wholeBoundMs)
{
    HostHoldingTheMarkets run;
    ASSERT_TRUE(run.ready) << run.host.Output();
    std::unique_ptr<HostSimRun> peer;
    // From the peer's start (its program's own start-up included), and from
    // when it says it joined the link.
    QElapsedTimer started, joined, peerStill;
    std::size_t peerLines = 0;
    qint64 wholeMs = -1, startedMs = -1;
    const long long updates = run.Push(
        rate,
        [&] {
            if (!peer) { // once the push runs
                peer = run.Peer({});
                started.start();
                peerStill.start();
            }
            if (!joined.isValid() && !peer->WaitForLine("\"event\":\"linked\"", 0).empty())
                joined.start();
            if (wholeMs < 0 && joined.isValid() && HoldsBothMarkets(*peer, run.run.home)) {
                wholeMs = joined.elapsed();
                startedMs = started.elapsed();
            }
            if (peer->m_lines.size() != peerLines) {
                peerLines = peer->m_lines.size();
                peerStill.start();
            }
            // The push moves on regardless: a peer sent nothing stands still,
            // and the wait ends with it not whole.
            return wholeMs >= 0 || peerStill.elapsed() > kStillBoundMs;
        },
        [&] { return peer ? static_cast<long long>(peer->m_lines.size()) : 0LL; });
    ASSERT_TRUE(peer);
    EXPECT_GE(wholeMs, 0) << peer->Output();
    std::printf("the peer that joined held both markets whole %lld ms after it joined the link (%lld ms "
                "after it started)\n",
                static_cast<long long>(wholeMs), static_cast<long long>(startedMs));
    // On a machine too busy for the host itself to be whole that fast at the
    // start, within the host's own time.
    if (wholeBoundMs > 0) {
        EXPECT_LE(wholeMs, std::max(wholeBoundMs, run.hostWholeMs))
            << "the host was whole " << run.hostWholeMs << " ms after the start";
    }
    run.ExpectBothEndWithEveryLast(run.run.folder.filePath("peer.txt"));
    ExpectThePeerHoldsWhatTheHostHolds(run.host, *peer);
    // Below the full rate neither loses anything; at it, on a machine too
    // busy for the joining peer to read as fast, that peer may lose and be
    // made good again, the host never (below).
    if (rate < kFullRate) {
        EXPECT_EQ(LogLines(run.run.home, "reads again after losing"), 0);
    }
    run.ExpectTheHostGotTheUpdatesAlone(updates);
}

} // namespace

TEST(PeerMadeWholeEndToEnd, AReaderThatLosesIsMadeGoodOnceAloneWhileTheHostsQuotesFlow)
{
    AReaderThatLosesIsMadeGoodOnceAlone(kPeerRate);
}

// Within seconds of joining.
TEST(PeerMadeWholeEndToEnd, APeerThatJoinsDuringAPushHoldsBothMarketsWithinSeconds)
{
#ifdef TP_PROCESS_MEMORY_ASAN
    APeerThatJoinsDuringAPushIsMadeWholeAlone(kPeerRate, 0);
#else
    APeerThatJoinsDuringAPushIsMadeWholeAlone(kPeerRate, kJoinedWholeMs);
#endif
}

// At 100,000 updates a second a peer's make-good leaves the host's quotes
// the link's room: the host loses nothing and is never made good.
TEST(PeerMadeWholeEndToEnd, AtTheFullRateAReaderThatRecoversCostsTheHostNothing)
{
    AReaderThatLosesIsMadeGoodOnceAlone(kFullRate);
}

TEST(PeerMadeWholeEndToEnd, AtTheFullRateAPeerThatJoinsCostsTheHostNothing)
{
    APeerThatJoinsDuringAPushIsMadeWholeAlone(kFullRate, 0);
}

#endif
