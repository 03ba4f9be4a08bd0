// The status page's tip on a desktop as a person's: a real X server with a window
// manager, where the window system moves the pointer, says which window has it and
// sends the crossing events the offscreen tests can only imagine. scripts/desktop
// runs these suites (Desktop*) under Xvfb with openbox (CTest: app_tests.desktop);
// on any other platform they are skipped.
#include "app/CStatusDlg.h"
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListItem.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/tests/StatusPageFixture.h"
#include "app/tests/XDesktop.h"
#include "session/SessionTools.h"
#include "testsupport/WaitFor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {

// The tip's face: light yellow.
const QRgb kTipFace = qRgb(255, 255, 240);

// The top-level window the X server puts the pointer in (a frame of the window manager,
// an override-redirect window such as a tip, or none), as its input shapes decide.
xcb_window_t WindowUnderPointer()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr)
        return xcb_window_t{XCB_WINDOW_NONE};
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    const xcb_window_t child = reply != nullptr ? reply->child : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return child;
}

// Counts the tip's mappings and unmappings, and notes where the last pointer move that the
// list or the tip heard was (screen coordinates).
class CWatch : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == tip && event->type() == QEvent::Show)
            ++shows;
        if (watched == tip && event->type() == QEvent::Hide)
            ++hides;
        if (event->type() == QEvent::MouseMove)
            lastMove = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        return false;
    }

    QObject* tip = nullptr;
    int shows = 0;
    int hides = 0;
    QPoint lastMove{-1, -1};
};

} // namespace

namespace suites {

class DesktopStatusTip : public CStatusDlg
{
protected:
    void SetUp() override
    {
        if (!app_test::OnDesktop())
            GTEST_SKIP() << app_test::kNeedsDesktop;
    }
    void TearDown() override
    {
        if (m_page) {
            m_page->Tree().GetTip()->removeEventFilter(&watch);
            m_page->Tree().removeEventFilter(&watch);
        }
    }

    // The page on the screen, away from the pointer in the screen's corner, with type 1
    // stopped by a refused sign-in whose remark the driver cut to its head: its cell ends
    // in the cut mark, far too narrow for it.
    void ShowRefusal()
    {
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().topLeft());
        SmallCatalogue();
        ::CStatusDlg& page = Page();
        page.resize(470, 196);
        page.move(200, 200);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, app_test::kDesktopWaitMs));
        const std::string refusal = FillText(settings.LngText("Server", "SignInFailed"), CodePage::Gbk,
                                             {CutServerText(settings, GbkText(std::string(1u << 20, 'r')))});
        settings.ShowServerState(1, 20, settings.LngText("Server", "SignInFailed1"), refusal);
        settings.ShowServerState(1, -1, "", "");
        settings.ShowServerState(1, -1, settings.LngText("Common", "stopped"), "");
        ASSERT_TRUE(Text(TypeRow(1), 3).endsWith(QString::fromUtf8("…（已截断）")));
        ASSERT_TRUE(page.Tree().GetCellRect(cell, TypeRow(1), 3));
        CTreeListTipCtrl* tip = page.Tree().GetTip();
        watch.tip = tip;
        tip->installEventFilter(&watch);
        page.Tree().installEventFilter(&watch);
    }
    CTreeListCtrl& Tree() { return Page().Tree(); }
    CTreeListTipCtrl& Tip() { return *Page().Tree().GetTip(); }
    QPoint OnCell(int x) { return Tree().mapToGlobal(QPoint(x, cell.center().y())); }
    // Moves the pointer as a person does, the X server warping it, and waits until the list
    // or the tip heard the move. A warp into a window may come as an Enter alone: the
    // pointer comes from a pixel to the left. (Qt drops a move to where it last saw the
    // pointer: a test coming back to a cell comes back to another point of it.)
    void MovePointer(QPoint global)
    {
        watch.lastMove = QPoint(-1, -1);
        QCursor::setPos(global - QPoint(1, 0));
        QCursor::setPos(global);
        EXPECT_TRUE(WaitFor([&] { return watch.lastMove == global; }, app_test::kDesktopWaitMs))
            << "no move heard at " << global.x() << "," << global.y();
    }
    // The share of the screen's pixels under the tip that show its face, as a screenshot
    // takes them.
    double FaceOnScreen()
    {
        const QRect at = Tip().geometry();
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, at.x(), at.y(), at.width(), at.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        if (shot.isNull())
            return 0;
        int face = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                face += shot.pixel(x, y) == kTipFace ? 1 : 0;
        return static_cast<double>(face) / (shot.width() * shot.height());
    }
    xcb_window_t TipWindow() { return static_cast<xcb_window_t>(Tip().windowHandle()->winId()); }

    QRect cell;
    CWatch watch;
};

// Mended: the tip was mapped under the pointer and took it (X11's Qt made its window again
// at the first show and left the new one's input shape whole), so the list heard a Leave
// and hid the tip 19 ms later: a pointer resting on a cut remark showed nothing, and moves
// across it mapped and unmapped the tip again and again, with the focus every time. Now the
// pointer passes through the tip: resting two seconds on the refusal shows its tip on the
// screen, moves across the cell keep it, with the focus or without, and it hides once the
// pointer moves to another cell.
TEST_F(DesktopStatusTip, APointerRestingOnACutRemarkShowsItsTipUntilItLeavesTheCell)
{
    ShowRefusal();
    struct Case
    {
        const char* name;
        bool focused;
        int restMs;
    };
    for (const Case& c :
         {Case{"the list without the focus", false, 2000}, Case{"the list focused", true, 500}}) {
        SCOPED_TRACE(c.name);
        if (c.focused) {
            Page().activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&Page(), app_test::kDesktopWaitMs));
            Tree().setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(WaitFor([&] { return Tree().hasFocus(); }, app_test::kDesktopWaitMs));
        }
        watch.shows = watch.hides = 0;
        MovePointer(OnCell(cell.center().x()));
        ASSERT_TRUE(
            WaitFor([&] { return Tip().isVisible() && Tip().GetAlpha() == 255; }, app_test::kDesktopWaitMs));
        Pump(c.restMs);
        EXPECT_TRUE(Tip().isVisible()) << "after " << c.restMs << " ms at rest";
        EXPECT_EQ(Tip().GetCellRect(), cell);
        EXPECT_TRUE(Tip().GetText().startsWith(QString::fromUtf8("登录失败")))
            << Tip().GetText().toStdString();
        EXPECT_NE(WindowUnderPointer(), TipWindow()) << "the pointer passes through the tip";
        EXPECT_GT(FaceOnScreen(), 0.5) << "the screen shows the tip's face";
        // Sixty moves across the cell, from its left end to its right.
        for (int i = 0; i < 60; ++i)
            MovePointer(OnCell(cell.left() + 2 + i * (cell.width() - 4) / 59));
        Pump(100);
        EXPECT_TRUE(Tip().isVisible()) << "after sixty moves across the cell";
        EXPECT_EQ(watch.shows, 1) << "mapped once";
        EXPECT_EQ(watch.hides, 0) << "never unmapped while the pointer was on the cell";
        // The type's name fits its cell: no tip there.
        MovePointer(Tree().mapToGlobal(QPoint(20, cell.center().y())));
        EXPECT_TRUE(WaitFor([&] { return !Tip().isVisible(); }, app_test::kDesktopWaitMs))
            << "hidden off the cell";
    }
}

// Where a window system gives the tip the pointer after all (here: its window made to take
// input over its face), the list hears a Leave as the tip maps over the cell, the pointer
// still on it. The tip stays for as long as the pointer rests there, and hands on what it
// hears itself: a move off the cell, still over the tip, hides it, and so does the pointer
// leaving the tip for somewhere outside the list.
TEST_F(DesktopStatusTip, ATipThatTakesThePointerStaysWhileThePointerRestsOnItsCell)
{
    ShowRefusal();
    const QPoint corner = QGuiApplication::primaryScreen()->geometry().topLeft();
    const QPoint onCell = OnCell(cell.center().x());
    MovePointer(onCell);
    ASSERT_TRUE(WaitFor([&] { return Tip().isVisible(); }, app_test::kDesktopWaitMs));
    // Its input shape is its whole face from now on.
    Tip().windowHandle()->setFlag(Qt::WindowTransparentForInput, false);
    QCursor::setPos(corner);
    ASSERT_TRUE(WaitFor([&] { return !Tip().isVisible(); }, app_test::kDesktopWaitMs));

    // On the cell: the tip maps under the pointer and takes it.
    watch.shows = watch.hides = 0;
    MovePointer(onCell + QPoint(4, 0));
    ASSERT_TRUE(WaitFor([&] { return Tip().isVisible() && WindowUnderPointer() == TipWindow(); },
                        app_test::kDesktopWaitMs))
        << "the tip has the pointer, as this test wants it";
    Pump(2000);
    EXPECT_TRUE(Tip().isVisible()) << "after 2 s at rest";
    EXPECT_GT(FaceOnScreen(), 0.5) << "the screen shows the tip's face";
    for (int i = 0; i < 10; ++i)
        MovePointer(OnCell(cell.left() + 2 + i * (cell.width() - 4) / 9));
    EXPECT_TRUE(Tip().isVisible()) << "after moves across the cell, over the tip";
    EXPECT_EQ(watch.shows, 1);
    EXPECT_EQ(watch.hides, 0);
    // Off the cell, still over the tip, which grows down from the cell over the rows below.
    const QPoint below = onCell + QPoint(0, cell.height() + 4);
    ASSERT_TRUE(Tip().geometry().contains(below)) << "the tip covers the row below its cell";
    MovePointer(below);
    EXPECT_TRUE(WaitFor([&] { return !Tip().isVisible(); }, app_test::kDesktopWaitMs))
        << "hidden once the pointer left the cell";

    // Straight from the tip to the screen's corner, outside the list.
    MovePointer(onCell - QPoint(4, 0));
    ASSERT_TRUE(WaitFor([&] { return Tip().isVisible() && WindowUnderPointer() == TipWindow(); },
                        app_test::kDesktopWaitMs));
    QCursor::setPos(corner);
    EXPECT_TRUE(WaitFor([&] { return !Tip().isVisible(); }, app_test::kDesktopWaitMs))
        << "hidden once the pointer left the tip";
}

} // namespace suites
