// The group information service (2049) as the program makes it, with the
// windows start-up gives it, in a real session to quotesim (`--content`):
// a pushed message index raises the main window's new-message notice with the
// new message's title; opening a message asks the server for its body (version
// 1, sequence = the message's id) and a viewer of its own shows it; opening it
// again only raises that viewer; the service's stop closes the viewers.
#include "app/CGroupInfoUi.h"
#include "app/CIe.h"
#include "app/CNoticeManager.h"
#include "app/CShowHtmlDlg.h"
#include "app/CTaskbarNotifier.h"
#include "app/tests/WiredWindow.h"
#include "services/content/CIGService.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

constexpr std::int32_t kGroup = 5; // quotesim's group of 2049 (its access value)
// Generous: a loaded machine may take long; a passing run waits only as long
// as each step takes.
constexpr int kBoundMs = 30'000;

// The open message viewers of (group, message id).
std::vector<CShowHtmlDlg*> Viewers(std::int32_t messageId)
{
    std::vector<CShowHtmlDlg*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* viewer = dynamic_cast<CShowHtmlDlg*>(widget);
        if (viewer && viewer->GetServiceId() == 2049 && viewer->GetGroupId() == kGroup &&
            viewer->GetNumber() == messageId && viewer->isVisible())
            found.push_back(viewer);
    }
    return found;
}

// The body requests quotesim logged for `messageId` (102 on the group's body
// node, version 1, sequence = the id).
int BodyRequests(const SimProcess& sim, std::int32_t messageId)
{
    int count = 0;
    for (const auto& line : sim.Received())
        count += line["cmd"] == 102 && line["path"] == "2049,5,62209" && line["nodeVersion"] == 1 &&
                         line["sequence"] == messageId
                     ? 1
                     : 0;
    return count;
}

struct IgRig
{
    SimProcess sim{{"--content", "7"}};
    WiredWindow wired{1};
    std::unique_ptr<CServiceHarness> session;
    CIGService* groups = nullptr;

    IgRig()
    {
        EXPECT_NE(sim.Port(), 0);
        session = std::make_unique<CServiceHarness>(sim.Port());
        // The program's own factory: the service gets start-up's interface over the main window.
        auto made = wired.settings.ServiceFactory().Create(2049, session->h.context);
        groups = dynamic_cast<CIGService*>(made.get());
        if (groups)
            session->h.Type(CServiceHarness::kTypeId).AddService(std::move(made));
    }
    CTaskbarNotifier& Notice() { return wired.dlg->Notices().Notifier(0); }
};

} // namespace

TEST(IGServiceEndToEnd, PushedMessagesAreNoticedOpenedInViewersAndClosedByTheStop)
{
    IgRig rig;
    ASSERT_NE(rig.groups, nullptr);
    ASSERT_TRUE(rig.session->Connect(kBoundMs));
    rig.groups->Start();
    // The right to the group (as the access list grants it): its page, its
    // template and its index, subscribed.
    rig.groups->ProcessHostRequest(1, kGroup);
    ASSERT_EQ(rig.groups->Groups(), std::set<std::int32_t>{kGroup})
        << "the main window's message window is there";
    ASSERT_TRUE(WaitFor([&] { return rig.Notice().Kind() == 2; }, kBoundMs)) << "the first index is news";
    ASSERT_TRUE(WaitFor([&] { return rig.groups->Pages().contains(kGroup); }, kBoundMs));

    // A pushed index record: a kind-2 notice with its title.
    rig.sim.Control("push 2049,5,0xF300");
    const QString title = QString::fromUtf8("收到新的信息：x\\y\\公告");
    ASSERT_TRUE(WaitFor([&] { return rig.Notice().Text() == title; }, kBoundMs))
        << rig.Notice().Text().toStdString();
    EXPECT_EQ(rig.Notice().Kind(), 2);

    // Opening it asks for its body; a viewer shows the body under the title's last part.
    rig.groups->ShowMessage(kGroup, 13);
    ASSERT_TRUE(WaitFor([&] { return Viewers(13).size() == 1; }, kBoundMs));
    EXPECT_EQ(BodyRequests(rig.sim, 13), 1);
    QPointer<CShowHtmlDlg> thirteen = Viewers(13).front();
    const QString text = thirteen->Browser().toPlainText();
    EXPECT_TRUE(text.contains("thirteen")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("公告"))) << text.toStdString();
    EXPECT_FALSE(text.contains("x\\y")) << "only the title's last part";

    // A second message: its own viewer.
    rig.groups->ShowMessage(kGroup, 12);
    ASSERT_TRUE(WaitFor([&] { return Viewers(12).size() == 1; }, kBoundMs));
    QPointer<CShowHtmlDlg> twelve = Viewers(12).front();
    EXPECT_NE(twelve.data(), thirteen.data());
    EXPECT_TRUE(twelve->Browser().toPlainText().contains("twelve"));
    EXPECT_EQ(rig.groups->OpenViewers(), 2u);

    // Opening the first again only raises its viewer: no request, no new
    // window. The requests go out in order, so once a later message's
    // request has arrived, none for it can still come.
    rig.groups->ShowMessage(kGroup, 13);
    rig.groups->ShowMessage(kGroup, 11);
    ASSERT_TRUE(WaitFor([&] { return BodyRequests(rig.sim, 11) == 1; }, kBoundMs));
    EXPECT_EQ(BodyRequests(rig.sim, 13), 1);
    EXPECT_EQ(Viewers(13), std::vector<CShowHtmlDlg*>{thirteen.data()});
    ASSERT_TRUE(WaitFor([&] { return Viewers(11).size() == 1; }, kBoundMs));

    // The stop closes every viewer.
    rig.groups->Stop();
    EXPECT_EQ(rig.groups->OpenViewers(), 0u);
    EXPECT_TRUE(
        WaitFor([&] { return thirteen.isNull() && twelve.isNull() && Viewers(11).empty(); }, kBoundMs));
}
