/*
 * Draws a row of captions beside a framed page area and switches between page widgets by hiding
 * one and showing the next. Clicks, hovering and painting share one geometry: GetTabRect measures
 * the captions with the current font at each call, HitTest searches those boxes, and
 * PaintMyTabCtrl draws them. The selected index decides which box grows, which caption colour
 * applies and which page is shown; it is -1 while there are no tabs. Setters store their value and
 * ask for a repaint where the drawing changes, so no layout is cached.
 */
#include "app/controls/CMyTabCtrl.h"

#include "app/controls/TreeListArt.h"
#include "foundation/log/Log.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kEdge = 2;         // the system's edge thickness
constexpr int kTabPadding = 6;   // each side of a caption
constexpr int kFirstTabX = 2;    // where the first tab begins
constexpr int kSelectedGrow = 2; // the selected tab stands out by this much

// Draws a one-pixel frame inside `r`. The dark right and bottom edges come last, so they take the
// top-right and bottom-left corner pixels from the light edges.
void Draw3dFrame(QPainter& p, const QRect& r, const QColor& light, const QColor& dark, bool openTop,
                 bool openBottom)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    if (!openTop)
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), light);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), light);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), dark);
    if (!openBottom)
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), dark);
}

} // namespace

CMyTabCtrl::CMyTabCtrl(QWidget* parent) : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held, and captions would not
    // react to plain hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

void CMyTabCtrl::SetTabSide(TabSide side)
{
    m_side = side;
    update();
}

QWidget* CMyTabCtrl::GetPage(int index) const
{
    if (index < 0 || index >= GetPageCount())
        return nullptr;
    return m_tabs[static_cast<size_t>(index)].page.data();
}

QString CMyTabCtrl::GetCaption(int index) const
{
    if (index < 0 || index >= GetPageCount())
        return QString();
    return m_tabs[static_cast<size_t>(index)].caption;
}

// Moves a page to the offset less 10 on both axes: (4, 28) gives (-6, 18). For a page with another
// parent, that point and the parent's origin are both mapped to the page's window and subtracted.
// With the control at (50, 40) and the parent at (20, 10), the page goes to (44, 58) - (20, 10) =
// (24, 48).
void CMyTabCtrl::PlacePage(QWidget* page) const
{
    QPoint at(m_pageOffset.x() - 10, m_pageOffset.y() - 10);
    // A page that is not the control's child is placed over the same spot of its parent.
    if (page->parentWidget() != this && page->parentWidget() != nullptr)
        at = mapTo(page->window(), at) - page->parentWidget()->mapTo(page->window(), QPoint(0, 0));
    page->move(at);
}

int CMyTabCtrl::AddPage(const QString& caption, QWidget* page)
{
    if (page == nullptr) {
        LOG_ERROR("a tab needs a page");
        return -1;
    }
    const int index = GetPageCount();
    m_tabs.push_back(Tab{caption, page, true});
    PlacePage(page);
    // Index 0 also comes up for the first page added after DeleteAllPages, so a control with tabs
    // has a selected one.
    if (index == 0) {
        m_nCurSel = 0;
        page->show();
    } else {
        page->hide();
    }
    update();
    return index;
}

// Does nothing for an index outside the tabs or a page already destroyed, since GetPage gives null
// for both; callers need not check.
void CMyTabCtrl::ShowPage(int index, bool show) const
{
    if (QWidget* page = GetPage(index))
        page->setVisible(show);
}

int CMyTabCtrl::SelectPage(int index)
{
    // An index of no page first: -1 is the "current" tab of a control without pages.
    if (index < 0 || index >= GetPageCount()) {
        LOG_ERROR("no page %d", index);
        return 0;
    }
    // This comes before the enabled test, so a selected page that was disabled later still reports
    // 1.
    if (index == m_nCurSel)
        return 1;
    if (!m_tabs[static_cast<size_t>(index)].enabled)
        return 0;
    ShowPage(m_nCurSel, false);
    m_nCurSel = index;
    ShowPage(index, true);
    update();
    return 1;
}

void CMyTabCtrl::DeleteAllPages()
{
    // Drops only the guarded pointers. The page that was showing stays visible until its owner
    // hides or destroys it.
    m_tabs.clear();
    m_nCurSel = -1;
    m_nPrevSel = 0;
    SetHotTab(-1);
    update();
}

bool CMyTabCtrl::EnablePage(int index, bool enabled)
{
    if (index < 0 || index >= GetPageCount())
        return false;
    // Disabling the selected tab neither hides its page nor moves the selection; only the caption
    // colour and later attempts to select it change.
    m_tabs[static_cast<size_t>(index)].enabled = enabled;
    update();
    return true;
}

bool CMyTabCtrl::IsPageEnabled(int index) const
{
    // Gives false for -1, so a missed HitTest can be passed straight in.
    return index >= 0 && index < GetPageCount() && m_tabs[static_cast<size_t>(index)].enabled;
}

void CMyTabCtrl::SetPageOffset(int x, int y)
{
    // Read only when a page is added; pages already placed do not move.
    m_pageOffset = QPoint(x, y);
}

void CMyTabCtrl::SetSelectedTextColor(uint32_t colorRef, bool on)
{
    m_selectedColor = TreeListColor(colorRef);
    m_bSelectedColor = on;
    update();
}

void CMyTabCtrl::SetNormalTextColor(uint32_t colorRef, bool on)
{
    m_normalColor = TreeListColor(colorRef);
    m_bNormalColor = on;
    update();
}

void CMyTabCtrl::SetDisabledTextColor(uint32_t colorRef, bool on)
{
    m_disabledColor = TreeListColor(colorRef);
    m_bDisabledColor = on;
    update();
}

void CMyTabCtrl::SetHotTextColor(uint32_t colorRef)
{
    m_hotColor = TreeListColor(colorRef);
    update();
}

void CMyTabCtrl::SetHoverTracking(bool on)
{
    m_bHoverTracking = on;
    if (!on)
        SetHotTab(-1);
}

// Disabled comes before selected, and selected before hot, so the tab under the mouse keeps its
// own colour when it is selected or disabled. A selected caption without its own colour takes the
// palette's button text, even when a normal colour is switched on.
QColor CMyTabCtrl::CaptionColor(int index) const
{
    if (!IsPageEnabled(index))
        return m_bDisabledColor ? m_disabledColor : palette().color(QPalette::Disabled, QPalette::WindowText);
    const QColor normal = m_bNormalColor ? m_normalColor : palette().color(QPalette::ButtonText);
    if (index == m_nCurSel)
        return m_bSelectedColor ? m_selectedColor : palette().color(QPalette::ButtonText);
    if (m_bHoverTracking && index == m_nHotTab)
        return m_hotColor;
    return normal;
}

int CMyTabCtrl::GetStripHeight() const
{
    return QFontMetrics(font()).height() + 7;
}

// Adds up the widths of the captions before this one. With captions 30 and 40 wide, tab 0 starts
// at 2 and is 30 + 12 = 42 wide, and tab 1 starts at 44 and is 52 wide. For tabs on top and a
// strip of 23, an unselected box has y 2 and height 21; selecting tab 0 makes it x 0, y 0, 46 by
// 23.
QRect CMyTabCtrl::GetTabRect(int index) const
{
    if (index < 0 || index >= GetPageCount())
        return QRect();
    const QFontMetrics metrics(font());
    const int strip = GetStripHeight();
    int x = kFirstTabX;
    for (int i = 0; i < index; ++i)
        x += metrics.horizontalAdvance(m_tabs[static_cast<size_t>(i)].caption) + 2 * kTabPadding;
    const int w = metrics.horizontalAdvance(m_tabs[static_cast<size_t>(index)].caption) + 2 * kTabPadding;
    QRect tab = m_side == TabSide::Top ? QRect(x, kSelectedGrow, w, strip - kSelectedGrow)
                                       : QRect(x, height() - strip, w, strip - kSelectedGrow);
    // The selected box grows by 2 pixels sideways and away from the page area, so it overlaps its
    // neighbours and its hit area changes with the selection.
    if (index == m_nCurSel) {
        tab = m_side == TabSide::Top ? tab.adjusted(-kSelectedGrow, -kSelectedGrow, kSelectedGrow, 0)
                                     : tab.adjusted(-kSelectedGrow, 0, kSelectedGrow, kSelectedGrow);
    }
    return tab;
}

int CMyTabCtrl::HitTest(QPoint point) const
{
    // The selected tab lies over its neighbours.
    if (GetTabRect(m_nCurSel).contains(point))
        return m_nCurSel;
    // Unselected boxes touch without overlapping, so the order of this search does not matter.
    // With no tabs, the test above sees an empty box and the loop does not run.
    for (int i = 0; i < GetPageCount(); ++i) {
        if (GetTabRect(i).contains(point))
            return i;
    }
    return -1;
}

void CMyTabCtrl::SetHotTab(int index)
{
    // Mouse moves within one tab end here and cause no repaint.
    if (index == m_nHotTab)
        return;
    m_nHotTab = index;
    update();
}

void CMyTabCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int index = HitTest(event->position().toPoint());
    event->accept();
    // A click beside the tabs or on the selected one changes nothing, but the event has already
    // been accepted and does not go on to the parent.
    if (index < 0 || index == m_nCurSel)
        return;
    // The selection changes, then a disabled page takes it back: nothing moves.
    m_nPrevSel = m_nCurSel;
    m_nCurSel = index;
    if (!IsPageEnabled(index)) {
        m_nCurSel = m_nPrevSel;
        return;
    }
    ShowPage(m_nPrevSel, false);
    ShowPage(index, true);
    update();
}

void CMyTabCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bHoverTracking) {
        const int index = HitTest(event->position().toPoint());
        // A disabled tab counts as no tab, so moving onto it also clears the previous hot one.
        SetHotTab(IsPageEnabled(index) ? index : -1);
    }
    QWidget::mouseMoveEvent(event);
}

void CMyTabCtrl::leaveEvent(QEvent* event)
{
    SetHotTab(-1);
    QWidget::leaveEvent(event);
}

void CMyTabCtrl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A repaint is enough: the strip height and tab widths are measured from the font when they
    // are asked for.
    if (event->type() == QEvent::FontChange)
        update();
}

void CMyTabCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintMyTabCtrl(painter, *this);
}

void PaintMyTabCtrl(QPainter& painter, const CMyTabCtrl& tabs)
{
    // The font and pen set below are undone at the end, so the caller gets its painter back as it
    // was.
    painter.save();
    const QPalette& palette = tabs.palette();
    const QColor face = palette.color(QPalette::Button);
    const QColor light = palette.color(QPalette::Light);
    const QColor dark = palette.color(QPalette::Dark);
    const QRect whole = tabs.rect();
    painter.fillRect(whole, palette.color(QPalette::Window));
    const int strip = tabs.GetStripHeight();
    const bool top = tabs.GetTabSide() == CMyTabCtrl::TabSide::Top;
    const QRect body = top ? whole.adjusted(0, strip, 0, 0) : whole.adjusted(0, 0, 0, -strip);
    painter.fillRect(body, face);
    Draw3dFrame(painter, body, light, dark, false, false);

    painter.setFont(tabs.font());
    auto drawTab = [&](int index) {
        QRect item = tabs.GetTabRect(index);
        // Also covers the final call with -1 when there are no tabs.
        if (item.isEmpty())
            return;
        painter.fillRect(item, face);
        // Leaves out the edge that faces the page area: the bottom one for tabs on top, the top
        // one for tabs below.
        Draw3dFrame(painter, item, light, dark, !top, top);
        // The caption: the item's top moves down by the edge; an enabled caption sits 2
        // pixels lower still.
        item.setTop(item.top() + kEdge);
        QRect text = item;
        if (tabs.IsPageEnabled(index))
            text.setTop(item.top() + 2);
        painter.setPen(tabs.CaptionColor(index));
        painter.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                         tabs.GetCaption(index));
    };
    for (int i = 0; i < tabs.GetPageCount(); ++i) {
        if (i != tabs.GetCurSel())
            drawTab(i);
    }
    // Drawn last because its box reaches over both neighbours; drawn earlier, they would paint
    // over its sides.
    drawTab(tabs.GetCurSel());
    painter.restore();
}
