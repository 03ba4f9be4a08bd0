// The entries of a service's per-stock tables: what the code-table readers, the
// snapshot readers and the reference readers of the service kinds fill, and the
// market-level senders read. In-memory records only (no byte layout crosses a
// boundary here).
#pragma once

#include "hostlink/wire/SnapshotRecord.h"

#include <array>
#include <cstdint>
#include <string>

// One stock of the code table. Texts are GBK bytes, each shorter than its
// original field (name 31, label 11, prefix 7 bytes). A stock that is not in
// the table reads as the empty record (code 0, empty label).
struct StkInfo
{
    std::int32_t code = 0;
    std::string name;
    std::string label;  // the stock's text code
    std::string prefix; // empty when the market has none

    static constexpr std::size_t kMaxName = 31;
    static constexpr std::size_t kMaxLabel = 11;
    static constexpr std::size_t kMaxPrefix = 7;
};

// A stock's reference values (previous close and the day's range), kept by the
// regional service kinds.
struct StkRefEntry
{
    std::int32_t baseTime = 0;    // seconds since 1970 of 00:00 of the stock's trading date
    std::int32_t openingTime = 0; // hhmm of the opening of trading
    float lastClose = 0;
    float high = 0;
    float low = 0;
    double volume = 0; // from the server's 64-bit count
    double amount = 0;
    std::int32_t decimals = 0; // price decimals
};

// A stock's trading periods, price decimals and time zone.
struct StkTradeTimeEntry
{
    struct Period
    {
        std::uint16_t start = 0; // hhmm
        std::uint16_t end = 0;   // hhmm
    };
    static constexpr std::size_t kMaxPeriods = 6;

    std::int32_t tradeTimeFlag = 0;
    std::int32_t decimals = 0;
    std::int32_t timeZone = 0; // hours; one more while daylight saving is in effect
    std::int32_t periodCount = 0;
    std::array<Period, kMaxPeriods> periods{};
};

// A quote held back before it is sent, with the millisecond tick at which it
// was held; tick 0 means that nothing waits.
struct HeldSnapshot
{
    MktSnapshotEntry entry;
    std::uint32_t tick = 0;
};
