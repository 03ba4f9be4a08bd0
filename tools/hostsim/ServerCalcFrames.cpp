/*
 * Turns server-computed payloads into DecodedFrame records, choosing the layout by frame.subType.
 * The switch in DecodeServerCalcFrame pairs each item sub-type with an item size and a field
 * reader; Items cuts the payload and calls that reader once per item, while other payloads are
 * kept whole or read in place. The field readers use fixed offsets and check no length themselves,
 * so the size given in the switch must match the layout they read. Returning true claims the
 * sub-type even when frame.error was set.
 */
#include "tools/hostsim/ServerCalcFrames.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/StringUtil.h"

#include <functional>
#include <vector>

namespace {

// A text field: up to its first zero byte, never past its width.
DecodedValue FixedText(std::string_view item, std::size_t at, std::size_t width)
{
    // Without a zero byte find gives npos, and the whole width is kept.
    const auto field = item.substr(at, width);
    return DecodedValue::Text(field.substr(0, field.find('\0')));
}

void Pick(std::string_view item, DecodedRecord& record)
{
    // 23 packed bytes: four fields of 4, three single bytes and a last int32, which therefore
    // starts at 19 with no padding.
    ByteReader read(item);
    record.Add("first", DecodedValue::Int(read.I32()));
    record.Add("second", DecodedValue::Bytes(item.substr(4, 4)));
    // Bytes 4-7 were cut from `item`, not read, so the reader still stands at 4 and must be moved
    // past them.
    read.Seek(8);
    record.Add("third", DecodedValue::Int(read.I32()));
    record.Add("fourth", DecodedValue::Price(read.F32()));
    record.Add("fifth", DecodedValue::Int(read.U8()));
    record.Add("sixth", DecodedValue::Int(read.U8()));
    record.Add("seventh", DecodedValue::Int(read.U8()));
    record.Add("eighth", DecodedValue::Int(read.I32()));
}

void Support(std::string_view item, DecodedRecord& record)
{
    // 12 raw bytes and nine float32s make up the 48 bytes of an item.
    record.Add("head", DecodedValue::Bytes(item.substr(0, 12)));
    ByteReader read(item.substr(12));
    std::vector<double> levels;
    for (int i = 0; i < 9; ++i)
        levels.push_back(read.F32());
    record.Add("levels", DecodedValue::Prices(std::move(levels)));
}

void Nwpc(std::string_view item, DecodedRecord& record)
{
    ByteReader read(item);
    record.Add("time", DecodedValue::Int(read.I32()));
    record.Add("values", DecodedValue::Bytes(item.substr(4)));
}

void BlockIndex(std::string_view item, DecodedRecord& record)
{
    // The fields lie end to end, 51 + 51 + 4 + 36 + 9 = 151 bytes, so changing one width shifts
    // every later offset and the size in the switch.
    record.Add("first", FixedText(item, 0, 51));
    record.Add("second", FixedText(item, 51, 51));
    ByteReader read(item.substr(102, 4));
    record.Add("rise", DecodedValue::Price(read.F32()));
    record.Add("values", DecodedValue::Bytes(item.substr(106, 36)));
    record.Add("lead", FixedText(item, 142, 9));
}

void Plain(std::string_view item, DecodedRecord& record)
{
    record.Add("bytes", DecodedValue::Bytes(item));
}

// `count` items of `size` bytes, each read by `read`.
void Items(std::string_view payload, std::size_t size,
           const std::function<void(std::string_view, DecodedRecord&)>& read, DecodedFrame& frame)
{
    frame.itemSize = size;
    // A negative count is taken as 0, since the cast would make it a huge size. Three items of 23
    // bytes expect 69.
    const auto expected = static_cast<std::size_t>(frame.count < 0 ? 0 : frame.count) * size;
    // Checked before the first cut, so each reader gets a full item; on a mismatch no record is
    // made.
    if (payload.size() != expected) {
        frame.error =
            FormatString("payload of %zu bytes is not %d items of %zu", payload.size(), frame.count, size);
        return;
    }
    for (std::size_t at = 0; at < payload.size(); at += size) {
        DecodedRecord record;
        read(payload.substr(at, size), record);
        frame.records.push_back(std::move(record));
    }
}

// The whole payload as one record.
void Whole(std::string_view payload, const char* name, bool text, DecodedFrame& frame)
{
    DecodedRecord record;
    record.Add(name, text ? DecodedValue::Text(payload) : DecodedValue::Bytes(payload));
    frame.records.push_back(std::move(record));
}

} // namespace

bool DecodeServerCalcFrame(std::string_view payload, DecodedFrame& frame)
{
    switch (frame.subType) {
    case 545:
        Items(payload, 23, Pick, frame);
        return true;
    case 546:
        Items(payload, 24, Plain, frame);
        return true;
    case 547:
        Items(payload, 20, Plain, frame);
        return true;
    case 548:
        Items(payload, 48, Support, frame);
        return true;
    case 549:
    case 550:
        Items(payload, 20, Nwpc, frame);
        return true;
    case 567:
        // With count 0 Items would accept only an empty payload, so the bytes are kept raw as one
        // record instead.
        if (frame.count == 0)
            Whole(payload, "bytes", false, frame);
        else
            Items(payload, 151, BlockIndex, frame);
        return true;
    case 544:
        Whole(payload, "text", true, frame);
        return true;
    case 553:
        Whole(payload, "bytes", false, frame);
        return true;
    case 563:
    case 564:
    case 565:
    case 566:
        // Here the count is a length in bytes, not items. A mismatch sets the error, and the
        // payload is recorded all the same.
        if (payload.size() != static_cast<std::size_t>(frame.count < 0 ? 0 : frame.count))
            frame.error = FormatString("payload of %zu bytes, count %d", payload.size(), frame.count);
        Whole(payload, "bytes", false, frame);
        return true;
    case 568:
        if (!payload.empty())
            frame.error = FormatString("a notice with %zu payload bytes", payload.size());
        return true;
    case 569: {
        // The length is tested before the read; another length gives an error and no record.
        if (payload.size() != 4) {
            frame.error = FormatString("a right of %zu bytes", payload.size());
            return true;
        }
        ByteReader read(payload);
        DecodedRecord record;
        record.Add("right", DecodedValue::Int(read.I32()));
        frame.records.push_back(std::move(record));
        return true;
    }
    default:
        return false;
    }
}
