/*
 * Splits its height between two panes around one boundary, and the mouse moves that boundary.
 * Layout alone turns a boundary into the bar and pane rectangles and applies them to the panes.
 * The lower pane's height is the lasting value: resizing works the boundary out from it, while a
 * finished drag or SetSplitterPos replaces it. During a drag only the band moves; the release lays
 * out the panes, and Escape ends the drag without doing so.
 */
#include "app/controls/CSSplitter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {

// The band over the bar during a drag; it lets the mouse through to the splitter.
class CSSplitterTracker : public QWidget
{
public:
    explicit CSSplitterTracker(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        PaintSplitterTracker(painter, rect(), palette().color(QPalette::Button));
    }
};

} // namespace

void PaintSplitterTracker(QPainter& painter, const QRect& rect, const QColor& face)
{
    // The band inverts the button face, as an inverting brush drawn over a light pane shows.
    painter.fillRect(rect, QColor(255 - face.red(), 255 - face.green(), 255 - face.blue()));
}

CSSplitter::CSSplitter(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    m_pTracker = new CSSplitterTracker(this);
}

bool CSSplitter::Create(const QRect& rect, QWidget* parent, QWidget* topPane, QWidget* bottomPane)
{
    // Changing the parent hides a widget in Qt, which is why the panes and the splitter are shown
    // again below.
    if (parent != nullptr && parentWidget() != parent)
        setParent(parent);
    setGeometry(rect);
    m_pTop = topPane;
    m_pBottom = bottomPane;
    for (QWidget* pane : {topPane, bottomPane}) {
        if (pane == nullptr)
            continue;
        pane->setParent(this);
        pane->show();
    }
    // Panes added after the band are stacked above it and would cover it.
    m_pTracker->raise();
    m_nMinTop = 30;
    m_nMinBottom = 30;
    m_nBottomHeight = kInitialBottomHeight;
    // In a height of 400 the boundary is 400 - 1 - 100 = 299, so the lower pane starts at 300 and
    // is 100 high.
    Layout(height() - kBarWidth / 2 - m_nBottomHeight);
    show();
    return true;
}

// Only stores the limits; they take effect at the next resize or drag.
void CSSplitter::SetMinimums(int top, int bottom)
{
    m_nMinTop = top;
    m_nMinBottom = bottom;
}

// Half the bar is taken off here and added again in Layout, so the lower pane starts exactly at
// `pos`. A later resize does apply the limits.
void CSSplitter::SetSplitterPos(int pos)
{
    m_nBottomHeight = height() - pos;
    Layout(pos - kBarWidth / 2);
}

int CSSplitter::LimitBoundary(int y) const
{
    if (y > height() - m_nMinBottom)
        y = height() - m_nMinBottom;
    // Checked last so that the top limit wins: with height 50 and limits of 30, y = 40 first
    // becomes 20, then 30.
    if (y < m_nMinTop)
        y = m_nMinTop;
    return y;
}

// A boundary of 299 gives an upper pane over rows 0 to 296, a gap at 297 to 299 and a lower pane
// from 300. The bar rectangle is six rows high, 296 to 301, so it reaches past the gap on both
// sides. Heights stop at 0 when the boundary lies outside the splitter.
void CSSplitter::Layout(int boundary)
{
    m_nBoundary = boundary;
    const int w = width();
    const int h = height();
    m_rcBar = QRect(0, boundary - kBarWidth, w, 2 * kBarWidth);
    const int bottomTop = boundary + kBarWidth / 2;
    m_rcBottom = QRect(0, bottomTop, w, std::max(0, h - bottomTop));
    m_rcTop = QRect(0, 0, w, std::max(0, bottomTop - kBarWidth));
    if (m_pTop != nullptr) {
        m_pTop->setGeometry(m_rcTop);
        m_pTop->update();
    }
    if (m_pBottom != nullptr) {
        m_pBottom->setGeometry(m_rcBottom);
        m_pBottom->update();
    }
}

QRect CSSplitter::GetTrackerRect() const
{
    // Tests the band's own hidden state, so a drag is reported even if a parent of the splitter is
    // hidden.
    return m_pTracker->isVisibleTo(this) ? m_pTracker->geometry() : QRect();
}

void CSSplitter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The stored height is not changed here. If a splitter with a lower pane of 100 shrinks to 90,
    // the boundary is held at 30 and the pane gets 59; growing again brings back the 100.
    Layout(LimitBoundary(height() - kBarWidth / 2 - m_nBottomHeight));
}

void CSSplitter::MoveTracker(int dy)
{
    m_pTracker->move(0, m_pTracker->y() + dy);
}

void CSSplitter::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_rcBar.contains(point)) {
        // One row below the bar rectangle's top, so the band starts exactly over the gap.
        m_pTracker->setGeometry(0, m_rcBar.top() + kBarWidth / 2, width(), kBarWidth);
        m_pTracker->raise();
        m_pTracker->show();
        m_nLastDragY = point.y();
        m_pFocusBefore = QApplication::focusWidget();
        // Escape reaches keyPressEvent only while the splitter has the focus.
        setFocus(Qt::MouseFocusReason);
        setCursor(Qt::SizeVerCursor);
        m_bButtonDown = true;
        m_bDragging = true;
    }
    QWidget::mousePressEvent(event);
}

void CSSplitter::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_bDragging) {
        // The limited value is also the start of the next step, so the band stops at a limit and
        // does not drift when the mouse goes beyond it.
        const int y = LimitBoundary(point.y());
        MoveTracker(y - m_nLastDragY);
        m_nLastDragY = y;
    } else if (m_rcBar.contains(point)) {
        setCursor(Qt::SizeVerCursor);
    } else {
        unsetCursor();
    }
    QWidget::mouseMoveEvent(event);
}

void CSSplitter::EndDrag()
{
    m_pTracker->hide();
    m_bDragging = false;
    m_bButtonDown = false;
}

void CSSplitter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_bDragging && m_bButtonDown) {
        const int y = LimitBoundary(event->position().toPoint().y());
        EndDrag();
        Layout(y);
        // Taken from the finished layout, so the next resize at the same height gives the same
        // boundary: y = 199 in 400 leaves 200, and 400 - 1 - 200 = 199.
        m_nBottomHeight = m_rcBottom.height();
    }
    QWidget::mouseReleaseEvent(event);
}

void CSSplitter::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_bDragging) {
        EndDrag();
        if (m_pFocusBefore != nullptr && m_pFocusBefore != this)
            m_pFocusBefore->setFocus(Qt::OtherFocusReason);
        m_pFocusBefore = nullptr;
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
