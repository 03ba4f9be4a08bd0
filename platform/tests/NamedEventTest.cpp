#include "platform/NamedEvent.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::NamedEvent;
using platform::WaitResult;

namespace {

std::string UniqueName(const char* stem)
{
    return std::string("tp_test_ev_") + stem + "_" + std::to_string(getpid());
}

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
    ASSERT_EQ(stat(("/dev/shm/sem." + guard.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NamedEvent, RefusesAnEventOpenToOtherUsers)
{
    Unlinker guard{UniqueName("planted")};
    sem_t* planted = sem_open(("/" + guard.name).c_str(), O_CREAT, 0600, 0);
    ASSERT_NE(planted, SEM_FAILED);
    chmod(("/dev/shm/sem." + guard.name).c_str(), 0666);
    sem_close(planted);
    NamedEvent event;
    EXPECT_FALSE(event.Open(guard.name));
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
    EXPECT_TRUE(probe.OpenExisting(name));
    EXPECT_TRUE(probe.Set());
    EXPECT_EQ(made.Wait(0), platform::WaitResult::Signalled);
    platform::NamedEvent::Unlink(name);
}
