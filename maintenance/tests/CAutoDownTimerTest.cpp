// The two automatic downloads: which one a sign-in starts, and when each
// fires again — by the date of its last download, so that a day boundary
// passed while busy or signed out is never missed and a stopped download
// waits for the next day.
#include "DownloadTestSupport.h"
#include "maintenance/CDownloadQueue.h"

#include <gtest/gtest.h>

using namespace download_test;

namespace {

// 2026-01-05 00:00 in the tests' time zone (Asia/Shanghai).
constexpr std::int64_t kMidnight = 1767542400;

// Seconds since the epoch for a time counted from kMidnight. Hours and minutes may run past their
// usual range and carry over: At(0, 0, 1430) is 23:50 on day 0 and At(0, 25, 59) is 01:59 on day
// 1. The tests below use both.
std::int64_t At(int day, int hour, int minute)
{
    return kMidnight + std::int64_t{day} * 86400 + hour * 3600 + minute * 60;
}

// A queue with a fake clock and a recording view, on the first day at 10:00 unless told otherwise.
// The timers never fire by themselves; each OnTimer call in a test is one tick.
struct AutoHarness
{
    // The queue takes references to the catalogue, the view and the clock, so it is declared after
    // them and built last.
    AutoHarness(int his, int split, std::int64_t start = At(0, 10, 0))
        : clock(1'000'000, start), queue(catalogue.settings, catalogue.settings.Session(), view, view, &clock)
    {
        catalogue.settings.m_nAutoDownHisEnable = his;
        catalogue.settings.m_nAutoDownSplitEnable = split;
        catalogue.Service(1, 513, {1, 2});
        view.checkedGroups = {1};
        // Comes after the switches, since Init sets the first state of the timers from them: with
        // both downloads on, the ex-rights timer starts in state 2.
        queue.Init(false);
    }
    // Takes a point in time, while the clock is advanced by a span in milliseconds.
    void MoveTo(std::int64_t when) { clock.Advance((when - clock.NowSeconds()) * 1000); }
    // Ticks the queue until it is idle. The limit of 100 ticks lets a download that never ends
    // fail the next check instead of hanging the test.
    void FinishDownload()
    {
        for (int i = 0; i < 100 && queue.QueueState() != QueueIdle; ++i)
            queue.OnTimer();
    }
    // Reads the view's boxes, which hold the kinds of the latest start, or what a test has put
    // there itself.
    DownloadKinds Started() const { return view.boxes; }

    CCatalogue catalogue{172};
    CFakeClock clock;
    CRecordingView view;
    CDownloadQueue queue;
};

// Contains both kinds that are set in kSplitOnly.
constexpr DownloadKinds kFull = {1, 1, 1, 1, 1, 1, 0, 0, 0, 1};
constexpr DownloadKinds kSplitOnly = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace

TEST(CAutoDownTimer, WithOnlyTheExRightsDownloadSignInStartsItAfterOneSkippedTick)
{
    AutoHarness h(0, 1);
    // In state 0 the download is due and the timer starts it on a coming tick; in state 2 it has
    // run and waits for its time on a later date.
    EXPECT_EQ(h.queue.m_autoSplitTimer.m_autoState, 0);
    h.queue.StartAutoDownTimers();
    EXPECT_EQ(h.queue.m_autoSplitTimer.Period(), CAutoDownTimer::kSignInPeriodMs);
    h.queue.m_autoSplitTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueIdle) << "the first tick is skipped";
    h.queue.m_autoSplitTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    EXPECT_EQ(h.Started(), kSplitOnly);
    EXPECT_TRUE(h.queue.m_autoSplitTimer.DoneToday()) << "10:00 is after 09:00";
    h.FinishDownload();
    EXPECT_EQ(h.queue.m_autoSplitTimer.m_autoState, 2);
}

// Follows both timers over two days: the full download at sign-in and again after 16:30, then the
// ex-rights one alone on the next morning.
TEST(CAutoDownTimer, WithBothOnlyTheFullDownloadRunsAtSignIn)
{
    AutoHarness h(1, 1);
    EXPECT_EQ(h.queue.m_autoSplitTimer.m_autoState, 2);
    EXPECT_TRUE(h.queue.m_autoSplitTimer.DoneToday());
    h.queue.StartAutoDownTimers();
    h.queue.m_autoHisTimer.OnTimer();
    h.queue.m_autoSplitTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueIdle);
    h.queue.m_autoHisTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    EXPECT_EQ(h.Started(), kFull);
    EXPECT_FALSE(h.queue.m_autoHisTimer.DoneToday()) << "10:00 is before 16:30";
    h.queue.m_autoSplitTimer.OnTimer(); // busy: waits
    h.FinishDownload();
    EXPECT_EQ(h.queue.m_autoHisTimer.m_autoState, 2);

    // The same day after 16:30 the full download comes once more; the
    // ex-rights one waits for the next day after 09:00.
    h.MoveTo(At(0, 16, 31));
    h.queue.m_autoSplitTimer.OnTimer();
    EXPECT_EQ(h.queue.m_autoSplitTimer.m_autoState, 2);
    // The first tick after the set time only rearms the timer, back to state 0; the second one
    // starts the download.
    h.queue.m_autoHisTimer.OnTimer();
    EXPECT_EQ(h.queue.m_autoHisTimer.m_autoState, 0);
    h.queue.m_autoHisTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    EXPECT_TRUE(h.queue.m_autoHisTimer.DoneToday());
    h.FinishDownload();
    h.MoveTo(At(1, 9, 1));
    h.queue.m_autoHisTimer.OnTimer();
    EXPECT_EQ(h.queue.m_autoHisTimer.m_autoState, 2) << "16:30 not reached";
    h.queue.m_autoSplitTimer.OnTimer();
    h.queue.m_autoSplitTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    EXPECT_EQ(h.Started(), kSplitOnly);
}

TEST(CAutoDownTimer, AStoppedDownloadWaitsForTheNextDayInsteadOfForever)
{
    // At 17:00 the set time of 16:30 has passed, so the sign-in download counts as the one of this
    // day.
    AutoHarness h(1, 0, At(0, 17, 0));
    h.queue.StartAutoDownTimers();
    h.queue.m_autoHisTimer.OnTimer();
    h.queue.m_autoHisTimer.OnTimer();
    ASSERT_EQ(h.queue.QueueState(), QueueRunning);
    h.queue.StopDown(); // the user's stop
    // This tick finds the queue idle after the stop and treats the download as done, just as if it
    // had finished.
    h.queue.m_autoHisTimer.OnTimer();
    EXPECT_EQ(h.queue.m_autoHisTimer.m_autoState, 2);
    h.MoveTo(At(0, 23, 0));
    h.queue.m_autoHisTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueIdle) << "not again the same day";
    h.MoveTo(At(1, 16, 31));
    h.queue.m_autoHisTimer.OnTimer();
    h.queue.m_autoHisTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning) << "the next day's download comes";
}

TEST(CAutoDownTimer, ADayBoundaryPassedWhileBusyOrSignedOutIsNotMissed)
{
    AutoHarness h(1, 0, At(0, 17, 0));
    h.queue.StartAutoDownTimers();
    h.queue.m_autoHisTimer.OnTimer();
    h.queue.m_autoHisTimer.OnTimer();
    h.FinishDownload();
    ASSERT_EQ(h.queue.m_autoHisTimer.m_autoState, 2);
    // A manual download runs over midnight; the driver is signed out until after 00:04.
    h.view.boxes = {0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    h.queue.StartDown(0);
    // The minutes run from 1430 to 1449, which is 23:50 to 00:09, with a tick at each while the
    // manual download keeps the queue busy.
    for (int minute = 23 * 60 + 50; minute < 24 * 60 + 10; ++minute) {
        h.MoveTo(At(0, 0, minute));
        h.queue.m_autoHisTimer.OnTimer();
    }
    h.queue.StopDown();
    h.view.signedIn = false;
    h.MoveTo(At(1, 0, 3));
    h.queue.m_autoHisTimer.OnTimer();
    h.view.signedIn = true;
    h.MoveTo(At(1, 16, 31));
    h.queue.m_autoHisTimer.OnTimer();
    h.queue.m_autoHisTimer.OnTimer();
    EXPECT_EQ(h.queue.QueueState(), QueueRunning);
    EXPECT_EQ(h.Started(), kFull);
}

TEST(CAutoDownTimer, ATimeOf2400NeverFiresAfterTheFirstDownload)
{
    AutoHarness h(1, 0, At(0, 10, 0));
    h.catalogue.settings.m_nAutoDownHisTime = 2400;
    // The harness has already run Init with the default time, so it is run again with the new one.
    h.queue.Init(false);
    h.queue.StartAutoDownTimers();
    h.queue.m_autoHisTimer.OnTimer();
    h.queue.m_autoHisTimer.OnTimer();
    h.FinishDownload();
    // The hours count on from day 0: 25 is 01:59 on day 1, 47 is 23:59 on day 1 and 60 is 12:59 on
    // day 2. Even the last minute of a day stays below 2400.
    for (int hour : {12, 23, 24 + 1, 24 + 23, 48 + 12}) {
        h.MoveTo(At(0, hour, 59));
        h.queue.m_autoHisTimer.OnTimer();
        EXPECT_EQ(h.queue.QueueState(), QueueIdle) << hour;
    }
}

TEST(CAutoDownTimer, ADataFileResetRearmsBothAndStopsTheDownload)
{
    AutoHarness h(1, 1);
    h.queue.StartAutoDownTimers();
    h.queue.m_autoHisTimer.OnTimer();
    h.queue.m_autoHisTimer.OnTimer();
    ASSERT_EQ(h.queue.QueueState(), QueueRunning);
    h.queue.ResetAndStop();
    EXPECT_EQ(h.queue.QueueState(), QueueIdle);
    // The ex-rights timer is checked too, although it never ran: with both downloads on it began
    // as done in state 2, and the reset must make it due as well.
    for (CAutoDownTimer* timer : {&h.queue.m_autoHisTimer, &h.queue.m_autoSplitTimer}) {
        EXPECT_EQ(timer->m_autoState, 0);
        EXPECT_FALSE(timer->DoneToday());
        EXPECT_EQ(timer->m_bSkipTick, 1);
    }
}
