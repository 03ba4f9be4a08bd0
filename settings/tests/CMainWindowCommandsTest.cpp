// The host's commands that reach the main window and the settings object: the
// host information (101), the started query (107), quit (3), the message
// window (106), show and hide (4, 7), the data deletion (105) and the page
// requests of 202; every other command goes on to the handler set given.
#include "settings/CMainWindowCommands.h"

#include "CatalogueTestSupport.h"
#include "foundation/core/Prompt.h"
#include "hostlink/HostCommand.h"
#include "hostlink/HostMessages.h"
#include "settings/IMainWindow.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the main window and notes each action as a short word in one list, so a test can
// compare both which calls came and their order.
class CRecordingWindow final : public IMainWindow
{
public:
    void UpdateTitle(const std::string& hostName) override { calls.push_back("title " + hostName); }
    void CreateTabs() override { calls.push_back("tabs"); }
    int GetStartedFlag() const override { return started; }
    void ShowMainWindow(bool show) override { calls.push_back(show ? "show" : "hide"); }
    void ShowMessageWindow() override { calls.push_back("message window"); }
    void ShowDownloadTicks() override { calls.push_back("ticks"); }
    void ShowDownloadHistory() override { calls.push_back("history"); }
    void ShowDownloadPage() override { calls.push_back("download"); }
    int IsDownloading() const override { return 0; }
    void DeleteDownloadedData() override { calls.push_back("delete data"); }
    void SignInWithHostUser(const std::string& user, const std::string&) override
    {
        calls.push_back("user " + user);
    }

    // Set by a test to choose what the started query is told; the window itself does not change
    // it.
    int started = 0;
    std::vector<std::string> calls;
};

// Records the commands that are not handled here.
class CRecordingRest final : public IHostCommandSink
{
public:
    // The words are the host's command numbers. Commands that CMainWindowCommands handles itself
    // are noted here too, so an empty list proves that they were not passed on as well.
    void xStock_Quit() override { calls.push_back("3"); }
    void xStock_deleteDataDir() override { calls.push_back("105"); }
    void xSetWtInfo(const HostInfoRecord&) override { calls.push_back("101"); }
    void xSetMarketLst(std::string_view) override { calls.push_back("102"); }
    void xSetInfoDirLst(std::string_view) override { calls.push_back("103"); }
    void xSetupReceiver(int) override { calls.push_back("4/7"); }
    void xResetMarket(const std::string&) override { calls.push_back("11"); }
    void SetPriorMkt(const std::string&) override { calls.push_back("22"); }
    void xSetInfoUserPass(const std::string&, const std::string&) override { calls.push_back("104"); }
    void xShowInfoWnd() override { calls.push_back("106"); }
    void xQueryStarted() override { calls.push_back("107"); }
    void xQueryDownloading() override { calls.push_back("108"); }
    void xSetAppSubNameKey(const std::string&) override { calls.push_back("109"); }
    void xGetTradeData(const std::string&, std::int32_t) override { calls.push_back("201"); }
    void xReSend(std::int32_t type, std::string_view) override
    {
        // The type is kept in the word because only some types of 202 are passed on: type 33 shows
        // as "202/33".
        calls.push_back("202/" + std::to_string(type));
    }
    void xGetInfoMine(const std::string&, std::int32_t, std::int32_t) override { calls.push_back("304"); }
    void xGetNodeInfo() override { calls.push_back("node"); }

    std::vector<std::string> calls;
};

// Takes the place of the program's running parts: it keeps the bytes meant for the host and counts
// the stops of the host link, while the other calls do nothing.
class CStoppingRuntime final : public ISettingsRuntime
{
public:
    void StartMarketInfoDownloader() override {}
    void StopMarketInfoDownloader() override {}
    void QueueMarketInfoRequest(const std::string&) override {}
    int SendToHost(const std::string& message) override
    {
        sent.push_back(message);
        return 1;
    }
    void StopHostLink() override { ++linkStops; }
    void ShutHostCommandWindow() override {}
    void ReleaseNodeStore() override {}

    std::vector<std::string> sent;
    int linkStops = 0;
};

// Puts itself in as the process's prompt for as long as it lives and takes itself out at its end,
// so a message lands in the list and no pointer to a dead object stays behind. The pointer is
// shared by the whole process, so two of these must not overlap: the end of one would remove the
// other.
class CRecordingPrompt final : public IPrompt
{
public:
    CRecordingPrompt() { SetPrompt(this); }
    ~CRecordingPrompt() override { SetPrompt(nullptr); }
    bool AskYesNo(const std::string&) override { return true; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// Builds host information in which only the product and its name differ between tests. The kept
// block gets its full fixed size in zero bytes instead of staying empty.
HostInfoRecord Record(std::int32_t product, const std::string& name)
{
    HostInfoRecord record;
    record.productId = product;
    record.productName = name;
    record.buildText = "70416";
    record.kept.assign(HostInfoRecord::kKeptSize, '\0');
    return record;
}

class CMainWindowCommandsFixture : public testing::Test
{
protected:
    CMainWindowCommandsFixture()
    {
        // The counter belongs to the class and not to an object, so a count left by an earlier
        // test would otherwise carry over into this one.
        CSettingsManager::ResetRetryCounterForTests();
        settings.SetSecretStore(&secrets);
        settings.SetRuntime(&runtime);
        commands.SetMainWindow(&window);
    }
    // Stopping here, in the destructor's body, happens while the members still live. The runtime
    // is declared after the settings and so is destroyed before them; a stop left to the settings'
    // own end would come when the runtime is gone.
    ~CMainWindowCommandsFixture() override { settings.StopAll(); }

    TempProgramFolder folder;
    CFakeSecretStore secrets;
    CSettingsManager settings{"CHS"};
    CStoppingRuntime runtime;
    CRecordingWindow window;
    CRecordingRest rest;
    int quits = 0;
    // The quit action only counts, so a test can quit several times and go on.
    CMainWindowCommands commands{settings, &runtime, rest, [this] { ++quits; }};
};

} // namespace

TEST_F(CMainWindowCommandsFixture, HostInformationSetsTheTitleBuildsThePagesAndAsksForTheList)
{
    // The peer answers the list request with "nochange", which is enough for the request to finish
    // without a catalogue.
    CFixturePeer peer("answer /server_v4/serverlist.php body=text:nochange\n");
    commands.xSetWtInfo(Record(1, Gbk("鹪鹩")));
    EXPECT_TRUE(settings.HasHostInfo());
    EXPECT_EQ(settings.GetProductID(), 1);
    EXPECT_EQ(settings.GetHostName(), Gbk("鹪鹩"));
    EXPECT_EQ(window.calls, (std::vector<std::string>{"title " + Gbk("鹪鹩"), "tabs"}));
    // The request may still be under way when xSetWtInfo returns, so the test waits for state 2
    // before it looks at what the peer received.
    ASSERT_TRUE(WaitFor([&] { return settings.m_nServiceListState == 2; }));
    ASSERT_EQ(peer.RequestLines().size(), 1u);
    // rfind with position 0 tests the start only: the path and the product id from the record are
    // fixed, and the rest of the query is left open.
    EXPECT_EQ(peer.RequestLines()[0].rfind("/server_v4/serverlist.php?productid=1&", 0), 0u);
    EXPECT_TRUE(runtime.sent.empty());
    EXPECT_TRUE(rest.calls.empty());
}

TEST_F(CMainWindowCommandsFixture, ProductsZeroAndSixtySixGetNoPagesAndNoList)
{
    CFixturePeer peer("answer /server_v4/serverlist.php body=text:nochange\n");
    commands.xSetWtInfo(Record(66, "Wren"));
    EXPECT_EQ(window.calls, std::vector<std::string>{"title Wren"});
    ASSERT_EQ(runtime.sent.size(), 1u);
    // The length 4 is needed: without it the string would end at the first zero byte and hold one
    // byte. The four bytes are the number 6, lowest byte first.
    EXPECT_EQ(runtime.sent[0], std::string("\x06\x00\x00\x00", 4)) << "the host signs in itself";

    window.calls.clear();
    runtime.sent.clear();
    commands.xSetWtInfo(Record(0, "Wren"));
    EXPECT_EQ(window.calls, std::vector<std::string>{"title Wren"});
    EXPECT_TRUE(runtime.sent.empty());
    EXPECT_EQ(settings.m_nServiceListState, 0);
    // The count alone could be zero just because a request had not reached the peer yet, so the
    // list state is checked as well.
    EXPECT_EQ(peer.Requests(), 0);
}

TEST_F(CMainWindowCommandsFixture, StartedQueryAnswersTheStartedFlag)
{
    commands.xQueryStarted();
    window.started = 1;
    commands.xQueryStarted();
    ASSERT_EQ(runtime.sent.size(), 2u);
    // The first query was made with the flag at 0 and the second with it at 1, so the index of a
    // reply is also the value it must carry.
    for (int i = 0; i < 2; ++i) {
        auto reply = ParseHostReply(runtime.sent[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, 107);
        EXPECT_EQ(reply->value, i);
    }
    // Without a main window the flag is 0.
    commands.SetMainWindow(nullptr);
    commands.xQueryStarted();
    EXPECT_EQ(ParseHostReply(runtime.sent.back())->value, 0);
}

TEST_F(CMainWindowCommandsFixture, QuitStopsEverythingOnceAndQuitsEachTime)
{
    commands.xStock_Quit();
    commands.xStock_Quit(); // the host-alive check repeats it every second
    // The second quit finds everything stopped and does not stop the link again, but it still runs
    // the quit action: one stop, two quits.
    EXPECT_EQ(runtime.linkStops, 1);
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(rest.calls.empty());
}

// While a downloaded upgrade is installed or waits, the quit (and a vanished
// host's repeated one) is ignored; once the hold ends, it stops and quits.
TEST_F(CMainWindowCommandsFixture, TheUpgradesQuitHoldIgnoresTheQuitUntilItEnds)
{
    bool holds = true;
    // The hold is a question put at each quit, not a state that is set once. It captures the
    // variable by reference, so changing holds below is enough to end it.
    commands.SetQuitHold([&holds] { return holds; });
    commands.xStock_Quit();
    commands.xStock_Quit();
    EXPECT_EQ(runtime.linkStops, 0);
    EXPECT_EQ(quits, 0);
    holds = false;
    commands.xStock_Quit();
    EXPECT_EQ(runtime.linkStops, 1);
    // The two quits ignored above were not saved up: after the hold ends, the next one gives one
    // quit, not three.
    EXPECT_EQ(quits, 1);
}

TEST_F(CMainWindowCommandsFixture, MessageWindowOnlyWhileGroupInformationRuns)
{
    CRecordingPrompt prompt;
    commands.xShowInfoWnd();
    EXPECT_TRUE(window.calls.empty());
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], Gbk("还没启动增值服务或者登入增值服务器失败！"));

    auto type = std::make_unique<CServiceType>(settings.Session());
    type->m_nID = 7;
    auto service = std::make_unique<CBaseService>(settings.Session());
    service->m_nServiceID = 2049;
    // The type takes over the service; the plain pointer is for switching the running flag later
    // and is good only while the map keeps the type.
    CBaseService* groupInfo = type->AddService(std::move(service));
    settings.m_mapServiceType[7] = std::move(type);
    // The map was changed directly, so the settings must be told before the next command looks for
    // the service.
    settings.CatalogueChanged();
    commands.xShowInfoWnd();
    EXPECT_TRUE(window.calls.empty()) << "present but not running";
    groupInfo->m_bRunning = 1;
    commands.xShowInfoWnd();
    EXPECT_EQ(window.calls, std::vector<std::string>{"message window"});
    // One message came while the service was absent and one while it was present but stopped; the
    // third call opened the window and added none.
    EXPECT_EQ(prompt.messages.size(), 2u);
    // Clears the flag so that the fixture's StopAll does not meet a service marked as running.
    groupInfo->m_bRunning = 0;
}

// Types 1003, 1004 and 1005 of the page request each open their own part of the download window,
// while 33 is none of these and goes on with its type. The deletion reaches the window only: 105
// does not appear among the commands passed on.
TEST_F(CMainWindowCommandsFixture, ShowHideAndPageRequestsReachTheWindowTheRestGoesOn)
{
    commands.xSetupReceiver(1);
    commands.xSetupReceiver(0);
    commands.xReSend(1003, {});
    commands.xReSend(1004, {});
    commands.xReSend(1005, {});
    commands.xReSend(33, "x");
    commands.xStock_deleteDataDir();
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"show", "hide", "ticks", "history", "download", "delete data"}));

    commands.xSetMarketLst("m");
    commands.xSetInfoDirLst("d");
    commands.xResetMarket("SH");
    commands.SetPriorMkt("SZ");
    commands.xSetInfoUserPass("u", "p");
    commands.xQueryDownloading();
    commands.xSetAppSubNameKey("k");
    commands.xGetTradeData("SH600000", 1);
    commands.xGetInfoMine("SH600000", 1, 2);
    commands.xGetNodeInfo();
    // 202/33 comes first because it was sent before the others, ahead of the deletion.
    EXPECT_EQ(rest.calls, (std::vector<std::string>{"202/33", "102", "103", "11", "22", "104", "108", "109",
                                                    "201", "304", "node"}));
}
