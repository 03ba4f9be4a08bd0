// The group information service (2049) as the program makes it, with the
// windows start-up gives it, in a real session to quotesim (`--content`):
// a pushed message index raises the main window's new-message notice with the
// new message's title; opening a message asks the server for its body (version
// 1, sequence = the message's id) and a viewer of its own shows it; opening it
// again only raises that viewer; the service's stop closes the viewers. A
// message that names a pipe and /dev/zero by bare paths is shown without
// either opened.
#include "app/CGroupInfoUi.h"
#include "app/CIe.h"
#include "app/CNoticeManager.h"
#include "app/CShowHtmlDlg.h"
#include "app/CTaskbarNotifier.h"
#include "app/tests/WiredWindow.h"
#include "services/content/CIGService.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OpenWatch.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <malloc.h>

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
    ASSERT_TRUE(WaitFor([&] { return thirteen->Browser().ReadyState() == CIe::kComplete; }, kBoundMs));
    const QString text = thirteen->Browser().toPlainText();
    EXPECT_TRUE(text.contains("thirteen")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("公告"))) << text.toStdString();
    EXPECT_FALSE(text.contains("x\\y")) << "only the title's last part";

    // A second message: its own viewer.
    rig.groups->ShowMessage(kGroup, 12);
    ASSERT_TRUE(WaitFor([&] { return Viewers(12).size() == 1; }, kBoundMs));
    QPointer<CShowHtmlDlg> twelve = Viewers(12).front();
    EXPECT_NE(twelve.data(), thirteen.data());
    ASSERT_TRUE(WaitFor([&] { return twelve->Browser().ReadyState() == CIe::kComplete; }, kBoundMs));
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

// Mended: on the group messages' road (a page given as text, no address) Qt
// opened a bare path a message named itself: /dev/zero took the process past
// 2 GB, a pipe held the user-interface thread in its open. A message of the
// server's that names a pipe and /dev/zero by bare paths (as an image, a
// style's background, a linked sheet) is shown in its viewer without either:
// nothing is opened, the page's one line says what was left out, the process
// grows within 64 MB, the user-interface thread answers within a second, the
// session's next answer still comes, and the service's stop closes the
// viewer. scripts/flood reads this run's "groupmsg" lines.
TEST(IGServiceEndToEnd, AMessageThatNamesAPathIsShownWithoutOpeningIt)
{
    CTempFolder folder;
    const std::string pipe = folder / "pipe";
    ASSERT_TRUE(shared_folder_test::RunTool("/usr/bin/mkfifo", {pipe}));
    IgRig rig;
    ASSERT_NE(rig.groups, nullptr);
    ASSERT_TRUE(rig.session->Connect(kBoundMs));
    rig.groups->Start();
    rig.groups->ProcessHostRequest(1, kGroup);
    ASSERT_TRUE(WaitFor([&] { return rig.groups->Pages().contains(kGroup); }, kBoundMs))
        << "the group's page";
    const COpenWatch watch(pipe);

    // The body of a message no fixture holds is the node's filled state:
    // "<M>", the piece as often as it fits within 4,096 bytes, "</M>".
    const std::string piece = "<img src=\"/dev/zero\"><img src=\"" + pipe +
                              "\"><p style=\"background-image:url(" + pipe +
                              ")\">x</p><link rel=\"stylesheet\" type=\"text/css\" href=\"" + pipe + "\">";
    rig.sim.Control("fill 2049,5,0xF301 block 4096 " + piece);
    const std::size_t pieces = (4096 - 7) / piece.size();
    // The fill is the node's next version and sequence: the viewer is of message 2.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& line : rig.sim.Log())
                if (line["event"] == "push" && line["path"] == "2049,5,62209")
                    return true;
            return false;
        },
        kBoundMs));

    logcheck::CLogLines lines;
    malloc_trim(0);
    const bool peakMeasured = ResetPeakResident();
    const std::int64_t before = ResidentBytes();
    // The user-interface thread's longest wait between the ticks of a timer of 20 ms.
    QElapsedTimer sinceTick;
    qint64 longestWait = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout,
                     [&] { longestWait = std::max(longestWait, sinceTick.restart()); });
    sinceTick.start();
    ticks.start(20);
    rig.groups->ShowMessage(kGroup, 999);
    ASSERT_TRUE(WaitFor([&] { return Viewers(2).size() == 1; }, kBoundMs));
    QPointer<CShowHtmlDlg> viewer = Viewers(2).front();
    ASSERT_TRUE(WaitFor([&] { return viewer->Browser().ReadyState() == CIe::kComplete; }, kBoundMs));
    EXPECT_TRUE(viewer->Browser().toPlainText().contains("x"));
    viewer->Browser().grab();
    QApplication::processEvents();
    longestWait = std::max(longestWait, sinceTick.elapsed());
    ticks.stop();
    const std::int64_t peak = PeakResidentBytes();
    EXPECT_FALSE(watch.PipeOpened());
    if (peakMeasured) {
        EXPECT_LE(peak - before, kFloodGrowthBoundBytes);
    }
    EXPECT_LE(longestWait, 1000) << "the user-interface thread's longest wait, in ms";
    std::printf("groupmsg flood: RSS before %lld MB, peak %lld MB, growth %lld MB; the user-interface thread "
                "answered within %lld ms\n",
                static_cast<long long>(before >> 20), static_cast<long long>(peak >> 20),
                static_cast<long long>((peak - before) >> 20), static_cast<long long>(longestWait));

    // The session's next answer still comes, and the stop closes the viewers.
    rig.groups->ShowMessage(kGroup, 12);
    ASSERT_TRUE(WaitFor([&] { return Viewers(12).size() == 1; }, kBoundMs));
    rig.groups->Stop();
    EXPECT_TRUE(WaitFor([&] { return viewer.isNull() && Viewers(12).empty(); }, kBoundMs));
    const std::string cut =
        std::to_string(4 * pieces) +
        " addresses of images, backgrounds and sheets that the view does not fetch are left out";
    const std::string& log = lines.Since();
    const std::size_t at = log.find("a page given as text: page of");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(cut), std::string::npos) << line;
    EXPECT_EQ(log.find("a page given as text: page of", at + 1), std::string::npos) << "one line";
    std::printf("groupmsg line: %s\n", line.c_str());
}
