// The start-up's decisions: the host's id from the command line, the form of
// the main window from "\InitInstance.ini", and the upgrade steps of the modal
// form with a fake upgrader; and the program's folders from its path.
#include "app/StartupForm.h"

#include "foundation/core/CStartupFacts.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// Answers as scripted and records every step asked.
class CScriptedUpgrader final : public IStartupUpgrader
{
public:
    // The three answers are fixed for the upgrader's whole life, so one object plays one start-up.
    // The progress thread, the restart and the reset have no answer to script and leave just their
    // step.
    CScriptedUpgrader(bool pending, bool oldOk, bool newOk)
        : m_pending(pending), m_oldOk(oldOk), m_newOk(newOk)
    {}
    void StartProgressThread() override { steps.push_back("thread"); }
    bool HasPendingUpgrade() override
    {
        // Noted before the answer is given, so a step that fails still shows: with oldOk false the
        // list reads "thread", "pending?", "old", "reset".
        steps.push_back("pending?");
        return m_pending;
    }
    bool UpgradeOldFile() override
    {
        steps.push_back("old");
        return m_oldOk;
    }
    bool UpgradeNewFile() override
    {
        steps.push_back("new");
        return m_newOk;
    }
    void ReStartWrenTrader() override { steps.push_back("restart"); }
    void Reset() override { steps.push_back("reset"); }

    // Kept in call order and compared whole, so a missing, extra or swapped call fails the case.
    std::vector<std::string> steps;

private:
    bool m_pending;
    bool m_oldOk;
    bool m_newOk;
};

// StartupForm's three values plus End, which comes from the command line before a form is chosen.
enum class Outcome
{
    End, // no host: the process ends at once
    Modeless,
    Modal,
    UpgradeInstalled,
};

struct UpgraderScript
{
    // False hands ChooseStartupForm a null upgrader; the other three flags then have no effect.
    bool present = false;
    bool pending = false;
    bool oldOk = false;
    bool newOk = false;
};

// Runs the two decisions in the start-up's order, first the host's id and then the form, and hands
// back the upgrader's steps through `steps`, which must not be null.
Outcome Decide(const std::string& commandLine, const std::optional<std::string>& ini,
               const UpgraderScript& script, std::vector<std::string>* steps)
{
    // Returns before `steps` is written, so the caller's list stays as it was; the table passes an
    // empty one.
    if (HostProcessIdFromCommandLine(commandLine) == 0)
        return Outcome::End;
    // Built even when the script says there is none: it is then never passed on, and its empty
    // list is what the case expects.
    CScriptedUpgrader upgrader(script.pending, script.oldOk, script.newOk);
    StartupForm form = ChooseStartupForm(ini, script.present ? &upgrader : nullptr);
    *steps = upgrader.steps;
    switch (form) {
    case StartupForm::Modeless:
        return Outcome::Modeless;
    case StartupForm::Modal:
        return Outcome::Modal;
    case StartupForm::UpgradeInstalled:
        // Leaves the switch for the return below it, so the function ends in a value without a
        // default label.
        break;
    }
    return Outcome::UpgradeInstalled;
}

} // namespace

TEST(StartupDecision, Table)
{
    using S = std::vector<std::string>;
    const UpgraderScript none{};
    // Filled by position: present, pending, oldOk, newOk. Here an upgrader exists but has nothing
    // waiting.
    const UpgraderScript idle{true, false, false, false};
    struct Case
    {
        const char* name;
        std::string commandLine;
        std::optional<std::string> ini;
        UpgraderScript upgrader;
        Outcome outcome;
        S steps;
    };
    // "0123" has to pass as a host id other than 0, and " 2xy" has to be read as 2, which is
    // modeless like 1. Where both upgrade steps succeed the list ends in "restart" without
    // "reset"; where nothing waits or a step fails it ends in "reset" and the form stays modal.
    const Case cases[] = {
        {"pid 0", "0", "1", none, Outcome::End, {}},
        {"empty command line", "", "1", none, Outcome::End, {}},
        {"text", "abc", "1", none, Outcome::End, {}},
        {"ini 1: modeless", "123", "1", idle, Outcome::Modeless, {}},
        {"ini 0: modal", "123", "0", none, Outcome::Modal, {}},
        {"ini without digits: modal", "123", "yes", none, Outcome::Modal, {}},
        {"ini ' 2xy' counts as 2", "123", " 2xy", idle, Outcome::Modeless, {}},
        {"ini absent: modal", "123", std::nullopt, none, Outcome::Modal, {}},
        {"modal, nothing waits", "123", std::nullopt, idle, Outcome::Modal, {"thread", "pending?", "reset"}},
        {"modal, an upgrade installed",
         "123",
         "0",
         {true, true, true, true},
         Outcome::UpgradeInstalled,
         {"thread", "pending?", "old", "new", "restart"}},
        {"the first step fails: the second is not tried",
         "123",
         "0",
         {true, true, false, true},
         Outcome::Modal,
         {"thread", "pending?", "old", "reset"}},
        {"the second step fails",
         "123",
         "0",
         {true, true, true, false},
         Outcome::Modal,
         {"thread", "pending?", "old", "new", "reset"}},
        {"modeless leaves a waiting upgrade alone",
         "0123",
         "1",
         {true, true, true, true},
         Outcome::Modeless,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps;
        // Has to run before the next check, as this call fills `steps`.
        EXPECT_EQ(Decide(c.commandLine, c.ini, c.upgrader, &steps), c.outcome);
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(StartupDecision, ProgramFoldersFromTheExecutablesPath)
{
    struct Case
    {
        const char* path;
        const char* appDir;
        const char* parentDir;
    };
    // Each folder is one part shorter than the last: "/A/B/System/x" gives "/A/B/System", then
    // "/A/B". Both kinds of separator count, and a path without one comes back unchanged as both
    // folders.
    const Case cases[] = {
        {"/A/B/System/x", "/A/B/System", "/A/B"},
        {"C:\\A\\B\\System\\x.exe", "C:\\A\\B\\System", "C:\\A\\B"},
        {"x", "x", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProgramDirs dirs = DirsOfExecutable(c.path);
        EXPECT_EQ(dirs.appDir, c.appDir);
        EXPECT_EQ(dirs.parentDir, c.parentDir);
    }
}
