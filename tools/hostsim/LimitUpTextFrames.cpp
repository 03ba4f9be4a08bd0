/*
 * Decodes one family of host frames into a DecodedFrame whose sub-type and count are already set.
 * Control enters at DecodeLimitUpTextFrame, which settles foreign sub-types and empty frames
 * first, then hands item payloads to their own decoders and keeps documents and byte answers
 * whole. A return of true means the sub-type belongs here, not that the payload was good: problems
 * are told in frame.error. Both item decoders share the identity check and add no record until it
 * passes.
 */
#include "tools/hostsim/LimitUpTextFrames.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/StringUtil.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "tools/hostsim/HostFrameDecoder.h"

#include <span>

namespace {

// Equals the identity item's three parts: 32 + 16 + 32 bytes.
constexpr std::size_t kItemSize = 80;

bool IsDocument(std::int32_t subType)
{
    switch (subType) {
    case 513:
    case 514:
    case 516:
    case 518:
    case 519:
    case 774:
    case 775:
    case 776:
        return true;
    default:
        return false;
    }
}

bool IsBytes(std::int32_t subType)
{
    return subType == 517 || subType == 522 || subType == 778 || subType == 779;
}

// 518 and 519 count the text's bytes; the others count one document.
bool CountsBytes(std::int32_t subType)
{
    return subType == 518 || subType == 519;
}

std::span<const std::uint8_t> Bytes(std::string_view view)
{
    return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
}

// The identity item: NibbleSplit(-1), BitPairSplit16(market), NibbleSplit(code).
bool Identity(std::string_view item, DecodedRecord& record)
{
    // substr throws when its start lies beyond the end, so a full 80-byte item is required; both
    // callers check the payload size first.
    const auto first = JoinNibbleSplit(Bytes(item.substr(0, 32)));
    const auto market = JoinBitPairSplit16(Bytes(item.substr(32, 16)));
    const auto code = JoinNibbleSplit(Bytes(item.substr(48, 32)));
    // All three parts are tested before the first Add, so a refused item leaves `record` as it
    // came.
    if (!first || *first != -1 || !market || !code)
        return false;
    record.Add("item", DecodedValue::Text("identity"));
    record.Add("market", DecodedValue::Int(*market));
    record.Add("code", DecodedValue::Int(*code));
    return true;
}

bool ZeroFrom(std::string_view item, std::size_t at)
{
    // An empty tail counts as zero too; `at` may equal the item's size but not exceed it.
    return item.substr(at).find_first_not_of('\0') == std::string_view::npos;
}

// 530 (two float32s) and 531 (two int32s) after the identity item.
void DecodeMarket(std::string_view payload, DecodedFrame& frame)
{
    if (frame.count != 2 || payload.size() != 2 * kItemSize) {
        frame.error = FormatString("market payload of %zu bytes, count %d", payload.size(), frame.count);
        return;
    }
    DecodedRecord identity;
    if (!Identity(payload.substr(0, kItemSize), identity)) {
        frame.error = "the first item is no identity item";
        return;
    }
    frame.records.push_back(std::move(identity));
    const auto item = payload.substr(kItemSize);
    ByteReader read(item);
    DecodedRecord record;
    if (frame.subType == 530) {
        record.Add("A", DecodedValue::Price(read.F32()));
        record.Add("B", DecodedValue::Price(read.F32()));
    } else {
        record.Add("A", DecodedValue::Int(read.I32()));
        record.Add("B", DecodedValue::Int(read.I32()));
    }
    frame.records.push_back(std::move(record));
    // Checked after the push, so the two values stay readable beside the error.
    if (!ZeroFrom(item, 8))
        frame.error = "bytes 8-79 of the values item are not zero";
}

// 532: the identity item ("SH"/"SZ" as the market word), then per record an
// int32 and four float32s at bytes 0-19, the rest zero.
void DecodeIndicator(std::string_view payload, DecodedFrame& frame)
{
    frame.itemSize = kItemSize;
    // The test for less than 2 comes first and keeps a negative count out of the cast. A count of
    // 3 needs 240 bytes: the identity item and two records.
    if (frame.count < 2 || payload.size() != static_cast<std::size_t>(frame.count) * kItemSize) {
        frame.error = FormatString("indicator payload of %zu bytes, count %d", payload.size(), frame.count);
        return;
    }
    DecodedRecord identity;
    if (!Identity(payload.substr(0, kItemSize), identity)) {
        frame.error = "the first item is no identity item";
        return;
    }
    frame.records.push_back(std::move(identity));
    for (std::size_t at = kItemSize; at < payload.size(); at += kItemSize) {
        const auto item = payload.substr(at, kItemSize);
        ByteReader read(item);
        DecodedRecord record;
        record.Add("first", DecodedValue::Int(read.I32()));
        std::vector<double> values;
        for (int i = 0; i < 4; ++i)
            values.push_back(read.F32());
        record.Add("values", DecodedValue::Prices(std::move(values)));
        frame.records.push_back(std::move(record));
        // The first offending item is the one reported, yet decoding goes on. The number counts
        // the identity item as 0, so at = 160 is item 2.
        if (!ZeroFrom(item, 20) && frame.error.empty())
            frame.error = FormatString("bytes 20-79 of item %zu are not zero", at / kItemSize);
    }
}

} // namespace

bool IsLimitUpTextDocument(std::int32_t subType, std::int32_t count, std::size_t payloadBytes)
{
    if (!IsDocument(subType))
        return false;
    // The count must be positive before it is cast to an unsigned size. Under 518, count 1200 fits
    // a payload of exactly 1200 bytes, while a one-document sub-type accepts any length.
    if (CountsBytes(subType))
        return count > 0 && static_cast<std::size_t>(count) == payloadBytes;
    return count == 1;
}

bool DecodeLimitUpTextFrame(std::string_view payload, DecodedFrame& frame)
{
    const auto subType = frame.subType;
    if (!IsDocument(subType) && !IsBytes(subType) && (subType < 530 || subType > 532))
        return false;
    // Must precede the decoders, which would report a count of 0 as an error; here it is valid and
    // gives no record.
    if (frame.count == 0) {
        // No data: the bare head.
        if (!payload.empty())
            frame.error = FormatString("count 0 with %zu payload bytes", payload.size());
        return true;
    }
    if (subType == 530 || subType == 531) {
        DecodeMarket(payload, frame);
        return true;
    }
    if (subType == 532) {
        DecodeIndicator(payload, frame);
        return true;
    }
    const bool document = IsDocument(subType);
    // A wrong count marks the frame but does not stop it: the payload is still kept as a record.
    if (document ? !IsLimitUpTextDocument(subType, frame.count, payload.size()) : frame.count != 1)
        frame.error = FormatString("%zu payload bytes with count %d", payload.size(), frame.count);
    DecodedRecord record;
    record.Add(document ? "xml" : "bytes",
               document ? DecodedValue::Text(payload) : DecodedValue::Bytes(payload));
    frame.records.push_back(std::move(record));
    return true;
}
