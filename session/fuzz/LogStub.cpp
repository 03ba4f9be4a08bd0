// Quiet log bodies for the fuzz target: the parsers' refusals are expected by
// the million and must not flood the output.
#include "foundation/log/Log.h"

std::string LogWhere(std::string_view prettyFunction)
{
    return std::string(prettyFunction.substr(0, 0));
}
void WriteLogLine(int, std::string_view, int, const char*, ...) {}
void WritePlainLogLine(int, std::string_view, int, const char*, ...) {}
void WriteErrorReport(std::string_view, int, const char*, ...) {}
LogSite::LogSite(std::string_view) {}
