// The bars of the synchronising subtree (one-minute, five-minute and day
// history of a stock, sync types 16, 17 and 24) and their conversion into the
// host's history records, shared by the mainland and regional synchronising
// services; and the volume units of the exchanges whose volumes arrive in
// shares but reach the host in lots.
#pragma once

#include "hostlink/wire/HostRecords.h"
#include "hostlink/wire/PackedDecimal.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class ILocalCalendar;

// One 40-byte record of a synchronising history node (little-endian):
// time (seconds since 1970 for types 16 and 17, a date yyyymmdd for type 24),
// open, high, low, close as PackedDecimals, int64 volume and amount, and a
// last 32-bit value (the main index: two 16-bit counts).
struct SyncHistoryRecord
{
    static constexpr std::size_t kBytes = 40;

    std::int32_t time = 0;
    PackedDecimal open;
    PackedDecimal high;
    PackedDecimal low;
    PackedDecimal close;
    std::int64_t volume = 0;
    std::int64_t amount = 0;
    std::uint16_t extra1 = 0; // byte 36
    std::uint16_t extra2 = 0; // byte 38

    // The record at the start of `bytes`; false (out untouched) when fewer than 40 bytes.
    static bool Read(std::span<const std::uint8_t> bytes, SyncHistoryRecord& out);
    // The 40 bytes of the record.
    void AppendTo(std::string& out) const;
};

// The whole records of node data; a trailing part of a record is ignored.
std::vector<SyncHistoryRecord> ReadSyncHistoryRecords(std::string_view data);

// How one stock's synchronising bars become host records.
struct SyncHistoryConversion
{
    std::int32_t type = 0;                    // 16, 17 or 24
    std::int32_t from = 0;                    // only bars after this time are returned
    std::int64_t volumeUnit = 1;              // volumes are divided by it (integer division)
    std::int32_t biasSeconds = 0;             // added to the times of types 16 and 17
    bool copyExtra = false;                   // the last 32 bits of each record into extra1/extra2
    const ILocalCalendar* calendar = nullptr; // day dates: local midnight (machine zone when null)
};

// The records converted in order: day dates become the host time of their
// local midnight (HostMidnight); a record whose date is not a calendar date
// or whose midnight does not fit 32 bits stays an all-zero slot and its date
// is added to `refusedDates` (when given). Close is decoded; a packed-zero
// open gives open, high and low the close. Slots before the first record
// whose time is after `from` are dropped; none after it: an empty list.
std::vector<HistoryRecord> ConvertSyncHistoryRecords(std::span<const SyncHistoryRecord> records,
                                                     const SyncHistoryConversion& how,
                                                     std::vector<std::int32_t>* refusedDates = nullptr);

// ---- volume units ---------------------------------------------------------------

// The exchanges whose volumes are divided: the first (service ids 1, 101, 513,
// 769) and the second (2, 102, 514, 770); any other service divides by 1.
enum class VolumeUnitRule
{
    None,
    First,
    Second,
};

struct VolumeUnits
{
    std::int32_t volume = 1; // the volume divisor
    std::int32_t level = 1;  // the divisor of the levels' volumes
};

// The label (its first 10 characters) read as a decimal number, as the C
// library reads one: leading blanks, a sign, digits up to the first other
// character; 0 when it starts with none.
std::int64_t LabelNumber(std::string_view label);
// First rule: 100 and 100, but volume 1 when the label's second character is
// 'A' or 'B' or its number is one of the 1000 from 580000. Second rule: 100
// and 100, but 10 and 1 for the 50000 numbers from 100000. None: 1 and 1.
VolumeUnits VolumeUnitOfLabel(VolumeUnitRule rule, std::string_view label);
// The rule of a mainland synchronising service id (513 and 769 first, 514 and
// 770 second, any other none).
VolumeUnitRule MainlandVolumeRule(std::int32_t serviceId);
