/*
 * Checks a named event that several handles can share by opening the same name. Handles in one
 * process stand in for separate ones: a signal set through one is taken by a wait on another, and
 * one wait uses it up. Other tests alter the file behind the name, its mode or its owner, and
 * expect the next open to refuse it with an error naming the cause. Names outlive their handles,
 * so each test removes its own at the end.
 */
#include "platform/NamedEvent.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::NamedEvent;
using platform::WaitResult;

namespace {

// The process id keeps test runs going on at once apart: stem "auto" in process 4242 gives
// tp_test_ev_auto_4242.
std::string UniqueName(const char* stem)
{
    return std::string("tp_test_ev_") + stem + "_" + std::to_string(getpid());
}

// Declared ahead of the events in a test, so it is destroyed after them, and also when a failed
// ASSERT returns early.
struct Unlinker
{
    std::string name;
    ~Unlinker() { NamedEvent::Unlink(name); }
};

} // namespace

TEST(NamedEvent, SignalStaysUntilOneWaitTakesIt)
{
    Unlinker guard{UniqueName("auto")};
    NamedEvent event;
    ASSERT_TRUE(event.Open(guard.name)) << event.Error();
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
    event.Set();
    event.Set(); // an auto-reset event holds one signal, not two
    EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
}

TEST(NamedEvent, SetThroughASecondHandleWakesAWaitingThread)
{
    Unlinker guard{UniqueName("wake")};
    NamedEvent waiter;
    NamedEvent setter;
    ASSERT_TRUE(waiter.Open(guard.name));
    ASSERT_TRUE(setter.Open(guard.name));
    WaitResult result = WaitResult::Failed;
    std::thread thread([&] { result = waiter.Wait(2000); });
    // The pause lets the waiter block first in most runs. If Set still comes first, the signal is
    // held and the wait takes it, so the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    setter.Set();
    thread.join();
    EXPECT_EQ(result, WaitResult::Signalled);
}

TEST(NamedEvent, TimedWaitReturnsAfterItsTime)
{
    Unlinker guard{UniqueName("timeout")};
    NamedEvent event;
    ASSERT_TRUE(event.Open(guard.name));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(50), WaitResult::TimedOut);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST(NamedEvent, IsCreatedForTheCurrentUserOnly)
{
    Unlinker guard{UniqueName("mode")};
    NamedEvent event;
    ASSERT_TRUE(event.Open(guard.name));
    struct stat st
    {
    };
    const std::string path = NamedEvent::PathOf(guard.name, nullptr);
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(NamedEvent, RefusesAnEventOpenToOtherUsers)
{
    Unlinker guard{UniqueName("planted")};
    {
        NamedEvent made;
        ASSERT_TRUE(made.Open(guard.name));
    }
    const std::string path = NamedEvent::PathOf(guard.name, nullptr);
    // Unlike a mode given at creation, chmod ignores the umask, so the mode is exactly the 0666
    // quoted in the error below.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    NamedEvent event;
    EXPECT_FALSE(event.Open(guard.name));
    EXPECT_EQ(event.Error(), "event " + path + " is open to other users (mode 0666)");
}

TEST(NamedEvent, RefusesAnEventOfAnotherUserAndNamesTheOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Unlinker guard{UniqueName("foreign")};
    {
        NamedEvent made;
        ASSERT_TRUE(made.Open(guard.name));
    }
    const std::string path = NamedEvent::PathOf(guard.name, nullptr);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    NamedEvent event;
    EXPECT_FALSE(event.OpenExisting(guard.name));
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(event.Error().rfind("event " + path + " belongs to user 65534", 0), 0u) << event.Error();
}

// A semaphore planted under the name in the shared-memory folder (open to all,
// or closed to us) used to keep the link from coming up. It is not the event.
TEST(NamedEvent, AnEventPlantedInTheSharedMemoryFolderChangesNothing)
{
    for (mode_t mode : {0666, 0600}) {
        Unlinker guard{UniqueName("squatted")};
        sem_t* planted = sem_open(("/" + guard.name).c_str(), O_CREAT | O_EXCL, mode, 0);
        ASSERT_NE(planted, SEM_FAILED);
        NamedEvent event;
        ASSERT_TRUE(event.Open(guard.name)) << event.Error();
        EXPECT_TRUE(event.Set());
        int value = -1;
        // Read before the wait below: had Set posted this semaphore, the value would be 1 here,
        // and a wait could bring it back to 0.
        ASSERT_EQ(sem_getvalue(planted, &value), 0);
        EXPECT_EQ(value, 0) << "the planted semaphore is not the event";
        EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
        sem_close(planted);
        sem_unlink(("/" + guard.name).c_str());
    }
}

// Many processes opening one new event at once all get the same, set-up event.
TEST(NamedEvent, ConcurrentOpensShareOneEvent)
{
    Unlinker guard{UniqueName("race")};
    constexpr int kOpeners = 8;
    // Sized before any thread starts, because the threads hold references to the elements and
    // growth would move them.
    std::vector<NamedEvent> events(kOpeners);
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    for (auto& event : events)
        threads.emplace_back([&] {
            if (event.Open(guard.name))
                ++opened;
        });
    // All threads are joined before the ASSERT, since returning with a joinable thread would end
    // the program.
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(opened.load(), kOpeners);
    events[3].Set();
    EXPECT_EQ(events[5].Wait(0), WaitResult::Signalled) << "one event behind every handle";
    // The wait on handle 5 used up the one signal, so no handle may find another.
    for (auto& event : events)
        EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
}

TEST(NamedEvent, UnopenedEventFailsQuietly)
{
    NamedEvent event;
    EXPECT_FALSE(event.Set());
    EXPECT_EQ(event.Wait(0), WaitResult::Failed);
}

TEST(NamedEvent, OpenExistingNeverMakesTheEvent)
{
    const std::string name = UniqueName("existing");
    platform::NamedEvent probe;
    EXPECT_FALSE(probe.OpenExisting(name));
    EXPECT_FALSE(platform::NamedEvent::Unlink(name)) << "no name was left behind";
    platform::NamedEvent made;
    ASSERT_TRUE(made.Open(name));
    // The same object that failed to open above must still be usable once the event exists.
    EXPECT_TRUE(probe.OpenExisting(name));
    EXPECT_TRUE(probe.Set());
    EXPECT_EQ(made.Wait(0), platform::WaitResult::Signalled);
    platform::NamedEvent::Unlink(name);
}
