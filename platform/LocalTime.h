// Local time as text: the one place that reads the time zone (thread-safe).
// The crash report keeps a signal-safe reading of its own.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// `when` in local time as strftime writes it with `format`; empty when the
// time cannot be converted or the text would exceed 255 bytes.
std::string FormatLocalTime(const char* format, std::time_t when);

// The current local time as FormatLocalTime writes it.
std::string LocalTimeText(const char* format);

} // namespace platform
