// Qt's texts in a log line: the one way from a QString to a log line's text.
// The logs are GBK whatever language Qt speaks (its error texts are Chinese
// once its translations load), so every Qt text a line takes (a reply's or a
// file's error, an address, a path) goes through LogText; scripts/check
// refuses Qt's own conversions (toUtf8, toLocal8Bit, toStdString, qPrintable
// and their kin) in what a log line writes. A line that carries a text of
// the language table (the log page's, a box's) takes Qt's text in the
// table's code page instead, through the user interface's FromUiText.
#pragma once

#include <string>

class QString;

// `text` as GBK bytes; a character GBK cannot hold becomes "?". Any thread.
std::string LogText(const QString& text);
