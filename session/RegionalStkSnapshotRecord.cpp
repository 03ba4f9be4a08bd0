/*
 * Undoes, in place, the XOR coding of a snapshot record's prices, with little-endian helpers that
 * work on byte offsets. Both record sizes share one template, which takes its offsets and depth
 * from the record type. A record is decoded once only: a second pass would XOR the decoded prices
 * again.
 */
#include "session/RegionalStkSnapshotRecord.h"

#include "foundation/log/Log.h"
#include "hostlink/PackedDecimal.h"

#include <algorithm>
#include <cstring>

namespace RegionalRecord {

// The offset is not checked here: four bytes must lie within the span from it on.
std::uint32_t U32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const std::uint8_t* at = bytes.data() + offset;
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::int32_t I32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(U32(bytes, offset));
}

std::int64_t I64(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const std::uint64_t low = U32(bytes, offset);
    const std::uint64_t high = U32(bytes, offset + 4);
    return static_cast<std::int64_t>(low | high << 32);
}

void SetU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

float Price(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    PackedDecimal pd;
    pd.bits = U32(bytes, offset);
    return PackedDecimal::ToFloat(&pd);
}

int LevelCount(std::span<const std::uint8_t> bytes, std::size_t offset, int depth)
{
    const std::int32_t count = I32(bytes, offset);
    // At depth 10 a count of 12 gives 10 and -1 gives 0, which keeps the level loops inside the
    // record.
    if (count >= 0 && count <= depth)
        return count;
    LOG_LINE("level count %d at byte %d outside 0..%d: cut to it", count, static_cast<int>(offset), depth);
    return std::clamp(count, 0, depth);
}

// Shorter data leaves zeros behind it, longer data is cut.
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
    std::span<std::uint8_t> bytes(record.bytes);
    const std::uint32_t open = U32(bytes, kOpen);
    for (std::size_t offset : {kHigh, kLow, kNewPrice})
        SetU32(bytes, offset, U32(bytes, offset) ^ open);

    const int asks = LevelCount(bytes, Record::kAskCount, Record::kDepth);
    // Level 0 is stored plain and each later one XORed with the level before, so the walk goes up:
    // 100, 1, 3 become 100, 101, 102.
    for (int i = 1; i < asks; ++i) {
        const std::size_t at = Record::kAskLevels + 8 * static_cast<std::size_t>(i);
        SetU32(bytes, at, U32(bytes, at) ^ U32(bytes, at - 8));
    }
    const int bids = LevelCount(bytes, Record::kBidCount, Record::kDepth);
    // Bids chain the other way: the last counted level is plain, and each is decoded from the one
    // after it.
    for (int i = bids - 2; i >= 0; --i) {
        const std::size_t at = Record::kBidLevels + 8 * static_cast<std::size_t>(i);
        SetU32(bytes, at, U32(bytes, at) ^ U32(bytes, at + 8));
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
