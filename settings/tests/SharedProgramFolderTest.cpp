// Two users whose group may write one program folder run their drivers there
// one after the other: each opens the store, logs and saves the folder's
// settings, and reads and writes the registry hives, whoever made them first
// and whatever their masks; a saved sign-in stays its user's alone. Each
// driver is this test program run again as that user
// (SharedProgramFolder.OneUsersDriver, OneUsersHives), so that it starts as a
// driver does, with nothing of the other's process.
#include "foundation/core/PathUtil.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/store/CSOLFS_FileAndDirUtils.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "settings/CSettingsManager.h"
#include "settings/CWrenStockDriver.h"
#include "testsupport/MemorySecretStore.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"

#include <QFileInfo>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set for the run of one user's driver: the user's id, which its lines and
// files carry.
constexpr const char* kDriverVariable = "TP_SHARED_FOLDER_DRIVER";
constexpr const char* kDriverTest = "SharedProgramFolder.OneUsersDriver";
constexpr const char* kHivesTest = "SharedProgramFolder.OneUsersHives";
constexpr const char* kMachineKey = "SOFTWARE\\zaravEza";
constexpr const char* kCompatibilityKey = "SOFTWARE\\Tamberg\\System";
constexpr const char* kLibraryPath = "/opt/kelvanor/kelvanor.so";

using shared_folder_test::kShared;
using shared_folder_test::kUserA;
using shared_folder_test::kUserB;
using shared_folder_test::RunTool;

std::string PortsOf(unsigned uid)
{
    return "PORT=" + std::to_string(8000 + uid % 1000) + ";";
}

// Runs this test program's `test` (OneUsersDriver) as the user `uid` (a
// member of kShared, with a mask that lets nobody else read what it makes) in
// the program folder `home`; its exit status, or -1.
int RunDriverAs(unsigned uid, const std::string& home, const char* test = kDriverTest)
{
    return shared_folder_test::RunAs(uid, test, "",
                                     {{"TICKPUMP_HOME", home}, {kDriverVariable, std::to_string(uid)}});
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

// The program folder System of a fresh temporary folder, 02775 of the group kShared.
std::string MakeGroupsFolder(const CTempFolder& temp)
{
    fs::permissions(temp.Path(), fs::perms(0755));
    const std::string home = temp / "System";
    EXPECT_TRUE(fs::create_directory(home));
    EXPECT_TRUE(RunTool("/bin/chgrp", {std::to_string(kShared), home}));
    fs::permissions(home, fs::perms(02775), fs::perm_options::replace);
    return home;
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
    EXPECT_NE(ReadFileBytes(UserSetFile::Path()).find(text), std::string::npos) << UserSetFile::Path();
}

// Before, the first user's driver made the store's, the logs' and the
// settings' files and folders its own alone, and the other's driver ran
// without a store, could not log and could not save.
TEST(SharedProgramFolder, TwoUsersOfAGroupsFolderEachOpenTheStoreLogAndSave)
{
    if (platform::Process::CurrentUserId() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    const CTempFolder temp;
    const std::string home = MakeGroupsFolder(temp);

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
    // Each user's saved sign-in is theirs alone, in a file of their own (the
    // folder is root's: neither keeps "user.set").
    for (unsigned uid : {kUserA, kUserB}) {
        const Entry signIn = EntryOf(home + "/user." + std::to_string(uid) + ".set");
        EXPECT_EQ(signIn.mode, 0600u);
        EXPECT_EQ(signIn.owner, uid);
    }
    EXPECT_FALSE(fs::exists(home + "/user.set"));
}

// One user's driver, run by the test below: it reads where the quote library
// lies from the machine's hive and writes what older hosts look for into the
// user's hive, as its start does, and reads back the other's.
TEST(SharedProgramFolder, OneUsersHives)
{
    const char* mark = std::getenv(kDriverVariable);
    if (!mark || !*mark)
        GTEST_SKIP() << "one user's driver: run as that user by "
                        "SharedProgramFolder.TwoUsersOfAGroupsFolderEachReadAndWriteTheRegistryHives";
    platform::Registry hives(GetModuleDir());
    EXPECT_EQ(hives.ReadString(platform::RegistryHive::LocalMachine, kMachineKey, "Driver"), kLibraryPath)
        << "the machine's hive";
    const auto before = hives.ReadString(platform::RegistryHive::CurrentUser, kCompatibilityKey, "Build");
    const std::string build = std::string("build of user ") + mark;
    EXPECT_EQ(CWrenStockDriver::WriteRegString(hives, kCompatibilityKey, "Build", build), 1)
        << "the user's hive";
    EXPECT_EQ(hives.ReadString(platform::RegistryHive::CurrentUser, kCompatibilityKey, "Build"), build);
    if (before) {
        EXPECT_EQ(before->rfind("build of user ", 0), 0u) << "the other's value is read";
    }
}

// Before, the hives were their maker's alone: the other user's driver could
// not find the quote library, nor write what its older host looks for.
TEST(SharedProgramFolder, TwoUsersOfAGroupsFolderEachReadAndWriteTheRegistryHives)
{
    if (platform::Process::CurrentUserId() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    const CTempFolder temp;
    const std::string home = MakeGroupsFolder(temp);
    // The machine's hive, written by hand by one of the users whose mask lets nobody else read it.
    const std::string machine =
        home + "/" + platform::Registry::FileName(platform::RegistryHive::LocalMachine);
    {
        std::ofstream out(machine);
        out << "[SOFTWARE\\x5CzaravEza]\nDriver=sz:" << kLibraryPath << "\n";
    }
    ASSERT_TRUE(RunTool("/bin/chown", {std::to_string(kUserA) + ":" + std::to_string(kUserA), machine}));
    fs::permissions(machine, fs::perms(0600), fs::perm_options::replace);

    for (unsigned uid : {kUserA, kUserB, kUserA}) {
        SCOPED_TRACE("user " + std::to_string(uid));
        EXPECT_EQ(RunDriverAs(uid, home, kHivesTest), 0)
            << "the driver of user " << uid << " failed (its output above)";
    }
    for (const auto hive : {platform::RegistryHive::LocalMachine, platform::RegistryHive::CurrentUser}) {
        SCOPED_TRACE(platform::Registry::FileName(hive));
        const Entry entry = EntryOf(home + "/" + platform::Registry::FileName(hive));
        EXPECT_EQ(entry.mode, 0660u);
        EXPECT_EQ(entry.group, kShared);
    }
    EXPECT_EQ(
        platform::Registry(home).ReadString(platform::RegistryHive::CurrentUser, kCompatibilityKey, "Build"),
        "build of user " + std::to_string(kUserA));
}
