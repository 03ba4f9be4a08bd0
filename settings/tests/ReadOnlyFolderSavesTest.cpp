// A user who may only read the program folder: the start-up's facts say so
// (CStartupFacts::programFolderWritable), the start tells it once, and no save
// of the settings writes a file of the folder or says more; a save the user
// asked for tells the user that it was not kept. The facts are published once
// for a process, so that user's driver is this test program run again
// (ReadOnlyFolderSaves.OneUsersSaves) over a folder its user could write, with
// facts that say it may not: what it leaves unwritten, it leaves by the
// facts, not by the folder's mode.
#include "CatalogueTestSupport.h"
#include "SettingsTestSupport.h"
#include "foundation/core/CStartupFacts.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"
#include "settings/CSettingsManager.h"
#include "settings/SettingsFile.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/WaitFor.h"

#include <QCoreApplication>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The argument that makes a run of this program the read-only user's driver.
constexpr const char* kReadOnlyDriverArgument = "--read-only-folder-driver";
constexpr const char* kReadOnlyDriverTest = "ReadOnlyFolderSaves.OneUsersSaves";

// The older settings file: the server list and the saved sign-in, its
// password in the older encrypted form.
std::string OlderSettingsFile()
{
    return "<WrenSettings><UserName>alice</UserName><Password>" +
           CSettingsManager::EncryptText("pw-123", "alice") +
           "</Password><SaveUser>1</SaveUser><SavePass>1</SavePass><Version>3</Version>"
           "<ServiceTypeList><ServiceType ID=\"1\" Name=\"a\"><ServiceList><Service ID=\"513\" Label=\"SH\"/>"
           "</ServiceList></ServiceType></ServiceTypeList></WrenSettings>";
}

// The sign-in page as the user left it.
class CSignInPageUi : public CRecordingUi
{
public:
    bool ReadSignInPage(SignInPageValues& values) override
    {
        values = {"alice", "pw-456", 1, 1, 0, 1, 1};
        return true;
    }
};

} // namespace

// The read-only user's driver, run by the test below: reads the older
// settings file and saves every settings file of the folder, as the pages and
// the service list save them.
TEST(ReadOnlyFolderSaves, OneUsersSaves)
{
    if (!QCoreApplication::arguments().contains(QString::fromLatin1(kReadOnlyDriverArgument)))
        GTEST_SKIP()
            << "the read-only user's driver: run by ReadOnlyFolderSaves.NothingIsWrittenNorSaidTwice";
    CStartupFacts facts;
    facts.appDir = platform::ProgramFolder();
    facts.programFolderWritable = false;
    ASSERT_TRUE(CStartupFacts::Publish(facts));
    const std::string home = facts.appDir;
    const std::string older = OlderSettingsFile();

    CMemorySecretStore store;
    CSignInPageUi ui;
    std::vector<std::string> events;
    CSettingsManager settings("CHS");
    settings.SetSecretStore(&store);
    RegisterRecordingServices(settings.ServiceFactory(), events);
    const logcheck::CLogLines lines;

    // The start: the saved sign-in and the server list of the older file.
    ASSERT_EQ(settings.ReadUserSet(), 1);
    EXPECT_EQ(settings.m_user.password, "pw-123") << "the password is held for this run";
    ASSERT_EQ(settings.ReadServiceXML(), 1);
    EXPECT_EQ(settings.m_nListVersion, 3);
    settings.SetUi(&ui);

    // The saves the user asks for tell the user that nothing was kept.
    const std::string why = Gbk("（本用户不能写入程序目录）。");
    auto notSaved = [&](const std::string& name) {
        return Gbk("设置没有保存：无法写入文件 ") + home + "/" + name + why;
    };
    struct AskedSave
    {
        const char* page;
        std::function<bool(std::string*)> save;
        std::string file;
    };
    settings.m_setChosenServers = {1};
    settings.m_setChosenPorts = {7709};
    const AskedSave asked[] = {
        {"the proxy page",
         [&](std::string* fault) {
             return settings.SaveProxySettings(ProxySettings{4, "proxy.local", 3128, "px", "pxpass"}, fault);
         },
         "user.set"},
        {"the server page", [&](std::string* fault) { return settings.SaveOnlyServer(fault); },
         "SettingServer.ini"},
        {"the port page", [&](std::string* fault) { return settings.SaveOnlyPort(fault); },
         "SettingPort.ini"},
    };
    for (const AskedSave& a : asked) {
        SCOPED_TRACE(a.page);
        std::string fault;
        EXPECT_FALSE(a.save(&fault));
        EXPECT_EQ(fault, notSaved(a.file));
    }
    EXPECT_EQ(settings.GetProxySettings().host, "proxy.local") << "the proxy is used for this run";

    // The saves of the driver's own say nothing.
    settings.SaveUserSet();
    EXPECT_EQ(settings.m_user.password, "pw-456");
    settings.SaveServerAndPort();
    settings.SaveServiceXML();
    settings.SaveKelvanorServerList("<Kelvanor/>");
    settings.UpdateMktInfo();

    for (const char* name : {"user.set", "SettingServer.ini", "SettingPort.ini", "service.xml",
                             "kelservice.xml", "marketinfoupdate.xml"})
        EXPECT_FALSE(SettingsFileExists(home + "/" + name)) << name << " was written";
    std::string kept;
    EXPECT_TRUE(ReadSettingsFile(home + "/tickpump.xml", kept));
    EXPECT_EQ(kept, older) << "the older file is neither rewritten nor removed";
    const std::string& said = lines.Since();
    for (const char* more : {"could not be written", "open file failed", "failed", "Permission denied"})
        EXPECT_EQ(said.find(more), std::string::npos) << more << " in:\n" << said;
}

// Mended: the saved sign-in ("\user.set") was written, and the older settings
// file rewritten and removed, for a user the facts said may only read the
// folder; each writer of the folder but those had to ask for itself.
TEST(ReadOnlyFolderSaves, NothingIsWrittenNorSaidTwice)
{
    const TempProgramFolder folder;
    ASSERT_TRUE(WriteSettingsFile(folder.File("tickpump.xml"), OlderSettingsFile()));
    const std::string program = platform::Process::ExecutablePath(platform::Process::CurrentId());
    auto run = platform::Process::Spawn(
        program, {std::string("--gtest_filter=") + kReadOnlyDriverTest, kReadOnlyDriverArgument});
    ASSERT_TRUE(run);
    if (!run->WaitForExit(kSlowPeerBoundMs)) {
        run->Kill();
        run->WaitForExit(kWaitForBoundMs);
        FAIL() << "the read-only user's driver did not end";
    }
    EXPECT_EQ(run->ExitStatus(), 0) << "the read-only user's driver failed (its output above)";
}
