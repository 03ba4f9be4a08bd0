// What the host reads out of the driver's data frames: the tagged snapshot
// frames (kind 302) as records, one per stock (a record starts at each F; the
// tags before the first go to the frame's head), and the record frames (kind
// 303) item by item after their sub-type: the code table (1, a record starts
// at each L), ticks (256), bars (257-259, 1039-1041, 0), splits (260), finance
// (261), code and value lists (512), the supplementary quote (768), three-level
// ticks (1024, 1035) and partner ticks (1025), the level-2 records (533-535:
// plain time, the rest unread) and open interest (562), history notices (1038)
// and the label notice (1042). The host simulator prints them as JSON; tests compare
// the fields with what they sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct DecodedValue
{
    enum class Type
    {
        Int,    // a MaskSplitInt or a plain integer
        Price,  // a PackedDecimal
        Ints,   // several MaskSplitInts
        Prices, // several PackedDecimals
        Text,   // bytes of a text field (GBK)
        Bytes,  // bytes the decoder does not read (shown as hex)
    };
    Type type = Type::Int;
    std::int64_t integer = 0;
    double price = 0;
    std::vector<std::int64_t> integers;
    std::vector<double> prices;
    std::string text;

    static DecodedValue Int(std::int64_t value);
    static DecodedValue Price(double value);
    static DecodedValue Ints(std::vector<std::int64_t> values);
    static DecodedValue Prices(std::vector<double> values);
    static DecodedValue Text(std::string_view bytes);
    static DecodedValue Bytes(std::string_view bytes);
};

// The fields of one record or item, in their order in the frame.
struct DecodedRecord
{
    std::vector<std::pair<std::string, DecodedValue>> fields;

    void Add(std::string name, DecodedValue value) { fields.emplace_back(std::move(name), std::move(value)); }
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    const DecodedValue* Find(std::string_view name) const;
    // The field's value; 0, NaN, empty when it is absent or of another type.
    std::int64_t Int(std::string_view name) const;
    double Price(std::string_view name) const;
    std::vector<std::int64_t> Ints(std::string_view name) const;
    std::vector<double> Prices(std::string_view name) const;
    std::string Text(std::string_view name) const;
    // The field names in order, e.g. "FDTYOHLNVAbBsSCJ".
    std::string Names() const;
    // One JSON object.
    std::string Json() const;
};

struct DecodedFrame
{
    std::int32_t kind = 0;
    std::int32_t subType = 0;
    std::int32_t count = 0;
    std::size_t bytes = 0;    // of the whole frame
    std::size_t itemSize = 0; // record frames of fixed items
    DecodedRecord head;       // kind 302 and code table: the fields before the first record
    std::vector<DecodedRecord> records;
    std::string error; // empty when the payload decoded whole

    // {"kind":..,"sub_type":..,"count":..,"head":{..},"records":[..]} plus "error".
    std::string Json() const;
};

// The frame, or nothing when `message` is not a frame (too short, another
// kind, a head no encoder writes). A payload that does not decode is reported
// in `error` with the records decoded up to there.
std::optional<DecodedFrame> DecodeHostFrame(std::string_view message);
