// Mouse, keyboard, wheel and hit testing of the tree-list control.
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/controls/ShownText.h"
#include "app/controls/tests/TreeListTestSupport.h"

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <vector>

using namespace treelist_test;

namespace {

// Rows of 18 pixels from y = 1, column 0 (100 pixels) from x = 1, column 1 (100 pixels).
class CTreeListInputFixture : public ::testing::Test
{
protected:
    void Build(uint32_t style)
    {
        SetUpControl(ctrl, style);
        ctrl.InsertColumn("A");
        ctrl.InsertColumn("B");
        ctrl.SetColumnWidth(0, 100);
        ctrl.SetColumnWidth(1, 100);
        a = ctrl.InsertItem("a", ctrl.GetRootItem());
        b = ctrl.InsertItem("b", ctrl.GetRootItem());
        b1 = ctrl.InsertItem("b1", b);
        b2 = ctrl.InsertItem("b2", b);
        c = ctrl.InsertItem("c", ctrl.GetRootItem());
        ctrl.SetListener(&recorder);
    }
    // The control ending its long texts in `mark`; its tip, shown and hidden at once.
    CTreeListTipCtrl* BuildWithCutMark(const QString& mark)
    {
        Build(0);
        ctrl.SetCutMark(mark);
        CTreeListTipCtrl* tip = ctrl.GetTip();
        tip->SetLayered(false);
        return tip;
    }
    static QPoint InRow(int row, int x) { return QPoint(x, 1 + 18 * row + 8); }
    bool Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        event.setAccepted(false);
        QApplication::sendEvent(&ctrl, &event);
        return event.isAccepted();
    }
    void Wheel(int delta)
    {
        const QPoint at(50, 50);
        QWheelEvent event(QPointF(at), QPointF(ctrl.mapToGlobal(at)), QPoint(0, 0), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&ctrl, &event);
    }

    CTreeListCtrl ctrl;
    Recorder recorder;
    CTreeListItem* a = nullptr;
    CTreeListItem* b = nullptr;
    CTreeListItem* b1 = nullptr;
    CTreeListItem* b2 = nullptr;
    CTreeListItem* c = nullptr;
};

} // namespace

TEST_F(CTreeListInputFixture, HitTestTable)
{
    Build(TLCS_TREECOLUMN | TLCS_BUTTONS | TLCS_CHECKBOXES | TLCS_LOCKBOXES | TLCS_IMAGES);
    a->m_dwState |= TLIS_SHOWIMAGE;
    // Level 1: button box 5..13, check 18..34, lock 34..42, image 42..58, label from 60.
    struct Case
    {
        int x;
        uint32_t flags;
    };
    const Case cases[] = {
        {1 + 3, TLHT_ONITEM},   {1 + 9, TLHT_ONBUTTON}, {1 + 20, TLHT_ONCHECKBOX}, {1 + 36, TLHT_ONLOCKBOX},
        {1 + 50, TLHT_ONIMAGE}, {1 + 59, TLHT_ONITEM},  {1 + 70, TLHT_ONLABEL},    {150, TLHT_ONLABEL},
    };
    for (const Case& k : cases) {
        int column = -1;
        uint32_t flags = 0;
        QRect label;
        EXPECT_EQ(ctrl.HitTest(InRow(0, k.x), &column, &flags, &label), a) << k.x;
        EXPECT_EQ(flags, k.flags) << k.x;
        EXPECT_EQ(column, k.x < 101 ? 0 : 1) << k.x;
        if (k.flags == TLHT_ONLABEL) {
            EXPECT_EQ(label.left(), k.x < 101 ? 1 + 60 : 101) << k.x;
        }
    }
    // The cursor tells the parts apart.
    SendMouse(&ctrl, QEvent::MouseMove, InRow(0, 1 + 9), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(ctrl.cursor().shape(), Qt::BitmapCursor);
    const QImage overButton = ctrl.cursor().pixmap().toImage();
    SendMouse(&ctrl, QEvent::MouseMove, InRow(0, 1 + 20), Qt::NoButton, Qt::NoButton);
    EXPECT_NE(ctrl.cursor().pixmap().toImage(), overButton);
    SendMouse(&ctrl, QEvent::MouseMove, InRow(0, 1 + 70), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(ctrl.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(ctrl.HitTest(InRow(0, 250), nullptr, nullptr, nullptr), nullptr); // right of the columns
    EXPECT_EQ(ctrl.HitTest(InRow(3, 50), nullptr, nullptr, nullptr), nullptr);  // below the items
    ctrl.Expand(b, TreeListExpandCode::Expand);
    uint32_t flags = 0;
    EXPECT_EQ(ctrl.HitTest(InRow(2, 1 + 16 + 9), nullptr, &flags, nullptr), b1); // level 2 button
    EXPECT_EQ(flags, TLHT_ONBUTTON);
}

TEST_F(CTreeListInputFixture, ClicksSelectExpandAndCollapse)
{
    Build(TLCS_TREECOLUMN | TLCS_BUTTONS);
    Click(&ctrl, InRow(1, 60)); // label of a collapsed parent: selected and expanded
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), b);
    EXPECT_TRUE(b->IsExpanded());
    Click(&ctrl, InRow(1, 150)); // any cell of its row: collapsed again
    EXPECT_FALSE(b->IsExpanded());
    EXPECT_EQ(ctrl.GetFocusColumn(), 1);

    // A double click on the button toggles twice.
    const QPoint button(1 + 9, InRow(1, 0).y());
    SendMouse(&ctrl, QEvent::MouseButtonPress, button, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&ctrl, QEvent::MouseButtonRelease, button, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(b->IsExpanded());
    SendMouse(&ctrl, QEvent::MouseButtonDblClick, button, Qt::LeftButton, Qt::LeftButton);
    SendMouse(&ctrl, QEvent::MouseButtonRelease, button, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(b->IsExpanded());
    EXPECT_EQ(recorder.Count(TLN_ITEMEXPANDED), 4);

    Click(&ctrl, InRow(0, 250)); // right of the last column: nothing hit, selection cleared
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), nullptr);
}

TEST_F(CTreeListInputFixture, CtrlClickWithMultiSelect)
{
    Build(TLCS_MULTISELECT);
    Click(&ctrl, InRow(0, 150));
    Click(&ctrl, InRow(2, 150), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(ctrl.GetSelection(), (std::vector<CTreeListItem*>{c, a}));
    Click(&ctrl, InRow(0, 150), Qt::LeftButton, Qt::ControlModifier); // already selected: made first only
    EXPECT_EQ(ctrl.GetSelection(), (std::vector<CTreeListItem*>{a, c}));
    EXPECT_EQ(ctrl.GetFocusItem(), a);
}

TEST_F(CTreeListInputFixture, CheckBoxesActAsRadioButtonsBelowTheTopLevel)
{
    Build(TLCS_TREECOLUMN | TLCS_BUTTONS | TLCS_CHECKBOXES);
    ctrl.Expand(b, TreeListExpandCode::Expand);
    const int check = 1 + 16 + 18 + 4; // level 2 check box
    b1->m_dwState = (b1->m_dwState & ~TLIS_CHECKMASK) | TLIS_CHECKED;
    Click(&ctrl, InRow(3, check)); // b2
    EXPECT_EQ(b2->m_dwState & TLIS_CHECKMASK, TLIS_CHECKED);
    EXPECT_EQ(b1->m_dwState & TLIS_CHECKMASK, TLIS_UNCHECKED);
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), nullptr); // a box click selects nothing
    Click(&ctrl, InRow(0, 1 + 18 + 4));              // top level: siblings stay
    Click(&ctrl, InRow(4, 1 + 18 + 4));
    EXPECT_EQ(a->m_dwState & TLIS_CHECKMASK, TLIS_CHECKED);
    EXPECT_EQ(c->m_dwState & TLIS_CHECKMASK, TLIS_CHECKED);
    recorder.answer = [](const TreeListNotify& n) { return n.code == TLN_ITEMCHECK ? -1 : 0; };
    Click(&ctrl, InRow(0, 1 + 18 + 4));
    EXPECT_EQ(a->m_dwState & TLIS_CHECKMASK, TLIS_CHECKED);
}

TEST_F(CTreeListInputFixture, LocksSpreadDownAndSumUp)
{
    Build(TLCS_TREECOLUMN | TLCS_LOCKBOXES);
    CTreeListItem* deep = ctrl.InsertItem("deep", b1);
    EXPECT_TRUE(ctrl.ToggleLock(b));
    for (CTreeListItem* item : {b, b1, b2, deep})
        EXPECT_EQ(item->m_dwState & TLIS_LOCKMASK, TLIS_LOCKED);
    EXPECT_TRUE(ctrl.ToggleLock(b2));
    EXPECT_EQ(b->m_dwState & TLIS_LOCKMASK, TLIS_LOCKMASK); // mixed
    EXPECT_EQ(a->m_dwState & TLIS_LOCKMASK, TLIS_UNLOCKED);

    ctrl.SetStyle(TLCS_TREECOLUMN | TLCS_LOCKBOXES | TLCS_INDEPENDENTLOCKS);
    ctrl.ToggleLock(b); // mixed: unlocked, alone
    EXPECT_EQ(b->m_dwState & TLIS_LOCKMASK, TLIS_UNLOCKED);
    EXPECT_EQ(b1->m_dwState & TLIS_LOCKMASK, TLIS_LOCKED);
}

TEST_F(CTreeListInputFixture, KeyboardNavigation)
{
    Build(TLCS_TREECOLUMN | TLCS_BUTTONS);
    EXPECT_TRUE(Key(Qt::Key_Down));
    EXPECT_EQ(ctrl.GetFocusItem(), a);
    EXPECT_EQ(ctrl.GetFocusColumn(), 0); // reset from -1 before a row key
    QTest::keyClick(&ctrl, Qt::Key_Down);
    EXPECT_EQ(ctrl.GetFocusItem(), b);
    QTest::keyClick(&ctrl, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(b->IsExpanded());
    QTest::keyClick(&ctrl, Qt::Key_Down);
    EXPECT_EQ(ctrl.GetFocusItem(), b1);
    QTest::keyClick(&ctrl, Qt::Key_End);
    EXPECT_EQ(ctrl.GetFocusItem(), c);
    recorder.notes.clear();
    EXPECT_TRUE(Key(Qt::Key_Down)); // on the last item: swallowed, nothing changes
    EXPECT_EQ(ctrl.GetFocusItem(), c);
    EXPECT_TRUE(recorder.notes.empty());
    QTest::keyClick(&ctrl, Qt::Key_Up);
    EXPECT_EQ(ctrl.GetFocusItem(), b2);
    QTest::keyClick(&ctrl, Qt::Key_Home);
    EXPECT_EQ(ctrl.GetFocusItem(), a);
    EXPECT_TRUE(Key(Qt::Key_Up));
    EXPECT_EQ(ctrl.GetFocusItem(), a);

    QTest::keyClick(&ctrl, Qt::Key_Right);
    EXPECT_EQ(ctrl.GetFocusColumn(), 1);
    QTest::keyClick(&ctrl, Qt::Key_Right); // not beyond the last column
    EXPECT_EQ(ctrl.GetFocusColumn(), 1);
    QTest::keyClick(&ctrl, Qt::Key_Left);
    EXPECT_EQ(ctrl.GetFocusColumn(), 0);

    ctrl.SelectItem(b, 0);
    QTest::keyClick(&ctrl, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_FALSE(b->IsExpanded());
    QTest::keyClick(&ctrl, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_TRUE(b->IsExpanded());
    QTest::keyClick(&ctrl, Qt::Key_Space);
    EXPECT_FALSE(b->IsExpanded());
    QTest::keyClick(&ctrl, Qt::Key_Left, Qt::ShiftModifier); // collapsed already
    EXPECT_FALSE(b->IsExpanded());

    ctrl.SetStyle(0);
    EXPECT_FALSE(Key(Qt::Key_Space)); // only with the tree column
}

TEST_F(CTreeListInputFixture, PageKeys)
{
    Build(0);
    for (int i = 0; i < 40; ++i)
        ctrl.InsertItem(QString::number(i), ctrl.GetRootItem());
    const int page = ctrl.GetRowsPerPage();
    ASSERT_GT(page, 3);
    ctrl.SelectItem(a, 0);
    QTest::keyClick(&ctrl, Qt::Key_PageDown); // to the last whole row
    EXPECT_EQ(ctrl.GetRowOfItem(ctrl.GetFocusItem()), page - 1);
    EXPECT_EQ(ctrl.GetScrollPosV(), 0);
    QTest::keyClick(&ctrl, Qt::Key_PageDown); // one more page
    EXPECT_EQ(ctrl.GetRowOfItem(ctrl.GetFocusItem()), 2 * page - 1);
    EXPECT_EQ(ctrl.GetScrollPosV(), page);
    QTest::keyClick(&ctrl, Qt::Key_PageUp); // to the first shown row
    EXPECT_EQ(ctrl.GetRowOfItem(ctrl.GetFocusItem()), page);
    QTest::keyClick(&ctrl, Qt::Key_PageUp); // a page up
    EXPECT_EQ(ctrl.GetScrollPosV(), 0);
    EXPECT_EQ(ctrl.GetFocusItem(), a);
}

TEST_F(CTreeListInputFixture, WheelScrollsByTheSignOfTheDeltaAndAddsUpSmallSteps)
{
    Build(0);
    for (int i = 0; i < 60; ++i)
        ctrl.InsertItem(QString::number(i), ctrl.GetRootItem());
    const int page = ctrl.GetVerticalBar()->pageStep();
    ASSERT_GT(page, 1);
    Wheel(60); // a small step up at the top never scrolls down
    EXPECT_EQ(ctrl.GetScrollPosV(), 0);
    Wheel(-60); // a small step down alone does nothing yet
    EXPECT_EQ(ctrl.GetScrollPosV(), 0);
    Wheel(-60);
    EXPECT_EQ(ctrl.GetScrollPosV(), page);
    Wheel(-120);
    EXPECT_EQ(ctrl.GetScrollPosV(), 2 * page);
    Wheel(30);
    Wheel(30);
    EXPECT_EQ(ctrl.GetScrollPosV(), 2 * page);
    Wheel(30);
    Wheel(30); // four fine steps make one notch up
    EXPECT_EQ(ctrl.GetScrollPosV(), page);
    Wheel(240);
    EXPECT_EQ(ctrl.GetScrollPosV(), 0);
}

TEST_F(CTreeListInputFixture, RightClickSelectsThenTellsTheListenerLater)
{
    Build(0);
    struct Late : Recorder
    {
        CTreeListCtrl* ctrl = nullptr;
        CTreeListItem** seen = nullptr;
        void OnTreeListRightButtonDown(CTreeListCtrl*) override
        {
            ++rightClicks;
            *seen = ctrl->GetFirstSelectedItem();
        }
    } late;
    CTreeListItem* seen = nullptr;
    late.ctrl = &ctrl;
    late.seen = &seen;
    ctrl.SetListener(&late);
    Click(&ctrl, InRow(2, 150), Qt::RightButton);
    EXPECT_EQ(late.rightClicks, 0); // posted, not sent
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), c);
    QCoreApplication::processEvents();
    EXPECT_EQ(late.rightClicks, 1);
    EXPECT_EQ(seen, c);
}

TEST_F(CTreeListInputFixture, TipShowsOnlyTextsThatDoNotFit)
{
    Build(0);
    CTreeListTipCtrl* tip = ctrl.GetTip();
    tip->SetLayered(false);
    const QFontMetrics metrics(TestFont());
    const QString text = QStringLiteral("tip text");
    const int w = metrics.horizontalAdvance(text);
    EXPECT_FALSE(tip->Show(text, TLCF_DEFAULT, QRect(10, 10, w + 5, 18)));
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(tip->Show(text, TLCF_DEFAULT, QRect(10, 30, w + 4, 18)));
    const QPoint origin = ctrl.mapToGlobal(QPoint(10, 30));
    EXPECT_EQ(tip->GetWindowRect(), QRect(origin.x() - 1, origin.y() - 1, w + 5, 19));
    EXPECT_TRUE(tip->Show(text, TLCF_DEFAULT, QRect(10, 30, w + 4, 18))); // same cell: unchanged
    EXPECT_TRUE(tip->Show(text, TLCF_TEXTRIGHT, QRect(10, 50, 20, 18)));
    const QPoint right = ctrl.mapToGlobal(QPoint(30, 50));
    EXPECT_EQ(tip->GetWindowRect().left(), right.x() - w - 6);
    EXPECT_FALSE(tip->Show(text, TLCF_DEFAULT, QRect()));

    tip->Hide();
}

// Mended: the control showed a tip only once it had the focus, so that a cell of the
// status page read on only after a click into the list. Hovering a cell too narrow for
// its text shows the tip, with the focus or without; a button held or the pointer
// leaving the control hides it. A Leave while the pointer is still on the cell (into
// the tip's own window, where the window system gives it the pointer) keeps it.
TEST_F(CTreeListInputFixture, TipShowsOnHover)
{
    Build(0);
    CTreeListTipCtrl* tip = ctrl.GetTip();
    tip->SetLayered(false);
    a->SetItemText(1, QStringLiteral("a text far too long for a column of one hundred pixels"));
    ASSERT_FALSE(ctrl.HasFocusFlag());
    SendMouse(&ctrl, QEvent::MouseMove, InRow(0, 150), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->GetCellRect(), QRect(101, 1, 100, 18));
    SendMouse(&ctrl, QEvent::MouseMove, InRow(0, 150), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(tip->isVisible()) << "hidden while a button is held";
    SendMouse(&ctrl, QEvent::MouseMove, InRow(0, 150), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(tip->isVisible());
    QEvent leave(QEvent::Leave);
    QCursor::setPos(ctrl.mapToGlobal(InRow(0, 150)));
    QApplication::sendEvent(&ctrl, &leave);
    EXPECT_TRUE(tip->isVisible()) << "kept: the pointer is still on its cell";
    QCursor::setPos(ctrl.mapToGlobal(QPoint(-30, -30)));
    QApplication::sendEvent(&ctrl, &leave);
    EXPECT_FALSE(tip->isVisible()) << "hidden once the pointer left the control";
    GiveFocusFlag(ctrl);
    SendMouse(&ctrl, QEvent::MouseMove, InRow(0, 150), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(tip->isVisible()) << "with the focus too";
    tip->Hide();
}

// Where the window system gives the tip the pointer after all (its window not transparent
// for input, as X11's Qt left it), the tip hands what it gets to its control, as the control
// would have had it: a move on its cell keeps it, a move onto another cut cell shows that
// cell's tip and one onto the header hides it, a button or the wheel hides it, and so does
// leaving the tip off its cell.
TEST_F(CTreeListInputFixture, ATipGivenThePointerHandsItToItsControl)
{
    Build(0);
    CTreeListTipCtrl* tip = ctrl.GetTip();
    tip->SetLayered(false);
    const QString text = QStringLiteral("a text far too long for a column of one hundred pixels");
    a->SetItemText(1, text);
    c->SetItemText(1, text);
    const QRect cellA(101, 1, 100, 18);
    const QRect cellC(101, 1 + 2 * 18, 100, 18);
    const auto onTip = [&](QEvent::Type type, QPoint inControl, Qt::MouseButton button = Qt::NoButton) {
        const QPoint global = ctrl.mapToGlobal(inControl);
        QMouseEvent event(type, QPointF(tip->mapFromGlobal(global)), QPointF(global), button, button,
                          Qt::NoModifier);
        QApplication::sendEvent(tip, &event);
    };
    const auto hover = [&] {
        SendMouse(&ctrl, QEvent::MouseMove, InRow(0, 150), Qt::NoButton, Qt::NoButton);
        ASSERT_TRUE(tip->isVisible());
        ASSERT_EQ(tip->GetCellRect(), cellA);
    };

    hover();
    onTip(QEvent::MouseMove, InRow(0, 120));
    EXPECT_TRUE(tip->isVisible()) << "a move on its own cell";
    EXPECT_EQ(tip->GetCellRect(), cellA);
    onTip(QEvent::MouseMove, InRow(2, 150));
    EXPECT_TRUE(tip->isVisible()) << "a move onto another cut cell";
    EXPECT_EQ(tip->GetCellRect(), cellC);
    onTip(QEvent::MouseMove, QPoint(150, -5));
    EXPECT_FALSE(tip->isVisible()) << "a move off the rows";

    hover();
    onTip(QEvent::MouseButtonPress, InRow(0, 150), Qt::LeftButton);
    EXPECT_FALSE(tip->isVisible()) << "a button pressed on the tip";

    hover();
    QWheelEvent wheel(QPointF(5, 5), QPointF(ctrl.mapToGlobal(InRow(0, 150))), QPoint(0, 0), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(tip, &wheel);
    EXPECT_FALSE(tip->isVisible()) << "the wheel turned on the tip";

    hover();
    QEvent leave(QEvent::Leave);
    QCursor::setPos(ctrl.mapToGlobal(InRow(0, 150)));
    QApplication::sendEvent(tip, &leave);
    EXPECT_TRUE(tip->isVisible()) << "leaving the tip, the pointer still on its cell";
    QCursor::setPos(ctrl.mapToGlobal(QPoint(150, 250)));
    QApplication::sendEvent(tip, &leave);
    EXPECT_FALSE(tip->isVisible()) << "leaving the tip off its cell";
}

// Mended: the tip showed a cell's whole text on one line, as wide as the text: a remark
// of 4 KiB made a tip thousands of pixels wide, most of it off the screen. A long text
// shows its head of kTipChars in lines of at most kTipWidth, ending in the control's cut
// mark, and the tip stays inside the screen, also at its bottom right corner.
TEST_F(CTreeListInputFixture, ALongTextsTipKeepsToAReadableSizeInsideTheScreen)
{
    const QString mark = QString::fromUtf8("…（已截断）");
    CTreeListTipCtrl* tip = BuildWithCutMark(mark);
    const QRect screen = ctrl.screen()->availableGeometry();
    const QFontMetrics metrics(TestFont());
    const QString text = QStringLiteral("refused: ") + QString(4000, QLatin1Char('r')) + mark;
    struct Place
    {
        const char* name;
        QPoint at; // the control's top left corner on the screen
    };
    const Place places[] = {
        {"the screen's top left", screen.topLeft()},
        {"the screen's bottom right", screen.bottomRight() - QPoint(150, 40)},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ctrl.move(place.at);
        tip->Hide();
        ASSERT_TRUE(tip->Show(text, TLCF_DEFAULT, QRect(101, 1, 100, 18)));
        const QString shown = tip->GetText();
        EXPECT_EQ(QString(shown).remove(QLatin1Char('\n')).toStdString(),
                  (text.left(kTipChars) + mark).toStdString());
        const QStringList lines = shown.split(QLatin1Char('\n'));
        EXPECT_GT(lines.size(), 1);
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), kTipWidth) << line.toStdString();
        const QRect window = tip->GetWindowRect();
        EXPECT_LE(window.width(), kTipWidth + 5);
        EXPECT_GE(window.height(), static_cast<int>(lines.size()) * metrics.lineSpacing());
        EXPECT_LE(window.height(), 300);
        EXPECT_TRUE(screen.contains(window))
            << window.x() << "," << window.y() << " " << window.width() << " x " << window.height();
        EXPECT_EQ(tip->geometry(), window);
    }
    tip->Hide();
}

namespace {

// The rows of `image` that hold ink: any pixel of another colour than the tip's fill.
std::vector<int> InkedRows(const QImage& image)
{
    const QRgb fill = image.pixel(0, 0);
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != fill) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

} // namespace

// Mended: a tip of several lines took its height from its font's line spacing, while
// each line it draws is as tall as the fonts of its glyphs make it (the Chinese ones, the
// cut mark's too, come from another font): 9 lines drawn 15 px apart in a 128 px tip,
// its first and last lines cut at its edges. Each tip, as it paints itself, keeps its
// text off its top and bottom rows, all of its lines there.
TEST_F(CTreeListInputFixture, EveryLineOfATipLiesInsideIt)
{
    const QString mark = QString::fromUtf8("…（已截断）");
    CTreeListTipCtrl* tip = BuildWithCutMark(mark);
    QString words;
    while (words.size() < 600)
        words += QString::fromUtf8("登录失败：用户名或密码错误。");
    struct Case
    {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"Chinese on every line", words + mark},
        {"a refusal cut to its head",
         QString::fromUtf8("登录失败：") + QString(4000, QLatin1Char('r')) + mark},
        {"two lines", QString(70, QLatin1Char('w'))},
        {"one line", QStringLiteral("a text longer than its cell")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tip->Hide();
        ASSERT_TRUE(tip->Show(c.text, TLCF_DEFAULT, QRect(101, 1, 100, 18)));
        const QImage face = tip->grab().toImage();
        ASSERT_EQ(face.size(), tip->GetWindowRect().size());
        const std::vector<int> rows = InkedRows(face);
        ASSERT_FALSE(rows.empty());
        EXPECT_GT(rows.front(), 0) << "the first line cut at the top of a tip of " << face.height() << " px";
        EXPECT_LT(rows.back(), face.height() - 1)
            << "the last line cut at the bottom of a tip of " << face.height() << " px";
        EXPECT_LE(face.height(), 300);
    }
    tip->Hide();
}

TEST_F(CTreeListInputFixture, TipFadesFromTheAlphaReached)
{
    Build(0);
    CTreeListTipCtrl* tip = ctrl.GetTip();
    tip->SetLayered(true);
    ASSERT_TRUE(tip->Show(QStringLiteral("a long tip text"), TLCF_DEFAULT, QRect(10, 10, 10, 18)));
    EXPECT_TRUE(tip->IsFadingIn());
    for (int i = 0; i < 3; ++i)
        tip->TickFadeIn();
    EXPECT_EQ(tip->GetAlpha(), 30);
    tip->Hide();
    EXPECT_TRUE(tip->IsFadingOut());
    EXPECT_FALSE(tip->IsFadingIn());
    tip->TickFadeOut();
    EXPECT_EQ(tip->GetAlpha(), 20);
    ASSERT_TRUE(tip->Show(QStringLiteral("a long tip text"), TLCF_DEFAULT, QRect(10, 10, 10, 18)));
    EXPECT_TRUE(tip->IsFadingIn());
    EXPECT_FALSE(tip->IsFadingOut());
    tip->TickFadeIn();
    EXPECT_EQ(tip->GetAlpha(), 30);
    tip->Hide();
    for (int i = 0; i < 3; ++i)
        tip->TickFadeOut();
    EXPECT_EQ(tip->GetAlpha(), 0);
    EXPECT_FALSE(tip->isVisible());
}
