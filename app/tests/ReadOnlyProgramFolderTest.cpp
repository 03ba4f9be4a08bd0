// A user who may only read the program folder (outside the group of a
// group's folder 02775, or a folder 0555): the driver's start tells that user
// once why (the folder may not be written, so the driver runs without stored
// data), and no part says more: nothing calls the store invalid, and the
// folder's lock, the error log and the port file add no line. The user's
// driver is this test program run again as that user
// (ReadOnlyProgramFolder.OneUsersStart), so that it starts as a driver does,
// with nothing of the test's process.
#include "app/CProgramRuntime.h"
#include "app/CTICKPUMPApp.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodePath.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/MaintenanceStart.h"
#include "platform/Process.h"
#include "session/CServiceType.h"
#include "settings/CSettingsManager.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/StoreTestSupport.h"
#include "testsupport/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStartTest = "ReadOnlyProgramFolder.OneUsersStart";
// The steps of a user's start: a member of the folder's group opens the
// store; one outside it finds the folder shut to its writes.
constexpr const char* kWriterStep = "writer";
constexpr const char* kReaderStep = "reader";

using shared_folder_test::kOutsider;
using shared_folder_test::kUserA;

std::size_t PartCount(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

// One user's start, run by the test below: the start-up's facts and its
// word on them, the program folder's lock as the start takes and shares it,
// the node store at the start and again as a sign-in reopens it, the port
// file, the server list and the Kelvanor list saved, and a later error line.
TEST(ReadOnlyProgramFolder, OneUsersStart)
{
    const std::string step = shared_folder_test::Step();
    if (step.empty())
        GTEST_SKIP() << "one user's start: run as that user by "
                        "ReadOnlyProgramFolder.AUserWhoMayOnlyReadTheFolderIsToldOnceThatNothingIsStored";
    CRecordingPrompt prompt;
    logcheck::CLogLines lines;
    ASSERT_TRUE(CStartupFacts::Publish(CStartupFacts::Collect(platform::Process::CurrentId())));
    const CStartupFacts& facts = CStartupFacts::Get();
    CTICKPUMPApp::TellFolderAccess(facts);
    CSettingsManager settings("CHS");
    CProgramFolderLock folder;
    FinishMaintenanceAtStart(settings, folder);
    MayInstallUpgradeAtStart(folder);
    folder.Share();
    CProgramRuntime runtime(0, [] { return true; });
    runtime.StartNodeStore();
    CDataManager& store = CDataManager::GetInstance();
    const NodePath path{4, 513, 7};
    store.SetDataByPath(path, 1, 1, NodeFlagInMemory | NodeFlagPersistent, 0, "quote", 0);
    runtime.StartNodeStore();
    const bool opened = store.Initialize() == 1;
    // Stored or not, the nodes hold what the servers sent, across a reopen.
    NodeInfo info;
    std::string held;
    store.getDataByPath(path, info, held, -1, 0);
    EXPECT_EQ(held, "quote") << "the node holds its data";
    settings.SaveOnlyPort();
    // As a server list arrives and as the driver ends.
    auto type = std::make_unique<CServiceType>(settings.Session());
    type->m_nID = 1;
    settings.m_mapServiceType[1] = std::move(type);
    settings.SaveServiceXML();
    settings.SaveKelvanorServerList("<Kelvanor/>");
    LOG_ERROR("a later error line of the start");
    CDataManager::GetInstance().Release();
    const std::string& said = lines.Since();

    if (step == kWriterStep) {
        EXPECT_TRUE(opened) << said;
        EXPECT_TRUE(folder.IsShared()) << said;
        EXPECT_EQ(said.find("may not write"), std::string::npos) << said;
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_FALSE(folder.IsShared());
    EXPECT_EQ(PartCount(said, "may not write"), 1u) << said;
    EXPECT_EQ(PartCount(said, "this user may not write the folder " + facts.appDir +
                                  ", so the driver runs without stored data"),
              1u)
        << said;
    // No part says it again, nor says that it failed.
    for (const char* more : {"Permission denied", "open file", "failed", "cannot be locked", "is not held",
                             "Invalid storage file", "CreateST error", "StorageOpen", "did not open"})
        EXPECT_EQ(said.find(more), std::string::npos) << more << " in:\n" << said;
    EXPECT_EQ(prompt.messages, std::vector<std::string>{}) << "no prompt";
}

// Before, that user got "StorageOpen error:-1, ErrorStrings:Invalid storage
// file" in the log and as a prompt, "CreateST error!", and a failed open of
// the error log for each of its lines (issue 81 left one line of the store's);
// then three lines of the folder's lock, one of the error log's open and one
// of the port file's save besides the store's.
TEST(ReadOnlyProgramFolder, AUserWhoMayOnlyReadTheFolderIsToldOnceThatNothingIsStored)
{
    if (platform::Process::CurrentUserId() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    struct Case
    {
        const char* name;
        bool groupFolder; // 02775 of the group, read by an outsider; else 0555 of the reader itself
        bool written;     // a member's driver wrote the folder first
    };
    for (const Case& c : {Case{"a fresh group folder", true, false},
                          Case{"a group folder a member's driver wrote", true, true},
                          Case{"a folder 0555 of the user", false, false}}) {
        SCOPED_TRACE(c.name);
        const CTempFolder temp;
        fs::permissions(temp.Path(), fs::perms(0755), fs::perm_options::replace);
        const std::string home = temp / "System";
        shared_folder_test::MakeGroupFolder(home, kUserA);
        const std::map<std::string, std::string> variables = {{"TICKPUMP_HOME", home}};
        if (c.written) {
            ASSERT_EQ(shared_folder_test::RunAs(kUserA, kStartTest, kWriterStep, variables), 0)
                << "the member's start failed (its output above)";
            ASSERT_TRUE(fs::exists(home + "/data/data.st"));
        }
        if (!c.groupFolder)
            fs::permissions(home, fs::perms(0555), fs::perm_options::replace);
        const auto before = fs::last_write_time(home);
        EXPECT_EQ(
            shared_folder_test::RunAs(c.groupFolder ? kOutsider : kUserA, kStartTest, kReaderStep, variables),
            0)
            << "the reader's start failed (its output above)";
        EXPECT_EQ(fs::exists(home + "/data"), c.written) << "the reader made nothing";
        EXPECT_EQ(fs::last_write_time(home), before) << "nor changed the folder";
        EXPECT_EQ(fs::status(home).permissions() & fs::perms::all,
                  c.groupFolder ? fs::perms(0775) : fs::perms(0555))
            << "nor its mode";
    }
}
