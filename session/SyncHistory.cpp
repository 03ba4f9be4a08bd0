/*
 * Decodes 40-byte history bars, encodes them again, and converts decoded bars to host records with
 * adjusted times, unpacked prices and divided volumes. Conversion fills one slot per input bar,
 * then cuts the slots before the first bar later than the requested time. The label functions
 * stand apart from this path: a service id selects a rule, and the rule with a stock's label
 * selects the divisors.
 */
#include "session/SyncHistory.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "session/LocalCalendar.h"

#include <algorithm>

bool SyncHistoryRecord::Read(std::span<const std::uint8_t> bytes, SyncHistoryRecord& out)
{
    // The limit keeps first() within the span when fewer than 40 bytes are left; longer input is
    // cut to one record.
    ByteReader reader(bytes.first(std::min(bytes.size(), kBytes)));
    SyncHistoryRecord record;
    // The fields are read in wire order, 5 x 4 + 2 x 8 + 2 x 2 = 40 bytes; AppendTo must keep the
    // same order and widths.
    record.time = reader.I32();
    record.open.bits = reader.U32();
    record.high.bits = reader.U32();
    record.low.bits = reader.U32();
    record.close.bits = reader.U32();
    record.volume = reader.I64();
    record.amount = reader.I64();
    record.extra1 = reader.U16();
    record.extra2 = reader.U16();
    if (!reader.Ok())
        return false;
    // Assigned only after the check, so a failed read leaves the caller's record as it was.
    out = record;
    return true;
}

void SyncHistoryRecord::AppendTo(std::string& out) const
{
    ByteWriter writer;
    writer.I32(time);
    writer.U32(open.bits);
    writer.U32(high.bits);
    writer.U32(low.bits);
    writer.U32(close.bits);
    writer.I64(volume);
    writer.I64(amount);
    writer.U16(extra1);
    writer.U16(extra2);
    out += writer.Take();
}

std::vector<SyncHistoryRecord> ReadSyncHistoryRecords(std::string_view data)
{
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              data.size());
    // Integer division drops a partial tail: 100 bytes give 2 records and the last 20 are ignored.
    // Each Read below therefore has its 40 bytes, and its result needs no check.
    std::vector<SyncHistoryRecord> records(bytes.size() / SyncHistoryRecord::kBytes);
    for (std::size_t i = 0; i < records.size(); ++i)
        SyncHistoryRecord::Read(bytes.subspan(i * SyncHistoryRecord::kBytes), records[i]);
    return records;
}

std::vector<HistoryRecord> ConvertSyncHistoryRecords(std::span<const SyncHistoryRecord> records,
                                                     const SyncHistoryConversion& how,
                                                     std::vector<std::int32_t>* refusedDates)
{
    std::vector<HistoryRecord> out(records.size());
    const ILocalCalendar& calendar = how.calendar ? *how.calendar : MachineCalendar();
    // A unit of zero or less counts as 1, which keeps the division below defined.
    const std::int64_t unit = how.volumeUnit > 0 ? how.volumeUnit : 1;
    // The record count stands for "no bar after from found yet".
    std::size_t first = records.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SyncHistoryRecord& in = records[i];
        HistoryRecord& slot = out[i];
        if (how.type == 24) {
            const auto midnight = HostMidnight(calendar, in.time);
            if (!midnight) {
                if (refusedDates)
                    refusedDates->push_back(in.time);
                // The slot stays unfilled and cannot become the first one returned, but it remains
                // in the result when it follows that first one.
                continue;
            }
            slot.time = *midnight;
        } else {
            // Added as unsigned so that a sum past 32 bits wraps instead of being signed overflow.
            slot.time = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.time) +
                                                  static_cast<std::uint32_t>(how.biasSeconds));
        }
        // Only the start is searched for. With from 100 and times 90, 110, 95, the result holds
        // 110 and 95, so bars should come in time order.
        if (first == records.size() && slot.time > how.from)
            first = i;
        // Close is decoded first because a zero open copies it into the other three prices.
        slot.close = PackedDecimal::ToFloat(&in.close);
        // Open 0 (a mantissa of 0 is zero whatever its exponent and sign).
        if (in.open.Mantissa() == 0) {
            slot.open = slot.high = slot.low = slot.close;
        } else {
            slot.open = PackedDecimal::ToFloat(&in.open);
            slot.high = PackedDecimal::ToFloat(&in.high);
            slot.low = PackedDecimal::ToFloat(&in.low);
        }
        // The division is done on integers, before the float conversion: 250 with unit 100 gives
        // 2.
        slot.volume = static_cast<float>(in.volume / unit);
        slot.amount = static_cast<float>(in.amount);
        if (how.copyExtra) {
            slot.extra1 = in.extra1;
            slot.extra2 = in.extra2;
        }
    }
    if (first == records.size())
        return {};
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first));
    return out;
}

std::int64_t LabelNumber(std::string_view label)
{
    // Ten characters hold at most 9999999999, so the sum below cannot overflow 64 bits.
    label = label.substr(0, 10);
    std::size_t at = 0;
    while (at < label.size() && (label[at] == ' ' || label[at] == '\t'))
        ++at;
    bool negative = false;
    // One sign at most is taken: " -12x" gives -12, and "-" alone gives 0.
    if (at < label.size() && (label[at] == '-' || label[at] == '+'))
        negative = label[at++] == '-';
    std::int64_t value = 0;
    while (at < label.size() && label[at] >= '0' && label[at] <= '9')
        value = value * 10 + (label[at++] - '0');
    return negative ? -value : value;
}

VolumeUnits VolumeUnitOfLabel(VolumeUnitRule rule, std::string_view label)
{
    if (rule == VolumeUnitRule::None)
        return {};
    label = label.substr(0, 10);
    const std::int64_t number = LabelNumber(label);
    VolumeUnits units{100, 100};
    if (rule == VolumeUnitRule::First) {
        // The letter is tested separately because LabelNumber stops at it: "1A0001" reads as 1.
        // The upper bound is exclusive, so 580999 gets volume 1 and 581000 keeps 100; level stays
        // 100 either way.
        if ((label.size() > 1 && (label[1] == 'A' || label[1] == 'B')) ||
            (number >= 580000 && number < 581000))
            units.volume = 1;
    } else if (number >= 100000 && number < 150000) {
        units = {10, 1};
    }
    return units;
}

VolumeUnitRule MainlandVolumeRule(std::int32_t serviceId)
{
    // Ids 1, 101, 2 and 102 are not matched here and give None, hence divisors of 1.
    switch (serviceId) {
    case 513:
    case 769:
        return VolumeUnitRule::First;
    case 514:
    case 770:
        return VolumeUnitRule::Second;
    default:
        return VolumeUnitRule::None;
    }
}
