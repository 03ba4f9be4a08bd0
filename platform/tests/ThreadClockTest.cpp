// A thread's processor-time clock, read from another thread: it grows with
// the work that thread does, not with time it spends waiting.
#include "platform/ThreadClock.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Works on the processor until `stop`; a value the compiler cannot drop.
std::uint64_t Spin(const std::atomic<bool>& stop)
{
    std::uint64_t x = 1;
    while (!stop.load(std::memory_order_relaxed))
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x;
}

} // namespace

TEST(CThreadClock, CountsTheWorkOfItsThreadReadFromAnother)
{
    std::atomic<bool> published{false};
    std::atomic<bool> stop{false};
    platform::CThreadClock clock;
    std::atomic<std::uint64_t> sink{0};
    std::thread worker([&] {
        clock = platform::CThreadClock::OfThisThread();
        published = true;
        sink = Spin(stop);
    });
    while (!published)
        std::this_thread::yield();
    ASSERT_TRUE(clock.Valid());
    const std::int64_t first = clock.Ns();
    ASSERT_GE(first, 0);
    // The worker spins until its clock has counted 30 ms of work, however
    // long a busy machine takes to give it them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (clock.Ns() - first < 30000000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(clock.Ns() - first, 30000000);
    stop = true;
    worker.join();
    EXPECT_NE(sink.load(), 0U);
}

TEST(CThreadClock, AThreadThatWaitsTakesNoProcessorTime)
{
    const platform::CThreadClock clock = platform::CThreadClock::OfThisThread();
    const std::int64_t before = clock.Ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(clock.Ns() - before, 100000000) << "the sleep is not counted";
}

TEST(CThreadClock, NoThreadsClockReadsAsMinusOne)
{
    EXPECT_EQ(platform::CThreadClock().Ns(), -1);
    EXPECT_FALSE(platform::CThreadClock().Valid());
}
