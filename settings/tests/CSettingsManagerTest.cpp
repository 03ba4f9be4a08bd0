/*
 * Checks how a settings object loads, saves and applies its settings, using real files in a
 * temporary program folder and fakes for the pages, the catalogue, the runtime and the secret
 * store. The fakes append to one shared call list, so a test can compare the order of steps across
 * them. A save takes the sign-in values from the page fake, puts passwords into the secret store
 * and the rest into user.set; a second settings object then reads both back like the next start.
 * Tests of a folder shared by users run this program again under other user ids.
 */
#include "settings/CSettingsManager.h"

#include "SettingsTestSupport.h"
#include "foundation/core/PathUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/NodePath.h"
#include "platform/Process.h"
#include "settings/ISettingsPeers.h"
#include "settings/SettingsFile.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Log lines go into a list of their own, so that text shown along the way doesn't disturb the
// comparisons of the call list.
class CCallsUi : public ISettingsUi
{
public:
    explicit CCallsUi(Calls& calls) : m_calls(calls) {}
    bool ReadSignInPage(SignInPageValues& values) override
    {
        // Without a page the values stay untouched, and the false result has to keep a save from
        // going on.
        if (!hasPage)
            return false;
        values = page;
        return true;
    }
    void StartServiceType(int typeId, int serverId) override
    {
        m_calls.push_back("StartServiceType " + std::to_string(typeId) + " " + std::to_string(serverId));
    }
    void StopServiceType(int typeId) override
    {
        m_calls.push_back("StopServiceType " + std::to_string(typeId));
    }
    void DestroyPages() override { m_calls.push_back("DestroyPages"); }
    void ShowLogInfo(const std::string& text) override { logLines.push_back(text); }
    void SetStatusText(int typeId, int serverId, const std::string& state, const std::string& remark) override
    {
        m_calls.push_back("SetStatusText " + std::to_string(typeId) + " " + std::to_string(serverId) + " " +
                          state + " " + remark);
    }
    void NavigateAd() override { m_calls.push_back("NavigateAd"); }

    bool hasPage = true;
    SignInPageValues page;
    std::vector<std::string> logLines;

private:
    Calls& m_calls;
};

// Every read reports success, so Init runs through all its catalogue steps. The three type ids
// come back as the three StopServiceType calls expected from StopAll.
class CFakeCatalogue : public ISettingsCatalogue
{
public:
    explicit CFakeCatalogue(Calls& calls) : m_calls(calls) {}
    int ReadKelvanorSettings() override
    {
        m_calls.push_back("ReadKelvanorSettings");
        return 1;
    }
    int ReadKelvanorServices(const std::string& text) override
    {
        // The text is appended directly to the name, so an entry with the bare name means that the
        // text was empty.
        m_calls.push_back("ReadKelvanorServices" + text);
        return 1;
    }
    int ReadServiceXML() override
    {
        m_calls.push_back("ReadServiceXML");
        return 1;
    }
    void SaveServiceXML() override { m_calls.push_back("SaveServiceXML"); }
    std::vector<int> ServiceTypeIds() override { return {-1, 3, 8888}; }
    void DeleteServiceTypes() override { m_calls.push_back("DeleteServiceTypes"); }
    void DeleteServers() override { m_calls.push_back("DeleteServers"); }
    // Ticks are counted apart from the call list, where a timer firing in the middle of a test
    // would upset the expected order.
    void OnSettingsTimer() override { ++ticks; }

    int ticks = 0;

private:
    Calls& m_calls;
};

class CFakeRuntime : public ISettingsRuntime
{
public:
    explicit CFakeRuntime(Calls& calls) : m_calls(calls) {}
    void StartMarketInfoDownloader() override { m_calls.push_back("StartMarketInfoDownloader"); }
    void StopMarketInfoDownloader() override { m_calls.push_back("StopMarketInfoDownloader"); }
    void QueueMarketInfoRequest(const std::string& record) override { m_calls.push_back("Queue " + record); }
    int SendToHost(const std::string& message) override
    {
        m_calls.push_back("SendToHost " + std::to_string(message.size()));
        return 1;
    }
    void StopHostLink() override { m_calls.push_back("StopHostLink"); }
    void ShutHostCommandWindow() override { m_calls.push_back("ShutHostCommandWindow"); }
    void ReleaseNodeStore() override { m_calls.push_back("ReleaseNodeStore"); }

private:
    Calls& m_calls;
};

// The call list is declared before the fakes that hold a reference to it, and the settings object
// last, so that it is destroyed while everything it points to still exists. The catalogue and the
// runtime are attached only by the tests that need them.
class CSettingsManagerTest : public testing::Test
{
protected:
    CSettingsManagerTest() : m_ui(m_calls), m_catalogue(m_calls), m_runtime(m_calls), m_settings("CHS")
    {
        m_settings.SetSecretStore(&m_store);
        m_settings.SetUi(&m_ui);
    }

    // Uses EXPECT because ASSERT needs a function that returns nothing. A failed read is reported
    // with the file's name and the test goes on.
    std::string Read(const std::string& name)
    {
        std::string bytes;
        EXPECT_TRUE(ReadSettingsFile(m_folder.File(name), bytes)) << name;
        return bytes;
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        // A failure leaves this helper only; the test that called it continues and meets the
        // missing file later.
        ASSERT_TRUE(WriteSettingsFile(m_folder.File(name), bytes));
    }

    TempProgramFolder m_folder;
    Calls m_calls;
    CCallsUi m_ui;
    CFakeCatalogue m_catalogue;
    CFakeRuntime m_runtime;
    CMemorySecretStore m_store;
    CSettingsManager m_settings;
};

} // namespace

TEST_F(CSettingsManagerTest, WithoutFilesTheDefaultsStay)
{
    // The result 0 says that no settings were read; the checks below pin the values a first start
    // works with.
    EXPECT_EQ(m_settings.ReadUserSet(), 0);
    const auto& user = m_settings.m_user;
    EXPECT_EQ(user.saveUser, 1);
    EXPECT_EQ(user.savePass, 1);
    EXPECT_EQ(user.autoSignIn, 0);
    EXPECT_EQ(user.autoHide, 0);
    EXPECT_EQ(user.interfaceDlgAutoHide, 1);
    EXPECT_EQ(user.filterVarrant, 1);
    EXPECT_EQ(user.igPos, (ScreenRect{0, 20, 172, 403}));
    ProxySettings none;
    EXPECT_EQ(ProxyFields(user.proxy), ProxyFields(none));
    EXPECT_EQ(m_settings.m_nNetType, 1);
    EXPECT_EQ(m_settings.m_nAutoDownHisTime, 1630);
    EXPECT_EQ(m_settings.m_nAutoDownSplitTime, 900);
    EXPECT_EQ(m_settings.m_nDownStateAtReset, -1);
    EXPECT_EQ(m_settings.m_nSignInProgress, -1);
    EXPECT_EQ(m_settings.GetProductID(), 0);
    EXPECT_EQ(m_settings.GetHostName(), "WrenTrader");
}

TEST_F(CSettingsManagerTest, ConstructionTurnsTheLogSwitchOff)
{
    // Switched on first, so that the 0 afterwards can only come from the constructor. The
    // fixture's own object was built earlier, which is why a second one is needed.
    SetLogEnabled(1);
    CSettingsManager fresh("CHS");
    EXPECT_EQ(IsLogEnabled(), 0);
}

TEST_F(CSettingsManagerTest, SaveKeepsPasswordsInTheSecretStoreAndTheFileOwnerOnly)
{
    // After the name and the password, the fourth value is the choice to save the password, the
    // fifth the automatic sign-in and the sixth the automatic hiding.
    m_ui.page = {"trader01", "pw-123", 1, 1, 0, 1, 1};
    m_settings.m_user.proxy = {4, "proxy.local", 3128, "pxuser", "pxpass"};
    m_settings.SaveUserSet();

    auto bytes = Read("user.set");
    // The size is fixed whatever the length of the texts. The proxy password field is the last
    // one: it starts at byte 208 and its 40 bytes end the file at 248.
    ASSERT_EQ(bytes.size(), 248u);
    EXPECT_EQ(bytes.substr(64, 40), std::string(40, '\0')) << "password field written empty";
    EXPECT_EQ(bytes.substr(208, 40), std::string(40, '\0')) << "proxy password field written empty";
    auto permissions = QFileInfo(QString::fromStdString(m_folder.File("user.set"))).permissions();
    EXPECT_TRUE(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                QFileDevice::WriteOther))
        << "readable by the user only";
    // The secret's name carries the user, and for the proxy also the host, so the passwords of
    // different accounts don't replace each other.
    EXPECT_EQ(m_store.secrets["user/trader01"], "pw-123");
    EXPECT_EQ(m_store.secrets["proxy/pxuser@proxy.local"], "pxpass");

    // Stands for the next start of the program: it shares nothing with the first object but the
    // folder and the secret store.
    CSettingsManager next("CHS");
    next.SetSecretStore(&m_store);
    EXPECT_EQ(next.ReadUserSet(), 1);
    EXPECT_EQ(next.m_user.userName, "trader01");
    EXPECT_EQ(next.m_user.password, "pw-123");
    EXPECT_EQ(next.m_user.autoHide, 1);
    EXPECT_EQ(ProxyFields(next.m_user.proxy), ProxyFields(m_settings.m_user.proxy));
}

namespace {

// Has to match the suite and test name of the step below, since the runs under other user ids pick
// their test by this text.
constexpr const char* kUserSetStep = "UserSetOfEachUser.OneUsersStep";

// The saved settings of `name`: its sign-in name and a proxy of its own.
void ExpectSettingsOf(const CSettingsManager& settings, const std::string& name)
{
    EXPECT_EQ(settings.m_user.userName, name);
    EXPECT_EQ(settings.m_user.proxy.host, name + ".proxy");
}

} // namespace

// One user's driver (a run of this program as that user, TICKPUMP_HOME naming
// the folder): "save:<name>" saves the settings of `name`, "read:<name>"
// finds them at the next start, "unreadable" finds its file unreadable.
TEST(UserSetOfEachUser, OneUsersStep)
{
    using namespace shared_folder_test;
    // The step is empty in an ordinary run of the tests, and the test then skips itself.
    const std::string step = Step();
    if (step.empty())
        GTEST_SKIP() << "one user's step: run as that user by UserSetOfEachUser";
    Calls calls;
    CCallsUi ui(calls);
    CMemorySecretStore store;
    CSettingsManager settings("CHS");
    settings.SetSecretStore(&store);
    settings.SetUi(&ui);
    // For a step without a colon, find gives npos and adding 1 wraps to 0, so the whole step
    // becomes the name; the last branch doesn't use it.
    const std::string name = step.substr(step.find(':') + 1);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (step.rfind("save:", 0) == 0) {
        ui.page = {name, "pw", 1, 1, 0, 1, 1};
        // The proxy host is made from the name, so a read shows by two values whose settings it
        // found.
        settings.m_user.proxy = {4, name + ".proxy", 3128, "", ""};
        settings.SaveUserSet();
    } else if (step.rfind("read:", 0) == 0) {
        EXPECT_EQ(settings.ReadUserSet(), 1);
        ExpectSettingsOf(settings, name);
    } else if (step.rfind("plant:", 0) == 0) {
        // A file of this user's own put in place of the folder owner's, that
        // the folder's group may read.
        UserSettings planted;
        planted.userName = name;
        planted.proxy = {4, name + ".proxy", 3128, "", ""};
        // Writes user.set directly, because a save by this user would go into the user's own file
        // beside it.
        ASSERT_TRUE(WriteSettingsFile(ProgramPath("\\user.set"), UserSetFile::Encode(planted, 1, "", "")));
    } else if (step.rfind("foreign:", 0) == 0) {
        // Begins collecting before the read, so that Since() holds the lines the read causes. In
        // this step the name is the user id expected in the log line.
        const logcheck::CLogLines lines;
        EXPECT_EQ(settings.ReadUserSet(), 0);
        EXPECT_EQ(settings.m_user.userName, "");
        EXPECT_EQ(settings.m_user.proxy.host, "") << "the proxy of another user's file is not taken";
        EXPECT_NE(lines.Since().find("/user.set belongs to user " + name), std::string::npos)
            << lines.Since();
    } else {
        const logcheck::CLogLines lines;
        // A file that can't be opened counts like a missing one for the values, which keep their
        // defaults, but the log has to give the reason.
        EXPECT_EQ(settings.ReadUserSet(), 0);
        EXPECT_EQ(settings.m_user.userName, "");
        EXPECT_NE(lines.Since().find("/user." + std::to_string(platform::Process::CurrentUserId()) +
                                     ".set cannot be read (Permission denied)"),
                  std::string::npos)
            << lines.Since();
    }
}

namespace {

// The program folder "System" of a fresh temporary folder: 02775 of the group
// of the users kUserA (its owner) and kUserB, where a step of UserSetOfEachUser
// runs as one of them.
struct CFolderOfAGroup
{
    CFolderOfAGroup()
    {
        // Temporary folders are normally closed to other users. Without this change kUserB could
        // not get through to the program folder inside.
        std::filesystem::permissions(temp.Path(), std::filesystem::perms(0755));
        shared_folder_test::MakeGroupFolder(app, shared_folder_test::kUserA);
    }
    // The step succeeds only if the whole run ends with 0, so a failed check inside the other
    // process turns into a false here. The environment variable leads that process to the shared
    // folder.
    bool StepAs(unsigned uid, const std::string& step) const
    {
        return shared_folder_test::RunAs(uid, kUserSetStep, step, {{"TICKPUMP_HOME", app}}) == 0;
    }
    const CTempFolder temp;
    const std::string app = temp / "System";
};

} // namespace

// Two users of a folder their group writes each keep their own saved
// settings, the folder's owner in "user.set" as ever, the other beside it;
// neither driver's save replaces the other's, and a file the user cannot
// read is logged with its reason.
TEST(UserSetOfEachUser, EachUserOfAFolderKeepsTheirOwnSettings)
{
    using namespace shared_folder_test;
    // Only root may start a process under another user's id, so the test can't do its work in an
    // ordinary run.
    if (platform::Process::CurrentUserId() != 0)
        GTEST_SKIP() << "runs as two other users; run as root to check this";
    const CFolderOfAGroup folder;
    const std::string& app = folder.app;
    auto stepAs = [&](unsigned uid, const std::string& step) { return folder.StepAs(uid, step); };
    // Both users save before either one reads. Had the second save replaced the first user's file,
    // the read of "alice" would fail.
    ASSERT_TRUE(stepAs(kUserA, "save:alice"));
    ASSERT_TRUE(stepAs(kUserB, "save:bob"));
    EXPECT_TRUE(stepAs(kUserA, "read:alice"));
    EXPECT_TRUE(stepAs(kUserB, "read:bob"));
    const std::string others = app + "/user." + std::to_string(kUserB) + ".set";
    for (const auto& [path, uid] : {std::pair{app + "/user.set", kUserA}, std::pair{others, kUserB}}) {
        const QFileInfo info(QString::fromStdString(path));
        ASSERT_TRUE(info.exists()) << path;
        EXPECT_EQ(info.ownerId(), uid) << path;
        // The mask keeps the permission bits together with the set-id and sticky bits, so 0600
        // means access for the owner alone and no special bit inherited from the folder.
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(path).permissions()) & 07777u, 0600u) << path;
    }
    // With mode 0600 and a new owner, the file is closed to kUserB although it still carries that
    // user's id in its name.
    ASSERT_TRUE(RunTool("/bin/chown", {std::to_string(kUserA) + ":" + std::to_string(kUserA), others}));
    EXPECT_TRUE(stepAs(kUserB, "unreadable"));
}

// Mended: a member of the folder's group who replaced the owner's "user.set"
// with a file of their own had the owner's driver take its proxy from it (the
// sign-in went where that file said), and no line said whose the file was.
// The owner's driver now keeps its defaults and names the file's owner.
TEST(UserSetOfEachUser, AGroupMembersFileInPlaceOfTheOwnersIsNotUsed)
{
    using namespace shared_folder_test;
    if (platform::Process::CurrentUserId() != 0)
        GTEST_SKIP() << "runs as two other users; run as root to check this";
    const CFolderOfAGroup folder;
    ASSERT_TRUE(folder.StepAs(kUserA, "save:alice"));
    // The folder is writable for its group, so kUserB may replace a file there even though kUserA
    // owns it.
    ASSERT_TRUE(folder.StepAs(kUserB, "plant:mallory"));
    // Makes sure the set-up worked: if the file still belonged to kUserA, the next step would test
    // nothing.
    ASSERT_EQ(QFileInfo(QString::fromStdString(folder.app + "/user.set")).ownerId(), kUserB);
    EXPECT_TRUE(folder.StepAs(kUserA, "foreign:" + std::to_string(kUserB)));
}

TEST_F(CSettingsManagerTest, WithoutSavePassNoPasswordIsKept)
{
    // Both secrets exist from an earlier save. Saving with the choice switched off has to remove
    // them, not merely skip the writing.
    m_store.secrets["user/trader01"] = "old";
    m_store.secrets["proxy/pxuser@p"] = "oldproxy";
    m_ui.page = {"trader01", "pw-123", 1, 0, 0, 0, 1};
    m_settings.m_user.proxy = {3, "p", 1080, "pxuser", "pxpass"};
    m_settings.SaveUserSet();
    EXPECT_TRUE(m_store.secrets.empty());

    CSettingsManager next("CHS");
    next.SetSecretStore(&m_store);
    next.ReadUserSet();
    EXPECT_EQ(next.m_user.password, "");
    EXPECT_EQ(next.m_user.proxy.password, "");
    // Only the password is forgotten; the proxy's user name is part of the file and comes back.
    EXPECT_EQ(next.m_user.proxy.user, "pxuser");
}

TEST_F(CSettingsManagerTest, SaveWithoutSignInPageWritesNothing)
{
    m_ui.hasPage = false;
    m_settings.SaveUserSet();
    EXPECT_FALSE(SettingsFileExists(m_folder.File("user.set")));
}

TEST_F(CSettingsManagerTest, RegionalProductWritesVersionTwo)
{
    m_settings.SetHostInfo(61, "Host61");
    m_ui.page = {"u", "p", 1, 1, 0, 0, 0};
    m_settings.SaveUserSet();
    auto bytes = Read("user.set");
    // Four bytes more than the 248 of version 1, and the first byte holds the version number.
    ASSERT_EQ(bytes.size(), 252u);
    EXPECT_EQ(bytes[0], 2);
}

TEST_F(CSettingsManagerTest, RegionalProductReadsVersionOneByItsOwnLayout)
{
    // Written by another product: version 1 with a proxy.
    m_ui.page = {"u", "", 1, 1, 0, 0, 0};
    m_settings.m_user.proxy = {3, "10.1.1.1", 1080, "", ""};
    m_settings.SaveUserSet();
    ASSERT_EQ(Read("user.set").size(), 248u);

    CSettingsManager regional("CHS");
    regional.SetSecretStore(&m_store);
    // Has to come before the read, because the product decides by which layout the file is taken
    // apart.
    regional.SetHostInfo(61, "Host61");
    EXPECT_EQ(regional.ReadUserSet(), 1);
    EXPECT_EQ(regional.m_user.filterVarrant, 1) << "default kept: version 1 has no such field";
    EXPECT_EQ(regional.m_user.proxy.type, 3);
    EXPECT_EQ(regional.m_user.proxy.host, "10.1.1.1");
    EXPECT_EQ(regional.m_user.proxy.port, 1080);
}

TEST_F(CSettingsManagerTest, TruncatedUserSetKeepsDefaultsAndSaysSo)
{
    m_ui.page = {"trader01", "", 1, 1, 1, 0, 0};
    m_settings.m_user.proxy = {3, "10.1.1.1", 1080, "", ""};
    m_settings.SaveUserSet();
    auto bytes = Read("user.set");
    // Keeps 130 of 248 bytes. The name, the automatic sign-in and the proxy type lie before the
    // cut, while the proxy host doesn't survive it.
    Write("user.set", bytes.substr(0, 130));

    CSettingsManager next("CHS");
    next.SetSecretStore(&m_store);
    testing::internal::CaptureStderr();
    // A cut file still counts as read: the whole fields are used, and the log line with its size
    // is the only sign of the loss.
    EXPECT_EQ(next.ReadUserSet(), 1);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("user.set holds 130 bytes"), std::string::npos) << log;
    EXPECT_EQ(next.m_user.userName, "trader01");
    EXPECT_EQ(next.m_user.autoSignIn, 1);
    EXPECT_EQ(next.m_user.proxy.type, 3);
    EXPECT_EQ(next.m_user.proxy.host, "") << "cut field keeps its default";
    EXPECT_EQ(next.m_user.proxy.port, 0);
}

TEST_F(CSettingsManagerTest, HostCredentialsProductNeverSignsInAutomatically)
{
    // The file really holds the automatic sign-in as 1, so the 0 read below comes from the rule
    // for product 10001.
    m_ui.page = {"u", "", 1, 1, 1, 0, 0};
    m_settings.SaveUserSet();
    CSettingsManager host("CHS");
    host.SetSecretStore(&m_store);
    host.SetHostInfo(10001, "H");
    host.ReadUserSet();
    EXPECT_EQ(host.m_user.autoSignIn, 0);
}

TEST_F(CSettingsManagerTest, NoSecretStoreMeansNoRememberedPasswordAndOneLogLine)
{
    m_store.available = false;
    m_ui.page = {"trader01", "pw-123", 1, 1, 0, 0, 0};
    m_settings.m_user.proxy = {3, "p", 1080, "pxuser", "pxpass"};
    testing::internal::CaptureStderr();
    m_settings.SaveUserSet();
    // Two saves and a read, each with passwords to handle, give several chances to repeat the
    // message that may appear just once.
    m_settings.SaveUserSet();
    m_settings.ReadUserSet();
    auto log = testing::internal::GetCapturedStderr();
    auto first = log.find("no secret store is available");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("no secret store is available", first + 1), std::string::npos) << "said once";
    EXPECT_EQ(log.find("pw-123"), std::string::npos);
    EXPECT_EQ(log.find("pxpass"), std::string::npos);
    // The password must not move into the file as a substitute when there is no store to take it.
    EXPECT_EQ(Read("user.set").find("pw-123"), std::string::npos);
}

// Mended: every save asked a store that had answered "unavailable" again, each
// time waiting for its time-out (seconds at the quit).
TEST_F(CSettingsManagerTest, AStoreThatAnsweredUnavailableIsNotAskedAgain)
{
    m_store.available = false;
    m_ui.page = {"trader01", "pw-123", 1, 1, 0, 0, 0};
    m_settings.m_user.proxy = {3, "p", 1080, "pxuser", "pxpass"};
    testing::internal::CaptureStderr();
    m_settings.SaveUserSet(); // the sign-in
    m_settings.SaveUserSet(); // the quit
    m_settings.ReadUserSet();
    testing::internal::GetCapturedStderr();
    // Adds up every kind of question to the store. The first one gets the answer "unavailable",
    // and the other saves and the read have to rely on that answer.
    EXPECT_EQ(m_store.reads + m_store.writes + m_store.removes, 1) << "one question, one answer";
}

TEST_F(CSettingsManagerTest, SavingTheSameSettingsAgainWritesNoSecretAgain)
{
    m_ui.page = {"trader01", "pw-123", 1, 1, 0, 0, 0};
    m_settings.m_user.proxy = {3, "p", 1080, "pxuser", "pxpass"};
    m_settings.SaveUserSet();
    // One write for the user's password and one for the proxy's.
    EXPECT_EQ(m_store.writes, 2);
    m_settings.SaveUserSet();
    EXPECT_EQ(m_store.writes, 2) << "nothing changed";
    m_ui.page = {"trader01", "pw-456", 1, 1, 0, 0, 0};
    m_settings.SaveUserSet();
    // Only the user's password changed, so the count rises by one and the proxy's secret isn't
    // written again.
    EXPECT_EQ(m_store.writes, 3);
    EXPECT_EQ(m_store.secrets["user/trader01"], "pw-456");
    m_ui.page = {"trader01", "pw-456", 1, 0, 0, 0, 0};
    m_settings.SaveUserSet();
    EXPECT_EQ(m_store.secrets.count("user/trader01"), 0u) << "unticked: removed";
}

TEST_F(CSettingsManagerTest, OverLongPasswordIsRefusedNotCut)
{
    // One byte over the limit; the next line shows that a password of exactly the limit is still
    // accepted.
    std::string longPassword(CSettingsManager::kMaxPasswordBytes + 1, 'x');
    EXPECT_TRUE(CSettingsManager::IsPasswordAccepted(std::string(CSettingsManager::kMaxPasswordBytes, 'x')));
    EXPECT_FALSE(CSettingsManager::IsPasswordAccepted(longPassword));
    EXPECT_FALSE(m_settings.SetUserPassword("u", longPassword));
    // A refused password isn't stored in part either, since a cut password would fail at the
    // sign-in without a visible reason.
    EXPECT_EQ(m_settings.m_user.password, "");
    EXPECT_TRUE(m_settings.SetUserPassword("u", "short"));

    m_store.secrets["user/u"] = "short";
    // The page can deliver a text that SetUserPassword would refuse, so the save needs the same
    // limit. It must neither cut the text nor remove the good password saved earlier.
    m_ui.page = {"u", longPassword, 1, 1, 0, 0, 0};
    testing::internal::CaptureStderr();
    m_settings.SaveUserSet();
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_store.secrets["user/u"], "short") << "the password saved before stays";
    EXPECT_EQ(log.find(longPassword), std::string::npos);
}

TEST_F(CSettingsManagerTest, OverLongProxyPasswordIsRefused)
{
    ProxySettings proxy{3, "p", 1080, "u", std::string(CSettingsManager::kMaxPasswordBytes + 1, 'y')};
    EXPECT_FALSE(m_settings.SetProxySettings(proxy));
    // The refusal covers the whole proxy: type 0 shows that the other fields weren't taken over
    // without their password.
    EXPECT_EQ(m_settings.GetProxySettings().type, 0);
    proxy.password = "ok";
    EXPECT_TRUE(m_settings.SetProxySettings(proxy));
    EXPECT_EQ(ProxyFields(m_settings.GetProxySettings()), ProxyFields(proxy));
}

TEST_F(CSettingsManagerTest, StopAllRunsItsStepsInOrder)
{
    m_settings.SetCatalogue(&m_catalogue);
    m_settings.SetRuntime(&m_runtime);
    m_settings.SetHostInfo(5, "Host", "record");
    m_settings.SetMarketListRecord("m");
    m_settings.m_setChosenServers = {4};
    m_ui.page = {"u", "", 1, 1, 0, 0, 0};
    m_settings.StopAll();
    // The catalogue is saved while its types still exist, the types are stopped before they are
    // deleted, and the servers go after the host link and the node store. The pages are destroyed
    // last.
    Calls expected = {"SaveServiceXML",       "StopMarketInfoDownloader",
                      "StopServiceType -1",   "StopServiceType 3",
                      "StopServiceType 8888", "DeleteServiceTypes",
                      "StopHostLink",         "ShutHostCommandWindow",
                      "ReleaseNodeStore",     "DeleteServers",
                      "DestroyPages"};
    EXPECT_EQ(m_calls, expected);
    // The sign-in values come from the page, so this file can be written only while the pages
    // still exist.
    EXPECT_TRUE(SettingsFileExists(m_folder.File("user.set")));
    EXPECT_EQ(Read("SettingServer.ini"), "SERVER=4;");
    // No port was chosen, so the file holds the bare key.
    EXPECT_EQ(Read("SettingPort.ini"), "PORT=");
    EXPECT_EQ(m_settings.GetProductID(), 0);
    EXPECT_FALSE(m_settings.HasHostInfo());
}

TEST_F(CSettingsManagerTest, InitReadsFilesThenTheCatalogue)
{
    m_settings.SetCatalogue(&m_catalogue);
    m_settings.SetRuntime(&m_runtime);
    Write("SettingServer.ini", "SERVER=3;7;");
    // Without host information Init starts the downloader and reads the id files, then returns 0
    // before it touches the catalogue. It can be called again once the information is there.
    EXPECT_EQ(m_settings.Init(), 0) << "no host information yet";
    EXPECT_EQ(m_calls, Calls{"StartMarketInfoDownloader"});
    EXPECT_EQ(m_settings.m_setChosenServers, (std::set<std::int32_t>{3, 7}));
    EXPECT_TRUE(SettingsFileExists(m_folder.File("SettingPort.ini"))) << "port file created empty";

    m_calls.clear();
    m_settings.SetHostInfo(5, "Host");
    EXPECT_EQ(m_settings.Init(), 1);
    // The kelvanor settings and services are read before the service file, and the downloader is
    // started again by this second call.
    EXPECT_EQ(m_calls, (Calls{"StartMarketInfoDownloader", "ReadKelvanorSettings", "ReadKelvanorServices",
                              "ReadServiceXML"}));
    m_settings.StopAll();
}

TEST_F(CSettingsManagerTest, InitAppliesTheProductRules)
{
    m_ui.hasPage = false; // no user.set is written, so the product rules show
    m_settings.SetCatalogue(&m_catalogue);
    m_settings.SetHostInfo(66, "Host");
    EXPECT_EQ(m_settings.Init(), 1);
    EXPECT_TRUE(m_calls.empty()) << "no catalogue file for product 66";
    m_settings.StopAll();

    CSettingsManager regional("CHS");
    regional.SetSecretStore(&m_store);
    regional.SetHostInfo(61, "Host");
    regional.Init();
    // Automatic hiding is off by default, so the 1 comes from the rule for product 61.
    EXPECT_EQ(regional.m_user.autoHide, 1);
    regional.StopAll();

    CSettingsManager edge("CHS");
    edge.SetSecretStore(&m_store);
    edge.SetHostInfo(171, "Host");
    edge.Init();
    // The opposite case: the default is 1, and product 171 switches it off.
    EXPECT_EQ(edge.m_user.interfaceDlgAutoHide, 0);
    edge.StopAll();
}

TEST(CSettingsManagerIds, ParseIdListKeepsOrderedPositiveIds)
{
    struct Case
    {
        const char* text;
        std::set<std::int32_t> ids;
    };
    // In the first row 0, -3 and "abc" are dropped and the second 5 merges with the first, leaving
    // 5 and 9. A number too large for 32 bits ends at 2147483647. In the last row the list ends at
    // the second equals sign, so "1;2" is read.
    const Case cases[] = {
        {"SERVER=5;0;-3;abc;5;9", {5, 9}},
        {"SERVER=3;7;", {3, 7}},
        {"PORT=", {}},
        {"X=1", {}},
        {"PORT=80", {80}},
        {"NOEQUALSIGN", {}},
        {"PORT=443;8080;99999999999;", {443, 8080, 2147483647}},
        {"A=1;2=3;4", {1, 2}},
    };
    for (const auto& c : cases) {
        // Starts with an id that is in none of the texts, to show that the set is emptied even
        // when the text gives nothing.
        std::set<std::int32_t> ids = {42};
        CSettingsManager::ParseIdList(c.text, ids);
        EXPECT_EQ(ids, c.ids) << c.text;
    }
}

TEST_F(CSettingsManagerTest, IdListFilesReadAndWrite)
{
    std::set<std::int32_t> ids = {1};
    // The first argument picks the file: 0 for the servers and 1 for the ports. A missing file
    // gives 0 and empties the set that was passed in.
    EXPECT_EQ(m_settings.ReadIdListIni(0, ids), 0) << "missing server file";
    EXPECT_TRUE(ids.empty());

    m_settings.m_setChosenServers.clear();
    Write("SettingServer.ini", "SERVER=1;");
    m_settings.SaveOnlyServer();
    EXPECT_EQ(Read("SettingServer.ini"), "SERVER=1;") << "an empty set leaves the file";

    m_settings.m_setChosenServers = {7, 3};
    m_settings.m_setChosenPorts = {8080, 80};
    m_settings.SaveServerAndPort();
    // The ids were given as 7 and 3. The set keeps them sorted, so the file lists them in rising
    // order.
    EXPECT_EQ(Read("SettingServer.ini"), "SERVER=3;7;");
    EXPECT_EQ(Read("SettingPort.ini"), "PORT=80;8080;");
    EXPECT_EQ(m_settings.ReadIdListIni(1, ids), 1);
    EXPECT_EQ(ids, (std::set<std::int32_t>{80, 8080}));
}

TEST_F(CSettingsManagerTest, ChosenPortsAboveTheLastPortAreDroppedWhenRead)
{
    Write("SettingPort.ini", "PORT=80;65535;65536;70000;99999999999;443;");
    std::set<std::int32_t> ids;
    EXPECT_EQ(m_settings.ReadIdListIni(1, ids), 1);
    // 65535 is the last valid port and stays, while 65536 and above are dropped. The huge number,
    // which the parser alone would keep as 2147483647, goes too, so the limit belongs to the
    // reading of the port file.
    EXPECT_EQ(ids, (std::set<std::int32_t>{80, 443, 65535}));

    // Server ids are no ports: they keep every positive value.
    Write("SettingServer.ini", "SERVER=70000;3;");
    EXPECT_EQ(m_settings.ReadIdListIni(0, ids), 1);
    EXPECT_EQ(ids, (std::set<std::int32_t>{3, 70000}));
}

TEST_F(CSettingsManagerTest, UnwritableIdListIsReportedAndTheSetKept)
{
    // A folder standing where the file should be cannot be replaced.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_folder.File("SettingPort.ini"))));
    m_settings.m_setChosenPorts = {80};
    testing::internal::CaptureStderr();
    m_settings.SaveOnlyPort();
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("open file failed.error info:"), std::string::npos) << log;
    // The choice stays in memory after the failed save, so a later save can still write it.
    EXPECT_EQ(m_settings.m_setChosenPorts, (std::set<std::int32_t>{80}));
}

TEST_F(CSettingsManagerTest, RestartIsOnOnlyForExactlyOne)
{
    struct Case
    {
        const char* text;
        bool on;
    };
    // Section and key match in either case and with blanks around the equals sign, and quotes
    // around the value are taken off. The value is compared as text: "01" doesn't count as 1.
    const Case cases[] = {
        {"[RESTART]\r\nENABLE=1\r\n", true},     {"[restart]\nenable = 1\n", true},
        {"[RESTART]\r\nENABLE=true\r\n", false}, {"[RESTART]\r\nENABLE=01\r\n", false},
        {"[RESTART]\r\nENABLE=0\r\n", false},    {"[OTHER]\r\nENABLE=1\r\n", false},
        {"[RESTART]\r\nENABLE=\"1\"\r\n", true},
    };
    EXPECT_FALSE(m_settings.IsRestartEnabled()) << "missing file";
    for (const auto& c : cases) {
        // The file is replaced between the calls, so the switch has to be read from it each time
        // and not remembered.
        Write("RestartSet.ini", c.text);
        EXPECT_EQ(m_settings.IsRestartEnabled(), c.on) << c.text;
    }
}

TEST_F(CSettingsManagerTest, SpecialRulesReadInOrder)
{
    Write("specialrule.xml", R"(<?xml version="1.0" encoding="gb2312"?>
<Rules><AutoDownHis enable="1" time=""/><AutoDownSplit enable="1" time="845"/>
<TrackSpot market="70001" stock="600000"/></Rules>)");
    m_settings.ReadSpecialRule();
    EXPECT_EQ(m_settings.m_nAutoDownHisEnable, 1);
    EXPECT_EQ(m_settings.m_nAutoDownHisTime, 1630) << "empty time keeps the default";
    EXPECT_EQ(m_settings.m_nAutoDownSplitEnable, 1);
    EXPECT_EQ(m_settings.m_nAutoDownSplitTime, 845);
    // The member has 16 bits, so the market number 70001 is stored as 70001 - 65536 = 4465.
    EXPECT_EQ(m_settings.m_nTrackSpotMarket, static_cast<std::uint16_t>(70001));
    EXPECT_EQ(m_settings.m_strTrackSpotStock, "600000");
}

TEST_F(CSettingsManagerTest, SpecialRulesOutOfOrderOrBrokenKeepDefaults)
{
    // AutoDownHis after AutoDownSplit is not found: each is looked for after the one before.
    Write("specialrule.xml",
          R"(<R><AutoDownSplit enable="1" time="800"/><AutoDownHis enable="1" time="1700"/></R>)");
    m_settings.ReadSpecialRule();
    // The search for AutoDownHis passes over the first element and finds the second. AutoDownSplit
    // is then looked for behind it, where nothing follows, so its switch stays at 0.
    EXPECT_EQ(m_settings.m_nAutoDownHisEnable, 1);
    EXPECT_EQ(m_settings.m_nAutoDownHisTime, 1700);
    EXPECT_EQ(m_settings.m_nAutoDownSplitEnable, 0);

    // A new object is needed, because the first one already carries the values read above.
    CSettingsManager other("CHS");
    Write("specialrule.xml", "<R><AutoDownHis enable=\"1\"");
    other.ReadSpecialRule();
    EXPECT_EQ(other.m_nAutoDownHisEnable, 0);
}

TEST_F(CSettingsManagerTest, TrackSpotRule)
{
    m_settings.m_nTrackSpotMarket = 513;
    m_settings.m_strTrackSpotStock = "600000";
    // An empty stock asks about the market alone, while a given stock has to match as well.
    EXPECT_TRUE(m_settings.IsTrackSpot(513, ""));
    EXPECT_TRUE(m_settings.IsTrackSpot(513, "600000"));
    EXPECT_FALSE(m_settings.IsTrackSpot(513, "600001"));
    EXPECT_FALSE(m_settings.IsTrackSpot(514, ""));
}

TEST(CSettingsManagerPaths, PathToStringJoinsCountAndComponents)
{
    // The number of components comes first, so an empty path gives "0" and not an empty text.
    EXPECT_EQ(CSettingsManager::PathToString(NodePath{513, 61440}), "2-513-61440");
    EXPECT_EQ(CSettingsManager::PathToString(NodePath{7}), "1-7");
    EXPECT_EQ(CSettingsManager::PathToString(NodePath{}), "0");
    // The largest 16-bit value has to come out unsigned; as a signed number it would read -1.
    EXPECT_EQ(CSettingsManager::PathToString(NodePath{65535}), "1-65535");
}

TEST_F(CSettingsManagerTest, ServerStopsCountDownAndReloadTheAdForRegional)
{
    m_settings.SetHostInfo(61, "H");
    m_settings.m_nConnectedServers = 2;
    m_settings.OnServerStopped();
    // The first stop takes the count from 2 to 1, and with a server still connected the
    // advertisement isn't loaded again.
    EXPECT_TRUE(m_calls.empty());
    m_settings.OnServerStopped();
    m_settings.OnServerStopped();
    EXPECT_EQ(m_calls, (Calls{"NavigateAd", "NavigateAd"}));
    // The third stop finds the count at 0 already. It loads the page once more, but the count must
    // not fall below zero.
    EXPECT_EQ(m_settings.m_nConnectedServers, 0);
}

TEST_F(CSettingsManagerTest, StatusAndLogGoToThePagesWhenThereAreAny)
{
    m_settings.ShowServerState(3, 12, "state", "remark");
    m_settings.ShowLog("line");
    EXPECT_EQ(m_calls, Calls{"SetStatusText 3 12 state remark"});
    EXPECT_EQ(m_ui.logLines, std::vector<std::string>{"line"});
    // Has no pages attached; both calls below only have to return without using the missing
    // interface.
    CSettingsManager alone("CHS");
    alone.ShowLog("nobody listens");
    alone.ShowServerState(1, 1, "s", "r");
}

TEST_F(CSettingsManagerTest, RegisterPageFromKpqFile)
{
    // With no kpq.xml the built-in address is given. It is kept here to recognise the same answer
    // in the later cases.
    auto fallback = m_settings.GetKPQRegisterURL();
    EXPECT_EQ(fallback.rfind("https://", 0), 0u);

    // Root and element are written in other letter cases here than in the files below, and another
    // element stands before the right one. Neither may hide the address.
    Write("kpq.xml", R"(<KPQ><other url="x"/><Register url="https://partner.example/reg"/></KPQ>)");
    EXPECT_EQ(m_settings.GetKPQRegisterURL(), "https://partner.example/reg");

    // The element is right but the root has another name, so the file doesn't count and the
    // built-in address is used.
    Write("kpq.xml", R"(<other><register url="https://partner.example/reg"/></other>)");
    EXPECT_EQ(m_settings.GetKPQRegisterURL(), fallback);

    Write("kpq.xml", R"(<kpq><register url="file:///usr/bin/xterm"/></kpq>)");
    EXPECT_EQ(m_settings.GetKPQRegisterURL(), fallback) << "only a web address is opened";

    Write("kpq.xml", "<kpq><register");
    testing::internal::CaptureStderr();
    // A file that can't be parsed gives an empty text instead of the built-in address, so a caller
    // has to be ready for an empty result.
    EXPECT_EQ(m_settings.GetKPQRegisterURL(), "");
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kpq.xml setDoc return false"), std::string::npos) << log;
}

// The error log writes "\Log.inf" beside "\Error.inf" only while the process
// object's LOG value (from the service list) is set.
TEST(CSettingsManagerErrorLog, LogInfFollowsTheLogValue)
{
    TempProgramFolder folder;
    // WriteErrorLog looks at this process-wide object, so a settings object local to the test
    // would have no effect on it.
    CSettingsManager& settings = CSettingsManager::GetInstance();
    // Set explicitly, because the object lives as long as the process and may carry a value from
    // an earlier test.
    settings.m_nLog = 0;
    WriteErrorLog("first", "file.cpp", "CTest::Off");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder.File("Error.inf"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.File("Log.inf"))));
    settings.m_nLog = 1;
    WriteErrorLog("second", "file.cpp", "CTest::On");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder.File("Log.inf"))));
    // Switched back for the tests that run later in the same process.
    settings.m_nLog = 0;
}
