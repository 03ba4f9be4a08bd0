// A call queued to another thread runs there after what its poster did, and
// what it holds goes there in order too, as ThreadSanitizer sees it: in the
// ThreadSanitizer tree, a hand-over it cannot follow is a race report, and a
// report fails the test program. The posting thread ends only after the call
// ran or went (its end would order everything), and is waited for through
// relaxed flags, which order nothing.
#include "platform/QueuedCall.h"

#include "testsupport/WaitFor.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace {

TEST(QueuedCall, RunsOnTheReceiversThreadAfterWhatItsPosterDid)
{
    QObject receiver;
    // Written by the poster before it posts, read by the call alone.
    auto written = std::make_unique<std::string>();
    std::string seen;
    QThread* ranOn = nullptr;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        written->assign("written before the post");
        EXPECT_TRUE(platform::PostQueued(&receiver, [&] {
            seen = *written;
            ranOn = QThread::currentThread();
        }));
        while (!done.load(std::memory_order_relaxed))
            std::this_thread::yield();
    });
    const bool ran = WaitFor([&] { return ranOn != nullptr; });
    done.store(true, std::memory_order_relaxed);
    poster.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(seen, "written before the post");
    EXPECT_EQ(ranOn, receiver.thread());
}

TEST(QueuedCall, ACallItsReceiverDroppedLetsGoOfWhatItHoldsOnTheReceiversThread)
{
    auto receiver = std::make_unique<QObject>();
    auto ran = std::make_shared<bool>(false);
    std::atomic<bool> posted{false};
    std::atomic<bool> done{false};
    QObject* target = receiver.get();
    std::thread poster([&, target] {
        // What the call holds, made by the poster: a text too long to sit
        // inside the string, and the flag it shares.
        std::string held(4096, 'x');
        EXPECT_TRUE(platform::PostQueued(target, [held = std::move(held), ran] { *ran = !held.empty(); }));
        posted.store(true, std::memory_order_relaxed);
        while (!done.load(std::memory_order_relaxed))
            std::this_thread::yield();
    });
    while (!posted.load(std::memory_order_relaxed))
        std::this_thread::yield();
    // The receiver goes before its thread's loop ran the call: Qt destroys
    // the call here, with the text the poster made.
    receiver.reset();
    done.store(true, std::memory_order_relaxed);
    poster.join();
    Pump(10);
    EXPECT_FALSE(*ran);
    EXPECT_EQ(ran.use_count(), 1);
}

} // namespace
