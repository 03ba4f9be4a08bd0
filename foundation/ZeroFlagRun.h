// Shared engine of the two zero-unit packings (ZeroWordBlock and ZeroFlagBlock):
// a run of flag bytes, 7 units each, bit 7 = another flag byte follows, then the
// non-zero units in order. Internal to the codecs; no allocation, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

inline unsigned UnitMask(std::uint8_t flag, BitOrder order)
{
    return order == BitOrder::LowFirst ? (flag & kUnitBits) : kReverse7[flag & kUnitBits];
}

struct Run
{
    std::size_t length = 0;   // flag bytes, the terminating one included
    std::size_t present = 0;  // set unit bits over the whole run
    bool terminated = false;  // a byte with bit 7 clear was found before the end
};

// The flag run that starts at `pos`: it ends with the first byte whose bit 7 is clear.
inline Run ScanRun(const std::uint8_t* data, std::size_t size, std::size_t pos)
{
    Run run;
    for (std::size_t i = pos; i < size; ++i) {
        std::uint8_t flag = data[i];
        ++run.length;
        run.present += static_cast<std::size_t>(__builtin_popcount(flag & kUnitBits));
        if (!(flag & kMore)) {
            run.terminated = true;
            break;
        }
    }
    return run;
}

// Expands the units of `run` flag bytes at `flags` into `out`, which holds
// 7 * Unit * run bytes already set to zero: unit j of flag byte k is copied from
// the next unit of `units` when its bit is set, and left zero when it is clear.
// The caller has checked that `units` holds the run's `present` units.
template <std::size_t Unit>
inline void Expand(const std::uint8_t* flags, std::size_t run, BitOrder order, const std::uint8_t* units,
                   std::uint8_t* out)
{
    for (std::size_t k = 0; k < run; ++k, out += kUnitsPerFlag * Unit) {
        unsigned mask = UnitMask(flags[k], order);
        while (mask) {
            unsigned j = static_cast<unsigned>(__builtin_ctz(mask));
            std::memcpy(out + j * Unit, units, Unit);
            units += Unit;
            mask &= mask - 1;
        }
    }
}

} // namespace zero_flag_run
