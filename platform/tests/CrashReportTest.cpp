/*
 * Tests crash reporting from outside the crashing process: a forked child installs the handler,
 * then faults, signals itself or calls the report writer directly, and the parent examines what is
 * left. The fixture gives each test a temporary folder, and the child moves into it, so the report
 * and the fake tool's marker land where the parent looks. The child hands back its result as a
 * wait status or exit code, because a gtest failure recorded in it would not reach the parent.
 * Files are read only after the child has ended.
 */
#include "platform/CrashReport.h"

#include "testsupport/TempFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool WaitForFile(const fs::path& path, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The shell creates marker empty before echo fills it, so a file of size 0 is not ready yet.
    // Existence is asked first because file_size throws on a missing file.
    while (!fs::exists(path) || fs::file_size(path) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A stand-in report tool that leaves its argument in "marker" in its current folder.
void WriteFakeTool(const fs::path& path)
{
    std::ofstream(path) << "#!/bin/sh\necho \"$1\" > marker\n";
    // The temporary stream above is closed by now, so the script is complete; it needs the execute
    // bit to be started.
    fs::permissions(path, fs::perms::owner_all);
}

// The fault the report is tested with; a sanitizer would report the read first.
TP_NO_SANITIZE int ReadAddressZero()
{
    volatile int* nowhere = nullptr;
    return *nowhere;
}

class CrashReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("tickpump-crash-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs `body` in a child process whose current folder is the test folder;
    // returns the child's wait status.
    template <class Body> int RunChild(Body&& body)
    {
        pid_t child = ::fork();
        if (child == 0) {
            struct rlimit noCore
            {
                // A core size limit of 0 keeps the deliberate crash from leaving a core file.
                0, 0
            };
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (::chdir(m_dir.c_str()) != 0)
                ::_exit(90);
            // The bodies leave through _exit, which skips exit handlers and stdio buffers
            // inherited from the parent. The codes 90, 91 and 92 tell a failed chdir, a failed
            // install and a survived signal apart.
            body();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    fs::path m_dir;
};

} // namespace

TEST_F(CrashReport, ChildThatReadsAddressZeroLeavesItsReportAndStartsTheTool)
{
    WriteFakeTool(m_dir / "DovaZov.exe");
    auto tool = (m_dir / "DovaZov.exe").string();
    int status = RunChild([&] {
        platform::CrashReportSetup setup;
        setup.toolPath = tool;
        if (!platform::InstallCrashHandler(setup))
            ::_exit(91);
        ::_exit(ReadAddressZero());
    });
    // After the report is written the signal must still kill the child; an exit, such as 91, fails
    // here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    auto name = platform::CrashReportFileName();
    // The suffix has 9 characters: "tests_dump.LOG" (14) leaves "tests" (5).
    auto exe = name.substr(0, name.size() - 9); // without "_dump.LOG"
    auto report = ReadFileBytes(m_dir / name);
    // With start position 0, rfind can match only at the beginning, so 0 means the report starts
    // with this text.
    EXPECT_EQ(report.rfind(exe + " caused an Access Violation (0xc0000005) \r\nin module " + exe + " at ", 0),
              0u)
        << report.substr(0, 200);
    EXPECT_NE(report.find("Exception handler called in Default.\r\n"), std::string::npos);
    EXPECT_NE(report.find("Read from location 0000000000000000 caused an access violation.\r\n"),
              std::string::npos);
    EXPECT_NE(report.find("Error occurred at "), std::string::npos);
    EXPECT_NE(report.find("\r\nContext:\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\nBytes at CS:EIP:\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\n\r\nStack:\r\n0x"), std::string::npos);
    EXPECT_NE(report.find("\r\nBacktrace:\r\n#0 "), std::string::npos);
    EXPECT_NE(report.find("Module 1\r\n"), std::string::npos);
    EXPECT_NE(report.find("\r\n" + fs::canonical("/proc/self/exe").string() + "\r\n"), std::string::npos);
    auto end = "\r\n===== [end of " + name + "] =====\r\n";
    // Guards the subtraction below, which would wrap for a report shorter than its closing line.
    ASSERT_GE(report.size(), end.size());
    EXPECT_EQ(report.substr(report.size() - end.size()), end);

    // The tool was started by its path with the executable's name.
    ASSERT_TRUE(WaitForFile(m_dir / "marker", 3000));
    EXPECT_EQ(ReadFileBytes(m_dir / "marker"), exe + "\n");
}

// SIGSEGV sent with kill carries the sender's process id where a fault carries
// its address; the report once printed that id as the faulting location.
TEST_F(CrashReport, ASignalSentByAProcessHasNoFaultAddress)
{
    int status = RunChild([&] {
        platform::CrashReportSetup setup;
        if (!platform::InstallCrashHandler(setup))
            ::_exit(91);
        ::kill(::getpid(), SIGSEGV);
        ::_exit(92);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    auto report = ReadFileBytes(m_dir / platform::CrashReportFileName());
    // Requires a written report first; otherwise the missing phrase below would prove nothing.
    ASSERT_NE(report.find("\r\nContext:\r\n"), std::string::npos) << report.substr(0, 300);
    EXPECT_EQ(report.find("caused an access violation"), std::string::npos) << report.substr(0, 400);
}

TEST_F(CrashReport, TheReportIsTheUsersAlone)
{
    int status = RunChild([&] {
        platform::CrashReportSetup setup;
        platform::InstallCrashHandler(setup);
        ::_exit(platform::ExceptionReportWriter(SIGABRT, nullptr, nullptr, "Test"));
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(fs::status(m_dir / platform::CrashReportFileName()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CrashReport, OnlyTheFirstReportIsWritten)
{
    WriteFakeTool(m_dir / "DovaZov.exe");
    auto tool = (m_dir / "DovaZov.exe").string();
    int status = RunChild([&] {
        platform::CrashReportSetup setup;
        setup.toolPath = tool;
        platform::InstallCrashHandler(setup);
        int first = platform::ExceptionReportWriter(SIGABRT, nullptr, nullptr, "Test");
        // Removed so that a second write would show as the file's return.
        fs::remove(platform::CrashReportFileName());
        int second = platform::ExceptionReportWriter(SIGABRT, nullptr, nullptr, "Test");
        bool rewritten = fs::exists(platform::CrashReportFileName());
        ::_exit(first * 10 + second + (rewritten ? 100 : 0));
    });
    ASSERT_TRUE(WIFEXITED(status));
    // 10 means the first call returned 1, the second 0, and no file came back; a second success
    // would give 11, a rewritten file 110.
    EXPECT_EQ(WEXITSTATUS(status), 10);
}

TEST_F(CrashReport, ToolIsNeverSearchedOnThePath)
{
    fs::create_directory(m_dir / "bin");
    // Same file name as the missing tool, but reachable only through PATH.
    WriteFakeTool(m_dir / "bin/DovaZov.exe");
    auto missing = (m_dir / "DovaZov.exe").string();
    auto bin = (m_dir / "bin").string();
    int status = RunChild([&] {
        ::setenv("PATH", bin.c_str(), 1);
        platform::CrashReportSetup setup;
        setup.toolPath = missing;
        platform::InstallCrashHandler(setup);
        ::_exit(platform::ExceptionReportWriter(SIGILL, nullptr, nullptr, "Test"));
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Gives a wrongly started tool time to write its marker before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(m_dir / "marker"));
    // A tool that cannot be started does not cost the report.
    auto report = ReadFileBytes(m_dir / platform::CrashReportFileName());
    EXPECT_NE(report.find("caused an Illegal Instruction (0xc000001d)"), std::string::npos);
    EXPECT_NE(report.find("Exception handler called in Test.\r\n"), std::string::npos);
}
