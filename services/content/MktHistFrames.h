// The host messages of the market history: the unpacked history node (stock
// blocks of XOR-chained 28-byte records) turned into record frames of
// sub-type 259, 208-byte items, an identity item before each stock's
// records. A pure function of its inputs, so that the send thread can run it
// and tests and benchmarks can call it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

class ILocalZone;

namespace MktHist {

constexpr std::int32_t kSubTypeHistory = 259;
constexpr std::size_t kItemSize = 208;
constexpr std::size_t kRecordSize = 28;
constexpr std::size_t kBlockHeadSize = 8; // stock code, record count
// A frame is sent as soon as it holds more than this many items (at a stock
// block's end).
constexpr std::size_t kItemsPerFrame = 200;
// The time of a record whose local time cannot be formed: hour, minute and
// second counted as -1 in (hour x 100 + minute) x 100 + second.
constexpr std::int32_t kNoTime = -10101;

// One 28-byte record, restored.
struct Record
{
    std::int32_t time = 0; // seconds since 1970-01-01 UTC
    std::int32_t open = 0; // prices x 1000
    std::int32_t high = 0;
    std::int32_t low = 0;
    std::int32_t close = 0;
    std::int32_t volume = 0;
    float amount = 0;
};

using FrameSink = std::function<void(std::string_view frame)>;

// Turns the unpacked node into frames, each handed whole to `send` in order,
// and returns their number. Stock blocks are read from the start; a block
// whose record count is negative or runs past the end ends the node (logged),
// bytes too few for a block head end it silently. Counted before anything is
// written, a node that would make more than two items for each record's worth
// of its bytes (blocks without records) or a frame past the host link's room
// (FrameRoom) is refused whole, with a line, and makes no frame. Local dates and times come
// from `zone`, converted once per distinct record time. Any thread; `zone`
// must not be used by another thread meanwhile.
std::size_t BuildHistoryFrames(std::string_view bytes, std::uint16_t marketId, const ILocalZone& zone,
                               const FrameSink& send);

// The 208-byte history item of a record with its local date (yyyymmdd) and
// time (hhmmss), appended to `out`.
void AppendHistoryItem(std::string& out, const Record& record, std::int32_t date, std::int32_t time);

// The amount as the item carries it: cut toward zero to 64 bits, saturating;
// NaN as 0.
std::int64_t AmountOf(float amount);

} // namespace MktHist
