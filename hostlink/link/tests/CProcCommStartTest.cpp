// A start of the link that fails at any of its steps: it is taken back, from
// its last step to its first, so that it leaves no thread, no open file and
// no mapping of the table behind, and the link may be started again.
#include "hostlink/link/CProcComm.h"
#include "hostlink/link/tests/FailingAllocations.h"
#include "platform/MessageWindow.h"
#include "platform/Process.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/StoreTestSupport.h"
#include "testsupport/WaitFor.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

class StartLink final : public CProcComm
{
public:
    ~StartLink() override { Stop(); }

protected:
    void OnReceive(const char* /*data*/, int /*len*/, int /*fromSlot*/) override {}
    void OnPeerConnect(int /*slot*/) override {}
    void OnPeerDisconnect(int /*slot*/) override {}
};

// A link whose receive window cannot be made while `failWindow` is set: its
// receive thread, asked what it takes as the window is made, fails from then
// on every allocation as large as the window's buffer.
class WindowlessLink final : public CProcComm
{
public:
    ~WindowlessLink() override { Stop(); }

    std::atomic<bool> failWindow{true};

protected:
    void OnReceive(const char* /*data*/, int /*len*/, int /*fromSlot*/) override {}
    void OnPeerConnect(int /*slot*/) override {}
    void OnPeerDisconnect(int /*slot*/) override {}
    LinkReceiving Receiving() const override
    {
        thread_local std::optional<CFailingAllocations> failing;
        if (failWindow.load())
            failing.emplace(platform::MessageWindow::kReadChunkBytes);
        return {};
    }
};

std::size_t Entries(const char* folder, const std::function<bool(const std::filesystem::path&)>& counts)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        count += counts(entry.path()) ? 1 : 0;
    return count;
}

// This process's threads.
std::size_t Threads()
{
    return Entries("/proc/self/task", [](const std::filesystem::path&) { return true; });
}

// This process's open files, but the log's (".inf"), which the log opens and
// closes on its own.
std::size_t OpenFiles()
{
    return Entries("/proc/self/fd", [](const std::filesystem::path& fd) {
        std::error_code error;
        return std::filesystem::read_symlink(fd, error).extension() != ".inf";
    });
}

// The mappings of this process whose path names `name`.
std::size_t Mappings(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find(name) != std::string::npos ? 1 : 0;
    return count;
}

} // namespace

// Mended (untested before): a start that failed after it had opened the
// table or started a thread was taken back by one undo, which no test saw.
// Mended: a thread whose making ran out of memory was taken for one that
// runs: the undo's stop waited 1.5 s for it, wrote that it "did not end",
// and the link's end waited 10 s more for a thread that never was.
// Each allocation of the start fails in turn, until a start makes fewer than
// that: each failed start leaves the process's threads, open files and the
// table's mappings as they were, and the link stopped; the last start works.
TEST(CProcCommStart, AStartThatFailsAtAnyStepLeavesNothingBehindAndMayBeMadeAgain)
{
    if (!CFailingAllocations::Available())
        GTEST_SKIP() << "the run time keeps its own allocator (ThreadSanitizer's)";
    const std::string pid = std::to_string(platform::Process::CurrentId());
    const std::string memName = "TestStartMem" + pid;
    const std::string optexName = "TestStartOptex" + pid;
    StartLink link;
    link.SetHostProcessId(platform::Process::CurrentId());
    // Once whole, so that what the process makes once (the log's file, the
    // threads of its pools) is made before the counts.
    ASSERT_EQ(link.Start(0, memName, optexName), 1);
    ASSERT_GT(Mappings(memName), 0u) << "the table is mapped while the link runs";
    link.Stop();
    {
        // And a failed one's line: the log's thread starts with the first line.
        const CFailingAllocation failing(1);
        ASSERT_EQ(link.Start(0, memName, optexName), 0);
    }
    const logcheck::CLogLines lines; // before the counts: it holds a file open
    const std::size_t threads = Threads();
    const std::size_t files = OpenFiles();
    ASSERT_EQ(Mappings(memName), 0u);

    int failed = 0;
    bool started = false;
    for (std::size_t nth = 1; nth <= 100000 && !started; ++nth) {
        SCOPED_TRACE("the start's allocation " + std::to_string(nth) + " failed");
        bool failedThere = false;
        bool linked = false;
        {
            const CFailingAllocation failing(nth);
            linked = link.Start(0, memName, optexName) == 1;
            failedThere = failing.Failed();
        }
        if (linked) {
            // The start made fewer allocations (it is whole), or got by without that one.
            started = !failedThere;
            link.Stop();
            continue;
        }
        ASSERT_TRUE(failedThere) << "the start failed on its own";
        ++failed;
        EXPECT_FALSE(link.IsStarted());
        ASSERT_TRUE(WaitFor([&] { return Threads() == threads; }))
            << Threads() << " threads, " << threads << " before";
        // A thread that ended may still be closing what it held on a loaded machine.
        ASSERT_TRUE(WaitFor([&] { return OpenFiles() == files; }))
            << OpenFiles() << " open files, " << files << " before";
        ASSERT_EQ(Mappings(memName), 0u) << "the table is no longer mapped";
    }
    EXPECT_TRUE(started) << "a start that nothing failed";
    EXPECT_GT(failed, 5) << "starts failed at several steps";
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(lines.Since().find("did not end"), std::string::npos)
        << "a failed start's undo waited for a thread:\n"
        << lines.Since().substr(0, 2000);
}

// Mended: a receive window that could not be made wrote a line of the error
// log alone; the link never came up and nobody was told on screen. The user
// gets the box "can not create receive wnd! please restart program." (the
// program's box, above its window), the link stays started and unlinked, and
// a new start makes it whole.
TEST(CProcCommStart, AReceiveWindowThatCannotBeMadeIsToldInABox)
{
    if (!CFailingAllocations::Available())
        GTEST_SKIP() << "the run time keeps its own allocator (ThreadSanitizer's)";
    const std::string pid = std::to_string(platform::Process::CurrentId());
    CRecordingPrompt prompt;
    WindowlessLink link;
    ASSERT_EQ(link.Start(0, "TestWindowlessMem" + pid, "TestWindowlessOptex" + pid), 1);
    ASSERT_TRUE(WaitFor([&] { return !prompt.messages.empty(); }));
    EXPECT_EQ(prompt.messages,
              std::vector<std::string>{"can not create receive wnd!\r\n please restart program."});
    EXPECT_TRUE(link.IsStarted());
    EXPECT_FALSE(link.IsLinked());
    EXPECT_EQ(link.ReceiveWindow(), 0u);
    link.Stop();

    link.failWindow = false;
    ASSERT_EQ(link.Start(0, "TestWindowlessMem" + pid, "TestWindowlessOptex" + pid), 1);
    ASSERT_TRUE(WaitFor([&] { return link.IsLinked(); }));
    EXPECT_NE(link.ReceiveWindow(), 0u);
    EXPECT_EQ(prompt.messages.size(), 1u);
}
