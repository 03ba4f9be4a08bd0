// The regional per-stock quote records as the stock's nodes hold them once
// unpacked (little-endian; prices are PackedDecimals):
//   0 int32 time of day hhmmss (market time zone), 4 open (also the key of the
//   level XOR chain), 8 high, 12 low, 16 latest price, 20 int64 total volume,
//   28 int64 total amount, 36 int32 value of tag C, 40 value of tag J/f,
//   44 int32 ask count, 48 ask levels {price, int32 volume}, then the bid count
//   and bid levels (88/92 at 5 levels, 128/132 at 10); the 10-level record
//   ends with 212 int64 t, 220 w, 224 int64 I, 232 W, 236 i, 240 m.
// The supplementary record is carried, not read: blocks A (0) and B (60) of
// 60 bytes, a (120) and b (204) of 84.
#pragma once

#include "hostlink/wire/PackedDecimal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct RegionalStkSnapshotRecord
{
    static constexpr std::size_t kSize = 132;
    static constexpr int kDepth = 5;
    static constexpr std::size_t kAskCount = 44;
    static constexpr std::size_t kAskLevels = 48;
    static constexpr std::size_t kBidCount = 88;
    static constexpr std::size_t kBidLevels = 92;

    std::array<std::uint8_t, kSize> bytes{};
};

struct RegionalStkSnapshotRecord10
{
    static constexpr std::size_t kSize = 244;
    static constexpr int kDepth = 10;
    static constexpr std::size_t kAskCount = 44;
    static constexpr std::size_t kAskLevels = 48;
    static constexpr std::size_t kBidCount = 128;
    static constexpr std::size_t kBidLevels = 132;

    std::array<std::uint8_t, kSize> bytes{};
};

struct RegionalStkSupplementRecord
{
    static constexpr std::size_t kSize = 288;
    static constexpr std::size_t kBlockA = 0;
    static constexpr std::size_t kBlockB = 60;
    static constexpr std::size_t kBlockBytes = 60;
    static constexpr std::size_t kBlocka = 120;
    static constexpr std::size_t kBlockb = 204;
    static constexpr std::size_t kTextBytes = 84;

    std::array<std::uint8_t, kSize> bytes{};
};

namespace RegionalRecord {

constexpr std::size_t kTime = 0;
constexpr std::size_t kOpen = 4;
constexpr std::size_t kHigh = 8;
constexpr std::size_t kLow = 12;
constexpr std::size_t kNewPrice = 16;
constexpr std::size_t kVolume = 20;
constexpr std::size_t kAmount = 28;
constexpr std::size_t kTagC = 36;
constexpr std::size_t kTagJ = 40;
constexpr std::size_t kTag_t = 212;
constexpr std::size_t kTag_w = 220;
constexpr std::size_t kTag_I = 224;
constexpr std::size_t kTag_W = 232;
constexpr std::size_t kTag_i = 236;
constexpr std::size_t kTag_m = 240;

// Little-endian words at `offset` (inline: every stock of a market reads dozens).
inline std::uint32_t U32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const std::uint8_t* at = bytes.data() + offset;
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
inline std::int32_t I32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(U32(bytes, offset));
}
inline std::int64_t I64(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const std::uint64_t low = U32(bytes, offset);
    const std::uint64_t high = U32(bytes, offset + 4);
    return static_cast<std::int64_t>(low | high << 32);
}
inline void SetU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    std::uint8_t* at = bytes.data() + offset;
    for (std::size_t i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}
inline float Price(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    PackedDecimal pd;
    pd.bits = U32(bytes, offset);
    return PackedDecimal::ToFloat(&pd);
}
// The level count at `offset` cut to 0..depth; a count outside is logged.
int LevelCount(std::span<const std::uint8_t> bytes, std::size_t offset, int depth);
// Copies `data` to `bytes` (what does not fit is dropped, what is missing zero).
void Assign(std::span<std::uint8_t> bytes, std::string_view data);

} // namespace RegionalRecord

// Undo the XOR coding of a basic record's prices, in place: high, low and
// latest price are XORed with the open word; ask levels 1..count-1 each with
// the decoded price of the level before; bid levels count-2..0 each with the
// price of the level after. Counts outside 0..depth are cut to it.
void DecodeLevelXorChain(RegionalStkSnapshotRecord& record);
void DecodeLevelXorChain10(RegionalStkSnapshotRecord10& record);
