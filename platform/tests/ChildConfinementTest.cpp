// What a child that works on a peer's data puts on itself, each tried in a
// copy of this process: the kernel then holds it to its processor time, its
// open files, its files (Landlock) and its sockets (seccomp); and another
// process's processor time read from this one.
#include "platform/FileSandbox.h"
#include "platform/Process.h"
#include "platform/ProcessClock.h"
#include "platform/ProcessLimits.h"
#include "platform/SocketFilter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using platform::CFileSandbox;
using platform::CProcessClock;
using platform::CProcessLimits;
using platform::CSocketFilter;
using platform::Process;

namespace {

// Works on the processor for good.
[[noreturn]] void SpinForever()
{
    // Volatile accesses count as side effects, so the compiler may not drop the endless loop.
    volatile std::uint64_t x = 1;
    for (;;)
        x = x * 6364136223846793005ULL + 1;
}

// A folder of the test's own with a file in it, removed at the end.
class CSandboxFolder
{
public:
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder.
    CSandboxFolder()
        : m_path(std::filesystem::temp_directory_path() / ("sandbox-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_path);
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a test forks.
        std::ofstream(m_path / "inside.txt") << "inside";
    }
    ~CSandboxFolder() { std::filesystem::remove_all(m_path); }
    std::string Path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// On failure nothing runs between open and the return, so callers can still read the reason in
// errno. The mode 0600 matters only with O_CREAT.
bool Opens(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// A child that spins past its backstop is ended by the kernel (SIGXCPU), its
// clock read from here having counted at least the seconds it was given.
TEST(CProcessLimits, TheKernelEndsAChildPastItsProcessorBackstop)
{
    // A failed assertion in the child would be recorded only in its own copy of the test, so the
    // child reports through its exit status: 3 when the limit could not be set, as in the tests
    // below.
    auto child = Process::Fork([] {
        if (!CProcessLimits::ProcessorBackstop(1))
            return 3;
        SpinForever();
    });
    ASSERT_TRUE(child);
    const CProcessClock clock = CProcessClock::Of(child->Pid());
    ASSERT_TRUE(clock.Valid());
    std::int64_t seen = 0;
    // Far longer than the one second of processor time, since on a busy machine the child gets
    // only a share of the clock time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child->IsAlive() && std::chrono::steady_clock::now() < deadline) {
        // Keeping the maximum means that a failed read, once the child is gone, cannot erase an
        // earlier reading.
        seen = std::max(seen, clock.Ns());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(child->WaitForExit(1000));
    // Death by a signal is expected as 128 plus its number, so 152 where SIGXCPU is 24.
    EXPECT_EQ(child->ExitStatus(), 128 + SIGXCPU);
    // The last reading may come a polling pause or more before the end, so 0.9 s is accepted for
    // the 1 s limit.
    EXPECT_GE(seen, 900000000) << "the child's processor time read from here";
}

TEST(CProcessLimits, OpenFilesPastTheLimitFailAndNoFileIsWritten)
{
    CSandboxFolder folder;
    auto child = Process::Fork([&] {
        // A limit of 3 leaves descriptors 0, 1 and 2, normally the standard streams, so the next
        // open must fail with EMFILE.
        if (!CProcessLimits::OpenFiles(3))
            return 3;
        if (Opens(folder.Path() + "/inside.txt", O_RDONLY) || errno != EMFILE)
            return 4;
        return 0;
    });
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForExit(10000));
    EXPECT_EQ(child->ExitStatus(), 0);

    auto writer = Process::Fork([&] {
        if (!CProcessLimits::NoCoreNoFileWrites())
            return 3;
        ::signal(SIGXFSZ, SIG_IGN);
        // Creating an empty file is still allowed; the one-byte write must fail. SIGXFSZ is
        // ignored above because by default it would end the child before it could check for EFBIG.
        const int fd = ::open((folder.Path() + "/written.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::write(fd, "x", 1) < 0 && errno == EFBIG ? 0 : 4;
    });
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->WaitForExit(10000));
    EXPECT_EQ(writer->ExitStatus(), 0);
}

TEST(CProcessLimits, TheAddressSpaceLimitHoldsWhereNoSanitizerReservesShadowMemory)
{
    if (!CProcessLimits::AddressSpaceLimitable())
        GTEST_SKIP() << "a sanitizer's shadow memory reserves terabytes of address space";
    auto child = Process::Fork([] {
        // The limit is 1 GiB and the block below asks for 2 GiB, so malloc must return null
        // however little the process already uses.
        if (!CProcessLimits::AddressSpace(std::uint64_t{1} << 30))
            return 3;
        void* block = std::malloc(std::size_t{2} << 30);
        return block == nullptr ? 0 : 4;
    });
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForExit(10000));
    EXPECT_EQ(child->ExitStatus(), 0);
}

// A child of a process that ends is killed by the kernel.
TEST(CProcessLimits, AChildEndsWithItsParent)
{
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    auto middle = Process::Fork([&] {
        // Taken before the fork, since in the grandchild getpid would give its own id.
        const int parent = ::getpid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            if (!CProcessLimits::EndWithParent(parent))
                ::_exit(3);
            ::pause();
            ::_exit(0);
        }
        (void)!::write(pipes[1], &grandchild, sizeof grandchild);
        // Gives the grandchild time to tie itself to this process before this process ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 0; // the grandchild's parent ends
    });
    ASSERT_TRUE(middle);
    ::close(pipes[1]);
    pid_t grandchild = 0;
    // The test's own write end is closed above, so this read sees the end of the pipe, instead of
    // waiting for good, once the other holders are gone.
    ASSERT_EQ(::read(pipes[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(pipes[0]);
    ASSERT_TRUE(middle->WaitForExit(10000));
    bool ended = false;
    // The grandchild is not this process's child and cannot be waited for, so it is polled for at
    // least 5 seconds, 500 times 10 ms.
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = Process::Ended(grandchild);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
}

// Narrowed to a folder, a child reads there and nowhere else, and writes nowhere.
TEST(CFileSandbox, AChildReadsOnlyBeneathItsPathsAndWritesNowhere)
{
    if (CFileSandbox::Abi() <= 0)
        GTEST_SKIP() << "the kernel has no Landlock";
    CSandboxFolder folder;
    auto child = Process::Fork([&] {
        std::string why;
        // The second path does not exist: a missing folder must not keep the restriction from
        // being applied.
        if (CFileSandbox::RestrictTo({{folder.Path()}, {"/nonexistent/folder"}}, &why) !=
            CFileSandbox::Result::Restricted) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 3;
        }
        if (!Opens(folder.Path() + "/inside.txt", O_RDONLY))
            return 4;
        // Tries a file and a directory outside the folder, as opening a directory to list it must
        // be refused too.
        if (Opens("/etc/hostname", O_RDONLY) || Opens("/etc", O_RDONLY | O_DIRECTORY))
            return 5;
        // Covers both ways to write, opening an existing file and creating a new one, inside the
        // very folder that may be read.
        if (Opens(folder.Path() + "/inside.txt", O_WRONLY) ||
            Opens(folder.Path() + "/new.txt", O_WRONLY | O_CREAT))
            return 6;
        return 0;
    });
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForExit(10000));
    EXPECT_EQ(child->ExitStatus(), 0);
    // Also proves that the file exists and is readable here, so the child's failure to open it
    // came from the restriction.
    EXPECT_TRUE(Opens("/etc/hostname", O_RDONLY)) << "this process is not narrowed";
}

TEST(CSocketFilter, AChildMakesNoSocket)
{
    auto child = Process::Fork([] {
        std::string why;
        if (!CSocketFilter::RefuseNewSockets(&why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 3;
        }
        int pair[2];
        // Checking for EACCES tells the filter's refusal from other failures, such as a machine
        // without IPv4.
        if (::socket(AF_INET, SOCK_STREAM, 0) >= 0 || errno != EACCES)
            return 4;
        if (::socket(AF_UNIX, SOCK_STREAM, 0) >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0)
            return 5;
        return 0;
    });
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForExit(10000));
    EXPECT_EQ(child->ExitStatus(), 0);
    // Made after the child has ended, this socket shows that the filter stayed in the child.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0) << "this process is not filtered";
    ::close(fd);
}

TEST(CProcessLimits, AChildYieldsTheProcessor)
{
    auto child = Process::Fork([] {
        errno = 0;
        const int before = ::getpriority(PRIO_PROCESS, 0);
        if (!CProcessLimits::Yield(10))
            return 3;
        // Nice values stop at 19: from 0 the child must reach 10, from 15 it must reach 19 and not
        // 25.
        return ::getpriority(PRIO_PROCESS, 0) == std::min(before + 10, 19) ? 0 : 4;
    });
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->WaitForExit(10000));
    EXPECT_EQ(child->ExitStatus(), 0);
}

TEST(CProcessClock, NoProcessGivesNoClock)
{
    // Process id 0 must count as no process, and a clock without a process must answer -1, which
    // cannot be mistaken for a time.
    EXPECT_FALSE(CProcessClock::Of(0).Valid());
    EXPECT_EQ(CProcessClock().Ns(), -1);
    EXPECT_EQ(CProcessClock().WaitNs(), -1);
}
