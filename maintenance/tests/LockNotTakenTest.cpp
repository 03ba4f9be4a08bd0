// A program folder whose locks cannot be taken never counts as this driver's
// alone: its start takes up nothing, no job runs without the job lock, and
// each says why in one line. Why a lock cannot be taken (a user who may only
// read the folder, a lock file of one who may not write it, a link in its
// place) is platform::FolderLock's to tell; a link stands for all of them.
#include "maintenance/CDataClearer.h"
#include "maintenance/CMaintenanceJob.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/MaintenanceStart.h"
#include "settings/IHostControl.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class CStillHost : public IHostControl
{
public:
    int StopWrenTrader() override
    {
        ++stops;
        return 1;
    }
    void ReStartWrenTrader() override {}
    void DeleteDataFile() override {}

    int stops = 0;
};

// The lines of `log` that hold `what`.
std::vector<std::string> LinesWith(const std::string& log, const std::string& what)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < log.size()) {
        const std::size_t end = std::min(log.find('\n', begin), log.size());
        const std::string line = log.substr(begin, end - begin);
        if (line.find(what) != std::string::npos)
            lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

} // namespace

TEST(MaintenanceStart, AFolderThatCannotBeLockedIsNeverTakenAsAlone)
{
    struct Case
    {
        const char* name;
        bool targetExists; // the links lead to files this driver could lock
    };
    for (const Case& c :
         {Case{"links to nothing", false}, Case{"links to files that could be locked", true}}) {
        SCOPED_TRACE(c.name);
        const CTempFolder folder;
        const std::string host = folder / "host";
        const std::string program = host + "/System";
        const std::string body = program + "/.download-aB3dE9.part";
        const std::string mark = program + "/" + CDataClearer::kClearMark;
        std::filesystem::create_directories(program);
        std::ofstream(body) << "under way";
        std::ofstream(mark) << "7\n";
        for (const char* lockFile : {CProgramFolderLock::kLockFile, CMaintenanceJob::kLockFile}) {
            const std::string target = folder / (std::string("elsewhere-") + lockFile);
            if (c.targetExists)
                std::ofstream(target) << "";
            std::filesystem::create_symlink(target, program + "/" + lockFile);
        }

        CStillHost hostControl;
        DataClearPeers peers;
        peers.appDir = program;
        peers.parentDir = host;
        peers.hostExePath = host + "/WrenTrader";
        CProgramFolderLock start;
        CMaintenanceJob job(CMaintenanceJob::WhenBusy::LookedAtLater);
        bool ran = false;
        testing::internal::CaptureStderr();
        const bool ended = FinishMaintenanceAtStart(hostControl, start, peers);
        const bool taken = job.Run(program, "the test's job", [&] { ran = true; });
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(start.MayTakeUp()) << "the folder was taken as this driver's alone";
        EXPECT_FALSE(ended) << "a clear was finished";
        EXPECT_EQ(hostControl.stops, 0) << "the host was stopped for a clear";
        EXPECT_TRUE(std::filesystem::exists(body)) << "what another driver may work on was removed";
        EXPECT_TRUE(std::filesystem::exists(mark)) << "another driver's clear was taken over";
        EXPECT_FALSE(taken);
        EXPECT_FALSE(ran) << "a job ran without the job lock";
        const auto startLines = LinesWith(log, "cannot be locked");
        ASSERT_EQ(startLines.size(), 1u) << log;
        EXPECT_NE(startLines[0].find("link"), std::string::npos) << startLines[0];
        EXPECT_EQ(LinesWith(log, "another driver works").size(), 0u) << "another driver blamed: " << log;
        EXPECT_EQ(LinesWith(log, "another driver upgrades").size(), 0u) << "another driver blamed: " << log;
        const auto jobLines =
            LinesWith(log, "job lock of the program folder " + program + " cannot be taken");
        ASSERT_EQ(jobLines.size(), 1u) << log;
        EXPECT_NE(jobLines[0].find("link"), std::string::npos) << jobLines[0];
        EXPECT_NE(jobLines[0].find("the test's job"), std::string::npos) << jobLines[0];
    }
}

// The start-up's installation of a waiting upgrade runs only with the folder
// alone, and its line says what kept it: another driver (the upgrade is left
// to it) or a folder that cannot be locked (and why), never the one for the other.
TEST(MaintenanceStart, AnUpgradeLeftAtStartSaysWhy)
{
    constexpr const char* kOtherDriver =
        "another driver works in the program folder: a waiting upgrade is left to it";
    constexpr const char* kCannotLock = "the program folder cannot be locked (";
    enum class Folder
    {
        Alone,
        HeldByAnotherDriver,
        LinkInPlaceOfTheLockFile,
    };
    struct Case
    {
        const char* name;
        Folder folder;
        bool installs;
        const char* line; // null: none of the two
        const char* notSaid;
    };
    for (const Case& c :
         {Case{"alone", Folder::Alone, true, nullptr, nullptr},
          Case{"another driver", Folder::HeldByAnotherDriver, false, kOtherDriver, kCannotLock},
          Case{"a link", Folder::LinkInPlaceOfTheLockFile, false, kCannotLock, "another driver"}}) {
        SCOPED_TRACE(c.name);
        const CTempFolder folder;
        const std::string program = folder / "System";
        std::filesystem::create_directories(program);
        platform::FolderLock otherDriver(CProgramFolderLock::kLockFile);
        if (c.folder == Folder::HeldByAnotherDriver) {
            ASSERT_TRUE(otherDriver.Share(program)) << otherDriver.Error();
        }
        if (c.folder == Folder::LinkInPlaceOfTheLockFile)
            std::filesystem::create_symlink(folder / "elsewhere",
                                            program + "/" + CProgramFolderLock::kLockFile);
        CProgramFolderLock start;
        start.TakeAlone(program);
        testing::internal::CaptureStderr();
        const bool installs = MayInstallUpgradeAtStart(start);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(installs, c.installs);
        if (!c.line) {
            EXPECT_TRUE(LinesWith(log, "a waiting upgrade").empty()) << log;
            continue;
        }
        const auto lines = LinesWith(log, "a waiting upgrade");
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(c.notSaid), std::string::npos) << lines[0];
        if (c.folder == Folder::LinkInPlaceOfTheLockFile) {
            EXPECT_NE(lines[0].find("link"), std::string::npos) << "says why: " << lines[0];
        }
    }
}
