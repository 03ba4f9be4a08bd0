// A user outside the group of a group's program folder (02775) may only read
// it: the driver's start tells that user once that it runs without stored
// data, and nothing calls the store invalid. The user's driver is this test
// program run again as that user (ReadOnlyProgramFolder.OneUsersStart), so
// that it starts as a driver does, with nothing of the test's process.
#include "app/CProgramRuntime.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "platform/Process.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/StoreTestSupport.h"
#include "testsupport/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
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

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

// One user's start, run by the test below.
TEST(ReadOnlyProgramFolder, OneUsersStart)
{
    const std::string step = shared_folder_test::Step();
    if (step.empty())
        GTEST_SKIP() << "one user's start: run as that user by "
                        "ReadOnlyProgramFolder.AUserWhoMayOnlyReadTheFolderIsToldOnceThatNothingIsStored";
    CRecordingPrompt prompt;
    logcheck::CLogLines lines;
    CProgramRuntime runtime(0, [] { return true; });
    // At the start, and again as a sign-in reopens it.
    runtime.StartNodeStore();
    runtime.StartNodeStore();
    const bool opened = CDataManager::GetInstance().Initialize() == 1;
    LOG_ERROR("a later error line of the start");
    CDataManager::GetInstance().Release();
    const std::string& said = lines.Since();

    if (step == kWriterStep) {
        EXPECT_TRUE(opened) << said;
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(CountOf(said, "so the driver runs without stored data"), 1u) << said;
    EXPECT_EQ(
        CountOf(said, "this user may not write the folder " + shared_folder_test::StepValue("TICKPUMP_HOME")),
        1u)
        << said;
    for (const char* untrue : {"Invalid storage file", "CreateST error", "StorageOpen", "did not open"})
        EXPECT_EQ(said.find(untrue), std::string::npos) << untrue << " in:\n" << said;
    EXPECT_EQ(prompt.messages, std::vector<std::string>{}) << "no prompt";
    // A log file it cannot open is said once, however many lines it gets.
    for (const char* file : {"_error.inf failed", "_log.inf failed"})
        EXPECT_LE(CountOf(said, file), 1u) << said;
}

// Before, that user got "StorageOpen error:-1, ErrorStrings:Invalid storage
// file" in the log and as a prompt, "CreateST error!", and a failed open of
// the error log for each of its lines.
TEST(ReadOnlyProgramFolder, AUserWhoMayOnlyReadTheFolderIsToldOnceThatNothingIsStored)
{
    if (platform::Process::CurrentUserId() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "a folder a member's driver wrote" : "a fresh folder");
        const CTempFolder temp;
        fs::permissions(temp.Path(), fs::perms(0755), fs::perm_options::replace);
        const std::string home = temp / "System";
        shared_folder_test::MakeGroupFolder(home, kUserA);
        const std::map<std::string, std::string> variables = {{"TICKPUMP_HOME", home}};
        if (written) {
            ASSERT_EQ(shared_folder_test::RunAs(kUserA, kStartTest, kWriterStep, variables), 0)
                << "the member's start failed (its output above)";
            ASSERT_TRUE(fs::exists(home + "/data/data.st"));
        }
        EXPECT_EQ(shared_folder_test::RunAs(kOutsider, kStartTest, kReaderStep, variables), 0)
            << "the reader's start failed (its output above)";
        EXPECT_EQ(fs::exists(home + "/data"), written) << "the reader made nothing";
    }
}
