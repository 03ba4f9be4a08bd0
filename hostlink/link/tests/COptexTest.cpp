#include "hostlink/link/COptex.h"

#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "platform/SocketPair.h"
#include "testsupport/WaitFor.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The time at which another process marked that it leaves the lock (0: not
// yet), in a section both map.
std::atomic_ref<Clock::rep> LeavingMark(platform::SharedSection& section)
{
    return std::atomic_ref<Clock::rep>(*static_cast<Clock::rep*>(section.Data()));
}

// A lock under a name of its own, removed again after the test.
class COptexTest : public ::testing::Test
{
protected:
    void TearDown() override { COptex::Unlink(m_name); }

    // The lock's 16 shared bytes as another process sees them.
    std::int32_t SharedWord(std::size_t offset)
    {
        platform::SharedSection view;
        EXPECT_TRUE(view.Open(COptex::SectionName(m_name), COptex::kSharedSize));
        std::int32_t value = 0;
        std::memcpy(&value, static_cast<char*>(view.Data()) + offset, 4);
        return value;
    }
    void SetSharedWord(std::size_t offset, std::int32_t value)
    {
        platform::SharedSection view;
        ASSERT_TRUE(view.Open(COptex::SectionName(m_name), COptex::kSharedSize));
        std::memcpy(static_cast<char*>(view.Data()) + offset, &value, 4);
    }

    std::string m_name = "LumenwareOptexNameTest" + std::to_string(platform::Process::CurrentId());
};

} // namespace

TEST_F(COptexTest, OwnerReentersThroughBothPathsAndOnlyTheLastLeaveFrees)
{
    COptex lock(m_name.c_str());
    ASSERT_TRUE(lock.IsValid());
    ASSERT_TRUE(lock.Enter());
    EXPECT_TRUE(lock.TryEnter());
    ASSERT_TRUE(lock.Enter());
    EXPECT_EQ(SharedWord(4), 3);  // lock count
    EXPECT_EQ(SharedWord(12), 3); // recursion count
    EXPECT_EQ(SharedWord(8), platform::Process::CurrentThreadId());

    std::atomic<bool> otherGotIt{false};
    lock.Leave();
    lock.Leave();
    std::thread other([&] {
        COptex mine(m_name.c_str());
        otherGotIt = mine.TryEnter();
        if (otherGotIt)
            mine.Leave();
    });
    other.join();
    EXPECT_FALSE(otherGotIt.load()); // still held once
    lock.Leave();
    EXPECT_EQ(SharedWord(4), 0);
    EXPECT_EQ(SharedWord(8), 0);
    EXPECT_TRUE(lock.TryEnter());
    lock.Leave();
}

TEST_F(COptexTest, SpinBudgetDecidesTheAttemptsOnAHeldLock)
{
    COptex holder(m_name.c_str());
    ASSERT_TRUE(holder.IsValid());
    ASSERT_TRUE(holder.Enter());
    for (std::int32_t spin : {0, 4000}) {
        SetSharedWord(0, spin);
        int attempts = 0;
        bool got = true;
        std::thread other([&] {
            COptex mine(m_name.c_str());
            SetSharedWord(0, spin); // opening on a multiprocessor machine wrote 4000 again
            got = mine.TryEnter();
            attempts = mine.LastTryAttempts();
        });
        other.join();
        EXPECT_FALSE(got);
        EXPECT_EQ(attempts, spin + 1);
    }
    holder.Leave();
}

TEST_F(COptexTest, KeepsACounterExactAcrossThreads)
{
    COptex lock(m_name.c_str());
    ASSERT_TRUE(lock.IsValid());
    int counter = 0; // guarded by the lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            COptex mine(m_name.c_str());
            for (int i = 0; i < 20000; ++i) {
                EXPECT_TRUE(mine.Enter());
                int read = counter;
                counter = read + 1;
                mine.Leave();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(SharedWord(4), 0);
}

TEST_F(COptexTest, AnotherProcessBlocksEnterUntilItLeaves)
{
    COptex lock(m_name.c_str());
    ASSERT_TRUE(lock.IsValid());
    // The other process marks here when it is about to leave (the monotonic
    // clock, which both processes share): an Enter that returns finds the
    // mark, however slowly either process runs, and returns soon after it. The
    // bound on that is generous for a loaded machine and far below the wait's
    // time-out, so a waiter that sleeps on until its time-out is caught.
    constexpr auto kWakeBound = std::chrono::seconds(5);
    const std::string markName = m_name + "_leaving";
    platform::SharedSection mark;
    ASSERT_TRUE(mark.Open(markName, sizeof(std::int64_t)));
    platform::SocketPair ready;
    ASSERT_TRUE(ready.IsOpen());
    const std::string name = m_name;
    auto child = platform::Process::Fork([&ready, &name, &markName] {
        COptex theirs(name.c_str());
        platform::SharedSection leaving;
        if (!leaving.Open(markName, sizeof(std::int64_t)) || !theirs.Enter())
            return 1;
        char one = 1;
        ready.Write(1, &one, 1);
        // Long enough for the other side to wait, as a rule; the order does not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        LeavingMark(leaving).store(Clock::now().time_since_epoch().count());
        theirs.Leave();
        return 0;
    });
    ASSERT_TRUE(child);
    char one = 0;
    ASSERT_TRUE(ready.Read(0, &one, 1));
    ASSERT_TRUE(lock.Enter(kWaitForBoundMs));
    const auto woke = Clock::now();
    const Clock::rep left = LeavingMark(mark).load();
    lock.Leave();
    EXPECT_TRUE(child->WaitForExit(kWaitForBoundMs));
    platform::SharedSection::Unlink(markName);
    ASSERT_NE(left, 0) << "entered before the other process left";
    const auto wakeUp = woke - Clock::time_point(Clock::duration(left));
    EXPECT_LT(wakeUp, kWakeBound) << "the waiter woke "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(wakeUp).count()
                                  << " ms after the other process left";
    EXPECT_EQ(child->ExitStatus(), 0);
}

TEST_F(COptexTest, OwnerThatDiedHoldingTheLockDoesNotDeadlock)
{
    COptex lock(m_name.c_str());
    ASSERT_TRUE(lock.IsValid());
    const std::string name = m_name;
    auto child = platform::Process::Fork([&name] {
        COptex theirs(name.c_str());
        if (!theirs.Enter() || !theirs.Enter())
            return 1;
        return 0; // ends holding the lock twice
    });
    ASSERT_TRUE(child);
    child->WaitForExit(5000);
    EXPECT_EQ(SharedWord(4), 2);
    auto start = Clock::now();
    ASSERT_TRUE(lock.Enter());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(SharedWord(8), platform::Process::CurrentThreadId());
    lock.Leave();
    EXPECT_EQ(SharedWord(4), 0);
    EXPECT_TRUE(lock.TryEnter());
    lock.Leave();
}

TEST_F(COptexTest, CountLeftByAWaiterThatDiedDoesNotDeadlock)
{
    // A crashed run left the lock counted but without owner and without signal.
    {
        COptex create(m_name.c_str());
        ASSERT_TRUE(create.IsValid());
    }
    SetSharedWord(4, 1);
    COptex lock(m_name.c_str());
    auto start = Clock::now();
    ASSERT_TRUE(lock.Enter());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(COptex::kOwnerlessMs + 1000));
    lock.Leave();
    EXPECT_EQ(SharedWord(4), 0) << "the leftover count is gone";
    EXPECT_TRUE(lock.TryEnter()); // later entries succeed at once
    lock.Leave();
}

// A live owner that keeps the lock (a hung host) once held the driver's
// user-interface thread in Enter for ever, so it never saw its host end.
TEST_F(COptexTest, EnterGivesUpOnALiveOwnerAndLeavesNoTrace)
{
    COptex holder(m_name.c_str());
    ASSERT_TRUE(holder.Enter());
    bool got = true;
    std::thread other([&] {
        COptex mine(m_name.c_str());
        got = mine.Enter(150);
    });
    other.join();
    EXPECT_FALSE(got);
    EXPECT_EQ(SharedWord(4), 1) << "the waiter that gave up is not counted";
    EXPECT_EQ(SharedWord(8), platform::Process::CurrentThreadId());
    holder.Leave();
    EXPECT_EQ(SharedWord(4), 0);
    std::thread later([&] {
        COptex mine(m_name.c_str());
        got = mine.Enter(150);
        if (got)
            mine.Leave();
    });
    later.join();
    EXPECT_TRUE(got);
}

TEST_F(COptexTest, RefusesNamesTooLongForTheHost)
{
    std::string longName(84, 'n');
    COptex lock(longName.c_str());
    EXPECT_FALSE(lock.IsValid());
}
