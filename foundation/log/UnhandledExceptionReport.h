// Installs the crash report of the driver: on a fatal signal the report
// "<exe>_dump.LOG" is written into the current folder and the report tool
// "DovaZov.exe" of the program folder is started by its full path.
#pragma once

namespace platform {
struct CrashReportSetup;
}

// What InstallUnhandledExceptionReport installs: the tool in the program
// folder and the program's own version texts.
platform::CrashReportSetup UnhandledExceptionReportSetup();

// Installs the handler; 1 on success, 0 when a signal handler could not be set.
int InstallUnhandledExceptionReport();
