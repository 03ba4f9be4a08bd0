// A label that shows its text as it is, never as markup: a QLabel reads a text
// that looks like markup as rich text (and Qt loads the files its images
// name), and a label may show what a peer wrote (a status, a file's name).
// Every label of the windows is one (scripts/check). User-interface thread only.
#pragma once

#include <QLabel>

class CPlainLabel : public QLabel
{
public:
    explicit CPlainLabel(QWidget* parent = nullptr);
    explicit CPlainLabel(const QString& text, QWidget* parent = nullptr);
};
