/*
 * Converts times through localtime_r into a tm on the stack, so concurrent calls share no result
 * buffer.
 */
#include "platform/LocalTime.h"

namespace platform {

std::string FormatLocalTime(const char* format, std::time_t when)
{
    std::tm local{};
    if (!format || !localtime_r(&when, &local))
        return {};
    char text[256];
    std::size_t length = std::strftime(text, sizeof text, format, &local);
    // strftime returns 0 when text and terminator exceed the 256 bytes, which gives an empty
    // string.
    return std::string(text, length);
}

std::string LocalTimeText(const char* format)
{
    return FormatLocalTime(format, std::time(nullptr));
}

bool LocalFields(std::time_t when, LocalTimeFields& out)
{
    std::tm local{};
    if (!localtime_r(&when, &local))
        return false;
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give 2024 and 1.
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    out.utcOffset = local.tm_gmtoff;
    return true;
}

} // namespace platform
