/*
 * Implements the focus and key handling of the editors and the painting of the label. Each widget
 * lets its Qt base class handle a focus-out first and then hands its control to FocusLeft, which
 * decides whether the running edit ends. The label draws itself through the free function
 * PaintTreeListStatic, which needs only a painter and the values to draw.
 */
#include "app/controls/CTreeListEditors.h"

#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListTipCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

// The tip is hidden on every focus loss, but the edit is cancelled only when the widget that now
// has the focus lies outside the control. Moving from an editor to the control itself therefore
// keeps the edit open.
void CTreeListEditorFocus::FocusLeft(CTreeListCtrl* control)
{
    if (control == nullptr)
        return;
    if (control->GetTip() != nullptr)
        control->GetTip()->Hide();
    if (control->IsSelfOrChild(QApplication::focusWidget()))
        return;
    if (control->IsEditing())
        control->CancelEdit();
    control->m_bFocus = false;
    control->update();
}

CTreeListStaticCtrl::CTreeListStaticCtrl(CTreeListCtrl* control) : QWidget(control), m_pControl(control)
{
    // A plain QWidget has the policy Qt::NoFocus, so without this neither Tab nor a click could
    // focus the label.
    setFocusPolicy(Qt::StrongFocus);
}

void CTreeListStaticCtrl::SetText(const QString& text)
{
    m_strText = text;
    update();
}

void CTreeListStaticCtrl::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void CTreeListStaticCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintTreeListStatic(painter, rect(), m_strText, font(), palette().color(QPalette::Button), m_alignment);
}

void CTreeListStaticCtrl::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        event->accept(); // the label has nothing to move through
        return;
    default:
        // The base class ignores keys it has no use for, so they travel on to the parent control,
        // while the accepted arrows stop here.
        QWidget::keyPressEvent(event);
    }
}

void CTreeListStaticCtrl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    CTreeListEditorFocus::FocusLeft(m_pControl);
}

CTreeListEditCtrl::CTreeListEditCtrl(CTreeListCtrl* control) : QLineEdit(control), m_pControl(control)
{
    setAlignment(Qt::AlignHCenter);
}

void CTreeListEditCtrl::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    CTreeListEditorFocus::FocusLeft(m_pControl);
}

CTreeListComboCtrl::CTreeListComboCtrl(CTreeListCtrl* control) : QComboBox(control), m_pControl(control)
{
    setEditable(false);
}

void CTreeListComboCtrl::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    CTreeListEditorFocus::FocusLeft(m_pControl);
}

void PaintTreeListStatic(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                         const QColor& face, Qt::Alignment alignment)
{
    painter.fillRect(rect, face);
    // A 100 by 20 rectangle leaves 93 by 19 for the text; one 7 pixels wide leaves nothing, and
    // only the background is painted.
    const QRect textRect = rect.adjusted(3, 1, -4, 0);
    if (textRect.width() <= 0 || textRect.height() <= 0)
        return;
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(textRect, static_cast<int>(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, text);
}
