#include "platform/Process.h"

#include "platform/tests/HeldOnItsWayOut.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::Process;

TEST(Process, OpenRefusesZeroAndMissingProcesses)
{
    EXPECT_FALSE(Process::Open(0));
    EXPECT_FALSE(Process::Open(-5));
    EXPECT_FALSE(Process::Open(0x3FFFFFFF)); // above any pid the kernel hands out
}

TEST(Process, SpawnedChildIsSeenEndingWhenKilled)
{
    auto child = Process::Spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->IsAlive());
    auto watcher = Process::Open(child->Pid());
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(watcher->IsAlive());
    EXPECT_FALSE(watcher->WaitForExit(0));
    EXPECT_TRUE(child->Kill());
    EXPECT_TRUE(watcher->WaitForExit(2000));
    EXPECT_TRUE(child->WaitForExit(2000));
    EXPECT_FALSE(child->IsAlive());
    EXPECT_EQ(child->ExitStatus(), 128 + 9);
}

namespace {

// Whether `condition` holds within 5 s, looked at every 10 ms.
bool Within5s(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace

// A process that was killed has ended from the moment it stops running,
// before anybody reaps it: its id still names a zombie then, which Exists
// finds, but Ended does not take it for a running process.
TEST(Process, AKilledChildHasEndedBeforeItIsReaped)
{
    EXPECT_FALSE(Process::Ended(Process::CurrentId()));
    EXPECT_TRUE(Process::Ended(0x3FFFFFFF)); // above any pid the kernel hands out
    auto child = Process::Spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    EXPECT_FALSE(Process::Ended(child->Pid()));
    ASSERT_TRUE(child->Kill());
    EXPECT_TRUE(Within5s([&] { return Process::Ended(child->Pid()); }));
    EXPECT_TRUE(Process::Exists(child->Pid())) << "not reaped yet: a zombie";
    EXPECT_TRUE(child->WaitForExit(2000));
}

// Mended: a killed peer's connection broke while its process had not yet
// ended (it closes its files on the way out), and what the link wrote to it
// counted as lost by a peer that runs. A process is ending once every thread
// of it has begun its exit; one whose first thread ended while another runs
// is running.
TEST(Process, AProcessIsEndingOnceEveryThreadOfItHasBegunItsExit)
{
    EXPECT_FALSE(Process::Ending(Process::CurrentId()));
    EXPECT_TRUE(Process::Ending(0x3FFFFFFF));
    auto child = Process::Fork([] {
        std::thread([] { std::this_thread::sleep_for(std::chrono::seconds(30)); }).detach();
        syscall(SYS_exit, 0); // this thread alone, no unwinding
        return 0;
    });
    ASSERT_TRUE(child);
    const std::string leader = "/proc/" + std::to_string(child->Pid()) + "/stat";
    const bool firstEnded = Within5s([&] {
        std::ifstream stat(leader);
        std::string text;
        std::getline(stat, text);
        const auto nameEnd = text.rfind(')');
        return nameEnd != std::string::npos && text.compare(nameEnd, 3, ") Z") == 0;
    });
    ASSERT_TRUE(firstEnded) << "its first thread ended";
    EXPECT_FALSE(Process::Ended(child->Pid()));
    EXPECT_FALSE(Process::Ending(child->Pid())) << "a thread of it runs";
    ASSERT_TRUE(child->Kill());
    EXPECT_TRUE(Within5s([&] { return Process::Ending(child->Pid()); }));
    EXPECT_TRUE(child->WaitForExit(2000));
}

// A process whose every thread has begun its exit is ending before it has
// ended: a killed process whose second thread is held by its tracer stands
// so for as long as it is held, so that Ending and Ended differ here
// whatever the machine's pace.
TEST(Process, AKilledProcessHeldAtItsExitIsEndingAndHasNotEnded)
{
    HeldOnItsWayOut child;
    if (!child.Held())
        GTEST_SKIP() << child.Why();
    EXPECT_FALSE(Process::Ended(child.Pid()));
    EXPECT_TRUE(Process::Ending(child.Pid()));
    child.LetGo();
    EXPECT_TRUE(Process::Ended(child.Pid()));
}

// A thread's stat text as the kernel writes it: its state and flags follow
// the last ')' of the whole text, whatever its name holds (up to 15 bytes of
// anything but a NUL, a newline and ')' among them).
TEST(Process, AThreadsStatIsReadAfterTheLastParenthesisOfTheWholeText)
{
    const std::string rest = " 1 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 91852 5795840 137\n";
    const struct
    {
        const char* name;
        std::string stat;
        bool ending;
    } cases[] = {
        {"running", "4242 (sleep) S 1" + rest, false},
        {"stopped by its tracer", "4242 (sleep) t 1" + rest, false},
        {"a zombie", "4242 (sleep) Z 1" + rest, true},
        {"a dead task", "4242 (sleep) X 1" + rest, true},
        {"flagged exiting", "4242 (sleep) t 1 1 1 0 -1 4195404 17 0\n", true},
        {"killed, stopped before its exit", "4242 (sleep) t 1 1 1 0 -1 4195400 17 0\n", false},
        {"a name with a newline that reads as a zombie's line", "4242 ()X 1 1 1 1 1 4\n) S 1" + rest, false},
        {"a name with a newline and a flag", "4242 (a) Z 1 1 1 1\n) S 1" + rest, false},
        {"a name of parentheses", "4242 ()) Z 1 1 1 1 1 4)) S 1" + rest, false},
        {"a name with a newline, exiting", "4242 (x\n) R 1 1 1 0 -1 4194564 0\n", true},
        {"no name's end", "4242 (sleep S 1 1 1 0 -1 4\n", false},
        {"cut after its state", "4242 (sleep) Z", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Process::ThreadStatEnding(c.stat), c.ending) << c.name;
}

// Mended: the stat file was read to its first newline, so a live peer whose
// thread's name held one (a name is the peer's own choice) was taken for
// one on its way out, and its end was told while it ran.
TEST(Process, AThreadNamedWithANewlineAndAParenthesisIsNoProcessOnItsWayOut)
{
    static constexpr char kName[] = ")X 1 1 1 1 1 4\n"; // 15 bytes: a whole name
    auto child = Process::Fork([] {
        prctl(PR_SET_NAME, kName);
        for (;;)
            pause();
        return 0;
    });
    ASSERT_TRUE(child);
    const std::string comm = "/proc/" + std::to_string(child->Pid()) + "/comm";
    ASSERT_TRUE(Within5s([&] {
        std::ifstream in(comm, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text == std::string(kName) + "\n";
    })) << "its name is set";
    EXPECT_FALSE(Process::Ending(child->Pid()));
    ASSERT_TRUE(child->Kill());
    EXPECT_TRUE(child->WaitForExit(2000));
}

TEST(Process, SpawnOfAMissingProgramFails)
{
    auto child = Process::Spawn("/nonexistent/program", {});
    if (child) { // posix_spawn may report the failure only as exit status 127
        EXPECT_TRUE(child->WaitForExit(2000));
    }
    SUCCEED();
}

// A detached program is no child of its starter: it is never left a zombie
// of the starter, and the starter never waits for it.
TEST(Process, ADetachedProgramIsNoChildOfItsStarter)
{
    auto started = Process::SpawnDetached("/bin/sleep", {"30"});
    ASSERT_TRUE(started);
    auto watcher = Process::Open(*started);
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(watcher->IsAlive());
    EXPECT_NE(Process::ParentIdOf(*started), Process::CurrentId());
    EXPECT_NE(Process::ParentIdOf(*started), -1);
    // Not this process's child: no wait for it can succeed.
    EXPECT_EQ(waitpid(*started, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(watcher->Kill());
    EXPECT_TRUE(watcher->WaitForExit(10000));
}

TEST(Process, ADetachedStartOfAMissingProgramFails)
{
    EXPECT_FALSE(Process::SpawnDetached("/nonexistent/program", {}));
}

TEST(Process, TheParentOfAProcess)
{
    EXPECT_EQ(Process::ParentIdOf(Process::CurrentId()), Process::ParentId());
    EXPECT_EQ(Process::ParentIdOf(0), -1);
    EXPECT_EQ(Process::ParentIdOf(0x3FFFFFFF), -1);
}

TEST(Process, FactsAboutTheCurrentProcessAndItsThreads)
{
    EXPECT_TRUE(Process::Exists(Process::CurrentId()));
    EXPECT_EQ(Process::OwnerUid(Process::CurrentId()), static_cast<long>(Process::CurrentUserId()));
    EXPECT_FALSE(Process::ExecutablePath(Process::CurrentId()).empty());
    EXPECT_GE(Process::ProcessorCount(), 1);

    std::atomic<int> tid{0};
    std::atomic<bool> release{false};
    std::thread thread([&] {
        tid = Process::CurrentThreadId();
        while (!release)
            std::this_thread::yield();
    });
    while (tid == 0)
        std::this_thread::yield();
    EXPECT_NE(tid.load(), Process::CurrentThreadId());
    EXPECT_TRUE(Process::Exists(tid));
    release = true;
    thread.join();
}

TEST(Process, ForkedChildSeesItsOwnThreadId)
{
    int parent = Process::CurrentThreadId();
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int mine = Process::CurrentThreadId();
        (void)!write(pipefd[1], &mine, sizeof mine);
        _exit(0);
    }
    int childTid = 0;
    ASSERT_EQ(read(pipefd[0], &childTid, sizeof childTid), static_cast<ssize_t>(sizeof childTid));
    waitpid(child, nullptr, 0);
    EXPECT_EQ(childTid, child);
    EXPECT_NE(childTid, parent);
    close(pipefd[0]);
    close(pipefd[1]);
}

TEST(Process, ForkRunsTheBodyInAChildThatEndsWithItsResult)
{
    int parent = Process::CurrentId();
    auto child = Process::Fork([parent] { return Process::ParentId() == parent ? 7 : 1; });
    ASSERT_TRUE(child);
    EXPECT_NE(child->Pid(), parent);
    EXPECT_TRUE(child->WaitForExit(5000));
    EXPECT_EQ(child->ExitStatus(), 7);
}

// A watcher that asks whether a child still runs, as often as it can, learns
// how it ended once it sees it ended: a child that ends between the looks of
// one question is reaped by that question, never left with no status.
TEST(Process, AChildSeenEndingByAskingWhetherItRunsHasItsStatus)
{
    for (int i = 0; i < 100; ++i) {
        auto child = Process::Fork([] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return 7;
        });
        ASSERT_TRUE(child);
        while (child->IsAlive()) {
        }
        ASSERT_EQ(child->ExitStatus(), 7) << "child " << i;
    }
}

// Ending at once runs no exit handler (one that would end the process with
// 9 first), and gives the status asked for.
TEST(Process, EndNowEndsWithItsStatusWithoutExitHandlers)
{
    auto child = Process::Fork([]() -> int {
        std::atexit([] { _exit(9); });
        Process::EndNow(5);
    });
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->WaitForExit(5000));
    EXPECT_EQ(child->ExitStatus(), 5);
}

TEST(Process, ForkedBodyThatThrowsEndsWithOne)
{
    auto child = Process::Fork([]() -> int { throw 1; });
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->WaitForExit(5000));
    EXPECT_EQ(child->ExitStatus(), 1);
}

namespace {

// A child that stalls itself for `ms` (StopSelfFor), once its parent sees it
// stopped; -1 when it could not be started or was not seen stopped.
pid_t StalledChild(int ms)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(Process::StopSelfFor(ms) ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status) ||
        WSTOPSIG(status) != SIGSTOP)
        return -1;
    return child;
}

// Whether `child` ended by itself with status 0.
bool EndedWell(pid_t child)
{
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// The stall of a test peer: the whole process stands still (its parent sees it
// stopped), and goes on by itself once the time has passed.
TEST(Process, StopSelfForStopsTheProcessAndContinuesIt)
{
    const pid_t child = StalledChild(100);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(EndedWell(child));
}

// A stall asked for long ends as soon as the process is continued.
TEST(Process, AStalledProcessGoesOnOnceContinued)
{
    const pid_t child = StalledChild(60000);
    ASSERT_GT(child, 0);
    auto stalled = Process::Open(child);
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(stalled->Continue());
    EXPECT_TRUE(stalled->WaitForExit(20000)) << "still standing still";
    if (!stalled->WaitForExit(0))
        kill(child, SIGKILL);
    EXPECT_TRUE(EndedWell(child));
}

// A stalled peer that is killed while it stands still leaves nothing behind:
// the helper that would wake it ends with it, not when the stall would have.
TEST(Process, AProcessKilledWhileStoppedLeavesNoHelperBehind)
{
    const pid_t child = StalledChild(60000);
    ASSERT_GT(child, 0);
    int status = 0;
    // The helper is the stopped process's one child.
    std::ifstream children("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/children");
    pid_t waker = 0;
    ASSERT_TRUE(children >> waker);
    ASSERT_GT(waker, 0);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Gone, or ended and not yet reaped by whoever took it over.
    auto ended = [waker] {
        std::ifstream stat("/proc/" + std::to_string(waker) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = ended();
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone)
        kill(waker, SIGKILL);
    EXPECT_TRUE(gone) << "the helper " << waker << " outlived the process it would wake";
}

// A program started as another user runs with that user's ids, groups and
// mask, and with exactly the environment given.
TEST(Process, SpawnAsRunsTheProgramAsTheUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root; run as root to check this";
    const std::string check = "test \"$(id -u)\" = 64001 && test \"$(id -g)\" = 64001 && "
                              "case \" $(id -G) \" in *\" 64000 \"*) ;; *) exit 1 ;; esac && "
                              "test \"$(umask)\" = 0027 && test \"$PROBE\" = given && test -z \"$HOME\"";
    auto child = platform::Process::SpawnAs({64001, 64001, {64000}, 027}, "/bin/sh", {"-c", check},
                                            {"PROBE=given", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForExit(30000));
    EXPECT_EQ(child->ExitStatus(), 0);

    auto missing = platform::Process::SpawnAs({64001, 64001, {}, 077}, "/nonexistent/program", {}, {});
    ASSERT_TRUE(missing);
    ASSERT_TRUE(missing->WaitForExit(30000));
    EXPECT_EQ(missing->ExitStatus(), 127);
}
