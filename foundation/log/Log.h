// Logging: every line goes to stderr ("[TICKPUMP]-[Class::Method]: message")
// and, while the log switch is on, as a time-stamped line to the log thread,
// which writes "<exe>_error.inf", "<exe>_log.inf" or "<exe>_data.inf" in the
// program's "log" folder. Error lines reach the error file whatever the switch.
//
// Use the macros; they fill in the class and method name and the source line:
//   LOG_LINE("connected to %s:%d", host.c_str(), port);   ordinary line (type 2)
//   LOG_DATA("...");                                       data line (type 3)
//   LOG_ERROR("open %s failed", path.c_str());             error report (type 1, then 2)
#pragma once

#include "foundation/core/DebugOutput.h"

#include <functional>
#include <string>
#include <string_view>

enum LogType : int
{
    LOG_TYPE_ERROR = 1,
    LOG_TYPE_LOG = 2,
    LOG_TYPE_DATA = 3,
};

// "Class::Method" (or "function") from a compiler's __PRETTY_FUNCTION__ text:
// namespaces and template arguments dropped, a lambda named after its enclosing
// function, operators kept whole ("CFoo::operator()").
std::string LogWhere(std::string_view prettyFunction);

// A call site's "Class::Method", worked out once (the macros keep one per
// site). Never destroyed work: it may name a line logged while the program ends.
class LogSite
{
public:
    explicit LogSite(std::string_view prettyFunction);
    std::string_view Name() const { return std::string_view(m_name, m_length); }

private:
    char m_name[160];
    unsigned char m_length = 0;
};

// Appends a log line's message and its end mark ".\r\n". A message that ends
// in line breaks gets the mark in their place, on its own last line: the line
// ends once, never with a lone "." line.
void AppendMessageWithEndMark(std::string& line, std::string_view message);

// The ordinary line: to the log thread while the switch is on, always to stderr.
void WriteLogLine(int type, std::string_view where, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The plain line: only to the log file of its type, while the switch is on.
void WritePlainLogLine(int type, std::string_view where, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// An error report: the debugger output, the error line (type 1 whatever the
// switch is, written once) and, while the switch is on, the line of type 2.
void WriteErrorReport(std::string_view where, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Posts a line that the caller built whole, whatever the switch is; returns 1
// when queued. Types other than 1, 2 and 3 are accepted and written nowhere.
int PostLog(int type, const char* text, int len);

int IsLogEnabled();
void SetLogEnabled(int on);

// Appends synchronously to "\Error.inf" (and "\Log.inf" while the settings' log flag is set).
void WriteErrorLog(const std::string& message, const char* sourceFile, const char* function);

// Installs the settings' log flag that WriteErrorLog reads (null: the flag is 0,
// as before the settings object exists).
void SetErrorLogFlagSource(std::function<bool()> flag);

// Waits (at most timeoutMs) until every line posted so far is in its file.
void FlushLog(int timeoutMs);

#define TP_LOG_WHERE LogWhere(__PRETTY_FUNCTION__)
// The site's name, parsed on the site's first line only (a lambda's name is its
// enclosing function's, so the lambda here names the caller).
#define TP_LOG_SITE                                                                                          \
    ([]() -> std::string_view {                                                                              \
        static const LogSite site(__PRETTY_FUNCTION__);                                                      \
        return site.Name();                                                                                  \
    }())
#define LOG_LINE(...) WriteLogLine(LOG_TYPE_LOG, TP_LOG_SITE, __LINE__, __VA_ARGS__)
#define LOG_DATA(...) WriteLogLine(LOG_TYPE_DATA, TP_LOG_SITE, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) WriteErrorReport(TP_LOG_SITE, __LINE__, __VA_ARGS__)
