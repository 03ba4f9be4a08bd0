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

// The calendar fields of `when` in local time and the zone's offset east of
// UTC in force then (seconds).
struct LocalTimeFields
{
    int year = 0;
    int month = 0; // 1-12
    int day = 0;   // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    long utcOffset = 0;
};
// False when the time cannot be converted.
bool LocalFields(std::time_t when, LocalTimeFields& out);

} // namespace platform
