// The standard error stream as the debugger output of this platform. A write
// here never blocks: a parent that does not read the pipe (or a terminal that
// is stopped) must not stop the program, so what the stream cannot take at
// once is dropped (the log files keep their own copy).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes the bytes to standard error if it can take them now; false when they
// were dropped (in whole, or the rest of them after a first part).
bool WriteStandardErrorNow(std::string_view bytes);

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), as the
// terminal on standard error shows text: "UTF-8", "GBK", "ANSI_X3.4-1968", ...
std::string LocaleCharset();

// For tests: while it lives, standard error is the write end of a pipe that
// nobody reads until Drain; the old standard error comes back at the end.
class ScopedStandardErrorPipe
{
public:
    ScopedStandardErrorPipe();
    ~ScopedStandardErrorPipe();
    ScopedStandardErrorPipe(const ScopedStandardErrorPipe&) = delete;
    ScopedStandardErrorPipe& operator=(const ScopedStandardErrorPipe&) = delete;
    bool IsOpen() const { return m_readFd >= 0; }
    // Everything in the pipe now.
    std::string Drain();

private:
    int m_readFd = -1;
    int m_savedFd = -1;
};

} // namespace platform
