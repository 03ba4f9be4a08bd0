// The tree-list control's column header: caption boxes with sort glyphs and images, its
// height from the control's font, divider and caption hit tests, width changes by dragging
// or double-clicking a divider, and column reordering by dragging a caption. It keeps no
// column data of its own: it reads and changes the control's columns and display order.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

class CTreeListCtrl;
class CTLHDragWnd;
class CTLHDropWnd;
class QPainter;

class CTreeListHeaderCtrl : public QWidget
{
public:
    static constexpr uint32_t kShown = 0x1;
    static constexpr uint32_t kFlag2 = 0x2;
    static constexpr uint32_t kDragDrop = 0x4;

    // Divider hit kinds and drop position kinds.
    static constexpr int kDivider = 1;
    static constexpr int kZeroWidthDivider = 2;
    static constexpr int kDropBefore = 4;
    static constexpr int kDropAfter = 8;

    // Column hit parts.
    static constexpr uint32_t kPartEdge = 0x1;
    static constexpr uint32_t kPartSortMark = 0x2;
    static constexpr uint32_t kPartImage = 0x4;
    static constexpr uint32_t kPartCaption = 0x8;

    explicit CTreeListHeaderCtrl(CTreeListCtrl* owner);
    ~CTreeListHeaderCtrl() override;

    CTreeListCtrl* GetOwner() const { return m_pOwner; }
    uint32_t GetFlags() const { return m_dwFlags; }
    void SetFlags(uint32_t flags);

    // Copies the control's font.
    void UpdateFont();
    // Sets the height from the control's logical font height h (h + 6, 6 - h, or 20 for
    // 0) and returns the previous height.
    int UpdateHeight();
    static int HeightFromFontHeight(int logicalHeight);
    int GetHeaderHeight() const { return (m_dwFlags & kShown) ? m_nHeight : 0; }
    const QFont& GetHeaderFont() const { return m_font; }

    // The box of a displayed column without scrolling; false when it is not displayed.
    bool GetColumnRect(QRect& rect, int column) const;
    // Takes its height from the top of `rect` when the rectangle is high enough; returns 1.
    int Layout(QRect& rect);

    // Hit tests in header coordinates; false when nothing is hit.
    bool HitTestDivider(QPoint point, int* column, int* kind) const;
    bool HitTestColumn(QPoint point, int* column, uint32_t* parts) const;
    bool HitTestDropPosition(QPoint point, int* column, int* kind) const;

    bool IsSizing() const { return m_bSizing; }
    bool IsDragging() const { return m_bDragging; }
    int GetActiveColumn() const { return m_nActiveColumn; }
    int GetCursorKind() const { return m_nCursorKind; }
    CTLHDragWnd* GetDragWindow() const { return m_pDragWnd.get(); }
    CTLHDropWnd* GetDropWindow() const { return m_pDropWnd.get(); }

    // Ends a width change or a column drag at the cursor's position, as a release there.
    void CancelMode();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int ScrollPos() const;
    void ApplyWidth(QPoint point);
    void EndSizing(QPoint point);
    void MoveDrag(QPoint point);
    void EndDrag(QPoint point);
    void ShowDropMarker(QPoint point);

    CTreeListCtrl* m_pOwner;
    uint32_t m_dwFlags = 0;
    int m_nHeight = 0;
    QFont m_font;
    bool m_bSizing = false;
    bool m_bDragging = false;
    int m_nCursorKind = 0;
    int m_nActiveColumn = -1;
    QPoint m_ptPress;
    QPoint m_ptDragOffset;
    std::unique_ptr<CTLHDragWnd> m_pDragWnd;
    std::unique_ptr<CTLHDropWnd> m_pDropWnd;
};

// Paints the header into `painter` (header coordinates).
void PaintTreeListHeader(QPainter& painter, const CTreeListHeaderCtrl& header, const QRect& clip);
// Paints a caption box's content (sort glyph, image, caption) into `content`.
void PaintTreeListCaption(QPainter& painter, const CTreeListHeaderCtrl& header, int column, QRect content);

// The picture of a dragged caption that follows the mouse.
class CTLHDragWnd : public QWidget
{
public:
    CTLHDragWnd(CTreeListHeaderCtrl* header, int column);
    int GetColumn() const { return m_nColumn; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CTreeListHeaderCtrl* m_pHeader;
    int m_nColumn;
};

// The pair of red arrows that marks where a dragged column would go.
class CTLHDropWnd : public QWidget
{
public:
    explicit CTLHDropWnd(CTreeListHeaderCtrl* header);

protected:
    void paintEvent(QPaintEvent* event) override;
};
