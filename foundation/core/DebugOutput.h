// The debugger output: where a line goes that must be seen even when the log
// thread is not there (it reports its own failures here, and so do the thread
// classes it is built on). stderr on this platform.
#pragma once

#include <string>
#include <string_view>

// Writes one text line (GBK) to the debugger output (stderr here), in the
// character set of the user's locale (see DebugOutputText). Never waits: a
// line that stderr cannot take at once (a parent that does not read the pipe)
// is dropped; the log files keep it.
void DebugOutput(std::string_view text);

// The bytes DebugOutput writes for a GBK line in a terminal of `charset`: the
// line's own ends ("\r\n") dropped and one "\n" added; the text converted from
// GBK unless the charset is of the GBK family. The C locale's ASCII counts as
// UTF-8 (a terminal shows no Chinese in ASCII).
std::string DebugOutputText(std::string_view text, const std::string& charset);

// A GBK text as this process's debug output shows it (without the line end):
// what a test that reads stderr searches for.
std::string DebugOutputForm(std::string_view text);

// Lines in the form DebugOutputText gives (each ending in "\n"), written to
// the debugger output at once as DebugOutput writes one; `lines` is how many
// they are, counted as dropped when stderr cannot take them. Whole lines of
// at most PIPE_BUF bytes together go into a pipe whole or not at all.
void DebugOutputFormed(std::string_view formed, int lines);

// The bytes DebugOutput writes for a GBK line, appended to `out`.
void AppendDebugOutputText(std::string& out, std::string_view text);

// Lines dropped so far because stderr could not take them.
long long DroppedDebugOutputLines();
