// What the content services get: the message window, hidden viewers that free
// themselves, bulletin windows and sound players.
#include "app/CContentUi.h"

#include "app/CDlgBulletin.h"
#include "app/CShowHtmlDlg.h"
#include "app/CWave.h"
#include "app/tests/AppTestSupport.h"

#include <QPointer>

using namespace app_test;

namespace {

// ShowGroupPage is the one call that leaves a trace, so the count in pages tells whether a request
// reached this very object. The other calls do nothing, and MarkNewest answers 1 for whatever it
// is given.
class CRecordingMessageWindow : public IMessageWindow
{
public:
    void ShowGroupPage(std::int32_t, std::int32_t) override { ++pages; }
    int MarkNewest(std::int32_t, std::int32_t, std::int32_t) override { return 1; }
    void MarkRead(std::int32_t, std::int32_t, std::int32_t) override {}
    void MarkUnread(std::int32_t, std::int32_t, std::int32_t) override {}
    void Popup() override {}
    int pages = 0;
};

} // namespace

TEST(CContentUi, MakesTheWindowsTheServicesUse)
{
    CFakeDirectory directory;
    CRecordingUrlOpener opener;
    CFakeDesktop desktop;
    CRecordingMessageWindow messages;
    // The services are passed by address, so the four locals are declared first; being destroyed
    // in reverse order, they are still there when ui goes.
    CContentUi ui({&directory, &opener, &desktop, &messages});

    ui.GetMessageWindow().ShowGroupPage(2048, 1);
    EXPECT_EQ(messages.pages, 1);

    IHtmlViewer* viewer = ui.CreateHtmlViewer(2048, 7, 42, "<body>^BODY^</body>");
    auto* dialog = dynamic_cast<CShowHtmlDlg*>(viewer);
    ASSERT_NE(dialog, nullptr);
    // A QPointer turns null once its object is deleted, so the end of the dialog can be checked
    // without touching freed memory.
    QPointer<CShowHtmlDlg> watch = dialog;
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->GetGroupId(), 7);
    EXPECT_EQ(dialog->GetNumber(), 42);
    viewer->Destroy();
    // Pending deletions have to run before the check, since a viewer freed by a deferred delete
    // would still exist here.
    RunDeferredDeletes();
    EXPECT_TRUE(watch.isNull());

    std::unique_ptr<IBulletinWindow> bulletins = ui.CreateBulletinWindow();
    EXPECT_NE(dynamic_cast<CDlgBulletin*>(bulletins.get()), nullptr);
    std::unique_ptr<IWavePlayer> player = ui.CreateWavePlayer();
    auto* wave = dynamic_cast<CWave*>(player.get());
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->GetDeviceId(), 0u) << "the device opens when the service asks";
}
