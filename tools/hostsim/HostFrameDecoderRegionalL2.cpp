/*
 * Decodes five record sub-types by switching on the frame's sub-type and handing the payload to
 * one reader for each. The readers append records to the caller's frame and report a payload that
 * does not fit through its error text. Tables of fixed items check the total size before cutting
 * any item, while the futures history works its item size out from the payload.
 */
#include "tools/hostsim/HostFrameDecoderRegionalL2.h"

#include "tools/hostsim/HostFrameDecoder.h"

#include <cstring>
#include <string>

namespace {

// Reads a little-endian signed integer of 1 to 8 bytes; bytes past the end of the view count as
// zero.
std::int64_t Plain(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i)
        value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    // Sign extension: with width 2, bytes FE FF give 0xFFFE, the top bit is set, and the result is
    // -2. Width 8 is left out because a shift by 64 is undefined.
    if (width < 8 && (value >> (8 * width - 1)) != 0)
        value |= ~std::uint64_t{0} << (8 * width); // sign
    return static_cast<std::int64_t>(value);
}

// The payload must hold `items` items of `size` bytes; otherwise the frame carries an error.
bool Holds(std::string_view payload, std::size_t items, std::size_t size, DecodedFrame& frame)
{
    // A longer payload passes, and its surplus bytes are not reported.
    if (payload.size() >= items * size)
        return true;
    frame.error = "payload of " + std::to_string(payload.size()) + " bytes for " + std::to_string(items) +
                  " items of " + std::to_string(size);
    return false;
}

std::size_t Count(const DecodedFrame& frame)
{
    // A negative count would turn into a huge size_t, so it reads as no items.
    return frame.count < 0 ? 0 : static_cast<std::size_t>(frame.count);
}

void StockTable(std::string_view payload, DecodedFrame& frame)
{
    frame.itemSize = 80;
    if (!Holds(payload, Count(frame), 80, frame))
        return;
    // Item 0 is covered by the size check but gives no record: a count of 3 yields two, from
    // offsets 80 and 160.
    for (std::size_t i = 1; i < Count(frame); ++i) {
        const std::string_view item = payload.substr(80 * i, 80);
        DecodedRecord record;
        record.Add("code", DecodedValue::Int(Plain(item, 0, 4)));
        record.Add("value", DecodedValue::Bytes(item.substr(4, 68)));
        frame.records.push_back(std::move(record));
    }
}

void NoticeIndex(std::string_view payload, DecodedFrame& frame)
{
    frame.itemSize = 268;
    if (!Holds(payload, Count(frame), 268, frame))
        return;
    for (std::size_t i = 0; i < Count(frame); ++i) {
        const std::string_view item = payload.substr(268 * i, 268);
        const std::string_view field = item.substr(8, 260);
        DecodedRecord record;
        record.Add("number", DecodedValue::Int(Plain(item, 0, 4)));
        record.Add("time", DecodedValue::Int(Plain(item, 4, 4)));
        // Without a NUL, find gives npos and the title takes all 260 bytes.
        record.Add("title", DecodedValue::Text(field.substr(0, field.find('\0'))));
        frame.records.push_back(std::move(record));
    }
}

void Notice(std::string_view payload, DecodedFrame& frame)
{
    DecodedRecord record;
    // Here the frame's count serves as the notice number, not as a number of items.
    record.Add("number", DecodedValue::Int(frame.count));
    record.Add("body", DecodedValue::Text(payload));
    frame.records.push_back(std::move(record));
}

void OrderByOrder(std::string_view payload, DecodedFrame& frame)
{
    frame.itemSize = 80;
    if (!Holds(payload, Count(frame), 80, frame))
        return;
    for (std::size_t i = 0; i < Count(frame); ++i) {
        const std::string_view item = payload.substr(80 * i, 80);
        DecodedRecord record;
        record.Add("values",
                   DecodedValue::Ints({Plain(item, 0, 4), Plain(item, 4, 4), Plain(item, 8, 4),
                                       Plain(item, 12, 2), Plain(item, 14, 1), Plain(item, 15, 1)}));
        frame.records.push_back(std::move(record));
    }
}

void FuturesHistory(std::string_view payload, DecodedFrame& frame)
{
    if (payload.size() < 4) {
        frame.error = "futures history without its group";
        return;
    }
    // Added before the later checks, so the group stays in the head even when the records fail.
    frame.head.Add("group", DecodedValue::Int(Plain(payload, 0, 4)));
    const std::string_view records = payload.substr(4);
    const std::size_t n = Count(frame);
    // Also keeps the modulo below from dividing by zero.
    if (n == 0)
        return;
    if (records.size() % n != 0) {
        frame.error = std::to_string(records.size()) + " record bytes for " + std::to_string(n) + " records";
        return;
    }
    // With a count of 3 and 124 payload bytes, 120 remain after the group, so each record has 40.
    frame.itemSize = records.size() / n;
    for (std::size_t i = 0; i < n; ++i) {
        DecodedRecord record;
        record.Add("record", DecodedValue::Bytes(records.substr(i * frame.itemSize, frame.itemSize)));
        frame.records.push_back(std::move(record));
    }
}

} // namespace

bool DecodeRegionalRecordFrame(std::string_view payload, DecodedFrame& frame)
{
    switch (frame.subType) {
    case 536:
        StockTable(payload, frame);
        return true;
    case 551:
        NoticeIndex(payload, frame);
        return true;
    case 552:
        Notice(payload, frame);
        return true;
    case 560:
        OrderByOrder(payload, frame);
        return true;
    case 773:
        FuturesHistory(payload, frame);
        return true;
    default:
        // False leaves the frame untouched.
        return false;
    }
}
