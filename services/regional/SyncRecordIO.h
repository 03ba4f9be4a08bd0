// Little-endian field reads of the regional record nodes, for the walks that
// check the record count against the data first (a read past the data gives 0),
// and the date and clock words of the record frames.
#pragma once

#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/PackedDecimal.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace syncio {

inline std::uint32_t U32(std::string_view data, std::size_t at)
{
    if (at + 4 > data.size())
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t I32(std::string_view data, std::size_t at)
{
    return static_cast<std::int32_t>(U32(data, at));
}
inline std::int16_t I16(std::string_view data, std::size_t at)
{
    if (at + 2 > data.size())
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
inline std::int64_t I64(std::string_view data, std::size_t at)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(U32(data, at)) |
                                     (static_cast<std::uint64_t>(U32(data, at + 4)) << 32));
}
inline float F32(std::string_view data, std::size_t at)
{
    const std::uint32_t bits = U32(data, at);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
// The PackedDecimal price at `at`.
inline float Price(std::string_view data, std::size_t at)
{
    PackedDecimal pd;
    pd.bits = U32(data, at);
    return PackedDecimal::ToFloat(&pd);
}
inline double F64(std::string_view data, std::size_t at)
{
    const std::uint64_t bits = static_cast<std::uint64_t>(I64(data, at));
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void PutLe32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void PutLe16(std::uint8_t* out, std::uint16_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void PutFloat(std::uint8_t* out, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutLe32(out, bits);
}
inline void PutDouble(std::uint8_t* out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutLe32(out, static_cast<std::uint32_t>(bits));
    PutLe32(out + 4, static_cast<std::uint32_t>(bits >> 32));
}

// The local date (yyyymmdd) and clock (hhmmss) of a record time as the
// statistics frames carry them: 0 and -1 for a time the calendar cannot give.
inline HostPayload::DateClock FrameDateClock(HostPayload::CDateClockCache& cache, std::int64_t time)
{
    HostPayload::DateClock value = cache.Get(time);
    if (value.date == 0)
        value.clock = -1;
    return value;
}

} // namespace syncio
