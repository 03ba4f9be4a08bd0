/*
 * Fills fixed-size quote records from raw bytes and undoes the XOR coding of their prices in
 * place, with one template for both depths that takes its offsets from the record type. A record
 * is to be decoded once: a second pass would XOR high, low and latest price with the open word
 * again.
 */
#include "services/regional/RegionalStkSnapshotRecord.h"

#include "foundation/log/Log.h"
#include "hostlink/wire/PackedDecimal.h"

#include <algorithm>
#include <cstring>

namespace RegionalRecord {

int LevelCount(std::span<const std::uint8_t> bytes, std::size_t offset, int depth)
{
    const std::int32_t count = I32(bytes, offset);
    if (count >= 0 && count <= depth)
        return count;
    // With depth 5 a count of 7 is read as 5 and one of -2 as 0; the record's own bytes keep the
    // count they came with.
    LOG_LINE("level count %d at byte %d outside 0..%d: cut to it", count, static_cast<int>(offset), depth);
    return std::clamp(count, 0, depth);
}

void Assign(std::span<std::uint8_t> bytes, std::string_view data)
{
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::memcpy(bytes.data(), data.data(), std::min(bytes.size(), data.size()));
}

} // namespace RegionalRecord

namespace {

template <class Record> void DecodeChain(Record& record)
{
    using namespace RegionalRecord;
    std::uint8_t* bytes = record.bytes.data();
    auto word = [bytes](std::size_t at) { return U32(std::span<const std::uint8_t>(bytes + at, 4), 0); };
    auto xorWord = [bytes](std::size_t at, std::uint32_t with) {
        SetU32(std::span<std::uint8_t>(bytes + at, 4), 0,
               U32(std::span<const std::uint8_t>(bytes + at, 4), 0) ^ with);
    };
    const std::uint32_t open = word(kOpen);
    xorWord(kHigh, open);
    xorWord(kLow, open);
    xorWord(kNewPrice, open);

    const int asks = LevelCount(record.bytes, Record::kAskCount, Record::kDepth);
    for (int i = 1; i < asks; ++i) {
        const std::size_t at = Record::kAskLevels + 8 * static_cast<std::size_t>(i);
        xorWord(at, word(at - 8));
    }
    const int bids = LevelCount(record.bytes, Record::kBidCount, Record::kDepth);
    // Runs backwards because the last bid is the plain one: with 3 bids, level 1 is decoded from
    // level 2, then level 0 from level 1. A count of 0 or 1 leaves nothing to do.
    for (int i = bids - 2; i >= 0; --i) {
        const std::size_t at = Record::kBidLevels + 8 * static_cast<std::size_t>(i);
        xorWord(at, word(at + 8));
    }
}

} // namespace

void DecodeLevelXorChain(RegionalStkSnapshotRecord& record)
{
    DecodeChain(record);
}

void DecodeLevelXorChain10(RegionalStkSnapshotRecord10& record)
{
    DecodeChain(record);
}
