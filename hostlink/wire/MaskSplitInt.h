// MaskSplitInt: how the host's messages carry integers. A value is written as
// eight parts, each the value masked with one group of bits, lowest group first;
// the parts are disjoint, so their OR (or sum) is the value again. All parts are
// little-endian. The encoders are pure and return storage of their own.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

using NibbleSplitBytes = std::array<std::uint8_t, 32>;
using BitPairSplitBytes = std::array<std::uint8_t, 16>;
using ByteSplitBytes = std::array<std::uint8_t, 64>;
using BitSplitBytes = std::array<std::uint8_t, 8>;

// 8 x uint32, part k = value AND (0xF << 4k); a negative value splits its
// two's-complement bits. NibbleSplitData is the same encoding under the name
// the payload writers use.
NibbleSplitBytes NibbleSplit(std::int32_t value);
NibbleSplitBytes NibbleSplitData(std::int32_t value);
// 8 x uint16, part k = value AND (0x3 << 2k).
BitPairSplitBytes BitPairSplit16(std::uint16_t value);
// 8 x uint64, part k = value AND (0xFF << 8k).
ByteSplitBytes ByteSplit64(std::int64_t value);
// 8 x uint8, part k = value AND (1 << k).
BitSplitBytes BitSplit8(std::uint8_t value);

// The copying forms: write the encoding of *value to dest (32, 16 or 64 bytes)
// and return dest.
// (PutNibbleSplit is inline: a whole-market frame writes it ~16 times a stock.)
inline void* PutNibbleSplit(const std::int32_t* value, void* dest)
{
    const auto bits = static_cast<std::uint32_t>(*value);
    auto* out = static_cast<std::uint8_t*>(dest);
    if constexpr (std::endian::native == std::endian::little) {
        // Constant masks, written out: the value broadcast, two vector ANDs
        // and two stores.
        const std::uint32_t parts[8] = {bits & 0xFu,       bits & 0xF0u,      bits & 0xF00u,
                                        bits & 0xF000u,    bits & 0xF0000u,   bits & 0xF00000u,
                                        bits & 0xF000000u, bits & 0xF0000000u};
        std::memcpy(out, parts, sizeof parts);
    } else {
        for (unsigned k = 0; k < 8; ++k) {
            const std::uint32_t part = bits & (std::uint32_t{0xF} << (4 * k));
            for (unsigned b = 0; b < 4; ++b)
                out[4 * k + b] = static_cast<std::uint8_t>(part >> (8 * b));
        }
    }
    return dest;
}
void* PutBitPairSplit16(const std::uint16_t* value, void* dest);
void* PutByteSplit64(const std::int64_t* value, void* dest);

// Appending forms for message builders.
void AppendNibbleSplit(std::string& out, std::int32_t value);
void AppendBitPairSplit16(std::string& out, std::uint16_t value);
void AppendByteSplit64(std::string& out, std::int64_t value);

// Decoders: the value, or nothing when the bytes are too few or a part has
// bits outside its group (not something an encoder wrote).
std::optional<std::int32_t> JoinNibbleSplit(std::span<const std::uint8_t> bytes);
std::optional<std::uint16_t> JoinBitPairSplit16(std::span<const std::uint8_t> bytes);
std::optional<std::int64_t> JoinByteSplit64(std::span<const std::uint8_t> bytes);
std::optional<std::uint8_t> JoinBitSplit8(std::span<const std::uint8_t> bytes);
