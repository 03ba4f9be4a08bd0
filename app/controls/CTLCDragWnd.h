// The windows of an item drag of the tree-list control: the picture of the dragged rows
// that follows the cursor, and the small blue arrow that marks the drop position in the
// target control. Both are top-level windows that never take the focus nor the mouse.
// Where windows can be translucent (the owner's tip switch) the picture fades out from the
// press point and the arrow is translucent; elsewhere the picture is one opaque row.
#pragma once

#include <QImage>
#include <QPolygon>
#include <QWidget>

class CTreeListCtrl;
class QPainter;

class CTLCDragWnd : public QWidget
{
public:
    explicit CTLCDragWnd(CTreeListCtrl* owner);

    // Places the window: translucent, over `rect` (screen coordinates; the drag passes the
    // picture's square centred on the cursor); otherwise at the rectangle's top-left, as
    // wide as the owner's client area and one row high. Returns true.
    bool Create(const QRect& rect);
    // Builds the translucent picture around the owner's drag press point; called once per
    // drag, later moves keep it.
    void RenderLayered();
    bool IsLayered() const { return m_bLayered; }
    const QImage& GetPicture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CTreeListCtrl* m_pOwner;
    bool m_bLayered;
    QImage m_picture;
};

// Gives every drawn pixel of the square picture the alpha 160 less its whole distance from
// the centre (nothing from 160 pixels on), premultiplied; undrawn pixels stay transparent.
void ApplyTreeListDragAlpha(QImage& picture);

class CTLCDropWnd : public QWidget
{
public:
    static constexpr int kSize = 80;
    static constexpr int kAlpha = 160;

    explicit CTLCDropWnd(CTreeListCtrl* owner);

    // Shapes the window as the arrow, 80 by 80 pixels at (0, 0). Returns true.
    bool Create();
    // Moves the arrow so that its tip lies at (x - 3, y - 1) (screen coordinates) and shows
    // it without activating it.
    void ShowAt(int x, int y);
    void Hide();
    bool IsLayered() const { return m_bLayered; }

    // The arrow in window coordinates: 16 pixels high, pointing right, its tip at (15, 8).
    static QPolygon ArrowPolygon();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bLayered;
};

// Paints the drop marker's face (blue) into `rect`.
void PaintTreeListDropMarker(QPainter& painter, const QRect& rect);
// The marker as it shows: blue inside the arrow, transparent elsewhere.
QImage RenderTreeListDropMarker();
