// Sums over the 32-bit words of the regional records and indexes (times,
// page numbers), which a peer may give any value: worked wide and taken
// modulo 2^32, as the host reads a 32-bit word, so that none overflows.
// Constant expressions, so that a test can have the compiler work them out
// at the ends of the range, where a 32-bit sum would overflow and no longer
// be one.
#pragma once

#include <cstdint>

namespace regional_words {

// A time `local` of a zone `zoneHours` hours east of UTC, `daylight` seconds
// ahead in summer time, as UTC.
constexpr std::int32_t ZoneTimeToUtc(std::int32_t local, std::int32_t zoneHours, std::int32_t daylight)
{
    return static_cast<std::int32_t>(std::int64_t{local} - std::int64_t{zoneHours} * 3600 - daylight);
}

// `time` moved by `bias` seconds.
constexpr std::int32_t ShiftTime(std::int32_t time, std::int32_t bias)
{
    return static_cast<std::int32_t>(std::int64_t{time} + bias);
}

// The word after `word` in a chain the peer writes one up at a time: after
// 2147483647 comes -2147483648.
constexpr std::int32_t NextInChain(std::int32_t word)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word) + 1u);
}

// Whether `next` is one more than `word` as whole numbers (nothing follows
// 2147483647).
constexpr bool OneAfter(std::int32_t next, std::int32_t word)
{
    return next == std::int64_t{word} + 1;
}

} // namespace regional_words
