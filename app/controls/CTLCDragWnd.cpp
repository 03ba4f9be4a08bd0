/*
 * Draws the two floating windows of a drag. For the row picture, RenderLayered fetches an image
 * from the painter, ApplyTreeListDragAlpha fades it, and paintEvent then only copies it; without
 * translucency paintEvent draws the row straight from the owner. For the drop marker, one polygon
 * serves both as the window's mask and as the clip of the rendered image, so the two share an
 * outline. Whether the windows are translucent is read from the owner's tip at construction and
 * stays fixed for the window's life.
 */
#include "app/controls/CTLCDragWnd.h"

#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/controls/TreeListArt.h"
#include "app/controls/TreeListPainter.h"

#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kMarkerFill = 0xFF0000; // blue
constexpr int kCentreAlpha = 160;

// A window that floats over everything and never takes the activation, the focus or the
// mouse.
void SetDragWindowFlags(QWidget* window, bool layered)
{
    window->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
    window->setEnabled(false);
    if (layered)
        window->setAttribute(Qt::WA_TranslucentBackground);
}

// Translucency follows the owner's tip, which knows whether windows can be translucent.
bool OwnerLayered(const CTreeListCtrl* owner)
{
    return owner != nullptr && owner->GetTip() != nullptr && owner->GetTip()->IsLayered();
}

} // namespace

CTLCDragWnd::CTLCDragWnd(CTreeListCtrl* owner)
    : QWidget(nullptr), m_pOwner(owner), m_bLayered(OwnerLayered(owner))
{
    SetDragWindowFlags(this, m_bLayered);
}

bool CTLCDragWnd::Create(const QRect& rect)
{
    if (m_bLayered) {
        setGeometry(rect);
    } else {
        const int width = m_pOwner != nullptr ? m_pOwner->GetClientRect().width() : 0;
        const int height = m_pOwner != nullptr ? m_pOwner->GetRowHeight() : 0;
        // The size is kept to at least one pixel each way, also with no owner or an owner that has
        // no client width yet.
        setGeometry(QRect(rect.topLeft(), QSize(std::max(1, width), std::max(1, height))));
    }
    return true;
}

void CTLCDragWnd::RenderLayered()
{
    if (m_pOwner == nullptr)
        return;
    m_picture = RenderTreeListDragPicture(*m_pOwner, m_pOwner->GetDragStartPoint());
    ApplyTreeListDragAlpha(m_picture);
    update();
}

void CTLCDragWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_bLayered) {
        // Source mode overwrites the window's pixels, alpha included. Blending would leave the old
        // picture showing through, since painting transparent over it changes nothing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.drawImage(QPoint(0, 0), m_picture);
    } else if (m_pOwner != nullptr) {
        PaintTreeListDragRow(painter, *m_pOwner, rect());
    }
}

void ApplyTreeListDragAlpha(QImage& picture)
{
    // The loop below reads each scan line as 32-bit premultiplied pixels, so any other format is
    // converted first.
    if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int cx = picture.width() / 2;
    const int cy = picture.height() / 2;
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int coverage = qAlpha(line[x]);
            if (coverage == 0) {
                line[x] = 0;
                continue;
            }
            const int dx = x - cx;
            const int dy = y - cy;
            // A pixel 30 right of and 40 below the centre lies 50 away: fully covered it gets
            // alpha 110, with coverage 51 it gets 110 * 51 / 255 = 22. Capping the distance at 160
            // keeps the alpha from going negative in the corners.
            const int distance =
                std::min(kCentreAlpha, static_cast<int>(std::sqrt(double(dx * dx + dy * dy))));
            // Pixels the drawing covered only partly (smoothed text edges) keep that share.
            const int alpha = (kCentreAlpha - distance) * coverage / 255;
            // The colour goes back to its plain value before the new alpha is multiplied in;
            // otherwise the old coverage would count twice and soft edges would darken.
            const QRgb plain = qUnpremultiply(line[x]);
            line[x] = qRgba(qRed(plain) * alpha / 255, qGreen(plain) * alpha / 255,
                            qBlue(plain) * alpha / 255, alpha);
        }
    }
}

CTLCDropWnd::CTLCDropWnd(CTreeListCtrl* owner) : QWidget(nullptr), m_bLayered(OwnerLayered(owner))
{
    // No per-pixel transparency is asked for, even when layered: the mask cuts the shape and
    // ShowAt sets one opacity for the whole window.
    SetDragWindowFlags(this, false);
}

QPolygon CTLCDropWnd::ArrowPolygon()
{
    return QPolygon({QPoint(0, 5), QPoint(6, 5), QPoint(6, 0), QPoint(15, 8), QPoint(6, 16), QPoint(6, 12),
                     QPoint(0, 12)});
}

bool CTLCDropWnd::Create()
{
    setGeometry(0, 0, kSize, kSize);
    setMask(QRegion(ArrowPolygon(), Qt::OddEvenFill));
    return true;
}

void CTLCDropWnd::ShowAt(int x, int y)
{
    move(x - 18, y - 9);
    if (m_bLayered)
        setWindowOpacity(kAlpha / 255.0);
    if (!isVisible())
        show();
}

void CTLCDropWnd::Hide()
{
    if (isVisible())
        hide();
}

void CTLCDropWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintTreeListDropMarker(painter, rect());
}

void PaintTreeListDropMarker(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, TreeListColor(kMarkerFill));
}

QImage RenderTreeListDropMarker()
{
    QImage image(CTLCDropWnd::kSize, CTLCDropWnd::kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setClipRegion(QRegion(CTLCDropWnd::ArrowPolygon(), Qt::OddEvenFill));
    PaintTreeListDropMarker(painter, image.rect());
    return image;
}
