// Two users whose group may write one program folder run their drivers there
// one after the other: each opens the store, logs and saves the folder's
// settings, whoever made them first and whatever their masks; a saved
// sign-in stays its user's alone. Each driver is this test program run again
// as that user (SharedProgramFolder.OneUsersDriver), so that it starts as a
// driver does, with nothing of the other's process.
#include "foundation/core/PathUtil.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/store/CSOLFS_FileAndDirUtils.h"
#include "platform/Process.h"
#include "settings/CSettingsManager.h"
#include "testsupport/MemorySecretStore.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set for the run of one user's driver: the user's id, which its lines and
// files carry.
constexpr const char* kDriverVariable = "TP_SHARED_FOLDER_DRIVER";
constexpr const char* kDriverTest = "SharedProgramFolder.OneUsersDriver";

constexpr unsigned kShared = 64000;
constexpr unsigned kUserA = 64001;
constexpr unsigned kUserB = 64002;

std::string PortsOf(unsigned uid)
{
    return "PORT=" + std::to_string(8000 + uid % 1000) + ";";
}

// Runs this test program's OneUsersDriver as the user `uid` (a member of
// kShared, with a mask that lets nobody else read what it makes) in the
// program folder `home`; its exit status, or -1.
int RunDriverAs(unsigned uid, const std::string& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("GTEST_OUTPUT");
    environment.insert("TICKPUMP_HOME", QString::fromStdString(home));
    environment.insert(kDriverVariable, QString::number(uid));
    std::vector<std::string> entries;
    for (const QString& entry : environment.toStringList())
        entries.push_back(entry.toStdString());
    const std::string program = platform::Process::ExecutablePath(platform::Process::CurrentId());
    auto driver = platform::Process::SpawnAs({uid, uid, {kShared}, 077}, program,
                                             {std::string("--gtest_filter=") + kDriverTest}, entries);
    if (!driver)
        return -1;
    if (!driver->WaitForExit(kSlowPeerBoundMs)) {
        driver->Kill();
        driver->WaitForExit(kWaitForBoundMs);
        return -1;
    }
    return driver->ExitStatus();
}

struct Entry
{
    unsigned mode;
    unsigned owner;
    unsigned group;
};

Entry EntryOf(const std::string& path)
{
    std::error_code error;
    const auto status = fs::status(path, error);
    EXPECT_FALSE(error) << path;
    const QFileInfo info(QString::fromStdString(path));
    return {static_cast<unsigned>(status.permissions()) & 07777u, info.ownerId(), info.groupId()};
}

} // namespace

// One user's driver, run by the test below: it opens the store, writes each
// log and saves the folder's settings and its sign-in, and finds each there.
TEST(SharedProgramFolder, OneUsersDriver)
{
    const char* mark = std::getenv(kDriverVariable);
    if (!mark || !*mark)
        GTEST_SKIP() << "one user's driver: run as that user by "
                        "SharedProgramFolder.TwoUsersOfAGroupsFolderEachOpenTheStoreLogAndSave";
    const std::string text = std::string("written by user ") + mark;

    CDataManager store;
    EXPECT_EQ(store.Initialize(), 1) << "the store did not open";
    store.Release();

    CLogThread1& log = CLogThread1::Global();
    ASSERT_EQ(log.EnsureStarted(), 1);
    const std::string line = text + "\r\n";
    ASSERT_EQ(log.PostData(1, line.data(), static_cast<int>(line.size())), 1);
    ASSERT_TRUE(log.Flush(kWaitForBoundMs));
    EXPECT_NE(ReadFileBytes(log.PathOf(1)).find(line), std::string::npos) << "the error log";
    WriteErrorLog(text, "Probe.cpp", "CProbe::Go");
    EXPECT_NE(ReadFileBytes(ProgramPath("\\Error.inf")).find(text), std::string::npos) << "Error.inf";
    WriteStorageErrorLog(text);
    EXPECT_NE(ReadFileBytes(ProgramPath("\\solfslog\\SOLFSWriteError.log")).find(text), std::string::npos)
        << "the store's error log";

    CMemorySecretStore secrets;
    CSettingsManager settings("CHS");
    settings.SetSecretStore(&secrets);
    const unsigned uid = static_cast<unsigned>(std::atoi(mark));
    settings.m_setChosenPorts = {static_cast<std::int32_t>(8000 + uid % 1000)};
    settings.SaveOnlyPort();
    EXPECT_EQ(ReadFileBytes(ProgramPath("\\SettingPort.ini")), PortsOf(uid));
    EXPECT_TRUE(settings.SaveProxySettings(ProxySettings{4, "proxy.local", 3128, text, ""}));
    EXPECT_NE(ReadFileBytes(ProgramPath("\\user.set")).find(text), std::string::npos) << "user.set";
}

// Before, the first user's driver made the store's, the logs' and the
// settings' files and folders its own alone, and the other's driver ran
// without a store, could not log and could not save.
TEST(SharedProgramFolder, TwoUsersOfAGroupsFolderEachOpenTheStoreLogAndSave)
{
    if (platform::Process::CurrentUserId() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    const CTempFolder temp;
    fs::permissions(temp.Path(), fs::perms(0755));
    const std::string home = temp / "System";
    ASSERT_TRUE(fs::create_directory(home));
    auto chgrp = platform::Process::Spawn("/bin/chgrp", {std::to_string(kShared), home});
    ASSERT_TRUE(chgrp && chgrp->WaitForExit(kWaitForBoundMs));
    ASSERT_EQ(chgrp->ExitStatus(), 0);
    fs::permissions(home, fs::perms(02775), fs::perm_options::replace);

    for (unsigned uid : {kUserA, kUserB, kUserA}) {
        SCOPED_TRACE("user " + std::to_string(uid));
        EXPECT_EQ(RunDriverAs(uid, home), 0) << "the driver of user " << uid << " failed (its output above)";
    }

    // What the drivers share takes the folder's sharing.
    for (const char* folder : {"data", "log", "solfslog"}) {
        SCOPED_TRACE(folder);
        const Entry entry = EntryOf(home + "/" + folder);
        EXPECT_EQ(entry.mode, 02770u);
        EXPECT_EQ(entry.group, kShared);
    }
    std::vector<std::string> files = {"data/data.st", "Error.inf", "solfslog/SOLFSWriteError.log",
                                      "SettingPort.ini"};
    for (const auto& entry : fs::directory_iterator(home + "/log"))
        files.push_back("log/" + entry.path().filename().string());
    EXPECT_GT(files.size(), 4u) << "no log file";
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const Entry entry = EntryOf(home + "/" + file);
        EXPECT_EQ(entry.mode, 0660u);
        EXPECT_EQ(entry.group, kShared);
    }
    EXPECT_EQ(ReadFileBytes(home + "/SettingPort.ini"), PortsOf(kUserA));
    // The saved sign-in is its user's alone: the last one's.
    const Entry signIn = EntryOf(home + "/user.set");
    EXPECT_EQ(signIn.mode, 0600u);
    EXPECT_EQ(signIn.owner, kUserA);
}
