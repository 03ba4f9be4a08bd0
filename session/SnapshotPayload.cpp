/*
 * Appends snapshot records to a caller's string as a run of lettered tags. The record functions
 * share helpers for the time, price and five-level parts, so the order of the append calls is the
 * order of the fields in the output. Text already in the string is kept, and the caller's date
 * cache is passed down to split each record's time.
 */
#include "session/SnapshotPayload.h"

#include "session/ServiceTables.h"
#include "session/SnapshotRecord.h"

namespace SnapshotPayload {

namespace {

using namespace HostPayload;

// F D T, as every record begins after M.
void AppendStockTime(std::string& out, std::int32_t code, std::int32_t time, CDateClockCache& dates)
{
    // One lookup supplies both D and T, so the date and the clock come from the same conversion.
    const DateClock local = dates.Get(time);
    AppendM32Tag(out, 'F', code);
    AppendM32Tag(out, 'D', local.date);
    AppendM32Tag(out, 'T', local.clock);
}

// Y O H L N V A.
template <class Record> void AppendPrices(std::string& out, const Record& record)
{
    AppendPriceTag(out, 'Y', record.lastClose);
    AppendPriceTag(out, 'O', record.open);
    AppendPriceTag(out, 'H', record.high);
    AppendPriceTag(out, 'L', record.low);
    AppendPriceTag(out, 'N', record.newPrice);
    AppendM32Tag(out, 'V', Low32(record.volume));
    AppendM64Tag(out, 'A', SaturatingInt64(record.amount));
}

// b B s S C J|f of the first five levels.
template <class Record> void AppendBook5(std::string& out, const Record& record)
{
    // Five levels are read from each array without a size check, so a record type used here must
    // hold at least five in contiguous storage.
    AppendPricesTag(out, 'b', record.bidPrice.data(), 5);
    AppendVolumesTag(out, 'B', record.bidVolume.data(), 5);
    AppendPricesTag(out, 's', record.askPrice.data(), 5);
    AppendVolumesTag(out, 'S', record.askVolume.data(), 5);
    AppendM32Tag(out, 'C', Low32(record.tag_C));
    AppendJTag(out, record.tag_J);
}

} // namespace

void AppendRecord(std::string& out, std::uint16_t market, std::int32_t code, const SnapshotRecord& record,
                  CDateClockCache& dates)
{
    AppendM16Tag(out, 'M', market);
    AppendStockTime(out, code, record.time, dates);
    AppendPrices(out, record);
    AppendBook5(out, record);
    AppendM32Tag(out, 'n', record.tag_n);
    // Here w goes out through the 32-bit tag; AppendRecord10 writes its own w as a price.
    AppendM32Tag(out, 'w', record.tag_w);
}

void AppendRecord10(std::string& out, std::uint16_t market, std::int32_t code, const SnapshotRecord10& record,
                    CDateClockCache& dates)
{
    AppendM16Tag(out, 'M', market);
    AppendStockTime(out, code, record.time, dates);
    AppendPrices(out, record);
    // AppendBook5 cannot serve here, because each array's second half has to follow its first
    // half, ahead of C and J.
    AppendPricesTag(out, 'b', record.bidPrice.data(), 5);
    // Elements 5 to 9, the sixth to tenth levels, go out under a letter of their own: b and v for
    // bid prices, B and x for bid volumes, s and u, S and z for the ask side.
    AppendPricesTag(out, 'v', record.bidPrice.data() + 5, 5);
    AppendVolumesTag(out, 'B', record.bidVolume.data(), 5);
    AppendVolumesTag(out, 'x', record.bidVolume.data() + 5, 5);
    AppendPricesTag(out, 's', record.askPrice.data(), 5);
    AppendPricesTag(out, 'u', record.askPrice.data() + 5, 5);
    AppendVolumesTag(out, 'S', record.askVolume.data(), 5);
    AppendVolumesTag(out, 'z', record.askVolume.data() + 5, 5);
    AppendM32Tag(out, 'C', Low32(record.tag_C));
    AppendJTag(out, record.tag_J);
    AppendM64Tag(out, 't', record.tag_t);
    AppendPriceTag(out, 'w', record.tag_w);
    AppendM64Tag(out, 'I', record.tag_I);
    AppendPriceTag(out, 'W', record.tag_W);
    AppendPriceTag(out, 'i', record.tag_i);
    AppendPriceTag(out, 'm', record.tag_m);
}

void AppendMarketStock(std::string& out, std::int32_t code, const MktSnapshotEntry& entry,
                       std::optional<std::int32_t> decimals, CDateClockCache& dates)
{
    // No M is written for these entries; they begin directly at F.
    AppendStockTime(out, code, entry.time, dates);
    // An empty value leaves out d altogether, while a value of 0 is still written; d stands
    // between T and Y.
    if (decimals)
        AppendM8Tag(out, 'd', static_cast<std::uint8_t>(*decimals));
    AppendPrices(out, entry);
    AppendBook5(out, entry);
}

} // namespace SnapshotPayload
