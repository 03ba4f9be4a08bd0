// The report of a fatal signal: a handler that writes "<exe>_dump.LOG" (time,
// signal, fault address, registers, code bytes, stack, backtrace, modules) and
// starts the report tool by its absolute path. No minidump is written here.
#pragma once

#include <string>

// For the few functions that read memory the sanitizers must not judge: the
// report's raw dumps of the stack and of the code at the fault, and a test's
// deliberate read of address 0. Nothing else is exempted.
#define TP_NO_SANITIZE __attribute__((no_sanitize("address", "undefined")))

namespace platform {

struct CrashReportSetup
{
    // Folder the report goes to; empty: the current folder at the time of the crash.
    std::string reportFolder;
    // Absolute path of the report tool; started with the executable's file name
    // as its only argument, never searched for. Empty: no tool.
    std::string toolPath;
    // Version texts of the program's own module in the module list.
    std::string companyName;
    std::string productName;
    std::string fileDescription;
    unsigned fileVersion[4] = {0, 0, 0, 0};
    unsigned productVersion[4] = {0, 0, 0, 0};
};

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and
// SIGSYS (on an alternate stack for the calling thread, so that a stack
// overflow there is reported too). Everything the handler needs is prepared
// here; the handler itself only uses async-signal-safe calls. After the report
// the signal takes its default action (a core dump where enabled). False when
// a handler could not be installed.
bool InstallCrashHandler(const CrashReportSetup& setup);

// Writes the report for a signal (info and context as the handler receives
// them; either may be null) and starts the tool. 1 when the tool was started;
// 0 when a report was already written in this process, the report could not be
// created, a debugger is attached, or the tool did not start. `caller` names
// who called it ("Default" for the handler).
int ExceptionReportWriter(int signal, const void* info, const void* context, const char* caller);

// The report's file name for the running executable: "<name>_dump.LOG"
// ("Unknown_dump.LOG" when the executable's path is not known).
std::string CrashReportFileName();

} // namespace platform
