// A user who may only read the program folder (outside the group of a
// group's folder 02775, or a folder 0555): the driver's start tells that user
// once why (the folder may not be written, so the driver runs without stored
// data), and no part says more: nothing calls the store invalid, and the
// folder's lock, the error log and the port file add no line. The user's
// driver is this test program run again as that user
// (ReadOnlyProgramFolder.OneUsersStart), so that it starts as a driver does,
// with nothing of the test's process.
#include "app/CProgramRuntime.h"
#include "app/CProxyDlg.h"
#include "app/CTICKPUMPApp.h"
#include "app/ProgramPages.h"
#include "app/tests/WiredWindow.h"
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
#include "settings/CWrenStockDriver.h"
#include "settings/SettingsFile.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/RefusingPort.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/StoreTestSupport.h"
#include "testsupport/TempFolder.h"

#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStartTest = "ReadOnlyProgramFolder.OneUsersStart";
constexpr const char* kWindowTest = "ReadOnlyProgramFolder.OneUsersWindow";
// The steps of a user's start: a member of the folder's group opens the
// store; one outside it finds the folder shut to its writes.
constexpr const char* kWriterStep = "writer";
constexpr const char* kReaderStep = "reader";
// A user who may not write the folder nor read its owner's files opens the window.
constexpr const char* kWindowStep = "window";

using shared_folder_test::kOutsider;
using shared_folder_test::kUserA;

std::size_t PartCount(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The log page's line of a program folder this user may not write.
std::string NothingKeptLine(const std::string& folder)
{
    return Gbk("本用户不能写入程序目录 ") + folder + Gbk("，设置和数据都不会保存。");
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
    CSettingsManager settings("CHS");
    CTICKPUMPApp::TellFolderAccess(facts, settings);
    const std::vector<CSettingsManager::WaitingLogLine> forTheLogPage = settings.TakeWaitingLog();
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
        EXPECT_TRUE(forTheLogPage.empty());
        return;
    }
    // The log page gets the one line too, where the user looks.
    ASSERT_EQ(forTheLogPage.size(), 1u);
    EXPECT_EQ(forTheLogPage[0].text, NothingKeptLine(facts.appDir));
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

// One user's window over a program folder that only its owner may write, with
// the owner's files the owner's alone (0600), as the owner's driver leaves
// them: run by the test below as another user.
TEST(ReadOnlyProgramFolder, OneUsersWindow)
{
    if (shared_folder_test::Step() != kWindowStep)
        GTEST_SKIP() << "one user's window: run as that user by "
                        "ReadOnlyProgramFolder.AUserWhoMayOnlyReadTheFolderIsToldSoInTheWindow";
    const std::string home = shared_folder_test::StepValue("TICKPUMP_HOME");
    const RefusingPort refusing;
    CScopedVariable portal("TICKPUMP_WEB_BASE", refusing.Url());
    // The regional edition's window: it has the port page too. Its node
    // store opens in a folder of its own, before the start's facts say that
    // the program folder may not be written.
    app_test::WiredWindow wired(61, home, false);
    ASSERT_TRUE(CStartupFacts::Publish(CStartupFacts::Collect(platform::Process::CurrentId())));
    const CStartupFacts& facts = CStartupFacts::Get();
    ASSERT_FALSE(facts.programFolderWritable);
    CTICKPUMPApp::TellFolderAccess(facts, wired.settings);
    wired.dlg->Commands().xSetWtInfo(app_test::HostInfoOf(61));
    auto* log = wired.PageOf<CLogPage>(PageKind::Log);
    ASSERT_NE(log, nullptr);

    // The log page says once that nothing is kept, and names the list file
    // that may not be read, and why: the network is not at fault.
    const std::string unreadable =
        Gbk("服务列表文件 ") + home + "/service.xml" + Gbk(" 无法读取（没有读取权限）。");
    EXPECT_EQ(PartCount(log->LinesText(), NothingKeptLine(facts.appDir)), 1u) << log->LinesText();
    EXPECT_EQ(PartCount(log->LinesText(), unreadable), 1u) << log->LinesText();
    EXPECT_EQ(wired.settings.ServiceListFault(), unreadable);
    EXPECT_TRUE(wired.settings.ServiceListUnreadable());

    // The saves the user asks for say that they were not written, and why.
    const std::string notSaved = Gbk("设置没有保存：无法写入文件 ");
    const std::string why = Gbk("（本用户不能写入程序目录）。");
    auto* proxy = dynamic_cast<CProxyDlg*>(wired.dlg->Page(PageKind::Proxy));
    ASSERT_NE(proxy, nullptr);
    proxy->TypeBox().setCurrentIndex(3);
    proxy->Edit(CProxyDlg::IDC_ADDRESS).setText("socks.example");
    proxy->Edit(CProxyDlg::IDC_PORT).setText("1081");
    proxy->OnBnClickedSave();
    const std::string userSet = home + "/user." + std::to_string(platform::Process::CurrentUserId()) + ".set";
    EXPECT_EQ(wired.prompt.messages, std::vector<std::string>{notSaved + userSet + why});
    wired.prompt.messages.clear();
    auto* port = wired.PageOf<CPortPage>(PageKind::Port);
    ASSERT_NE(port, nullptr);
    port->OnBnClickedSave();
    EXPECT_EQ(wired.prompt.messages, std::vector<std::string>{notSaved + home + "/SettingPort.ini" + why});
}

// Mended: the user who may only read the program folder was told so on
// standard error alone, which a driver the host started shows nobody; a save
// on the proxy page answered nothing, the port page's said "保存设置完成!";
// and a list file of the owner's, which this user may not read, was told as
// "没有取回服务器列表. 请检查网络". The window tells each, where the user looks.
TEST(ReadOnlyProgramFolder, AUserWhoMayOnlyReadTheFolderIsToldSoInTheWindow)
{
    if (platform::Process::CurrentUserId() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    const CTempFolder temp;
    fs::permissions(temp.Path(), fs::perms(0755), fs::perm_options::replace);
    const std::string home = temp / "System";
    ASSERT_TRUE(fs::create_directory(home));
    const std::string list = home + "/service.xml";
    ASSERT_TRUE(WriteSettingsFile(list, "<Wren V=\"7\" NT=\"1\"></Wren>"));
    // The owner's folder and files, as the owner's driver leaves them.
    ASSERT_TRUE(shared_folder_test::RunTool("/bin/chown", {"-R", std::to_string(kUserA), home}));
    fs::permissions(home, fs::perms(0755), fs::perm_options::replace);
    fs::permissions(list, fs::perms(0600), fs::perm_options::replace);
    EXPECT_EQ(shared_folder_test::RunAs(kOutsider, kWindowTest, kWindowStep, {{"TICKPUMP_HOME", home}}), 0)
        << "the window's checks failed (its output above)";
}
