// The group information services' user interface: the message window's pages
// and read marks, the new-message notice (kind 2, until clicked), the program
// folder's notification sound and the message viewers; and the start-up's
// wiring that hands it to the services and takes it away at exit.
#include "app/CGroupInfoUi.h"

#include "app/CNoticeManager.h"
#include "app/CTaskbarNotifier.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/WiredWindow.h"
#include "services/content/CIGService.h"
#include "testsupport/TempFolder.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

using Calls = std::vector<std::string>;

// Writes its calls into a list owned by someone else, which the player and the viewer factory
// share, so one comparison checks the order across all of them. MarkNewest leaves no entry and is
// checked by its answer.
class CRecordingWindow final : public IMessageWindow
{
public:
    explicit CRecordingWindow(Calls& calls) : m_calls(calls) {}
    void ShowGroupPage(std::int32_t service, std::int32_t group) override
    {
        m_calls.push_back("page " + std::to_string(service) + " " + std::to_string(group));
    }
    // The limit of 10 lets a test get both answers: 11 gives 1 and 10 gives 0, which the caller
    // must turn into true and false.
    int MarkNewest(std::int32_t, std::int32_t, std::int32_t number) override { return number > 10 ? 1 : 0; }
    void MarkRead(std::int32_t, std::int32_t, std::int32_t number) override
    {
        m_calls.push_back("read " + std::to_string(number));
    }
    void MarkUnread(std::int32_t, std::int32_t, std::int32_t number) override
    {
        m_calls.push_back("unread " + std::to_string(number));
    }
    void Popup() override { m_calls.push_back("popup"); }

private:
    // A reference, so the list has to outlive the window.
    Calls& m_calls;
};

// Logs close, play and stop but not the opening of the device, so the expected lists begin with a
// play. The calls return 0.
class CRecordingPlayer final : public IWavePlayer
{
public:
    explicit CRecordingPlayer(Calls& calls) : m_calls(calls) {}
    std::uint32_t OpenDevice() override { return 0; }
    std::uint32_t CloseDevice() override
    {
        m_calls.push_back("close");
        return 0;
    }
    std::uint32_t Play(const std::string& path) override
    {
        m_calls.push_back("play " + path);
        return 0;
    }
    std::uint32_t Stop() override
    {
        m_calls.push_back("stop");
        return 0;
    }

private:
    Calls& m_calls;
};

// Does nothing, as the tests look only at its address. Destroy must not free it, because it is a
// member of the interface below.
class CRecordingViewer final : public IHtmlViewer
{
public:
    void SetCaption(const std::string&) override {}
    void SetBody(const std::string&) override {}
    void Show() override {}
    void Destroy() override {}
};

class CRecordingContentUi final : public IContentUi
{
public:
    IMessageWindow& GetMessageWindow() override { return window; }
    IHtmlViewer* CreateHtmlViewer(std::int32_t service, std::int32_t group, std::int32_t number,
                                  const std::string& htmlTemplate) override
    {
        calls.push_back("viewer " + std::to_string(service) + " " + std::to_string(group) + " " +
                        std::to_string(number) + " " + htmlTemplate);
        // Hands out the same member each time, so a test can compare the returned pointer with
        // &viewer.
        return &viewer;
    }
    std::unique_ptr<IBulletinWindow> CreateBulletinWindow() override { return nullptr; }
    std::unique_ptr<IWavePlayer> CreateWavePlayer() override
    {
        // Counted to tell one player used twice from a new player for each sound.
        ++players;
        return std::make_unique<CRecordingPlayer>(calls);
    }

    // Must stay above window, which binds a reference to it while being constructed.
    Calls calls;
    CRecordingWindow window{calls};
    CRecordingViewer viewer;
    int players = 0;
};

// Joins the object under test to the recorders. Its two lambdas capture this, so a Rig has to stay
// where it was built and must not be copied or moved.
struct Rig
{
    CTempFolder folder;
    CRecordingContentUi ui;
    Calls notices;
    // Declared last so that it is destroyed first: a player it still holds writes into ui.calls
    // when closed, and that list must still exist then.
    CGroupInfoUi groups;

    Rig()
    {
        CGroupInfoUi::Peers peers;
        peers.contentUi = [this]() -> IContentUi* { return &ui; };
        peers.showNotice = [this](const std::string& text, int kind, int param, int stayMs) {
            // One line per notice, in the order text, kind, param and stay time: "new: title 2 0
            // -1000" is kind 2, param 0 and a stay of -1000.
            notices.push_back(text + " " + std::to_string(kind) + " " + std::to_string(param) + " " +
                              std::to_string(stayMs));
        };
        peers.programFolder = folder.Path();
        groups.Attach(peers);
    }
    std::string Sound() const { return folder.Path() + "/notify.wav"; }
};

} // namespace

// The two MarkNewest calls are missing from the expected list because the recording window does
// not log them; the order of the other four is checked as well.
TEST(CGroupInfoUi, PagesReadMarksAndViewersGoToTheWindows)
{
    Rig rig;
    EXPECT_TRUE(rig.groups.HasMessageWindow());
    rig.groups.ShowGroupPage(2048, 7);
    EXPECT_TRUE(rig.groups.MarkNewest(2048, 7, 11));
    EXPECT_FALSE(rig.groups.MarkNewest(2048, 7, 10));
    rig.groups.MarkUnread(2048, 7, 9);
    rig.groups.PopupMessageWindow();
    EXPECT_EQ(rig.groups.CreateViewer(2049, 5, 42, "<body>^BODY^</body>"), &rig.ui.viewer);
    EXPECT_EQ(rig.ui.calls,
              (Calls{"page 2048 7", "unread 9", "popup", "viewer 2049 5 42 <body>^BODY^</body>"}));
}

TEST(CGroupInfoUi, ANewMessageIsAKindTwoNoticeShownUntilClicked)
{
    Rig rig;
    rig.groups.ShowNewMessageNotice("new: title");
    EXPECT_EQ(rig.notices, (Calls{"new: title 2 0 -1000"}));
}

TEST(CGroupInfoUi, TheSoundIsTheProgramFoldersNotifyWaveWhenItExists)
{
    Rig rig;
    rig.groups.PlayNotifySound();
    EXPECT_TRUE(rig.ui.calls.empty()) << "no file: no sound";
    // An empty file will do: only its existence decides whether the player is called, and the
    // recording player does not read it.
    QFile sound(QString::fromStdString(rig.Sound()));
    ASSERT_TRUE(sound.open(QIODevice::WriteOnly));
    sound.close();
    rig.groups.PlayNotifySound();
    rig.groups.PlayNotifySound();
    // The first sound has no stop before it; the second stops the player and then starts again.
    EXPECT_EQ(rig.ui.calls, (Calls{"play " + rig.Sound(), "stop", "play " + rig.Sound()}))
        << "one player: the sound playing stops first";
    EXPECT_EQ(rig.ui.players, 1);
    // Letting go of the windows must also close the player's device, the last entry in the log.
    rig.groups.Detach();
    EXPECT_EQ(rig.ui.calls.back(), "close");
}

TEST(CGroupInfoUi, DetachedThereIsNoMessageWindowAndNothingHappens)
{
    Rig rig;
    // The Rig attached everything, so this shows that Detach takes it all back: later calls return
    // false or null and reach neither the window nor the notices.
    rig.groups.Detach();
    EXPECT_FALSE(rig.groups.HasMessageWindow());
    rig.groups.ShowGroupPage(2048, 7);
    EXPECT_FALSE(rig.groups.MarkNewest(2048, 7, 11));
    rig.groups.MarkUnread(2048, 7, 9);
    rig.groups.PopupMessageWindow();
    rig.groups.ShowNewMessageNotice("x");
    rig.groups.PlayNotifySound();
    EXPECT_EQ(rig.groups.CreateViewer(2049, 5, 42, ""), nullptr);
    EXPECT_TRUE(rig.ui.calls.empty());
    EXPECT_TRUE(rig.notices.empty());
}

// Start-up registers the group information services with the interface over
// the main window: a granted group gets its page, a notice goes to the main
// window's pop-ups; at exit the services lose the windows.
TEST(CProgramWiring, TheGroupInformationServicesReachTheMainWindow)
{
    WiredWindow wired(1);
    // Made through the settings, not directly, so the test covers that start-up registered a
    // service for 2048.
    auto service = wired.settings.CreateService(2048);
    auto* groups = dynamic_cast<CIGService*>(service.get());
    ASSERT_NE(groups, nullptr);
    service->ProcessHostRequest(1, 7);
    EXPECT_EQ(groups->Groups(), std::set<std::int32_t>{7}) << "a message window is there";

    CGroupInfoUi& ui = wired.wiring->GroupInfoUi();
    ui.ShowNewMessageNotice(Gbk("收到新的信息：hello"));
    EXPECT_EQ(wired.dlg->Notices().Notifier(0).Kind(), 2);
    EXPECT_EQ(wired.dlg->Notices().Notifier(0).Text(), QString::fromUtf8("收到新的信息：hello"));

    wired.wiring->AtExit();
    EXPECT_FALSE(ui.HasMessageWindow());
    // The same request that added group 7 must now leave the set alone, since the message window
    // is gone after AtExit.
    service->ProcessHostRequest(1, 8);
    EXPECT_EQ(groups->Groups(), std::set<std::int32_t>{7});
}
