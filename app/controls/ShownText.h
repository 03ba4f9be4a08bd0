// How a text that may not show whole is shown: where its lines stop before
// its end, the last one ends in a mark that says it goes on (the language
// table's cut mark for a text the driver cut to its head, "…" for any
// other), and its tip keeps to a head a person can read at a glance. Every
// tip of the windows and of the program's own controls is made here.
// User-interface thread only.
#pragma once

#include <QString>

class QFont;
class QFontMetrics;

// The most characters a tip shows, and the widest its lines are: some ten
// lines of Chinese text, a third of a small screen.
inline constexpr qsizetype kTipChars = 400;
inline constexpr int kTipWidth = 480;

// A text as a layout that breaks lines is to take it: Qt breaks Chinese text
// between any two characters, and so cuts its words ("原因" over two lines).
// Here a run of Chinese characters, and the letters and digits that touch
// one, is joined (by U+2060, which has no width) so that a line breaks at a
// blank or after punctuation; a run wider than a line is still broken where
// it must (QTextOption::WrapAtWordBoundaryOrAnywhere). WithoutJoiners takes the
// joiners out of a line the layout gives back.
QString KeepWordsWhole(const QString& text);
QString WithoutJoiners(QString text);

// The mark that ends what is shown of `text` when it goes on past it: the
// cut mark when the text holds it (the driver cut it), else "…".
QString MoreMark(const QString& text, const QString& cutMark);

// `line` cut at the right to `width` pixels and followed by `mark`, all of
// it within `width` where the mark fits (else the mark alone).
QString ElideWithMark(const QString& line, const QFontMetrics& metrics, int width, const QString& mark);

// The tip of `text`: the text itself when it has at most kTipChars
// characters, else its head of kTipChars (fewer where that would cut a cut
// mark the text holds) followed by the cut mark; broken into lines ("\n") of
// at most kTipWidth pixels in `font` (between words, anywhere in a run
// without a blank), so that no tip is wider, and never inside a cut mark,
// which stands whole on one line: the text's own line breaks become "\n",
// nothing else of it changes. The form without a font lays out in Qt's tip
// font.
QString TipText(const QString& text, const QString& cutMark, const QFont& font);
QString TipText(const QString& text, const QString& cutMark);

// A tip as QToolTip shows it: Qt reads a tip that looks like markup as rich
// text (and loads the files its images name), so such a tip is handed to it
// escaped, in lines kept as they are, and shows as the text it is.
QString PlainTip(const QString& tip);
