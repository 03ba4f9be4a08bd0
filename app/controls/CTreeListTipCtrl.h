// The tip window of the tree-list control: shows the text of a cell that is too narrow
// for it, just over the cell, fading in and out where windows can be translucent; a long
// text as a head of a readable size in lines no wider than any tip's (TipText), inside
// the screen. It never takes the focus, and the pointer passes through it to the control;
// where a window system gives it the pointer after all, it hands what it gets to the control.
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>

class CTreeListCtrl;
class QPainter;

class CTreeListTipCtrl : public QWidget
{
public:
    static constexpr int kFadeStep = 10;
    static constexpr int kFadeInTime = 500;
    static constexpr int kFadeOutTime = 200;
    static constexpr int kFadeInPeriod = kFadeInTime / (255 / kFadeStep);   // 20 ms
    static constexpr int kFadeOutPeriod = kFadeOutTime / (255 / kFadeStep); // 8 ms

    explicit CTreeListTipCtrl(CTreeListCtrl* owner);

    // Shows `text` over `cell` (control coordinates) when it does not fit there; returns
    // false when the tip is hidden instead. `format` is the column's format (its text
    // alignment places the tip). What shows is TipText of `text` with the control's cut
    // mark: a tip of several lines grows down from the cell, and one that would pass the
    // screen's right or bottom edge moves left or up. The same cell again changes nothing.
    bool Show(const QString& text, uint32_t format, const QRect& cell);
    // Starts the fade-out (or hides at once without translucency) when visible.
    void Hide();
    // Whether the tip shows for a cell and `global` (screen coordinates) lies on that cell.
    bool IsOverCell(QPoint global) const;
    // Copies the control's font; false without a control.
    bool UpdateFont();

    void SetLayered(bool layered) { m_bLayered = layered; }
    bool IsLayered() const { return m_bLayered; }
    int GetAlpha() const { return m_nAlpha; }
    QRect GetCellRect() const { return m_rcCell; }
    QRect GetWindowRect() const { return m_rcWindow; }
    QString GetText() const { return m_strText; }
    bool IsFadingIn() const { return m_fadeIn.isActive(); }
    bool IsFadingOut() const { return m_fadeOut.isActive(); }
    // One tick of each fade timer.
    void TickFadeIn();
    void TickFadeOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // The pointer on the tip itself: a move is a hover over the control (CTreeListCtrl::HoverAt),
    // a button or the wheel hides the tip, and so does leaving the tip off its cell.
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ApplyAlpha();
    void HideNow();

    CTreeListCtrl* m_pOwner;
    bool m_bLayered = true;
    int m_nAlpha = 0;
    QRect m_rcCell;
    QRect m_rcWindow;
    QString m_strText;
    QFont m_font;
    QBasicTimer m_fadeIn;
    QBasicTimer m_fadeOut;
};

// Paints the tip's face: light yellow, the text black, left aligned and vertically centred
// (its lines, where it has several).
void PaintTreeListTip(QPainter& painter, const QRect& rect, const QString& text, const QFont& font);
