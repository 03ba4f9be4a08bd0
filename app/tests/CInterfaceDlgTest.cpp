// The message window: placement from "IGPos", snapping while the caption is
// dragged, docking at set-up, sliding out when the cursor leaves and back over
// the 3-pixel strip, Popup, the auto-hide switch, group pages and captions,
// the read state and its record file, HideAndSave, keys and its own frame.
#include "app/CInfoDlg.h"
#include "app/controls/CMyTabCtrl.h"
#include "app/tests/MessageWindowFixture.h"
#include "foundation/core/ByteWriter.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/StoreTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QtTest/QTest>
#include <cerrno>

using namespace app_test;

namespace {

constexpr int kW = ::CInterfaceDlg::kWidth;
constexpr int kH = ::CInterfaceDlg::kHeight;

// Builds the bytes of a user's record: a count, then entries of three integers (service, group,
// message number). The first `count` entries are the newest number of each group, and those after
// them are the unread messages. A count of 2 with three entries means two groups and one unread
// message, 4 + 3 * 12 = 40 bytes.
std::string RecordBytes(std::int32_t count, const std::vector<std::array<std::int32_t, 3>>& entries)
{
    ByteWriter out;
    out.I32(count);
    for (const auto& entry : entries)
        out.I32(entry[0]).I32(entry[1]).I32(entry[2]);
    return out.Take();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    QFile file(QString::fromStdString(path));
    // A failed ASSERT leaves this helper but not the test that called it; the test then goes on
    // without the file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // A user's record is theirs alone, whatever the mask.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Gives an empty string when the file cannot be opened, so a missing record fails the comparison
// with the expected bytes instead of stopping the test.
std::string ReadBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

// The suite carries the window's name; ::CInterfaceDlg is the window itself.
namespace suites {

class CInterfaceDlg : public CMessageWindowFixture
{
protected:
    // A drag of the caption from its point (40, 10) by `delta`, ended or not.
    void DragCaption(::CInterfaceDlg& window, QPoint delta, bool release = true)
    {
        QPoint local(40, 10);
        // The screen point is the window's position plus the local one. Both move by the same
        // delta in the next event, so the window is asked to travel exactly delta.
        QPoint global = window.pos() + local;
        SendMouse(&window, QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton);
        SendMouse(&window, QEvent::MouseMove, local + delta, global + delta, Qt::NoButton, Qt::LeftButton);
        // Without the release the drag stays open, which lets a test look at the timer and the
        // docked edge in the middle of it.
        if (release)
            SendMouse(&window, QEvent::MouseButtonRelease, local + delta, global + delta, Qt::LeftButton,
                      Qt::NoButton);
    }
    // No button is held, so this is a plain hover and not a drag. The point is local to the window
    // and may lie on a part that is off the screen.
    void HoverAt(::CInterfaceDlg& window, QPoint local)
    {
        SendMouse(&window, QEvent::MouseMove, local, window.pos() + local, Qt::NoButton, Qt::NoButton);
    }
};

TEST_F(CInterfaceDlg, PlacedFromTheStoredRectangleAndDockedAtSetUp)
{
    // Edges are 0 for none, 1 for top, 2 for left and 3 for right, on a desktop 800 pixels wide. A
    // stored rectangle without width or height gives the place (0, 60). With auto-hide on, a
    // window close to an edge is moved flush with it: left 3 becomes 0, and left 700, whose right
    // side would pass the screen, becomes 800 - kW.
    struct Case
    {
        ScreenRect stored;
        int autoHide;
        QPoint at;
        int edge;
    } cases[] = {
        {{0, 20, 0, 403}, 0, {0, 60}, 0},       // no width
        {{100, 20, 272, 20}, 0, {0, 60}, 0},    // no height
        {{-50, 100, 122, 483}, 0, {0, 100}, 0}, // a negative left is raised to 0
        {{300, -9, 472, 374}, 0, {300, 0}, 0},
        {{300, 200, 310, 210}, 1, {300, 200}, 0}, // only the corner is taken
        {{0, 0, kW, kH}, 1, {0, 0}, 2},           // the corner docks at the left at set-up
        {{3, 100, 3 + kW, 100 + kH}, 1, {0, 100}, 2},
        {{300, 3, 300 + kW, 3 + kH}, 1, {300, 0}, 1},
        {{700, 100, 700 + kW, 100 + kH}, 1, {800 - kW, 100}, 3},
    };
    for (const Case& c : cases) {
        // The settings are filled before MakeWindow, because the place, the switch and the docking
        // are taken from them at set-up.
        settings.m_user.igPos = c.stored;
        settings.m_user.interfaceDlgAutoHide = c.autoHide;
        auto window = MakeWindow();
        EXPECT_EQ(window->pos(), c.at) << c.stored.left << "," << c.stored.top;
        // The size is fixed; the stored rectangle of 10 by 10 gives a full window as well.
        EXPECT_EQ(window->size(), QSize(kW, kH));
        EXPECT_EQ(window->GetDockedEdge(), c.edge) << c.stored.left << "," << c.stored.top;
        EXPECT_EQ(window->AutoHideBox().isChecked(), c.autoHide != 0);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(CInterfaceDlg, DraggingTheCaptionIntoTheCornerDocksAtTheTop)
{
    StoreAt(300, 200);
    auto window = MakeWindow();
    // Starts the timer, so that the check below shows the drag stopping it.
    window->OnExitSizeMove();
    // Brings the corner to (2, 2), close to the left and the top at once. The top wins while
    // dragging, so y snaps to 0 and x keeps its 2; at set-up the same corner docks at the left.
    DragCaption(*window, QPoint(2 - 300, 2 - 200), false);
    EXPECT_FALSE(window->IsAutoHideTimerActive()) << "a drag holds the window";
    EXPECT_EQ(window->GetDockedEdge(), 1);
    EXPECT_EQ(window->pos(), QPoint(2, 0));
    // The window now stands at (2, 0), so its caption point (40, 10) is at (42, 10) on the screen.
    SendMouse(window.get(), QEvent::MouseButtonRelease, QPoint(40, 10), QPoint(42, 10), Qt::LeftButton,
              Qt::NoButton);
    EXPECT_TRUE(window->IsAutoHideTimerActive());

    DragCaption(*window, QPoint(300, 100)); // away from every edge
    EXPECT_EQ(window->GetDockedEdge(), 0);
    EXPECT_EQ(window->pos(), QPoint(302, 100));
    // The right side stands at 302 + kW and the drag moves it to 802, 2 pixels past the screen.
    // Docking pulls it back to 800, which leaves x at 800 - kW.
    DragCaption(*window, QPoint(800 - (302 + kW) + 2, 0)); // right edge 802
    EXPECT_EQ(window->GetDockedEdge(), 3);
    EXPECT_EQ(window->pos(), QPoint(800 - kW, 100));
}

TEST_F(CInterfaceDlg, WithAutoHideOffNothingSnapsOrSlides)
{
    settings.m_user.interfaceDlgAutoHide = 0;
    StoreAt(300, 200);
    auto window = MakeWindow();
    // 200 - 230 puts the top at -30, and with the switch off it stays there instead of snapping to
    // 0.
    DragCaption(*window, QPoint(0, -230));
    EXPECT_EQ(window->pos(), QPoint(300, -30));
    EXPECT_EQ(window->GetDockedEdge(), 0);
    // The end of a drag starts the timer even with auto-hide off; the first tick outside the
    // window then stops it.
    EXPECT_TRUE(window->IsAutoHideTimerActive());
    desktop.cursor = QPoint(700, 500);
    window->OnAutoHideTimer();
    EXPECT_FALSE(window->IsAutoHideTimerActive())
        << "the timer stops at the first tick with the cursor outside";
    EXPECT_EQ(window->pos(), QPoint(300, -30));
    // A direct call to slide must leave the window alone too while the switch is off.
    window->SlideFromEdge(true);
    EXPECT_EQ(window->pos(), QPoint(300, -30));
}

TEST_F(CInterfaceDlg, SlidesOutWhenTheCursorLeavesAndBackOverItsStrip)
{
    // A hidden window leaves 3 pixels on the screen: its top goes to 3 - kH, its left to 3 - kW,
    // or at the right to 800 - 3 = 797. The strip points are local to the window. For the top
    // edge, kH - 2 in a window at 3 - kH lies at screen row 1.
    struct Case
    {
        QPoint stored;
        int edge;
        QPoint docked;
        QPoint hidden;
        QPoint strip; // a point of the frame that stays on the screen
    } cases[] = {
        {{300, 2}, 1, {300, 0}, {300, 3 - kH}, {50, kH - 2}},
        {{2, 100}, 2, {0, 100}, {3 - kW, 100}, {kW - 2, 100}},
        {{700, 100}, 3, {800 - kW, 100}, {797, 100}, {1, 100}},
    };
    for (const Case& c : cases) {
        // Each stored place is near enough to its edge, or past it, for the window to dock at
        // set-up, so the case starts from a docked window without a drag.
        StoreAt(c.stored.x(), c.stored.y());
        auto window = MakeWindow();
        ASSERT_EQ(window->GetDockedEdge(), c.edge);
        ASSERT_EQ(window->pos(), c.docked);
        window->OnExitSizeMove();
        desktop.cursor = c.docked + QPoint(10, 30); // inside
        // The tick is called directly, so the test does not wait for the timer. With the cursor
        // inside, the window stays and the timer keeps running.
        window->OnAutoHideTimer();
        EXPECT_EQ(window->pos(), c.docked);
        EXPECT_TRUE(window->IsAutoHideTimerActive());

        desktop.cursor = QPoint(400, 590); // outside
        window->OnAutoHideTimer();
        EXPECT_EQ(window->pos(), c.hidden) << "edge " << c.edge;
        // The timer has no work while the window is hidden; the hover over the strip brings the
        // window back and starts it again.
        EXPECT_FALSE(window->IsAutoHideTimerActive());

        HoverAt(*window, QPoint(100, 150)); // the client area is not the strip
        EXPECT_EQ(window->pos(), c.hidden);
        HoverAt(*window, c.strip);
        EXPECT_EQ(window->pos(), c.docked) << "edge " << c.edge;
        EXPECT_TRUE(window->IsAutoHideTimerActive());
    }
}

TEST_F(CInterfaceDlg, PopupBringsItFullyInAndHoldsIt)
{
    StoreAt(300, 2);
    auto window = MakeWindow();
    window->OnExitSizeMove();
    // Hides the window first, so that Popup has something to undo.
    window->OnAutoHideTimer(); // the cursor is far away
    ASSERT_EQ(window->pos(), QPoint(300, 3 - kH));
    window->Popup();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(300, 0));
    // With the timer running, the next tick would slide the window out again, since the cursor is
    // still elsewhere.
    EXPECT_FALSE(window->IsAutoHideTimerActive()) << "held until moved or crossed";
}

TEST_F(CInterfaceDlg, TheCheckBoxSwitchesAutoHideAndDocks)
{
    settings.m_user.interfaceDlgAutoHide = 0;
    StoreAt(3, 100);
    auto window = MakeWindow();
    // Three pixels from the left is near enough to dock, but not while the switch is off.
    EXPECT_EQ(window->pos(), QPoint(3, 100));
    // Switching on docks at once and starts the timer, with no drag needed. Switching off again
    // leaves the window where docking put it.
    QTest::mouseClick(&window->AutoHideBox(), Qt::LeftButton);
    EXPECT_TRUE(window->IsAutoHide());
    EXPECT_EQ(window->GetDockedEdge(), 2);
    EXPECT_EQ(window->pos(), QPoint(0, 100));
    EXPECT_TRUE(window->IsAutoHideTimerActive());
    QTest::mouseClick(&window->AutoHideBox(), Qt::LeftButton);
    EXPECT_FALSE(window->IsAutoHide());
    EXPECT_EQ(window->pos(), QPoint(0, 100));
}

TEST_F(CInterfaceDlg, GroupPagesTheirCaptionsAndTheLastTab)
{
    auto window = MakeWindow();
    // An unknown service gets neither a tab nor a page, so a caller of GetPage has to expect null.
    window->ShowGroupPage(2049, 7); // no such service
    EXPECT_EQ(window->Tabs().GetPageCount(), 0);
    EXPECT_EQ(window->GetPage(2049, 7), nullptr);

    window->ShowGroupPage(2048, 7);
    // A name in the directory becomes the caption. Group 7 has none and gets the general word
    // followed by its number.
    directory.groupNames[{2048, 8}] = Gbk("公告");
    window->ShowGroupPage(2048, 8);
    ASSERT_EQ(window->Tabs().GetPageCount(), 2);
    EXPECT_EQ(window->Tabs().GetCaption(0), QString::fromUtf8("资讯7"));
    EXPECT_EQ(window->Tabs().GetCaption(1), QString::fromUtf8("公告"));

    ::CInfoDlg* first = window->GetPage(2048, 7);
    ASSERT_NE(first, nullptr);
    // The page was opened before its group had an index, so it is empty. The index stored next
    // shows up when ShowGroupPage is called again, not by itself.
    EXPECT_EQ(first->DateList().GetItemCount(), 0);
    StoreIndex(folder.store, 2048, 7, MakeIndex({{1, 0, 1709254800, "a"}}));
    // Selects the first tab beforehand; otherwise the last one would be selected already and the
    // check below would prove nothing.
    window->Tabs().SelectPage(0);
    window->ShowGroupPage(2048, 7);
    EXPECT_EQ(window->Tabs().GetCurSel(), 1) << "the last tab is selected";
    EXPECT_EQ(first->DateList().GetItemCount(), 1) << "while the group's own page is refilled";
    EXPECT_EQ(window->Tabs().GetPageCount(), 2);
}

TEST_F(CInterfaceDlg, ReadStateThroughTheWindow)
{
    auto window = MakeWindow();
    // The marks go through the IMessageWindow interface, while the results are read from the
    // window itself.
    IMessageWindow& messages = *window;
    // A group with no newest number yet counts as unread, whatever the message number.
    EXPECT_TRUE(window->IsUnread(2048, 7, 1));
    // The result is 1 when the number is news for the group and 0 when the same number comes
    // again. From then on the group is known: 3 is unread because it was announced, and 2, which
    // was not, counts as read.
    EXPECT_EQ(messages.MarkNewest(2048, 7, 3), 1);
    EXPECT_EQ(messages.MarkNewest(2048, 7, 3), 0);
    EXPECT_TRUE(window->IsUnread(2048, 7, 3));
    EXPECT_FALSE(window->IsUnread(2048, 7, 2));
    messages.MarkRead(2048, 7, 3);
    EXPECT_FALSE(window->IsUnread(2048, 7, 3));
}

TEST_F(CInterfaceDlg, ResetForUserReplacesTheWholeStateByThatUsersFile)
{
    // Two newest entries, 9 for group 7 and 4 for group 8, then one unread message, 9 of group 7.
    // So 4 is read although it is the newest of its group.
    WriteBytes(folder.File("User/alice.rec"), RecordBytes(2, {{2048, 7, 9}, {2048, 8, 4}, {2048, 7, 9}}));
    WriteBytes(folder.File("User/bob.rec"), RecordBytes(1, {{2049, 1, 2}, {2049, 1, 1}}));
    auto window = MakeWindow();
    window->ShowGroupPage(2048, 7);
    // State from before the change of user; none of it may survive ResetForUser.
    window->MarkNewest(2048, 7, 20);

    // The name is set before ResetForUser, which takes the record's path from it.
    settings.m_user.userName = "alice";
    window->ResetForUser();
    EXPECT_EQ(window->Tabs().GetPageCount(), 0);
    EXPECT_EQ(window->GetPage(2048, 7), nullptr);
    EXPECT_TRUE(window->IsUnread(2048, 7, 9));
    // Group 7 is known from the file, so a number that is not among its unread entries counts as
    // read, even one above the newest.
    EXPECT_FALSE(window->IsUnread(2048, 7, 20));
    EXPECT_FALSE(window->IsUnread(2048, 8, 4));
    EXPECT_EQ(window->ReadState().Newest().size(), 2u);

    settings.m_user.userName = "bob";
    window->ResetForUser();
    EXPECT_EQ(window->ReadState().Newest().size(), 1u);
    EXPECT_TRUE(window->IsUnread(2049, 1, 1));
    // The answer is the same as for alice but for another reason: bob's file has no entry for
    // group 7, and an unknown group is unread.
    EXPECT_TRUE(window->IsUnread(2048, 7, 9)) << "alice's groups are unknown again";

    settings.m_user.userName = "carol"; // no file: an empty state
    window->ResetForUser();
    EXPECT_TRUE(window->ReadState().Newest().empty());
    EXPECT_TRUE(window->ReadState().Unread().empty());
}

// Mended: a record that another member of the folder's group put in place of
// the user's (or one others may change) was read as the user's own read
// state; it is not used, with a line saying whose it is, and the state is empty.
TEST_F(CInterfaceDlg, ARecordOthersMayWriteIsNotTheUsersOwn)
{
    const std::string path = folder.File("User/alice.rec");
    WriteBytes(path, RecordBytes(1, {{2048, 7, 9}}));
    // Adds write permission for the group to the owner's read and write: 0400 + 0200 + 0020 =
    // 0620, the mode named in the log line.
    ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(path), QFileDevice::ReadOwner |
                                                                        QFileDevice::WriteOwner |
                                                                        QFileDevice::WriteGroup));
    auto window = MakeWindow();
    settings.m_user.userName = "alice";
    // Made before ResetForUser, so that Since() covers the line written while the record is read.
    const logcheck::CLogLines lines;
    window->ResetForUser();
    EXPECT_TRUE(window->ReadState().Newest().empty());
    EXPECT_NE(lines.Since().find("the settings file " + path + " is open to other users (mode 0620)"),
              std::string::npos)
        << lines.Since();
}

TEST_F(CInterfaceDlg, SaveUserRecordWritesTheEncodedNameThroughTheSettingsFile)
{
    auto window = MakeWindow();
    // A name that would lead out of the User folder as a path. Each slash is written as %2F, so
    // the whole name becomes one file name inside User.
    settings.m_user.userName = "../a/b";
    window->MarkNewest(2048, 7, 9);
    ASSERT_TRUE(window->SaveUserRecord());
    std::string path = folder.File("User/..%2Fa%2Fb.rec");
    EXPECT_EQ(window->UserRecordPath(), path);
    // MarkNewest alone makes the message the newest of its group and unread, so the same triple
    // stands in both parts of the record.
    EXPECT_EQ(ReadBytes(path), RecordBytes(1, {{2048, 7, 9}, {2048, 7, 9}}));
    // Qt keeps each class of permissions in a hexadecimal digit of its own; 0x0077 covers group
    // and others and leaves out the owner.
    EXPECT_EQ(QFileInfo(QString::fromStdString(path)).permissions() & 0x0077, 0) << "owner only";
    EXPECT_EQ(QFileInfo(QString::fromStdString(folder.File("User"))).permissions() & 0x0077, 0)
        << "the folder is the user's alone too";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.File("a")))) << "nothing outside User";
    EXPECT_EQ(QDir(QString::fromStdString(folder.File("User"))).entryList(QDir::Files | QDir::Hidden).size(),
              1)
        << "no temporary file left";

    // A record that cannot be replaced keeps what stood there.
    settings.m_user.userName = "blocked";
    // A folder in the place of the record cannot be replaced by a file, so saving has to report
    // failure and leave the folder there.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder.File("User/blocked.rec"))));
    EXPECT_FALSE(window->SaveUserRecord());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder.File("User/blocked.rec"))).isDir());
}

// Mended: a record folder that could not be made was only a log line, and
// the read state since the sign-in was lost at the user's next sign-in. The
// user is told as a folder that cannot be made is told everywhere, and the
// state stays in memory for the run.
TEST_F(CInterfaceDlg, ARecordFolderThatCannotBeMadeIsToldAndTheReadStateKeptForTheRun)
{
    CRecordingPrompt prompt; // installed while it lives
    // A plain file called User keeps a folder of that name from being made, which gives the error
    // EEXIST checked below.
    WriteBytes(folder.File("User"), "a file in the folder's place");
    settings.m_user.userName = "alice";
    auto window = MakeWindow();
    window->ResetForUser();
    // After these calls the newest numbers are 9 in group 7 and 4 in group 8, and 4 is the one
    // unread message. The later checks and the saved record rest on this.
    window->MarkNewest(2048, 7, 9);
    window->MarkRead(2048, 7, 9);
    window->MarkNewest(2048, 8, 4);

    window->HideAndSave();
    ASSERT_EQ(prompt.messages.size(), 1u);
    // "创建目录失败,错误号:%d" with the system's error number, then the folder.
    EXPECT_EQ(prompt.messages[0], Gbk("创建目录失败,错误号:") + std::to_string(EEXIST) + folder.File("User"));

    // Another user's sign-in takes that user's own (empty) state; alice's
    // next sign-in finds hers as she left it.
    settings.m_user.userName = "bob";
    // Changing to bob must not give him alice's kept state, and must not lose it either.
    window->ResetForUser();
    EXPECT_TRUE(window->ReadState().Newest().empty());
    settings.m_user.userName = "alice";
    window->ResetForUser();
    EXPECT_EQ(window->ReadState().Newest().size(), 2u);
    EXPECT_FALSE(window->IsUnread(2048, 7, 9)) << "read since the sign-in";
    EXPECT_TRUE(window->IsUnread(2048, 8, 4));

    // Once the folder can be made the record takes the state, and the next
    // sign-in reads the file again.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(folder.File("User"))));
    ASSERT_TRUE(window->SaveUserRecord());
    EXPECT_EQ(ReadBytes(folder.File("User/alice.rec")),
              RecordBytes(2, {{2048, 7, 9}, {2048, 8, 4}, {2048, 8, 4}}));
    // Puts other content in the file, so that the next reset shows whether it reads the file or
    // still uses the state kept in memory.
    WriteBytes(folder.File("User/alice.rec"), RecordBytes(1, {{2049, 1, 2}}));
    window->ResetForUser();
    EXPECT_EQ(window->ReadState().Newest().size(), 1u);
    // The list holds the messages of the whole test, so this also shows that the changes of user
    // in between asked nothing.
    EXPECT_EQ(prompt.messages.size(), 1u) << "no message once the folder is there";
}

TEST_F(CInterfaceDlg, HideAndSaveHandsPlaceAndSwitchToTheSettings)
{
    settings.m_user.userName = "alice";
    StoreAt(300, 200);
    auto window = MakeWindow();
    window->ShowGroupPage(2048, 7);
    window->MarkNewest(2048, 7, 5);
    // Far from every edge, so the place is saved just as it is set here.
    window->move(310, 220);
    QTest::mouseClick(&window->AutoHideBox(), Qt::LeftButton); // off
    window->HideAndSave();
    EXPECT_EQ(window->Tabs().GetPageCount(), 0);
    EXPECT_EQ(window->GetPage(2048, 7), nullptr);
    // The settings take the left, top, right and bottom sides, so the fixed size is added to the
    // position.
    EXPECT_EQ(settings.m_user.igPos, (ScreenRect{310, 220, 310 + kW, 220 + kH}));
    EXPECT_EQ(settings.m_user.interfaceDlgAutoHide, 0);
    // The hidden window has given up its pages, but the read state went into the user's record in
    // the same call.
    EXPECT_EQ(ReadBytes(folder.File("User/alice.rec")), RecordBytes(1, {{2048, 7, 5}, {2048, 7, 5}}));
}

TEST_F(CInterfaceDlg, EscapeAndTheCloseBoxHideEnterDoesNothing)
{
    auto window = MakeWindow();
    window->show();
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Shown again before each way of closing, so that each check sees a change from visible to
    // hidden.
    window->show();
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, window->CloseBoxRect().center());
    EXPECT_FALSE(window->isVisible());
    window->show();
    // close() returns false because the window refuses the close event and hides instead, so the
    // object stays usable.
    EXPECT_FALSE(window->close()) << "closing only hides";
    EXPECT_FALSE(window->isVisible());
}

TEST_F(CInterfaceDlg, DrawsItsFrameCaptionAndCloseBox)
{
    // The frame is painted into an image with colours given here, so the pixels do not depend on
    // the desktop's theme.
    QImage image(kW, kH, QImage::Format_RGB32);
    QPainter painter(&image);
    QColor caption(0, 0, 128);
    QColor face(212, 208, 200);
    PaintInterfaceFrame(painter, image.size(), QString(), caption, Qt::white, face);
    // The painter has to finish before the pixels are read.
    painter.end();
    EXPECT_EQ(image.pixel(1, 100), caption.darker(130).rgb()) << "left frame";
    EXPECT_EQ(image.pixel(kW - 2, kH - 2), caption.darker(130).rgb()) << "bottom frame";
    EXPECT_EQ(image.pixel(5, 6), caption.rgb()) << "caption strip";
    EXPECT_EQ(image.pixel(50, 100), face.rgb()) << "client area";
    // A window is needed here just for the place of its close box; the pixels still come from the
    // image.
    auto window = MakeWindow();
    QRect box = window->CloseBoxRect();
    EXPECT_EQ(image.pixel(box.left() + 1, box.top() + 6), face.rgb()) << "close box face";
    EXPECT_EQ(image.pixel(box.left() + 3, box.top() + 3), QColor(Qt::black).rgb()) << "its cross";
}

} // namespace suites
