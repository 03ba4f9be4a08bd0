// The in-place editor windows that the tree-list control creates hidden over its cells: a
// read-only label, an edit box and a drop-down list. Of their own they remember the
// control, give up the control's edit when the focus leaves the control, and (the label)
// paint themselves and swallow the arrow keys.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

class CTreeListCtrl;
class QPainter;

class CTreeListStaticCtrl : public QWidget
{
public:
    explicit CTreeListStaticCtrl(CTreeListCtrl* control);
    void SetText(const QString& text);
    QString GetText() const { return m_strText; }
    // Horizontal alignment of the text: Qt::AlignLeft, Qt::AlignRight or Qt::AlignHCenter.
    void SetAlignment(Qt::Alignment alignment);
    Qt::Alignment GetAlignment() const { return m_alignment; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CTreeListCtrl* m_pControl;
    QString m_strText = QStringLiteral("123");
    Qt::Alignment m_alignment = Qt::AlignHCenter;
};

class CTreeListEditCtrl : public QLineEdit
{
public:
    explicit CTreeListEditCtrl(CTreeListCtrl* control);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    CTreeListCtrl* m_pControl;
};

class CTreeListComboCtrl : public QComboBox
{
public:
    explicit CTreeListComboCtrl(CTreeListCtrl* control);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    CTreeListCtrl* m_pControl;
};

// The label editor's face: button face, the text single-line and vertically centred in
// the rectangle less 3 pixels left, 1 at the top and 4 right.
void PaintTreeListStatic(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                         const QColor& face, Qt::Alignment alignment);

// What every editor does when it loses the focus (see the header comment).
class CTreeListEditorFocus
{
public:
    static void FocusLeft(CTreeListCtrl* control);
};
