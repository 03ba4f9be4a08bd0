/*
 * Splits an integer into eight little-endian parts, each keeping one group of its bits in place,
 * and merges such parts back. The encoders work on unsigned copies and go through the Split
 * template, except that PutByteSplit64 builds its parts directly on little-endian machines; the
 * appending forms encode into an array first. The decoders share Join, which checks the parts as
 * it merges them. Nothing here keeps state between calls.
 */
#include "hostlink/wire/MaskSplitInt.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

// Left without a definition, so a part size other than 1, 2, 4 or 8 bytes fails to compile.
template <std::size_t Bytes> struct UnsignedOf;
template <> struct UnsignedOf<1>
{
    using type = std::uint8_t;
};
template <> struct UnsignedOf<2>
{
    using type = std::uint16_t;
};
template <> struct UnsignedOf<4>
{
    using type = std::uint32_t;
};
template <> struct UnsignedOf<8>
{
    using type = std::uint64_t;
};

// Part k of `bits` split into groups of GroupBits bits, written as a
// little-endian word of PartBytes bytes (one store where the machine is
// little-endian: the snapshot frames write millions of them).
template <std::size_t PartBytes, unsigned GroupBits, class Bits>
void SplitPart(Bits bits, std::uint8_t* out, unsigned k)
{
    using Part = typename UnsignedOf<PartBytes>::type;
    constexpr Bits kGroup = static_cast<Bits>((Bits{1} << GroupBits) - 1);
    // The group stays at its own bit position instead of being shifted down, so the top group must
    // fit the part: for 16-bit values k = 7 masks with 0x3 << 14 = 0xC000, which narrows to uint16
    // without loss.
    const auto part = static_cast<Part>(bits & static_cast<Bits>(kGroup << (GroupBits * k)));
    std::uint8_t* at = out + k * PartBytes;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &part, PartBytes);
    } else {
        for (std::size_t b = 0; b < PartBytes; ++b)
            at[b] = static_cast<std::uint8_t>(part >> (8 * b));
    }
}

// Splits `bits` into its 8 parts, written one after the other (spelt out, not
// a loop: the compiler then needs no unrolling to make each a single store).
template <std::size_t PartBytes, unsigned GroupBits, class Bits, unsigned... K>
void SplitAll(Bits bits, std::uint8_t* out, std::integer_sequence<unsigned, K...>)
{
    (SplitPart<PartBytes, GroupBits>(bits, out, K), ...);
}

template <std::size_t PartBytes, unsigned GroupBits, class Bits> void Split(Bits bits, std::uint8_t* out)
{
    SplitAll<PartBytes, GroupBits>(bits, out, std::make_integer_sequence<unsigned, 8>{});
}

// Rebuilds the value by OR-ing the eight parts, read byte by byte so that the machine's own byte
// order does not matter. Bytes past the eighth part are ignored, so a longer span is accepted.
template <std::size_t PartBytes, class Bits>
std::optional<Bits> Join(std::span<const std::uint8_t> bytes, unsigned groupBits)
{
    if (bytes.size() < PartBytes * 8)
        return std::nullopt;
    const Bits group = static_cast<Bits>((Bits{1} << groupBits) - 1);
    Bits value = 0;
    for (unsigned k = 0; k < 8; ++k) {
        Bits part = 0;
        for (std::size_t b = 0; b < PartBytes; ++b)
            part = static_cast<Bits>(part | (static_cast<Bits>(bytes[k * PartBytes + b]) << (8 * b)));
        // With 4-bit groups part 1 may only use 0xF0: 0x10 passes, while 0x01 there is refused,
        // because OR-ing it in would quietly alter the lowest group.
        if ((part & ~static_cast<Bits>(group << (groupBits * k))) != 0)
            return std::nullopt;
        value = static_cast<Bits>(value | part);
    }
    return value;
}

} // namespace

// Going through unsigned keeps the two's-complement bits: 0x12 gives the parts 0x2, 0x10 and six
// zeros, and -1 gives 0xF, 0xF0 and so on up to 0xF0000000.
NibbleSplitBytes NibbleSplit(std::int32_t value)
{
    NibbleSplitBytes out{};
    Split<4, 4>(static_cast<std::uint32_t>(value), out.data());
    return out;
}

NibbleSplitBytes NibbleSplitData(std::int32_t value)
{
    return NibbleSplit(value);
}

BitPairSplitBytes BitPairSplit16(std::uint16_t value)
{
    BitPairSplitBytes out{};
    Split<2, 2>(static_cast<std::uint32_t>(value), out.data());
    return out;
}

ByteSplitBytes ByteSplit64(std::int64_t value)
{
    ByteSplitBytes out{};
    Split<8, 8>(static_cast<std::uint64_t>(value), out.data());
    return out;
}

BitSplitBytes BitSplit8(std::uint8_t value)
{
    BitSplitBytes out{};
    Split<1, 1>(static_cast<std::uint32_t>(value), out.data());
    return out;
}

void* PutBitPairSplit16(const std::uint16_t* value, void* dest)
{
    Split<2, 2>(static_cast<std::uint32_t>(*value), static_cast<std::uint8_t*>(dest));
    return dest;
}

void* PutByteSplit64(const std::int64_t* value, void* dest)
{
    // The value is read before anything is written, so `value` may point into the memory at
    // `dest`.
    const auto bits = static_cast<std::uint64_t>(*value);
    if constexpr (std::endian::native == std::endian::little) {
        // Constant masks, written out: vector ANDs and stores.
        const std::uint64_t parts[8] = {bits & 0xFFu,
                                        bits & 0xFF00u,
                                        bits & 0xFF0000u,
                                        bits & 0xFF000000u,
                                        bits & 0xFF00000000u,
                                        bits & 0xFF0000000000u,
                                        bits & 0xFF000000000000u,
                                        bits & 0xFF00000000000000u};
        // The array already has the wire's byte order in this branch, so one 64-byte copy writes
        // the same bytes as Split would, with no alignment needed of `dest`.
        std::memcpy(dest, parts, sizeof parts);
    } else {
        Split<8, 8>(bits, static_cast<std::uint8_t*>(dest));
    }
    return dest;
}

void AppendNibbleSplit(std::string& out, std::int32_t value)
{
    auto bytes = NibbleSplit(value);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void AppendBitPairSplit16(std::string& out, std::uint16_t value)
{
    auto bytes = BitPairSplit16(value);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void AppendByteSplit64(std::string& out, std::int64_t value)
{
    auto bytes = ByteSplit64(value);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<std::int32_t> JoinNibbleSplit(std::span<const std::uint8_t> bytes)
{
    auto bits = Join<4, std::uint32_t>(bytes, 4);
    if (!bits)
        return std::nullopt;
    return static_cast<std::int32_t>(*bits);
}

std::optional<std::uint16_t> JoinBitPairSplit16(std::span<const std::uint8_t> bytes)
{
    auto bits = Join<2, std::uint32_t>(bytes, 2);
    if (!bits)
        return std::nullopt;
    // Join lets no bit above 0xC000 through, so this narrowing drops nothing.
    return static_cast<std::uint16_t>(*bits);
}

std::optional<std::int64_t> JoinByteSplit64(std::span<const std::uint8_t> bytes)
{
    auto bits = Join<8, std::uint64_t>(bytes, 8);
    if (!bits)
        return std::nullopt;
    return static_cast<std::int64_t>(*bits);
}

std::optional<std::uint8_t> JoinBitSplit8(std::span<const std::uint8_t> bytes)
{
    auto bits = Join<1, std::uint32_t>(bytes, 1);
    if (!bits)
        return std::nullopt;
    // The highest part is 0x80 at most, so the value fits 8 bits.
    return static_cast<std::uint8_t>(*bits);
}
