// Two panes stacked one above the other with a 3-pixel bar between them. The user drags
// the bar to move the boundary (a band follows the mouse until the button is released;
// Escape leaves the panes as they were); resizing the splitter keeps the lower pane's
// height. The splitter draws nothing itself. User-interface thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class QPainter;

class CSSplitter : public QWidget
{
public:
    static constexpr int kBarWidth = 3;
    static constexpr int kInitialBottomHeight = 100;

    explicit CSSplitter(QWidget* parent = nullptr);

    // Places the splitter over `rect` of `parent`, makes it the parent of both panes (either
    // may be null) and puts the boundary 100 pixels above the bottom. Returns true.
    bool Create(const QRect& rect, QWidget* parent, QWidget* topPane, QWidget* bottomPane);
    // `pos` becomes the top of the lower pane (no limits apply); the lower pane keeps the
    // height this gives it.
    void SetSplitterPos(int pos);
    // The boundary limited to the minimum distances from the top and the bottom; in a
    // splitter lower than their sum the top limit wins.
    int LimitBoundary(int y) const;
    void SetMinimums(int top, int bottom);

    int GetBoundary() const { return m_nBoundary; }
    int GetBottomHeight() const { return m_nBottomHeight; }
    QRect GetBarRect() const { return m_rcBar; }
    QRect GetTopPaneRect() const { return m_rcTop; }
    QRect GetBottomPaneRect() const { return m_rcBottom; }
    QWidget* GetTopPane() const { return m_pTop; }
    QWidget* GetBottomPane() const { return m_pBottom; }
    bool IsDragging() const { return m_bDragging; }
    // The band that follows the mouse during a drag (splitter coordinates), else empty.
    QRect GetTrackerRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Layout(int boundary);
    void MoveTracker(int dy);
    void EndDrag();

    QPointer<QWidget> m_pTop;
    QPointer<QWidget> m_pBottom;
    int m_nMinTop = 30;
    int m_nMinBottom = 30;
    int m_nBottomHeight = kInitialBottomHeight;
    int m_nBoundary = 0;
    QRect m_rcBar;
    QRect m_rcTop;
    QRect m_rcBottom;
    bool m_bDragging = false;
    bool m_bButtonDown = false;
    int m_nLastDragY = 0;
    QWidget* m_pTracker = nullptr;
    QPointer<QWidget> m_pFocusBefore;
};

// Paints the drag band.
void PaintSplitterTracker(QPainter& painter, const QRect& rect, const QColor& face);
