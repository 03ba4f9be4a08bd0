// Shared helpers of the tree-list tests: a fixed font, a recording listener, a control of a
// known size and synthetic input.
#pragma once

#include "app/controls/CTreeListCtrl.h"
#include "app/controls/TreeListTypes.h"

#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <functional>
#include <vector>

namespace treelist_test {

// DejaVu Sans at 12 pixels: logical height -12, rows of 18 pixels, header of 18.
inline QFont TestFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

// Keeps a copy of each notification in the order received, for tests to check after driving the
// control.
struct Recorder : ITreeListListener
{
    std::vector<TreeListNotify> notes;
    // Decides the value returned to the control; left unset, each notification is answered with 0.
    std::function<int(const TreeListNotify&)> answer;
    int rightClicks = 0;

    int OnTreeListNotify(const TreeListNotify& notify) override
    {
        // Recorded before answering, so the callback finds the current notification last in notes.
        notes.push_back(notify);
        return answer ? answer(notify) : 0;
    }
    void OnTreeListRightButtonDown(CTreeListCtrl*) override { ++rightClicks; }
    int Count(int code) const
    {
        int n = 0;
        for (const TreeListNotify& note : notes)
            n += note.code == code ? 1 : 0;
        return n;
    }
};

// The default 302 by 202 leaves a client area of 300 by 200 inside a frame one pixel wide.
inline void SetUpControl(CTreeListCtrl& ctrl, uint32_t style, QSize size = QSize(302, 202))
{
    ctrl.setFont(TestFont());
    ctrl.SetStyle(style);
    ctrl.resize(size);
    ctrl.RecalcLayout();
}

// Delivers the event directly, so no shown or active window is needed; Qt's own focus widget does
// not change.
inline void GiveFocusFlag(CTreeListCtrl& ctrl)
{
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(&ctrl, &in);
}

// The point is in the widget's own coordinates. As in Qt, held is the state after the event: a
// press includes its button, a release leaves it out.
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint point, Qt::MouseButton button,
                      Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(point), QPointF(widget->mapToGlobal(point)), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

inline void Click(QWidget* widget, QPoint point, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(widget, QEvent::MouseButtonPress, point, button, button, modifiers);
    SendMouse(widget, QEvent::MouseButtonRelease, point, button, Qt::NoButton, modifiers);
}

} // namespace treelist_test
