#include "app/WindowStacking.h"

#include "foundation/thread/CThreadMark.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

QPointer<QWidget>& Registered()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

void SetProgramWindow(QWidget* window)
{
    TP_CHECK_UI_THREAD();
    Registered() = window;
}

void ForgetProgramWindow(const QWidget* window)
{
    TP_CHECK_UI_THREAD();
    if (Registered().data() == window)
        Registered() = nullptr;
}

QWidget* ProgramWindow()
{
    TP_CHECK_UI_THREAD();
    return Registered().data();
}

void StandAboveWindow(QWidget& window, const QWidget* main)
{
    const bool onTop = main == nullptr || main->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    // Changing a flag makes the native window anew (and hides a shown one):
    // only when it differs. A window of its own kind becomes a dialog: X11's
    // Qt makes only a dialog (or a tool) transient for another window.
    Qt::WindowFlags flags = window.windowFlags();
    if (window.windowType() == Qt::Window)
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Dialog;
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (flags != window.windowFlags())
        window.setWindowFlags(flags);
    if (main == nullptr || !main->isVisible() || main->windowHandle() == nullptr)
        return;
    window.winId(); // makes the window's native window
    if (QWindow* handle = window.windowHandle())
        handle->setTransientParent(main->windowHandle());
}

void StandAboveProgramWindow(QWidget& window)
{
    StandAboveWindow(window, ProgramWindow());
}
