/*
 * Turns the payload of one record frame into named fields for the host's output. The caller sets
 * the sub-type and count in the frame beforehand; the sub-type selects a byte layout, the length
 * is tested, and the decoded records are appended to the frame. In the layouts made of items, the
 * first item gives the market with a code or label and the later ones carry the data. A length
 * that does not fit is reported through the frame's error while the result stays true, because
 * false says only that the frame is not one of these.
 */
#include "tools/hostsim/HostFrameDecoderRegionalSync.h"

#include "tools/hostsim/HostFrameDecoder.h"

#include <cstring>
#include <string>

namespace {

// Reads four bytes, lowest first: 01 02 00 00 gives 0x0201, which is 513. A read that would pass
// the end gives 0 instead of failing.
std::uint32_t Le32(std::string_view data, std::size_t at)
{
    if (at + 4 > data.size())
        return 0;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
    return v;
}
// Joins an int32 spread over eight 4-byte words by OR-ing them: 0x05 and 0x10 with six zero words
// give 0x15, which is 21.
std::int64_t M32(std::string_view data, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 8; ++k)
        v |= Le32(data, at + 4 * k);
    // Going through int32 keeps the sign when widened: all 32 bits set give -1, not 4294967295.
    return static_cast<std::int32_t>(v);
}
// The same join over eight 2-byte pieces, low byte first, stopping at the end of the data. The
// result is unsigned, 0 to 65535.
std::int64_t M16(std::string_view data, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 8 && at + 2 * k + 2 <= data.size(); ++k)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2 * k]) |
                                        (static_cast<unsigned char>(data[at + 2 * k + 1]) << 8));
    return static_cast<std::uint16_t>(v);
}
double Float(std::string_view data, std::size_t at)
{
    const std::uint32_t bits = Le32(data, at);
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}
double Double(std::string_view data, std::size_t at)
{
    // The upper half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    const std::uint64_t bits = Le32(data, at) | (static_cast<std::uint64_t>(Le32(data, at + 4)) << 32);
    double d = 0;
    std::memcpy(&d, &bits, 8);
    return d;
}
// PackedDecimal: mantissa bits 0-23, exponent code bits 24-30 (64 = none), sign bit 31.
double Pd(std::string_view data, std::size_t at)
{
    const std::uint32_t bits = Le32(data, at);
    const int code = static_cast<int>((bits >> 24) & 0x7F);
    double value = bits & 0xFFFFFF;
    // Steps below 64 divide by ten and steps above multiply: mantissa 12345 gives 123.45 with code
    // 62 and 1234500 with code 66. Code 0 is left unscaled, like 64, instead of being divided 64
    // times.
    for (int e = code; e < 64 && code != 0; ++e)
        value /= 10;
    for (int e = 64; e < code; ++e)
        value *= 10;
    return (bits & 0x80000000u) ? -value : value;
}
std::string CText(std::string_view data)
{
    // A field filled to its last byte has no terminator and is taken whole.
    const auto end = data.find('\0');
    return std::string(end == std::string_view::npos ? data : data.substr(0, end));
}

// Accepts the payload only when it is exactly `count` items long: 3 items of 88 need 264 bytes. A
// count of 0 with an empty payload passes and yields no records.
bool Items(std::string_view payload, DecodedFrame& frame, std::size_t size)
{
    frame.itemSize = size;
    // The negative count is caught first, because the cast to size_t would turn it into a huge
    // number.
    if (frame.count < 0 || payload.size() != static_cast<std::size_t>(frame.count) * size) {
        frame.error = "payload of " + std::to_string(payload.size()) + " bytes is not " +
                      std::to_string(frame.count) + " items of " + std::to_string(size);
        return false;
    }
    return true;
}

// The mask-split identity item: -1, market, code.
void SplitIdentity(std::string_view item, DecodedFrame& frame, std::size_t at = 0)
{
    DecodedRecord r;
    r.Add("item", DecodedValue::Text("identity"));
    r.Add("market", DecodedValue::Int(M16(item, at + 32)));
    r.Add("code", DecodedValue::Int(M32(item, at + 48)));
    frame.records.push_back(std::move(r));
}

// The plain identity item: int32 -1, int16 market, char[10] label.
void PlainIdentity(std::string_view item, DecodedFrame& frame)
{
    DecodedRecord r;
    r.Add("item", DecodedValue::Text("identity"));
    r.Add("market", DecodedValue::Int(static_cast<std::int64_t>(Le32(item, 4) & 0xFFFF)));
    r.Add("label", DecodedValue::Text(CText(item.substr(6, 10))));
    frame.records.push_back(std::move(r));
}

void Text(std::string_view payload, DecodedFrame& frame)
{
    DecodedRecord r;
    r.Add("text", DecodedValue::Text(payload));
    frame.records.push_back(std::move(r));
}

// Walks items of one fixed size: the first is taken as the identity by its position, and each
// later one becomes a record filled by `decode`. `size` must not be 0, or the loop would not
// advance.
void DatedItems(std::string_view payload, DecodedFrame& frame, std::size_t size,
                void (*decode)(std::string_view, DecodedRecord&))
{
    if (!Items(payload, frame, size))
        return;
    for (std::size_t at = 0; at < payload.size(); at += size) {
        const std::string_view item = payload.substr(at, size);
        if (at == 0) {
            SplitIdentity(item, frame);
            continue;
        }
        DecodedRecord r;
        decode(item, r);
        frame.records.push_back(std::move(r));
    }
}

} // namespace

bool DecodeRegionalSyncFrame(std::string_view payload, DecodedFrame& frame)
{
    const std::int32_t sub = frame.subType;
    switch (sub) {
    case 266:
    case 272:
        // 88 bytes: two 32-byte split integers, then six 4-byte floats from byte 64.
        DatedItems(payload, frame, 88, [](std::string_view i, DecodedRecord& r) {
            r.Add("date", DecodedValue::Int(M32(i, 0)));
            r.Add("clock", DecodedValue::Int(M32(i, 32)));
            std::vector<double> values;
            for (std::size_t k = 0; k < 6; ++k)
                values.push_back(Float(i, 64 + 4 * k));
            r.Add("values", DecodedValue::Prices(std::move(values)));
        });
        return true;
    case 267:
    case 268:
    case 269:
    case 270: {
        static constexpr std::size_t kSizes[] = {68, 44, 32, 36};
        // The table is indexed by the distance from 267: sub-type 269 takes entry 2, which is 32
        // bytes. A sub-type added to these cases needs its own entry.
        const std::size_t size = kSizes[sub - 267];
        // Still true after a length error: the sub-type was recognised, and the error text is in
        // the frame.
        if (!Items(payload, frame, size))
            return true;
        for (std::size_t at = 0; at < payload.size(); at += size) {
            const std::string_view item = payload.substr(at, size);
            if (at == 0) {
                PlainIdentity(item, frame);
                continue;
            }
            DecodedRecord r;
            r.Add("time", DecodedValue::Int(static_cast<std::int32_t>(Le32(item, 0))));
            r.Add("body", DecodedValue::Bytes(item.substr(4)));
            frame.records.push_back(std::move(r));
        }
        return true;
    }
    case 273:
    case 274: {
        // The one counted item has two halves of 1700 bytes, identity and data, so the length is
        // tested here and not by Items.
        if (payload.size() != 3400 || frame.count != 1) {
            frame.error = "best ask/bid payload of " + std::to_string(payload.size()) + " bytes";
            return true;
        }
        SplitIdentity(payload, frame);
        const std::string_view data = payload.substr(1700);
        DecodedRecord r;
        r.Add("date", DecodedValue::Int(M32(data, 0)));
        r.Add("clock", DecodedValue::Int(M32(data, 32)));
        r.Add("value", DecodedValue::Int(M32(data, 64)));
        r.Add("price", DecodedValue::Price(Pd(data, 96)));
        std::vector<std::int64_t> values;
        // The values fill the rest of the half: the last starts at 100 + 32 * 49 = 1668 and ends
        // at 1700.
        for (std::size_t k = 0; k < 50; ++k)
            values.push_back(M32(data, 100 + 32 * k));
        r.Add("values", DecodedValue::Ints(std::move(values)));
        frame.records.push_back(std::move(r));
        return true;
    }
    case 275:
    case 280:
        DatedItems(payload, frame, 80, [](std::string_view i, DecodedRecord& r) {
            r.Add("date", DecodedValue::Int(M32(i, 0)));
            r.Add("clock", DecodedValue::Int(M32(i, 32)));
            r.Add("price", DecodedValue::Price(Pd(i, 64)));
            r.Add("value", DecodedValue::Int(static_cast<std::int32_t>(Le32(i, 68))));
            r.Add("volume", DecodedValue::Price(Float(i, 76)));
        });
        return true;
    case 277:
    case 278:
        DatedItems(payload, frame, 1408, [](std::string_view i, DecodedRecord& r) {
            std::vector<std::int64_t> values;
            for (std::size_t k = 0; k < 44; ++k)
                values.push_back(M32(i, 32 * k));
            r.Add("values", DecodedValue::Ints(std::move(values)));
        });
        return true;
    case 279:
        // Split integers of 32 bytes alternate with plain ones of 4, hence the offsets 0, 32, 36,
        // 68 and 72 and the size 104.
        DatedItems(payload, frame, 104, [](std::string_view i, DecodedRecord& r) {
            r.Add("values", DecodedValue::Ints({M32(i, 0), static_cast<std::int32_t>(Le32(i, 32)), M32(i, 36),
                                                static_cast<std::int32_t>(Le32(i, 68)), M32(i, 72)}));
        });
        return true;
    case 561:
        DatedItems(payload, frame, 112, [](std::string_view i, DecodedRecord& r) {
            r.Add("time", DecodedValue::Int(static_cast<std::int32_t>(Le32(i, 0))));
            r.Add("code", DecodedValue::Text(CText(i.substr(4, 12))));
            std::vector<double> values;
            std::vector<std::int64_t> counts;
            // Six groups of 16 bytes follow the first 16: a double, then an int32 at 8 within the
            // group. The last group has them at 96 and 104.
            for (std::size_t g = 0; g < 6; ++g) {
                values.push_back(Double(i, 16 + 16 * g));
                counts.push_back(static_cast<std::int32_t>(Le32(i, 24 + 16 * g)));
            }
            r.Add("values", DecodedValue::Prices(std::move(values)));
            r.Add("counts", DecodedValue::Ints(std::move(counts)));
        });
        return true;
    case 769:
    case 770:
    case 777:
    case 1033:
        Text(payload, frame);
        return true;
    case 771:
        // The count tells two uses of this sub-type apart; the frame is still untouched when false
        // is returned.
        if (frame.count != 0)
            return false; // the deleted stocks' XML
        Text(payload, frame);
        return true;
    case 772: {
        // One record without an identity item: 4 + 4 + 8 + 8 = 24 bytes. The count is not
        // consulted.
        if (payload.size() != 24) {
            frame.error = "type-4 payload of " + std::to_string(payload.size()) + " bytes";
            return true;
        }
        DecodedRecord r;
        r.Add("name", DecodedValue::Text(CText(payload.substr(0, 4))));
        r.Add("code", DecodedValue::Int(static_cast<std::int32_t>(Le32(payload, 4))));
        r.Add("values", DecodedValue::Prices({Double(payload, 8), Double(payload, 16)}));
        frame.records.push_back(std::move(r));
        return true;
    }
    case 1026:
        if (!Items(payload, frame, 844))
            return true;
        for (std::size_t at = 0; at < payload.size(); at += 844) {
            const std::string_view item = payload.substr(at, 844);
            if (at == 0) {
                // Here the identity fields close the item: from base 764 the market is at 796 and
                // the code at 812, ending exactly at 844.
                SplitIdentity(item, frame, 764);
                continue;
            }
            DecodedRecord r;
            r.Add("words", DecodedValue::Ints({static_cast<std::int32_t>(Le32(item, 0)),
                                               static_cast<std::int32_t>(Le32(item, 4)), M32(item, 8),
                                               M32(item, 40), M32(item, 72)}));
            r.Add("prices", DecodedValue::Prices({Pd(item, 104), Pd(item, 428)}));
            frame.records.push_back(std::move(r));
        }
        return true;
    case 1028:
    case 1029: {
        // The item size varies, so it is derived: 240 bytes with count 3 give 80. The count test
        // avoids a division by zero.
        const std::size_t size = frame.count > 0 ? payload.size() / static_cast<std::size_t>(frame.count) : 0;
        // PlainIdentity reads up to byte 16, so shorter items are not decoded. Items then catches
        // a remainder: 100 bytes with count 3 give size 33, and 99 is not 100.
        if (size < 16 || !Items(payload, frame, size))
            return true;
        for (std::size_t at = 0; at < payload.size(); at += size) {
            const std::string_view item = payload.substr(at, size);
            if (at == 0) {
                PlainIdentity(item, frame);
                continue;
            }
            DecodedRecord r;
            r.Add("time", DecodedValue::Int(static_cast<std::int32_t>(Le32(item, 0))));
            r.Add("size", DecodedValue::Int(static_cast<std::int64_t>(size)));
            frame.records.push_back(std::move(r));
        }
        return true;
    }
    default:
        return false;
    }
}
