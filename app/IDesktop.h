// The screen as the windows see it: its width, the work area (the screen less
// the task bars) and the cursor. Injected so that placement and docking can be
// tested with task bars on any side.
#pragma once

#include <QPoint>
#include <QRect>

class IDesktop
{
public:
    virtual ~IDesktop() = default;
    // The primary screen's width in pixels.
    virtual int ScreenWidth() const = 0;
    // The primary screen's work area in global coordinates.
    virtual QRect WorkArea() const = 0;
    virtual QPoint CursorPos() const = 0;
};

// The real screen (QGuiApplication's primary screen and QCursor).
class CQtDesktop final : public IDesktop
{
public:
    int ScreenWidth() const override;
    QRect WorkArea() const override;
    QPoint CursorPos() const override;
};

// The process's real desktop.
IDesktop& QtDesktop();

// The top-left corner that puts a window of `size` at the bottom right of the
// work area, `rightGap` pixels from its right edge; the size is limited to the
// work area first (see ClampToWorkArea).
QPoint BottomRightCorner(const QRect& workArea, QSize size, int rightGap = 0);
// The size limited to what fits in the work area beside a gap at the right.
QSize ClampToWorkArea(const QRect& workArea, QSize size, int rightGap = 0);
