// Texts of another encoding in a log line: the one way from a QString, and
// from a text of the language table, to a log line's text.
// The logs are GBK whatever language Qt speaks (its error texts are Chinese
// once its translations load), so every Qt text a line takes (a reply's or a
// file's error, an address, a path) goes through LogText; scripts/check
// refuses Qt's own conversions (toUtf8, toLocal8Bit, toStdString, qPrintable
// and their kin) in what a log line writes. The traditional language table's
// texts are Big5: a line takes one (the log page's, a box's, a worded
// fault) through LogText of the text with its code page, which writes it in
// GBK, traditional characters and all.
#pragma once

#include "foundation/core/CodedText.h"

#include <string>

class QString;

// `text` as GBK bytes; a character GBK cannot hold becomes "?". Any thread.
std::string LogText(const QString& text);
// `text` as GBK bytes (InCodePage): a Big5 text reads the same in GBK, but
// for the few Big5 symbols GBK lacks, which become "?". Any thread.
std::string LogText(const CodedText& text);
