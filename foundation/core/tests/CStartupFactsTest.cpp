// The start-up's facts and rules: the command line and "\InitInstance.ini" as a
// table, the folder split, the one-instance lock's key, the facts gathered for
// a live host and published once.
#include "foundation/core/CStartupFacts.h"

#include "platform/File.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/TempFolder.h"

#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

TEST(StartupRules, CommandLineAndInitInstanceDecideTheStart)
{
    struct Case
    {
        const char* commandLine;
        std::optional<std::string> ini; // nullopt: no "\InitInstance.ini"
        int pid;                        // 0: the start-up ends
        bool modeless;
    };
    const Case cases[] = {
        {"4321", std::string("1"), 4321, true},
        {"4321", std::string("0"), 4321, false},
        {"4321", std::string(" 2xy"), 4321, true}, // a blank, then 2: modeless
        {"4321", std::string("xy"), 4321, false},  // no digits: 0
        {"4321", std::string(""), 4321, false},
        {"4321", std::nullopt, 4321, false}, // absent: modal
        {"04321", std::string("1"), 4321, true},
        {"0", std::string("1"), 0, true},       // pid 0 ends the start-up
        {"", std::nullopt, 0, false},           // empty command line
        {"abc", std::nullopt, 0, false},        // text
        {"12x", std::nullopt, 0, false},        // text after the digits
        {" 12", std::nullopt, 0, false},        // a blank
        {"-12", std::nullopt, 0, false},        // a sign
        {"1 2", std::nullopt, 0, false},        // two arguments
        {"2147483648", std::nullopt, 0, false}, // beyond any process id
        {"2147483647", std::nullopt, INT_MAX, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostProcessIdFromCommandLine(c.commandLine), c.pid) << '"' << c.commandLine << '"';
        EXPECT_EQ(IsModelessStart(c.ini), c.modeless) << '"' << c.ini.value_or("<absent>") << '"';
    }
}

TEST(StartupRules, LeadingDigitsRule)
{
    struct Case
    {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"1", 1},
        {"0", 0},
        {" 2xy", 2},
        {"\t\r\n 17", 17},
        {"-3", -3},
        {"+4", 4},
        {"", 0},
        {"x1", 0},
        {"- 1", 0},
        {"12 34", 12},
        {"00042", 42},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"1\r\n", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeadingInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(StartupRules, InitInstanceFileIsReadWhole)
{
    CTempFolder folder;
    EXPECT_FALSE(ReadInitInstanceText(folder.Path()).has_value());
    ASSERT_TRUE(platform::AppendToFile(folder / "InitInstance.ini", " 2xy\r\nmore"));
    auto text = ReadInitInstanceText(folder.Path());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, " 2xy\r\nmore");
    EXPECT_TRUE(IsModelessStart(text));
}

// Mended: the file was read with std::ifstream: a pipe in its place held the
// start in its open, a link to /dev/zero was read without end. Such a file is
// not read, and the start is modal, as without it; the caller learns why.
TEST(StartupRules, AnInitInstanceFileThatIsNoPlainSmallFileIsNotRead)
{
    CTempFolder folder;
    const std::string path = folder / "InitInstance.ini";
    const struct
    {
        const char* why;
        bool (*make)(const std::string& path);
    } cases[] = {
        {"is a link, which is not followed",
         [](const std::string& p) {
             std::filesystem::create_symlink("/dev/zero", p);
             return true;
         }},
        {"is no regular file",
         [](const std::string& p) { return shared_folder_test::RunTool("/usr/bin/mkfifo", {p}); }},
        {"is longer than 4096 bytes",
         [](const std::string& p) {
             return platform::AppendToFile(p, "1" + std::string(kInitInstanceBytes, ' '));
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        ASSERT_TRUE(c.make(path)) << c.why;
        std::string why;
        const auto text = ReadInitInstanceText(folder.Path(), &why);
        EXPECT_FALSE(text.has_value()) << c.why;
        EXPECT_FALSE(IsModelessStart(text));
        EXPECT_EQ(why.rfind(path + " " + c.why, 0), 0u) << why;
    }
}

TEST(StartupRules, FoldersAreCutBeforeTheLastSeparator)
{
    auto dirs = DirsOfExecutable("/A/B/System/x");
    EXPECT_EQ(dirs.appDir, "/A/B/System");
    EXPECT_EQ(dirs.parentDir, "/A/B");
    dirs = DirsOfExecutable("C:\\A\\B\\System\\x.exe");
    EXPECT_EQ(dirs.appDir, "C:\\A\\B\\System");
    EXPECT_EQ(dirs.parentDir, "C:\\A\\B");
    dirs = DirsOfProgramFolder("/opt/wren/tickpump");
    EXPECT_EQ(dirs.appDir, "/opt/wren/tickpump");
    EXPECT_EQ(dirs.parentDir, "/opt/wren");
    dirs = DirsOfProgramFolder("folder"); // no separator: unchanged
    EXPECT_EQ(dirs.parentDir, "folder");
    dirs = DirsOfExecutable(""); // the path could not be obtained
    EXPECT_EQ(dirs.appDir, "");
    EXPECT_EQ(dirs.parentDir, "");
}

// Mended: the lock was named by the raw command line, so "0123" and "123" gave
// two drivers for one host.
TEST(StartupRules, OneInstanceLockIsKeyedByTheParsedHostId)
{
    EXPECT_EQ(InstanceLockName(HostProcessIdFromCommandLine("123")),
              InstanceLockName(HostProcessIdFromCommandLine("0123")));
    EXPECT_NE(InstanceLockName(123), InstanceLockName(124));
    EXPECT_EQ(InstanceLockName(123), "TICKPUMP_123");
}

TEST(CStartupFacts, CollectsTheFoldersAndTheHost)
{
    CTempProgramFolder home;
    // This test process stands in for the host.
    int self = platform::Process::CurrentId();
    CStartupFacts facts = CStartupFacts::Collect(self);
    EXPECT_EQ(facts.hostProcessId, self);
    EXPECT_EQ(facts.appDir, home.Path());
    EXPECT_EQ(facts.parentDir, DirsOfProgramFolder(home.Path()).parentDir);
    EXPECT_EQ(facts.hostExePath, platform::ExecutablePath());
    ASSERT_TRUE(facts.host);
    EXPECT_TRUE(facts.host->IsAlive());

    // A host that does not run: no handle, no path.
    CStartupFacts none = CStartupFacts::Collect(INT_MAX);
    EXPECT_FALSE(none.host);
    EXPECT_EQ(none.hostExePath, "");
}

TEST(CStartupFacts, PublishedOnceThenReadOnly)
{
    // Before start-up: the defaults.
    EXPECT_EQ(CStartupFacts::Get().hostProcessId, 0);
    EXPECT_EQ(CStartupFacts::Get().appDir, "");
    EXPECT_FALSE(CStartupFacts::Get().host);

    CStartupFacts first;
    first.appDir = "/A/B/System";
    first.parentDir = "/A/B";
    first.hostProcessId = 77;
    first.hostExePath = "/A/host";
    ASSERT_TRUE(CStartupFacts::Publish(first));
    const CStartupFacts* seen = &CStartupFacts::Get();

    CStartupFacts second;
    second.hostProcessId = 88;
    EXPECT_FALSE(CStartupFacts::Publish(second));
    EXPECT_EQ(&CStartupFacts::Get(), seen); // the same object for every reader
    EXPECT_EQ(CStartupFacts::Get().hostProcessId, 77);
    EXPECT_EQ(CStartupFacts::Get().appDir, "/A/B/System");
    EXPECT_EQ(CStartupFacts::Get().parentDir, "/A/B");
    EXPECT_EQ(CStartupFacts::Get().hostExePath, "/A/host");
}
