// The debugger output: where a line goes that must be seen even when the log
// thread is not there (it reports its own failures here, and so do the thread
// classes it is built on). stderr on this platform.
#pragma once

#include <string_view>

// Writes one text line as it stands to the debugger output (stderr here). Never
// waits: a line that stderr cannot take at once (a parent that does not read
// the pipe) is dropped; the log files keep it.
void DebugOutput(std::string_view text);

// Lines dropped so far because stderr could not take them.
long long DroppedDebugOutputLines();
