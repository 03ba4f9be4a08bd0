/*
 * Both constructors set the plain format before they set the text.
 */
#include "app/controls/CPlainLabel.h"

CPlainLabel::CPlainLabel(QWidget* parent) : CPlainLabel(QString(), parent) {}

CPlainLabel::CPlainLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
}
