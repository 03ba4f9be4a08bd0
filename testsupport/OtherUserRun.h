// Runs of this test program as other users, for the tests (run as root) of
// what the drivers of two users of one program folder leave each other: a
// step is a test of this program run again as that user, with nothing of the
// other's process, as a driver of its own starts.
#pragma once

#include "platform/Process.h"
#include "testsupport/WaitFor.h"

#include <QProcessEnvironment>
#include <QString>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace shared_folder_test {

// The group whose members may write the program folder, and two of them.
constexpr unsigned kShared = 64000;
constexpr unsigned kUserA = 64001;
constexpr unsigned kUserB = 64002;
// A user of no group of the folder's: it may only read a folder of kShared.
constexpr unsigned kOutsider = 64003;

// Set for a run as another user: the step it takes.
constexpr const char* kStepVariable = "TP_SHARED_FOLDER_STEP";

// The step of this run; empty in a run of its own.
inline std::string Step()
{
    const char* step = std::getenv(kStepVariable);
    return step ? step : "";
}

// The value of the variable `name` that the step was given.
inline std::string StepValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs the test `test` of this program as the user `uid` (a member of
// kShared, unless it is kOutsider, with a mask that lets nobody else read
// what it makes), with kStepVariable set to `step` and `variables` besides;
// its exit status, or -1.
inline int RunAs(unsigned uid, const std::string& test, const std::string& step,
                 const std::map<std::string, std::string>& variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("GTEST_OUTPUT");
    environment.insert(kStepVariable, QString::fromStdString(step));
    for (const auto& [name, value] : variables)
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    std::vector<std::string> entries;
    for (const QString& entry : environment.toStringList())
        entries.push_back(entry.toStdString());
    const std::string program = platform::Process::ExecutablePath(platform::Process::CurrentId());
    const std::vector<unsigned> groups =
        uid == kOutsider ? std::vector<unsigned>{} : std::vector<unsigned>{kShared};
    auto run =
        platform::Process::SpawnAs({uid, uid, groups, 077}, program, {"--gtest_filter=" + test}, entries);
    if (!run)
        return -1;
    if (!run->WaitForExit(kSlowPeerBoundMs)) {
        run->Kill();
        run->WaitForExit(kWaitForBoundMs);
        return -1;
    }
    return run->ExitStatus();
}

// Runs `program` with `args` (as this process's user); true when it ended with 0.
inline bool RunTool(const std::string& program, const std::vector<std::string>& args)
{
    auto run = platform::Process::Spawn(program, args);
    return run && run->WaitForExit(kWaitForBoundMs) && run->ExitStatus() == 0;
}

// Makes `path` a folder of the group kShared that its group writes (02775),
// owned by `owner`.
inline void MakeGroupFolder(const std::string& path, unsigned owner)
{
    ASSERT_TRUE(RunTool("/bin/mkdir", {"-p", path}));
    ASSERT_TRUE(RunTool("/bin/chown", {std::to_string(owner) + ":" + std::to_string(kShared), path}));
    ASSERT_TRUE(RunTool("/bin/chmod", {"02775", path}));
}

} // namespace shared_folder_test
