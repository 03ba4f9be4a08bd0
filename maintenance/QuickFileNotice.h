// QuickFileNotice: the host's notice of one unpacked quick-download archive, a
// record frame (kind 303, sub-type 1031, count 1) of 104 bytes whose payload
// is {char[20] name, int32 first time, int32 last time, int32 0}: the name of
// the archive's last entry ("\" separators, the first 20 bytes, NUL-padded,
// not terminated at 20) and its date at 09:30:00 and 15:30:00 local time.
#pragma once

#include "maintenance/QuickDownloadPlan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace QuickFileNotice {

constexpr std::int32_t kSubType = 1031;
constexpr std::size_t kNameBytes = 20;
constexpr std::size_t kPayloadBytes = 32;
constexpr std::size_t kFrameBytes = 104;

// The date an entry's name gives from its third character on, "%d-%d-%d" (a
// missing month makes month and day 1, a missing day the day 1); nothing when
// it is no calendar date from 1900 on, or the name holds no ".".
std::optional<QuickDate> DateOfName(std::string_view name);

// The frame for the entry `entryName` ("/" or "\" separators) of that date.
// Empty when the date has no local time.
std::string Build(std::string_view entryName, QuickDate date);

// Seconds since 1970 of the date at hh:mm:00 local time; -1 when it cannot be converted.
std::int64_t LocalSeconds(QuickDate date, int hour, int minute);

} // namespace QuickFileNotice
