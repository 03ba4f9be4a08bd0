/*
 * Turns a stock's quote into the tagged fields of a snapshot frame. The small writers take the
 * position to write at and return the one after their fields, so a record is a chain of calls
 * whose order is the order on the wire. The Append functions write into a stack buffer of the
 * form's largest size and append only the bytes used, while WriteMarketStock writes straight into
 * room the caller made.
 */
#include "hostlink/wire/SnapshotPayload.h"

#include "hostlink/wire/SnapshotRecord.h"

namespace SnapshotPayload {

namespace {

using namespace HostPayload;

// F D T, as every record begins after M.
char* WriteStockTime(char* at, std::int32_t code, std::int32_t time, CDateClockCache& dates)
{
    // Date and clock come from one lookup, so D and T belong to the same local moment.
    const DateClock local = dates.Get(time);
    at = WriteM32Tag(at, 'F', code);
    at = WriteM32Tag(at, 'D', local.date);
    return WriteM32Tag(at, 'T', local.clock);
}

// Y O H L N V A.
template <class Record> char* WritePrices(char* at, const Record& record)
{
    at = WritePriceTag(at, 'Y', record.lastClose);
    at = WritePriceTag(at, 'O', record.open);
    at = WritePriceTag(at, 'H', record.high);
    at = WritePriceTag(at, 'L', record.low);
    at = WritePriceTag(at, 'N', record.newPrice);
    // A volume keeps only its low 32 bits on the wire, so 4294967303 goes out as 7; the amount has
    // a 64-bit field of its own.
    at = WriteM32Tag(at, 'V', Low32(record.volume));
    return WriteM64Tag(at, 'A', SaturatingInt64(record.amount));
}

// b B s S C J|f of the first five levels.
template <class Record> char* WriteBook5(char* at, const Record& record)
{
    at = WritePricesTag(at, 'b', record.bidPrice.data(), 5);
    at = WriteVolumesTag(at, 'B', record.bidVolume.data(), 5);
    at = WritePricesTag(at, 's', record.askPrice.data(), 5);
    at = WriteVolumesTag(at, 'S', record.askVolume.data(), 5);
    at = WriteM32Tag(at, 'C', Low32(record.tag_C));
    return WriteJTag(at, record.tag_J);
}

// The record written in one piece into room of its largest size on the
// stack (no zero filling), then appended to `out`.
template <std::size_t Most, class Write> void AppendWritten(std::string& out, Write write)
{
    // Most must cover the longest record the writer can make, so a field added to a form raises
    // its constant too. The length appended comes from the returned end, as a record with tag f is
    // shorter: 726 bytes instead of 754 at 5 levels.
    char record[Most];
    const char* end = write(record);
    out.append(record, static_cast<std::size_t>(end - record));
}

} // namespace

void AppendRecord(std::string& out, std::uint16_t market, std::int32_t code, const SnapshotRecord& record,
                  CDateClockCache& dates)
{
    AppendWritten<kRecordBytes>(out, [&](char* at) {
        at = WriteM16Tag(at, 'M', market);
        at = WriteStockTime(at, code, record.time, dates);
        at = WritePrices(at, record);
        at = WriteBook5(at, record);
        at = WriteM32Tag(at, 'n', record.tag_n);
        return WriteM32Tag(at, 'w', record.tag_w);
    });
}

void AppendRecord10(std::string& out, std::uint16_t market, std::int32_t code, const SnapshotRecord10& record,
                    CDateClockCache& dates)
{
    AppendWritten<kRecord10Bytes>(out, [&](char* at) {
        at = WriteM16Tag(at, 'M', market);
        at = WriteStockTime(at, code, record.time, dates);
        at = WritePrices(at, record);
        // WriteBook5 does not fit this form: both halves of the bid prices come before the bid
        // volumes, and likewise for the asks. Levels 6 to 10 start at index 5.
        at = WritePricesTag(at, 'b', record.bidPrice.data(), 5);
        at = WritePricesTag(at, 'v', record.bidPrice.data() + 5, 5);
        at = WriteVolumesTag(at, 'B', record.bidVolume.data(), 5);
        at = WriteVolumesTag(at, 'x', record.bidVolume.data() + 5, 5);
        at = WritePricesTag(at, 's', record.askPrice.data(), 5);
        at = WritePricesTag(at, 'u', record.askPrice.data() + 5, 5);
        at = WriteVolumesTag(at, 'S', record.askVolume.data(), 5);
        at = WriteVolumesTag(at, 'z', record.askVolume.data() + 5, 5);
        at = WriteM32Tag(at, 'C', Low32(record.tag_C));
        at = WriteJTag(at, record.tag_J);
        at = WriteM64Tag(at, 't', record.tag_t);
        at = WritePriceTag(at, 'w', record.tag_w);
        at = WriteM64Tag(at, 'I', record.tag_I);
        at = WritePriceTag(at, 'W', record.tag_W);
        at = WritePriceTag(at, 'i', record.tag_i);
        return WritePriceTag(at, 'm', record.tag_m);
    });
}

void AppendMarketStock(std::string& out, std::int32_t code, const MktSnapshotEntry& entry,
                       std::optional<std::int32_t> decimals, CDateClockCache& dates)
{
    AppendWritten<kMarketStockBytes>(
        out, [&](char* at) { return WriteMarketStock(at, code, entry, decimals, dates); });
}

char* WriteMarketStock(char* at, std::int32_t code, const MktSnapshotEntry& entry,
                       std::optional<std::int32_t> decimals, CDateClockCache& dates)
{
    at = WriteStockTime(at, code, entry.time, dates);
    // Without decimals the d tag is left out rather than sent as zero, so the fields after it move
    // up and the returned pointer tells where the record ends. The cast keeps the low 8 bits.
    if (decimals)
        at = WriteM8Tag(at, 'd', static_cast<std::uint8_t>(*decimals));
    at = WritePrices(at, entry);
    return WriteBook5(at, entry);
}

} // namespace SnapshotPayload
