// The records the market services hand to the record senders (CStkTick,
// CStkHistory, SendMktCodeValueList), typed, one array per call. Times are
// seconds since 1970 (UTC). Volumes and amounts keep their full value up to
// the encoder; the level volumes of the three-level ticks are 32 bits wide.
//
// Split and finance records are not decoded by the driver: the senders take
// them as the stored bytes, back to back (SplitRecord 20 bytes: int32 time,
// four floats; FinanceRecord 228: int32 time, 224 bytes of finance values;
// MarketFinanceRecord 232: int32 code, then a FinanceRecord).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct TickRecord
{
    std::int32_t time = 0;
    float price = 0;
    double volume = 0;
    double amount = 0;
    float buyPrice = 0;
    std::uint32_t buyVolume = 0; // no sender reads it
    float sellPrice = 0;
    std::uint32_t sellVolume = 0; // no sender reads it
};

// A tick with three buy and three sell levels.
struct Level3TickRecord
{
    std::int32_t time = 0;
    float price = 0;
    double volume = 0;
    double amount = 0;
    std::array<float, 3> buyPrice{};
    std::array<std::uint32_t, 3> buyVolume{};
    std::array<float, 3> sellPrice{};
    std::array<std::uint32_t, 3> sellVolume{};
};

// A three-level tick of the partner feed, with a value the sender carries.
struct KPQLevel3TickRecord
{
    Level3TickRecord tick;
    std::int32_t tailValue = 0;
};

// One bar.
struct HistoryRecord28
{
    std::int32_t time = 0;
    float open = 0;
    float high = 0;
    float low = 0;
    float close = 0;
    double volume = 0;
    double amount = 0;
};

// One bar with the two further values the synchronising services carry.
struct HistoryRecord
{
    std::int32_t time = 0;
    float open = 0;
    float high = 0;
    float low = 0;
    float close = 0;
    double volume = 0;
    double amount = 0;
    std::uint16_t extra1 = 0;
    std::uint16_t extra2 = 0;
};

struct CodeValuePair
{
    std::int32_t code = 0; // 0 = empty slot
    float value = 0;       // a count above 2^24 keeps float's precision
};

namespace StoredRecordSize {
constexpr std::size_t kSplit = 20;
constexpr std::size_t kFinance = 228;
constexpr std::size_t kMarketFinance = 232;
} // namespace StoredRecordSize
