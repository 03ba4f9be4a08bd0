/*
 * Names the node paths of upgrade files and vets a received segment list. ParseSegments only cuts
 * the bytes into records and judges nothing; CheckSegments then decides whether those records
 * cover the file exactly, so a parsed list has to pass it before its offsets and lengths can be
 * relied on.
 */
#include "maintenance/UpgradeTypes.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/StringUtil.h"

namespace {

constexpr std::uint16_t kUpgradeRoot = 0xFFFF;
constexpr std::uint16_t kUpgradeFamily = 0xF400;

} // namespace

NodePath UpgradeFilePath(std::int32_t id, std::uint16_t last)
{
    // Only the low 16 bits of the ID fit a component, so IDs 1 and 65537 share one path.
    return NodePath{kUpgradeRoot, kUpgradeFamily, static_cast<std::uint16_t>(id & 0xFFFF), last};
}

bool IsUpgradeFilePath(const NodePath& path)
{
    return path.size() == 4 && path[0] == kUpgradeRoot && path[1] == kUpgradeFamily;
}

std::vector<UpgradeSegment> ParseSegments(std::string_view unpacked)
{
    std::vector<UpgradeSegment> segments;
    // The division rounds down, which keeps the reads inside the buffer: 30 bytes give 2 records
    // and the last 6 stay unread.
    const std::size_t count = unpacked.size() / UpgradeSegment::kSize;
    segments.reserve(count);
    ByteReader in(unpacked);
    for (std::size_t i = 0; i < count; ++i) {
        UpgradeSegment segment;
        segment.unused = in.I32();
        segment.offset = in.I32();
        segment.length = in.I32();
        segments.push_back(segment);
    }
    return segments;
}

std::optional<std::string> CheckSegments(const std::vector<UpgradeSegment>& segments, std::int32_t size)
{
    if (segments.empty())
        return std::string("the segment list holds no segment");
    if (segments.size() > UpgradeLimits::kMaxSegments)
        return FormatString("the segment list holds %zu segments", segments.size());
    // 64 bits wide, because the sum is compared with the size only after the addition and may by
    // then exceed 32 bits.
    std::int64_t next = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const UpgradeSegment& s = segments[i];
        // An exact match rules out gaps, overlaps and reordering: after lengths 100 and 50 the
        // third segment must begin at 150.
        if (s.offset != next)
            return FormatString("segment %zu begins at %d, not at %lld", i, s.offset,
                                static_cast<long long>(next));
        if (s.length <= 0 || s.length > UpgradeLimits::kMaxSegmentLength)
            return FormatString("segment %zu has the length %d", i, s.length);
        next += s.length;
        if (next > size)
            return FormatString("the segments run past the size %d", size);
    }
    if (next != size)
        return FormatString("the segments add up to %lld bytes, the size is %d", static_cast<long long>(next),
                            size);
    return std::nullopt;
}
