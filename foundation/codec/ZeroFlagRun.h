// Shared engine of the two zero-unit packings (ZeroWordBlock and ZeroFlagBlock):
// a run of flag bytes, 7 units each, bit 7 = another flag byte follows, then the
// non-zero units in order. Internal to the codecs; no allocation, no state.
// The expansion is the hot loop of every node push; see ZeroFlagRun.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zero_flag_run {

// Which flag bit stands for the first of a flag byte's 7 units.
enum class BitOrder
{
    LowFirst,  // bit 0 first (ZeroWordBlock, written by the program)
    HighFirst, // bit 6 first (ZeroFlagBlock, sent by the servers)
};

inline constexpr std::size_t kUnitsPerFlag = 7;
inline constexpr std::uint8_t kMore = 0x80;
inline constexpr std::uint8_t kUnitBits = 0x7F;

// Bits 6..0 reversed, so that both orders decode as "bit j = unit j".
inline constexpr std::array<std::uint8_t, 128> kReverse7 = [] {
    std::array<std::uint8_t, 128> table{};
    for (unsigned v = 0; v < 128; ++v) {
        unsigned r = 0;
        for (unsigned j = 0; j < 7; ++j)
            if (v & (1u << j))
                r |= 1u << (6 - j);
        table[v] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

// Set bits of a 7-bit mask (a table: the portable build has no popcount instruction).
inline constexpr std::array<std::uint8_t, 128> kPresent = [] {
    std::array<std::uint8_t, 128> table{};
    for (unsigned v = 0; v < 128; ++v)
        for (unsigned j = 0; j < 7; ++j)
            table[v] = static_cast<std::uint8_t>(table[v] + ((v >> j) & 1));
    return table;
}();

constexpr unsigned UnitMask(std::uint8_t flag, BitOrder order)
{
    return order == BitOrder::LowFirst ? (flag & kUnitBits) : kReverse7[flag & kUnitBits];
}

struct Run
{
    std::size_t length = 0;  // flag bytes, the terminating one included
    std::size_t present = 0; // set unit bits over the whole run
    bool terminated = false; // a byte with bit 7 clear was found before the end
};

// Turns the vector path off or on (it is on where the processor has it); for
// tests that prove both paths give the same bytes. Returns the previous state.
bool SetVectorPath(bool enabled);

// The flag run that starts at `pos`: it ends with the first byte whose bit 7 is clear.
Run ScanRun(const std::uint8_t* data, std::size_t size, std::size_t pos);

// Expands the units of `run` flag bytes at `flags` into `out` (7 units per flag
// byte, every output byte of a group written): unit j of flag byte k is the next
// unit of `units` when its bit is set, zero when it is clear. The caller has
// checked that `units` holds `count` units and that the run flags no more than
// that. Returns the units taken.
std::size_t ExpandBytes(const std::uint8_t* flags, std::size_t run, BitOrder order, const std::uint8_t* units,
                        std::size_t count, std::uint8_t* out);

struct Expanded
{
    std::size_t groups = 0; // flag bytes expanded
    std::size_t units = 0;  // units taken
};

// The same for 4-byte units, stopping before the first flag byte whose units
// are not all among the `count` that are left.
Expanded ExpandWords(const std::uint8_t* flags, std::size_t run, BitOrder order, const std::uint8_t* units,
                     std::size_t count, std::uint8_t* out);

// A two-stage packing: word flags, then (when any word is present) the byte
// stage that holds the bytes of the present words: byte flags and data bytes.
struct TwoStage
{
    const std::uint8_t* wordFlags = nullptr;
    std::size_t wordRun = 0;
    std::size_t words = 0; // present words
    const std::uint8_t* byteFlags = nullptr;
    std::size_t byteRun = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataBytes = 0; // present bytes
    std::size_t end = 0;       // offset of the first byte after the packing
};

// Finds the packing whose word flags start at `pos` and checks that it is whole:
// both flag runs end inside the buffer, the data bytes are there, and the byte
// stage yields at least the words flagged. False otherwise.
// A packing that is not whole is refused whole by both readers, never decoded
// up to where it breaks off: what such a reading makes ends in records cut
// short or zeroed (times and prices of 0) that the services would send on as
// real ones. The servers and the program write whole packings only, and every
// caller takes "nothing" as "no data", so nothing that relies on a part is lost.
bool LocateTwoStage(const std::uint8_t* buffer, std::size_t size, std::size_t pos, TwoStage& stage);

// Writes the 28 * wordRun bytes of a located packing into `out`, decoding the
// byte stage in small pieces so that no intermediate buffer is allocated.
void ExpandTwoStage(const TwoStage& stage, BitOrder order, std::uint8_t* out);

} // namespace zero_flag_run
