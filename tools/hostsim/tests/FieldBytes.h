// A snapshot field's value in the host's wire forms, written by the wire's own
// encoders: the frames the host simulator's tests feed it.
#pragma once

#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"

#include <cstdint>
#include <string>

// A 32-bit value split into nibbles.
inline std::string M32(std::int32_t value)
{
    std::string out;
    AppendNibbleSplit(out, value);
    return out;
}

// A 16-bit value split into bit pairs.
inline std::string M16(std::uint16_t value)
{
    std::string out;
    AppendBitPairSplit16(out, value);
    return out;
}

// A price as a packed decimal.
inline std::string Pd(double value)
{
    std::string out;
    PackedDecimal::Of(value).AppendTo(out);
    return out;
}
