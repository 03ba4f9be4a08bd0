// A message box as a person reads it: its Chinese words kept whole where its
// lines break (KeepWordsWhole), and wide enough for its title, which the
// window manager draws in its own bold font beside the frame's icon and
// buttons, and cuts ("W...动") in a box made only as wide as its text.
// User-interface thread only.
#pragma once

#include <QString>

class QFont;
class QMessageBox;

// The room of the frame's icon and buttons beside a title, in pixels.
inline constexpr int kTitleFrameRoom = 140;

// The width a box needs for `title` whole: the title in a bold form of
// `font`, and the frame's room beside it.
int TitleWidth(const QString& title, const QFont& font);

// Shapes the box as above, within the screen's width. Call it last before the
// box shows: QMessageBox lays itself out anew when its buttons or details
// change.
void ShapeMessageBox(QMessageBox& box);
