#include "platform/LocalTime.h"

namespace platform {

std::string FormatLocalTime(const char* format, std::time_t when)
{
    std::tm local{};
    if (!format || !localtime_r(&when, &local))
        return {};
    char text[256];
    std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

std::string LocalTimeText(const char* format)
{
    return FormatLocalTime(format, std::time(nullptr));
}

} // namespace platform
