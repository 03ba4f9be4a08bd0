// A program folder whose locks cannot be taken (a link in place of a lock
// file, a lock file of a user who may not write the folder, a user who may
// only read it) never counts as this driver's alone: its start takes up
// nothing, no job runs without the job lock, and each says why in one line.
#include "maintenance/CDataClearer.h"
#include "maintenance/CMaintenanceJob.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/MaintenanceStart.h"
#include "platform/Process.h"
#include "settings/IHostControl.h"
#include "testsupport/TempFolder.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr gid_t kShared = 64000;  // the program folder's group
constexpr uid_t kOutsider = 64003; // of no group of the folder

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

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What a start and a job of the folder did, one bit each.
enum Did : int
{
    kStartEnded = 1,     // the start finished a clear and ended
    kMayTakeUp = 2,      // the start took the folder as its alone
    kJobRan = 4,         // a job ran
    kHostStopped = 8,    // the host was stopped for a clear
    kLeftoversGone = 16, // what interrupted work left was removed
    kStartUnsaid = 32,   // not one line of the start that says why
    kJobUnsaid = 64,     // not one line of the job that says why
    kNotBecome = 127,    // the child could not become the user
};

} // namespace

TEST(MaintenanceStart, AFolderThatCannotBeLockedIsNeverTakenAsAlone)
{
    struct Case
    {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string& lockFile)> plant; // in place of each lock file
        bool asReader;      // the driver's user may only read the folder
        const char* why;    // in both lines
    };
    const CTempFolder root;
    const Case cases[] = {
        {"a link in place of each lock file", false,
         [&](const std::string& lockFile) {
             const std::string target = root / ("elsewhere-" + std::filesystem::path(lockFile).filename().string());
             ASSERT_EQ(symlink(target.c_str(), lockFile.c_str()), 0);
         },
         false, "link"},
        {"lock files of a user who may not write the folder", true,
         [](const std::string& lockFile) {
             const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(fchown(fd, kOutsider, kOutsider), 0);
             ASSERT_EQ(fchmod(fd, 0666), 0);
             close(fd);
         },
         false, "who may not write the folder"},
        {"a user who may only read the folder", true, nullptr, true, "may not write the folder"},
    };
    const bool isRoot = geteuid() == 0;
    if (isRoot) {
        ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        if (c.needsRoot && !isRoot)
            continue;
        const std::string host = root / std::to_string(n);
        const std::string program = host + "/System";
        const std::string body = program + "/.download-aB3dE9.part";
        const std::string mark = program + "/" + CDataClearer::kClearMark;
        std::filesystem::create_directories(program);
        std::ofstream(body) << "under way";
        std::ofstream(mark) << "7\n";
        if (isRoot) {
            ASSERT_EQ(chmod(host.c_str(), 0755), 0);
            ASSERT_EQ(chown(program.c_str(), 0, kShared), 0);
            ASSERT_EQ(chmod(program.c_str(), 02775), 0);
        }
        if (c.plant) {
            c.plant(program + "/" + CProgramFolderLock::kLockFile);
            c.plant(program + "/" + CMaintenanceJob::kLockFile);
        }

        auto driver = platform::Process::Fork([&]() -> int {
            if (c.asReader) {
                const gid_t groups[] = {kOutsider};
                if (setgroups(1, groups) != 0 || setresgid(kOutsider, kOutsider, kOutsider) != 0 ||
                    setresuid(kOutsider, kOutsider, kOutsider) != 0)
                    return kNotBecome;
            }
            CStillHost hostControl;
            DataClearPeers peers;
            peers.appDir = program;
            peers.parentDir = host;
            peers.hostExePath = host + "/WrenTrader";
            CProgramFolderLock folder;
            CMaintenanceJob job;
            bool ran = false;
            testing::internal::CaptureStderr();
            const bool ended = FinishMaintenanceAtStart(hostControl, folder, peers);
            job.Run(program, "the test's job", [&] { ran = true; });
            const std::string log = testing::internal::GetCapturedStderr();
            int did = 0;
            did |= ended ? kStartEnded : 0;
            did |= folder.MayTakeUp() ? kMayTakeUp : 0;
            did |= ran ? kJobRan : 0;
            did |= hostControl.stops > 0 ? kHostStopped : 0;
            did |= !std::filesystem::exists(body) || !std::filesystem::exists(mark) ? kLeftoversGone : 0;
            const auto said = [&](const std::string& what) {
                const auto at = log.find(what);
                return Count(log, what) == 1 && log.find(c.why, at) < log.find('\n', at);
            };
            did |= said("cannot be locked") ? 0 : kStartUnsaid;
            did |= said("job lock of the program folder " + program + " cannot be taken") ? 0 : kJobUnsaid;
            return did;
        });
        ASSERT_TRUE(driver);
        ASSERT_TRUE(driver->WaitForExit(30000));
        const int did = driver->ExitStatus();
        ASSERT_NE(did, kNotBecome) << "the child could not become the reader";
        EXPECT_FALSE(did & kMayTakeUp) << "the folder was taken as this driver's alone";
        EXPECT_FALSE(did & kStartEnded) << "a clear was finished";
        EXPECT_FALSE(did & kHostStopped) << "the host was stopped for a clear";
        EXPECT_FALSE(did & kLeftoversGone) << "what another driver may work on was removed";
        EXPECT_FALSE(did & kJobRan) << "a job ran without the job lock";
        EXPECT_FALSE(did & kStartUnsaid) << "the start does not say why in one line";
        EXPECT_FALSE(did & kJobUnsaid) << "the job does not say why in one line";
    }
    if (!isRoot)
        GTEST_SKIP() << "only the link case ran: the other users' cases need root";
}
