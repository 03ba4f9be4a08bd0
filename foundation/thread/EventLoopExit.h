// Ending the process's event loop, the one way every part of the driver ends it.
#pragma once

// Ends the application's event loop with `status`, from any thread: the end
// is posted to the application object and taken on its next turn, so a call
// before the loop runs ends it as soon as it starts. It is an exit, not a quit:
// a GUI application's quit first asks every window to close and is cancelled
// by one that refuses (the main window only hides), which would leave the
// driver running. Nothing without an application object.
void EndEventLoop(int status = 0);
