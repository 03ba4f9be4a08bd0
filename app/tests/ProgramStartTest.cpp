// The driver's start as it runs: CTICKPUMPApp::Run with the host's process id
// on its command line, offscreen, by a user who may only read the program
// folder. The run is this test program run again (ProgramStart.OneStart), so
// that it starts as a driver does, with nothing of the test's process; its
// host is itself. Once the main window is shown the start has told the user
// that nothing is kept (the log page's line) and installed Qt's texts in the
// user's language (a box's buttons).
#include "app/CTICKPUMPApp.h"
#include "app/CTICKPUMPDlg.h"
#include "app/ProgramPages.h"
#include "app/tests/WiredWindow.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/thread/EventLoopExit.h"
#include "platform/Process.h"
#include "settings/CWrenStockDriver.h"
#include "testsupport/GbkText.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/RefusingPort.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramStartTest = "ProgramStart.OneStart";
constexpr const char* kProgramStartStep = "start";

std::size_t TimesIn(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// What the started driver shows, looked at once its main window is shown.
void LookAtTheStartedWindow(CTICKPUMPDlg& window)
{
    // The host's information makes the pages; the log page takes the
    // start's line.
    window.Commands().xSetWtInfo(app_test::HostInfoOf(61));
    auto* log = dynamic_cast<CLogPage*>(window.Page(PageKind::Log));
    ASSERT_NE(log, nullptr);
    const std::string nothingKept =
        Gbk("本用户不能写入程序目录 ") + CStartupFacts::Get().appDir + Gbk("，设置和数据都不会保存。");
    EXPECT_EQ(TimesIn(log->LinesText(), nothingKept), 1u) << log->LinesText();
    // Qt's own texts in the user's language.
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().contains(QString::fromUtf8("是")))
        << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::No)->text().contains(QString::fromUtf8("否")))
        << box.button(QMessageBox::No)->text().toStdString();
}

} // namespace

// The driver's start, run by the test below.
TEST(ProgramStart, OneStart)
{
    if (shared_folder_test::Step() != kProgramStartStep)
        GTEST_SKIP() << "the driver's start: run by "
                        "ProgramStart.TheStartTellsAUserWhoMayOnlyReadTheFolderAndSpeaksTheUsersLanguage";
    std::string program = "tickpump";
    std::string host = std::to_string(platform::Process::CurrentId());
    std::vector<char*> argv = {program.data(), host.data(), nullptr};
    int argc = 2;
    CTICKPUMPApp app(argc, argv.data());
    bool looked = false;
    // Looks once the start has shown the main window (the modal form), then
    // ends the event loop as the host's quit does.
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        CTICKPUMPDlg* window = app.MainWindow();
        if (window == nullptr || !window->isVisible())
            return;
        look.stop();
        LookAtTheStartedWindow(*window);
        looked = true;
        EndEventLoop();
    });
    look.start();
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { EndEventLoop(); });
    bound.start(kSlowPeerBoundMs);
    EXPECT_EQ(app.Run(), CTICKPUMPApp::kExitNormal);
    EXPECT_TRUE(looked) << "the start showed no main window";
}

// Mended: with the call taken out of the start, no test failed for the
// read-only folder's line on the log page nor for Qt's texts in the user's
// language: their tests called the parts themselves. The driver's start, as
// it runs, gives both.
TEST(ProgramStart, TheStartTellsAUserWhoMayOnlyReadTheFolderAndSpeaksTheUsersLanguage)
{
    if (!shared_folder_test::Step().empty())
        GTEST_SKIP() << "a run of one step";
    const CTempFolder temp;
    fs::permissions(temp.Path(), fs::perms(0755), fs::perm_options::replace);
    const std::string home = temp / "System";
    fs::create_directory(home);
    fs::permissions(home, fs::perms(0555), fs::perm_options::replace);
    // Nothing of the start reaches beyond this machine.
    const RefusingPort portal;
    const bool root = platform::Process::CurrentUserId() == 0;
    int status = -1;
    if (root) {
        // Root may write any folder: the start runs as a user who may not.
        status = shared_folder_test::RunAs(shared_folder_test::kUserA, kProgramStartTest, kProgramStartStep,
                                           {{"TICKPUMP_HOME", home}, {"TICKPUMP_WEB_BASE", portal.Url()}});
    } else {
        const CScopedVariable step(shared_folder_test::kStepVariable, kProgramStartStep);
        const CScopedVariable folder("TICKPUMP_HOME", home);
        const CScopedVariable web("TICKPUMP_WEB_BASE", portal.Url());
        auto run = platform::Process::Spawn(platform::Process::ExecutablePath(platform::Process::CurrentId()),
                                            {"--gtest_filter=" + std::string(kProgramStartTest)});
        ASSERT_TRUE(run.has_value());
        if (run->WaitForExit(kSlowPeerBoundMs * 2))
            status = run->ExitStatus();
        else
            run->Kill();
    }
    EXPECT_EQ(status, 0) << "the start's run failed (its output above)";
    fs::permissions(home, fs::perms(0755), fs::perm_options::replace);
}
