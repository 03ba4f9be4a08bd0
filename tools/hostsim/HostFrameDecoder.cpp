/*
 * Decodes one message of the driver into named, typed values that can be looked up or printed as
 * JSON. DecodeHostFrame parses the frame header and chooses a decoder by kind and then sub-type;
 * fixed-size records go through LayoutOf and DecodeItems, tagged ones through DecodeTagged. The
 * decoders check the payload's size, then append to the frame's records. Trouble inside a payload
 * does not discard the frame: it is noted in the frame's error text, and a field that cannot be
 * read is kept as raw bytes.
 */
#include "tools/hostsim/HostFrameDecoder.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/StringUtil.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "tools/hostsim/HostFrameDecoderRegional.h"
#include "tools/hostsim/HostFrameDecoderRegionalL2.h"
#include "tools/hostsim/HostFrameDecoderRegionalSync.h"
#include "tools/hostsim/HostMessageFormat.h"
#include "tools/hostsim/LimitUpTextFrames.h"
#include "tools/hostsim/ServerCalcFrames.h"

#include <cmath>
#include <limits>
#include <span>

namespace {

// Only changes the element type; the result points into the same memory as the view.
std::span<const std::uint8_t> Bytes(std::string_view view)
{
    return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
}

std::string Hex(std::string_view bytes)
{
    std::string text;
    text.reserve(2 * bytes.size());
    // The unsigned type matters: a signed char above 0x7F would be widened to a negative int and
    // print as eight digits.
    for (unsigned char c : bytes)
        text += FormatString("%02x", c);
    return text;
}

// JSON has no NaN or infinity, so both become null. Seven significant digits are printed:
// 1234567.89 comes out as 1234568.
std::string NumberJson(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return "null";
    return FormatString("%.7g", value);
}

// ---- readers of the wire forms; nothing when the bytes are not one ----

// The value of a PackedDecimal as the double nearest to it: a negative
// exponent divides by an exact power of ten, so 1074 x 10^-2 reads as 10.74.
std::optional<double> ReadPd(std::string_view bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    ByteReader reader(bytes);
    PackedDecimal pd;
    pd.bits = reader.U32();
    const int code = pd.ExponentCode();
    // The exponent is stored with 64 added, so code 62 means 10^-2; code 0 stands apart and means
    // no scaling, not 10^-64.
    const int exponent = code == 0 ? 0 : code - 64;
    const double mantissa = pd.Mantissa();
    const double value =
        exponent < 0 ? mantissa / std::pow(10.0, -exponent) : mantissa * std::pow(10.0, exponent);
    return pd.Negative() ? -value : value;
}

// This and the readers below give their result as an optional int64, whatever the width of the
// wire form. The common signature lets CItemReader::Int take a reader as a function pointer.
std::optional<std::int64_t> ReadM8(std::string_view bytes)
{
    auto value = JoinBitSplit8(Bytes(bytes));
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::optional<std::int64_t> ReadM16(std::string_view bytes)
{
    auto value = JoinBitPairSplit16(Bytes(bytes));
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::optional<std::int64_t> ReadM32(std::string_view bytes)
{
    auto value = JoinNibbleSplit(Bytes(bytes));
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::optional<std::int64_t> ReadM64(std::string_view bytes)
{
    return JoinByteSplit64(Bytes(bytes));
}

// Decodes an item's fields at fixed offsets; the first field that is not what
// the layout says is noted.
class CItemReader
{
public:
    // Holds a view and two references, so the item's bytes, the record and the error text must
    // outlive the reader. The record must also stay where it is: nothing may be appended to the
    // frame's records while one of them is being decoded.
    CItemReader(std::string_view item, DecodedRecord& record, std::string& error)
        : m_item(item), m_record(record), m_error(error)
    {}

    // The offset must lie within the item, since substr throws past its end. DecodeItems sees to
    // this by cutting items to exactly the size LayoutOf gives.
    void Int(const char* name, std::optional<std::int64_t> (*read)(std::string_view), std::size_t offset,
             std::size_t width)
    {
        auto value = read(m_item.substr(offset, width));
        if (!value) {
            Fail(name, offset, width);
            return;
        }
        m_record.Add(name, DecodedValue::Int(*value));
    }
    void M16(const char* name, std::size_t offset) { Int(name, ReadM16, offset, 16); }
    void M32(const char* name, std::size_t offset) { Int(name, ReadM32, offset, 32); }
    void M64(const char* name, std::size_t offset) { Int(name, ReadM64, offset, 64); }
    // Every four-byte pattern reads as a value, so there is no failure to note. The result is used
    // untested, which requires that four bytes are left at the offset; ReadPd gives nothing for
    // fewer.
    void Pd(const char* name, std::size_t offset)
    {
        m_record.Add(name, DecodedValue::Price(*ReadPd(m_item.substr(offset, 4))));
    }
    void Pds(const char* name, std::initializer_list<std::size_t> offsets)
    {
        std::vector<double> values;
        for (auto offset : offsets)
            values.push_back(*ReadPd(m_item.substr(offset, 4)));
        m_record.Add(name, DecodedValue::Prices(std::move(values)));
    }
    // All or nothing: if one part cannot be read, the values before it are dropped and the name
    // gets that part's raw bytes instead of a list.
    void M32s(const char* name, std::initializer_list<std::size_t> offsets)
    {
        std::vector<std::int64_t> values;
        for (auto offset : offsets) {
            auto value = ReadM32(m_item.substr(offset, 32));
            if (!value) {
                Fail(name, offset, 32);
                return;
            }
            values.push_back(*value);
        }
        m_record.Add(name, DecodedValue::Ints(std::move(values)));
    }
    void I32(const char* name, std::size_t offset)
    {
        ByteReader reader(m_item.substr(offset, 4));
        m_record.Add(name, DecodedValue::Int(reader.I32()));
    }

private:
    // The field stays in the record under its name but with type Bytes, so DecodedRecord::Int then
    // answers 0 for it while the JSON shows its hex digits.
    void Fail(const char* name, std::size_t offset, std::size_t width)
    {
        m_record.Add(name, DecodedValue::Bytes(m_item.substr(offset, width)));
        // The error text is the frame's and is shared by its items, so what stays is the first bad
        // field of the whole frame. The offset counts from the start of the item, not of the
        // payload.
        if (m_error.empty())
            m_error = FormatString("field %s at byte %zu is not a MaskSplitInt", name, offset);
    }

    std::string_view m_item;
    DecodedRecord& m_record;
    std::string& m_error;
};

// ---- kind 302 and the code table: tagged fields ----

DecodedValue TagValue(char tag, std::string_view value, bool codeTable, std::string& error)
{
    // Must come before the switch on the length: a text of 4 or 8 bytes would otherwise be read as
    // a number.
    if (codeTable && (tag == 'L' || tag == 'N' || tag == 'P' || tag == 'T'))
        return DecodedValue::Text(value);
    std::optional<std::int64_t> integer;
    // The length alone tells the form: 4 bytes are one price, 8 to 64 one split integer, 20 five
    // prices of 4 bytes, 160 five integers of 32 bytes.
    switch (value.size()) {
    case 4:
        return DecodedValue::Price(*ReadPd(value));
    case 8:
        integer = ReadM8(value);
        break;
    case 16:
        integer = ReadM16(value);
        break;
    case 32:
        integer = ReadM32(value);
        break;
    case 64:
        integer = ReadM64(value);
        break;
    case 20: {
        std::vector<double> prices;
        for (std::size_t at = 0; at < 20; at += 4)
            prices.push_back(*ReadPd(value.substr(at, 4)));
        return DecodedValue::Prices(std::move(prices));
    }
    case 160: {
        std::vector<std::int64_t> values;
        for (std::size_t at = 0; at < 160; at += 32) {
            auto part = ReadM32(value.substr(at, 32));
            // Leaves the loop only. With fewer than five values the list is not returned, and the
            // whole field ends up as raw bytes with an error.
            if (!part)
                break;
            values.push_back(*part);
        }
        if (values.size() == 5)
            return DecodedValue::Ints(std::move(values));
        break;
    }
    default:
        break;
    }
    if (integer)
        return DecodedValue::Int(*integer);
    if (error.empty())
        error = FormatString("tag %c of %zu bytes is not a known value", tag, value.size());
    return DecodedValue::Bytes(value);
}

// Reads a run of fields, each a tag byte, a length byte and that many bytes of value. Fields
// before the first record tag go to the head; each record tag opens a new record and is its first
// field. With F as the record tag, A F B F C gives the head A and the records F B and F C.
void DecodeTagged(std::string_view payload, char recordTag, bool codeTable, DecodedFrame& frame)
{
    DecodedRecord* current = &frame.head;
    ByteReader reader(payload);
    while (!reader.AtEnd()) {
        const char tag = static_cast<char>(reader.U8());
        const std::uint8_t length = reader.U8();
        const std::string_view value = reader.TakeView(length);
        // One test covers the tag, the length and the value. Records decoded so far stay in the
        // frame.
        if (!reader.Ok()) {
            frame.error = FormatString("tag %c runs past the payload", tag);
            return;
        }
        if (tag == recordTag) {
            frame.records.emplace_back();
            // Taken anew after each append, as growing the vector may move the records and leave
            // the old pointer dangling.
            current = &frame.records.back();
        }
        current->Add(std::string(1, tag), TagValue(tag, value, codeTable, frame.error));
    }
}

// ---- kind 303: items ----

bool IsIdentity(std::string_view item)
{
    auto first = ReadM32(item.substr(0, 32));
    return first && *first == -1 && ReadM16(item.substr(32, 16)) && ReadM32(item.substr(48, 32));
}

// Reads the same bytes IsIdentity has just accepted, so neither field can fail here when it is
// called after that check. The -1 itself is not recorded.
void DecodeIdentity(std::string_view item, DecodedRecord& record, std::string& error)
{
    record.Add("item", DecodedValue::Text("identity"));
    CItemReader read(item, record, error);
    read.M16("market", 32);
    read.M32("code", 48);
}

// The part that plain and three-level ticks share. It covers 32 + 32 + 4 + 32 + 64 = 164 bytes,
// which is why the buy side starts at 164 in both.
void DecodeTickHead(CItemReader& read)
{
    read.M32("date", 0);
    read.M32("clock", 32);
    read.Pd("price", 64);
    read.M32("volume", 68);
    read.M64("amount", 100);
}

// The fields end at byte 172 of the 196-byte item; what follows is not reported.
void DecodeTick(std::string_view item, DecodedRecord& record, std::string& error)
{
    record.Add("item", DecodedValue::Text("tick"));
    CItemReader read(item, record, error);
    DecodeTickHead(read);
    read.Pd("buy", 164);
    read.Pd("sell", 168);
}

void DecodeLevel3(std::string_view item, DecodedRecord& record, std::string& error, bool partner)
{
    record.Add("item", DecodedValue::Text(partner ? "partner_tick" : "level3_tick"));
    CItemReader read(item, record, error);
    DecodeTickHead(read);
    // The compact first level (partner ticks of the followed stock) overwrote bytes 164-203.
    const bool compact = partner && ReadM16(item.substr(164, 16)) && ReadM16(item.substr(180, 16));
    // Those bytes held the three buy prices and the first buy volume. In the compact form,
    // therefore, buyVolume lists only levels two and three, from 208 and 240, and there is no
    // "buy" list; the sell side from 272 on is the same in both forms.
    if (compact) {
        record.Add("compact", DecodedValue::Int(1));
        read.Pd("buy1", 196);
        read.Pd("sell1", 200);
        read.M16("buyVolume1", 164);
        read.M16("sellVolume1", 180);
        read.M32s("buyVolume", {208, 240});
    } else {
        read.Pds("buy", {164, 168, 172});
        read.M32s("buyVolume", {176, 208, 240});
    }
    read.Pds("sell", {272, 276, 280});
    read.M32s("sellVolume", {284, 316, 348});
    // Only the partner item has these four bytes: the last sell volume ends at 348 + 32 = 380, the
    // full size of the other one.
    if (partner)
        read.I32("tail", 380);
}

// The offsets fill the item without a gap: four prices from 64 end at 80, the volume at 112, the
// amount at 176, and the two extras at 192 and 208, the layout's size.
void DecodeBar(std::string_view item, DecodedRecord& record, std::string& error)
{
    record.Add("item", DecodedValue::Text("bar"));
    CItemReader read(item, record, error);
    read.M32("date", 0);
    read.M32("clock", 32);
    read.Pd("open", 64);
    read.Pd("high", 68);
    read.Pd("low", 72);
    read.Pd("close", 76);
    read.M32("volume", 80);
    read.M64("amount", 112);
    read.M16("extra1", 176);
    read.M16("extra2", 192);
}

// The four values end at byte 48; the item is 80 bytes long, the size of an identity item, and the
// rest is not reported.
void DecodeSplit(std::string_view item, DecodedRecord& record, std::string& error)
{
    record.Add("item", DecodedValue::Text("split"));
    CItemReader read(item, record, error);
    read.M32("date", 0);
    read.Pds("values", {32, 36, 40, 44});
}

void DecodeFinance(std::string_view item, DecodedRecord& record, std::string& error)
{
    record.Add("item", DecodedValue::Text("finance"));
    CItemReader read(item, record, error);
    read.M32("date", 0);
    // Carried undecoded: 32 bytes of date and these 224 make the 256 of the item.
    record.Add("data", DecodedValue::Bytes(item.substr(32, 224)));
}

// As long as an identity item, 16 + 32 + 32 = 80 bytes, but with the market first. LayoutOf
// therefore turns the identity check off for it.
void DecodeCodeValue(std::string_view item, DecodedRecord& record, std::string& error)
{
    record.Add("item", DecodedValue::Text("code_value"));
    CItemReader read(item, record, error);
    read.M16("market", 0);
    read.M32("code", 16);
    read.M32("value", 48);
}

// The level-2 records (533 big orders, 534 order statistics, 535 transaction
// statistics): the plain int32 time, the rest carried unread.
void DecodeLevel2(std::string_view item, DecodedRecord& record, std::string& error)
{
    record.Add("item", DecodedValue::Text("level2"));
    CItemReader read(item, record, error);
    read.I32("time", 0);
    // Takes whatever is left, so one function serves three sizes: 216, 328 or 96 bytes for items
    // of 220, 332 and 100.
    record.Add("data", DecodedValue::Bytes(item.substr(4)));
}

// Open interest (562): the plain int32 time and three floats.
void DecodeOpenInterest(std::string_view item, DecodedRecord& record, std::string& /*error*/)
{
    record.Add("item", DecodedValue::Text("open_interest"));
    ByteReader reader(item);
    record.Add("time", DecodedValue::Int(reader.I32()));
    // The declarators are evaluated from left to right, so the reads take the floats at 4, 8 and
    // 12 in that order; the rest then begins at 16.
    const double first = reader.F32(), second = reader.F32(), third = reader.F32();
    record.Add("values", DecodedValue::Prices({first, second, third}));
    record.Add("rest", DecodedValue::Bytes(item.substr(16)));
}

// An index day (sub-type 1027): date, time, ten values.
void DecodeIndexDay(std::string_view item, DecodedRecord& record, std::string& error)
{
    // Adds no "item" entry, unlike the other item decoders, so Text("item") is empty for an index
    // day but "identity" for an identity item in the same frame. Two times 32 bytes and ten prices
    // make the 104 of the layout.
    CItemReader read(item, record, error);
    read.M32("date", 0);
    read.M32("time", 32);
    read.Pds("values", {64, 68, 72, 76, 80, 84, 88, 92, 96, 100});
}

// The text up to the first NUL, or the whole field when it holds none.
std::string CField(std::string_view bytes)
{
    return std::string(bytes.substr(0, bytes.find('\0')));
}

// The information mine's frames (kind 304): a list (264) of 280-byte slots,
// the header first, or one text (265).
void DecodeInfoMine(std::string_view payload, DecodedFrame& frame)
{
    if (frame.subType == 264) {
        frame.itemSize = 280;
        // The count includes the header slot: 3 means 840 bytes, a header and two records. Testing
        // for less than 1 first keeps a negative count from becoming a huge size.
        if (frame.count < 1 || payload.size() != static_cast<std::size_t>(frame.count) * 280) {
            frame.error = FormatString("list payload of %zu bytes, count %d", payload.size(), frame.count);
            return;
        }
        ByteReader head(payload.substr(0, 280));
        frame.head.Add("agent", DecodedValue::Int(head.I32()));
        frame.head.Add("title", DecodedValue::Text(CField(payload.substr(4, 256))));
        for (std::size_t at = 280; at < payload.size(); at += 280) {
            const auto slot = payload.substr(at, 280);
            // Covers the three integers at 12 to 23, between the label at the start of the slot
            // and the title at 24.
            ByteReader reader(slot.substr(12, 12));
            DecodedRecord record;
            record.Add("label", DecodedValue::Text(CField(slot.substr(0, 10))));
            record.Add("item", DecodedValue::Int(reader.I32()));
            record.Add("first", DecodedValue::Int(reader.I32()));
            record.Add("second", DecodedValue::Int(reader.I32()));
            record.Add("title", DecodedValue::Text(CField(slot.substr(24, 256))));
            frame.records.push_back(std::move(record));
        }
        return;
    }
    if (frame.subType == 265) {
        if (frame.count != 1 || payload.size() < 28) {
            frame.error = FormatString("text payload of %zu bytes, count %d", payload.size(), frame.count);
            return;
        }
        ByteReader reader(payload);
        DecodedRecord record;
        record.Add("agent", DecodedValue::Int(reader.I32()));
        record.Add("item", DecodedValue::Int(reader.I32()));
        record.Add("label", DecodedValue::Text(CField(payload.substr(8, 12))));
        // The label was cut from the payload directly, so the reader still stands at 8 and has to
        // be moved past it.
        reader.Seek(20);
        const auto length = reader.U32();
        record.Add("length", DecodedValue::Int(length));
        record.Add("text", DecodedValue::Text(CField(payload.substr(24))));
        // The text starts at 24, and the payload is expected to be 27 bytes longer than the length
        // field says: 28 bytes go with a length of 1. A mismatch is only noted; the record is kept
        // either way.
        if (payload.size() != std::size_t{length} + 27)
            frame.error = FormatString("text payload of %zu bytes for length %u", payload.size(), length);
        frame.records.push_back(std::move(record));
    }
}

// How DecodeItems treats one sub-type: the exact size of an item and the function that reads it.
// The size must cover each offset that function uses, as the readers rely on it.
struct ItemLayout
{
    std::size_t size = 0;
    bool identity = true; // items that start with -1 are identity items
    void (*decode)(std::string_view, DecodedRecord&, std::string&) = nullptr;
};

std::optional<ItemLayout> LayoutOf(std::int32_t subType)
{
    switch (subType) {
    case 256:
        return ItemLayout{196, true, DecodeTick};
    case 0:
    case 257:
    case 258:
    case 259:
    case 1039:
    case 1040:
    case 1041:
        return ItemLayout{208, true, DecodeBar};
    case 260:
        return ItemLayout{80, true, DecodeSplit};
    case 261:
        return ItemLayout{256, true, DecodeFinance};
    case 512:
        return ItemLayout{80, false, DecodeCodeValue};
    case 1024:
    case 1035:
        // Fixes the fourth argument of DecodeLevel3. The lambda must stay without captures, or it
        // would not convert to the plain function pointer.
        return ItemLayout{380, true, [](std::string_view i, DecodedRecord& r, std::string& e) {
                              DecodeLevel3(i, r, e, false);
                          }};
    case 1025:
        return ItemLayout{384, true, [](std::string_view i, DecodedRecord& r, std::string& e) {
                              DecodeLevel3(i, r, e, true);
                          }};
    case 1027:
        return ItemLayout{104, true, DecodeIndexDay};
    case 533:
        return ItemLayout{220, true, DecodeLevel2};
    case 534:
        return ItemLayout{332, true, DecodeLevel2};
    case 535:
        return ItemLayout{100, true, DecodeLevel2};
    case 562:
        return ItemLayout{80, true, DecodeOpenInterest};
    default:
        return std::nullopt;
    }
}

// Cuts the payload into items of equal size and decodes each into a record of its own.
void DecodeItems(std::string_view payload, const ItemLayout& layout, DecodedFrame& frame)
{
    frame.itemSize = layout.size;
    // A negative count is taken as 0 and so fits only an empty payload. Two ticks of 196 bytes
    // need exactly 392; with any other length nothing is decoded, which ensures that each item
    // below has its full size.
    const auto expected = static_cast<std::size_t>(frame.count < 0 ? 0 : frame.count) * layout.size;
    if (payload.size() != expected) {
        frame.error = FormatString("payload of %zu bytes is not %d items of %zu", payload.size(), frame.count,
                                   layout.size);
        return;
    }
    for (std::size_t at = 0; at < payload.size(); at += layout.size) {
        const std::string_view item = payload.substr(at, layout.size);
        frame.records.emplace_back();
        // Identity and data items may be mixed in one frame; each is judged by itself and recorded
        // in wire order.
        if (layout.identity && IsIdentity(item))
            DecodeIdentity(item, frame.records.back(), frame.error);
        else
            layout.decode(item, frame.records.back(), frame.error);
    }
}

void DecodeSupplement(std::string_view payload, DecodedFrame& frame)
{
    // The parts read below add up to this size: 2 + 10 + 60 + 60 + 84 + 84 = 300.
    if (payload.size() != 300 || frame.count != 1) {
        frame.error = FormatString("supplement payload of %zu bytes, count %d", payload.size(), frame.count);
        return;
    }
    DecodedRecord record;
    ByteReader reader(payload);
    record.Add("market", DecodedValue::Int(reader.U16()));
    std::string_view label = reader.TakeView(10);
    record.Add("label", DecodedValue::Text(label.substr(0, label.find('\0'))));
    // The four block names differ only in letter case, and lookups are case-sensitive: "A" and "a"
    // are different fields.
    record.Add("A", DecodedValue::Bytes(reader.TakeView(60)));
    record.Add("B", DecodedValue::Bytes(reader.TakeView(60)));
    record.Add("a", DecodedValue::Bytes(reader.TakeView(84)));
    record.Add("b", DecodedValue::Bytes(reader.TakeView(84)));
    frame.records.push_back(std::move(record));
}

void DecodeNotice(std::string_view payload, DecodedFrame& frame)
{
    // 4 + 4 + 36 skipped + 1000 of text = 1044 bytes.
    if (payload.size() != 1044 || frame.count != 1) {
        frame.error = FormatString("notice payload of %zu bytes, count %d", payload.size(), frame.count);
        return;
    }
    DecodedRecord record;
    ByteReader reader(payload);
    record.Add("code", DecodedValue::Int(reader.I32()));
    record.Add("time", DecodedValue::Int(reader.I32()));
    reader.Skip(36);
    record.Add("text", DecodedValue::Text(reader.FixedString(1000)));
    frame.records.push_back(std::move(record));
}

// The whole payload is the label and the count is its length in bytes. If they disagree, that is
// noted and the label is still recorded as it came.
void DecodeName(std::string_view payload, DecodedFrame& frame)
{
    if (payload.size() != static_cast<std::size_t>(frame.count < 0 ? 0 : frame.count))
        frame.error = FormatString("label of %zu bytes, count %d", payload.size(), frame.count);
    DecodedRecord record;
    record.Add("label", DecodedValue::Text(payload));
    frame.records.push_back(std::move(record));
}

// The notice of a quick-download file: char[20] name (NUL-padded, not
// terminated at 20), int32 first time, int32 last time, int32 0.
void DecodeQuickFile(std::string_view payload, DecodedFrame& frame)
{
    if (payload.size() != 32 || frame.count != 1) {
        frame.error = FormatString("quick file notice of %zu bytes, count %d", payload.size(), frame.count);
        return;
    }
    DecodedRecord record;
    ByteReader reader(payload);
    record.Add("name", DecodedValue::Text(reader.FixedString(20)));
    record.Add("first_time", DecodedValue::Int(reader.I32()));
    record.Add("last_time", DecodedValue::Int(reader.I32()));
    // Passed on as read, so a value other than 0 shows in the output and is not treated as an
    // error.
    record.Add("reserved", DecodedValue::Int(reader.I32()));
    frame.records.push_back(std::move(record));
}

} // namespace

// Like the factories below, sets the type and the one member that goes with it; look at the type
// before reading a member.
DecodedValue DecodedValue::Int(std::int64_t value)
{
    DecodedValue v;
    v.type = Type::Int;
    v.integer = value;
    return v;
}

DecodedValue DecodedValue::Price(double value)
{
    DecodedValue v;
    v.type = Type::Price;
    v.price = value;
    return v;
}

DecodedValue DecodedValue::Ints(std::vector<std::int64_t> values)
{
    DecodedValue v;
    v.type = Type::Ints;
    v.integers = std::move(values);
    return v;
}

DecodedValue DecodedValue::Prices(std::vector<double> values)
{
    DecodedValue v;
    v.type = Type::Prices;
    v.prices = std::move(values);
    return v;
}

DecodedValue DecodedValue::Text(std::string_view bytes)
{
    DecodedValue v;
    v.type = Type::Text;
    v.text = std::string(bytes);
    return v;
}

// Stored in the same member as Text; only the type tells them apart, and with it whether the JSON
// shows the characters or hex digits.
DecodedValue DecodedValue::Bytes(std::string_view bytes)
{
    DecodedValue v;
    v.type = Type::Bytes;
    v.text = std::string(bytes);
    return v;
}

// Compares names in order and returns the first match, so of a repeated tag only the first value
// is found. The pointer leads into the record's own fields; do not keep it across an Add.
const DecodedValue* DecodedRecord::Find(std::string_view name) const
{
    for (const auto& [key, value] : fields)
        if (key == name)
            return &value;
    return nullptr;
}

// Gives 0 for a missing field and for one of another type, such as a field kept as raw bytes. Use
// Find where that must be told from a real 0.
std::int64_t DecodedRecord::Int(std::string_view name) const
{
    const auto* value = Find(name);
    return value && value->type == DecodedValue::Type::Int ? value->integer : 0;
}

// NaN stands for "no such price", so that a price of 0 remains distinguishable. Test it with
// std::isnan, since NaN compares unequal even to itself.
double DecodedRecord::Price(std::string_view name) const
{
    const auto* value = Find(name);
    return value && value->type == DecodedValue::Type::Price ? value->price
                                                             : std::numeric_limits<double>::quiet_NaN();
}

std::vector<std::int64_t> DecodedRecord::Ints(std::string_view name) const
{
    const auto* value = Find(name);
    return value && value->type == DecodedValue::Type::Ints ? value->integers : std::vector<std::int64_t>{};
}

std::vector<double> DecodedRecord::Prices(std::string_view name) const
{
    const auto* value = Find(name);
    return value && value->type == DecodedValue::Type::Prices ? value->prices : std::vector<double>{};
}

// Answers for raw byte fields too, with the bytes themselves and not their hex form.
std::string DecodedRecord::Text(std::string_view name) const
{
    const auto* value = Find(name);
    return value && (value->type == DecodedValue::Type::Text || value->type == DecodedValue::Type::Bytes)
               ? value->text
               : std::string();
}

// Joined without a separator. For a tagged record, whose names are single characters, this gives
// its tags in wire order, such as "FBC".
std::string DecodedRecord::Names() const
{
    std::string names;
    for (const auto& [key, value] : fields)
        names += key;
    return names;
}

// Writes the fields in the order they were added. A tag that came twice appears twice as a key.
std::string DecodedRecord::Json() const
{
    std::string json = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& [key, value] = fields[i];
        json += (i ? "," : "") + hostsim::JsonString(key) + ":";
        switch (value.type) {
        case DecodedValue::Type::Int:
            json += std::to_string(value.integer);
            break;
        case DecodedValue::Type::Price:
            json += NumberJson(value.price);
            break;
        case DecodedValue::Type::Ints:
            json += "[";
            for (std::size_t k = 0; k < value.integers.size(); ++k)
                json += (k ? "," : "") + std::to_string(value.integers[k]);
            json += "]";
            break;
        case DecodedValue::Type::Prices:
            json += "[";
            for (std::size_t k = 0; k < value.prices.size(); ++k)
                json += (k ? "," : "") + NumberJson(value.prices[k]);
            json += "]";
            break;
        case DecodedValue::Type::Text:
            json += hostsim::JsonString(value.text);
            break;
        case DecodedValue::Type::Bytes:
            json += hostsim::JsonString(Hex(value.text));
            break;
        }
    }
    return json + "}";
}

// "records" is always written, even when empty, while "head" and "error" appear only when there is
// something in them. An empty tick frame gives {"kind":303,"sub_type":256,"count":0,"records":[]}.
std::string DecodedFrame::Json() const
{
    std::string json = FormatString("{\"kind\":%d,\"sub_type\":%d,\"count\":%d", kind, subType, count);
    if (!head.fields.empty())
        json += ",\"head\":" + head.Json();
    json += ",\"records\":[";
    for (std::size_t i = 0; i < records.size(); ++i)
        json += (i ? "," : "") + records[i].Json();
    json += "]";
    if (!error.empty())
        json += ",\"error\":" + hostsim::JsonString(error);
    return json + "}";
}

// Gives nothing only when ParseHostFrame does not accept the message. Otherwise a frame comes
// back, so a caller must look at its error to learn whether the payload was decoded as expected.
std::optional<DecodedFrame> DecodeHostFrame(std::string_view message)
{
    auto view = ParseHostFrame(message);
    if (!view)
        return std::nullopt;
    DecodedFrame frame;
    frame.kind = view->kind;
    frame.subType = view->subType;
    frame.count = view->count;
    // The size of the whole message, not of the payload alone.
    frame.bytes = message.size();
    const std::string_view payload = view->payload;
    if (frame.kind == kHostFrameSnapshot) {
        DecodeTagged(payload, 'F', false, frame);
        return frame;
    }
    if (frame.kind == kHostFrameInfoMine) {
        DecodeInfoMine(payload, frame);
        return frame;
    }
    // Other kinds are returned with their kind, sub-type, count and size only; no error is set for
    // them.
    if (frame.kind != kHostFrameRecords)
        return frame;
    switch (frame.subType) {
    case 1:
        DecodeTagged(payload, 'L', true, frame);
        return frame;
    case 768:
        DecodeSupplement(payload, frame);
        return frame;
    case 1038:
        DecodeNotice(payload, frame);
        return frame;
    case 1042:
        DecodeName(payload, frame);
        return frame;
    case 1031:
        DecodeQuickFile(payload, frame);
        return frame;
    default:
        break;
    }
    // From here each decoder is offered the frame in turn, and the first that takes it ends the
    // search. The plain layouts come last, so LayoutOf sees only sub-types that none of the others
    // has claimed.
    if (DecodeRegionalSyncFrame(payload, frame))
        return frame;
    if (IsRegionalXmlSubType(frame.subType)) {
        DecodeRegionalXml(payload, frame);
        return frame;
    }
    if (DecodeRegionalRecordFrame(payload, frame))
        return frame;
    if (DecodeServerCalcFrame(payload, frame))
        return frame;
    if (DecodeLimitUpTextFrame(payload, frame))
        return frame;
    // A sub-type without a layout leaves the frame with no records and no error. A caller can tell
    // it from an empty frame by a count other than 0.
    if (auto layout = LayoutOf(frame.subType))
        DecodeItems(payload, *layout, frame);
    return frame;
}
