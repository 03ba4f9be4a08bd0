// The one rule by which every window the program opens over its main window
// (a box, a question, the save dialog, the upgrade's progress, the about and
// data-management dialogs, the news and bulletin windows) stands above it:
// transient for the shown main window, so that the window manager keeps it
// above that window, places it over it and gives it the keyboard, and on top
// of other programs' windows as the main window is. User-interface thread.
#pragma once

class QWidget;

// The main window the program's other windows stand above: set by the main
// window while it lives (the one made last), null without one.
void SetProgramWindow(QWidget* window);
// Forgets `window` as the main window, if it is the one set.
void ForgetProgramWindow(const QWidget* window);
QWidget* ProgramWindow();

// Makes the top-level `window` stand above `main`: it stays on top where
// `main` does (without a main window, as the program's main window always
// does) and is transient for `main` while `main` is shown; a window of its
// own kind (Qt::Window) becomes a dialog, which X11 keeps above the window it
// belongs to. Called before `window` is shown, each time it is shown.
void StandAboveWindow(QWidget& window, const QWidget* main);
// The same above ProgramWindow().
void StandAboveProgramWindow(QWidget& window);
