#include "app/controls/CTreeListTipCtrl.h"

#include "app/controls/CTreeListCtrl.h"
#include "app/controls/ShownText.h"
#include "app/controls/TreeListArt.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QTimerEvent>
#include <algorithm>

namespace {

constexpr uint32_t kTipFill = 0xF0FFFF;

// How the face lays out its text: left aligned and vertically centred, a text of several
// lines (TipText) in the lines it was broken into, any other on one line.
int TipTextFlags(const QString& text)
{
    return Qt::AlignLeft | Qt::AlignVCenter | (text.contains(QLatin1Char('\n')) ? 0 : Qt::TextSingleLine);
}

// `rect` moved left or up where it would pass the right or bottom edge of
// the screen's available area, no further than its left or top edge.
QRect KeepOnScreen(QRect rect, const QScreen* screen)
{
    if (screen == nullptr)
        return rect;
    const QRect area = screen->availableGeometry();
    const int left = std::min(rect.right() - area.right(), rect.left() - area.left());
    const int up = std::min(rect.bottom() - area.bottom(), rect.top() - area.top());
    rect.translate(-std::max(left, 0), -std::max(up, 0));
    return rect;
}

// The tip's window flags. The pointer passes through the tip to the control under it
// (Qt::WindowTransparentForInput: an empty input shape on X11). "Stays on top" is named
// although Qt adds it to every tip window: X11's Qt (6.4) makes the window again at its
// first show when that hint differs from the flags it was made with, and does not make
// the new window transparent (it takes the transparency as set already), so that the
// tip took the pointer from its cell and the control heard a Leave.
constexpr Qt::WindowFlags kTipFlags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                      Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;

} // namespace

CTreeListTipCtrl::CTreeListTipCtrl(CTreeListCtrl* owner) : QWidget(owner, kTipFlags), m_pOwner(owner)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    UpdateFont();
}

bool CTreeListTipCtrl::UpdateFont()
{
    if (m_pOwner == nullptr)
        return false;
    m_font = m_pOwner->font();
    return true;
}

bool CTreeListTipCtrl::Show(const QString& text, uint32_t format, const QRect& cell)
{
    if (cell.isEmpty()) {
        Hide();
        return false;
    }
    if (cell == m_rcCell)
        return true;
    m_rcCell = cell;
    const QFontMetrics metrics(m_font);
    if (metrics.horizontalAdvance(text) + 5 <= cell.width()) {
        Hide();
        return false;
    }
    // What shows is the text's head of a readable size, in lines no wider
    // than any tip's; a short text shows as it is, on one line.
    m_strText = TipText(text, m_pOwner->GetCutMark(), m_font);
    const QStringList lines = m_strText.split(QLatin1Char('\n'));
    int w = 0;
    for (const QString& line : lines)
        w = std::max(w, metrics.horizontalAdvance(line));
    const QPoint topLeft = m_pOwner->mapToGlobal(cell.topLeft());
    int left = topLeft.x() - 1;
    int right = topLeft.x() + cell.width();
    const int top = topLeft.y() - 1;
    // As tall as its lines are drawn: each as high as the fonts of its glyphs make it
    // (Chinese ones come from another font than the control's), a pixel free above and below.
    const QRect drawn = QFontMetrics(m_font, this)
                            .boundingRect(QRect(0, 0, kTipWidth, 0), TipTextFlags(m_strText), m_strText);
    const int bottom = std::max(topLeft.y() + cell.height(), top + drawn.height() + 2);
    const bool leftAligned = (format & TLCF_TEXTLEFT) || !(format & (TLCF_TEXTRIGHT | TLCF_TEXTCENTER));
    if (!leftAligned && (format & TLCF_TEXTRIGHT)) {
        left = right - w - 6;
    } else if (!leftAligned) {
        const int o = (w - cell.width()) / 2;
        left -= o + 3;
        right += o + 2;
    } else {
        right = topLeft.x() + w + 4;
    }
    m_rcWindow = KeepOnScreen(QRect(left, top, right - left, bottom - top), m_pOwner->screen());
    m_fadeOut.stop();
    setGeometry(m_rcWindow);
    raise();
    show();
    repaint();
    if (m_bLayered) {
        if (m_nAlpha < 255)
            m_fadeIn.start(kFadeInPeriod, this);
        ApplyAlpha();
    }
    return true;
}

bool CTreeListTipCtrl::IsOverCell(QPoint global) const
{
    return m_pOwner != nullptr && isVisible() && !m_rcCell.isEmpty() &&
           m_rcCell.contains(m_pOwner->mapFromGlobal(global));
}

void CTreeListTipCtrl::Hide()
{
    m_rcCell = QRect();
    if (!isVisible())
        return;
    if (m_bLayered) {
        m_fadeIn.stop();
        m_fadeOut.start(kFadeOutPeriod, this);
    } else {
        HideNow();
    }
}

void CTreeListTipCtrl::HideNow()
{
    m_fadeIn.stop();
    m_fadeOut.stop();
    if (isVisible())
        hide();
}

void CTreeListTipCtrl::ApplyAlpha()
{
    if (m_bLayered)
        setWindowOpacity(m_nAlpha / 255.0);
}

void CTreeListTipCtrl::TickFadeIn()
{
    if (m_nAlpha >= 255) {
        m_nAlpha = 255;
        m_fadeIn.stop();
        return;
    }
    update();
    m_nAlpha += kFadeStep;
    if (m_nAlpha >= 255) {
        m_nAlpha = 255;
        m_fadeIn.stop();
    }
    ApplyAlpha();
}

void CTreeListTipCtrl::TickFadeOut()
{
    if (m_nAlpha < 1) {
        m_nAlpha = 0;
        HideNow();
    } else {
        update();
        m_nAlpha -= kFadeStep;
        if (m_nAlpha < 1) {
            m_nAlpha = 0;
            HideNow();
        }
    }
    ApplyAlpha();
}

void CTreeListTipCtrl::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_fadeIn.timerId())
        TickFadeIn();
    else if (event->timerId() == m_fadeOut.timerId())
        TickFadeOut();
    else
        QWidget::timerEvent(event);
}

void CTreeListTipCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pOwner != nullptr)
        m_pOwner->HoverAt(m_pOwner->mapFromGlobal(event->globalPosition().toPoint()), event->buttons());
}

void CTreeListTipCtrl::mousePressEvent(QMouseEvent*)
{
    Hide();
}

void CTreeListTipCtrl::wheelEvent(QWheelEvent*)
{
    Hide();
}

void CTreeListTipCtrl::leaveEvent(QEvent*)
{
    if (!IsOverCell(QCursor::pos()))
        Hide();
}

void CTreeListTipCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintTreeListTip(painter, rect(), m_strText, m_font);
}

void PaintTreeListTip(QPainter& painter, const QRect& rect, const QString& text, const QFont& font)
{
    painter.fillRect(rect, TreeListColor(kTipFill));
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRect textRect = rect.adjusted(2, 0, -3, 0);
    painter.drawText(textRect, TipTextFlags(text), text);
}
