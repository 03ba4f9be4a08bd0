/*
 * Converts node paths between the NodePath, count-word and fixed forms, compares them, and packs a
 * stock's label and data type into a synchronising path or reads them back. The builder and both
 * readers must agree on the layout: two leading components, the packed label, the type, and
 * sometimes a trailing component. The functions keep no state between calls.
 */
#include "session/ServicePaths.h"

#include <algorithm>

namespace {

constexpr std::uint16_t kSyncFamily = 21;

// Sync types whose path ends at the type itself.
constexpr std::int32_t kTypesWithoutLast[] = {12, 22, 31, 32, 33, 34,  41,  42,  51,  52,  53,  58,
                                              59, 60, 61, 66, 67, 118, 119, 131, 132, 133, 134, 143};

bool EndsAtType(std::int32_t type)
{
    return std::find(std::begin(kTypesWithoutLast), std::end(kTypesWithoutLast), type) !=
           std::end(kTypesWithoutLast);
}

// A last component that follows the type rather than being it.
bool IsTrailing(std::uint16_t component)
{
    return component == 3 || component == 2000 || component == 3000;
}

} // namespace

std::vector<std::uint16_t> CopyNodePath(const NodePath& path)
{
    std::vector<std::uint16_t> words;
    words.reserve(path.size() + 1);
    words.push_back(static_cast<std::uint16_t>(path.size()));
    words.insert(words.end(), path.ids().begin(), path.ids().end());
    return words;
}

std::int32_t CopyNodePathFixed(std::span<const std::uint16_t> words, FixedNodePath& out)
{
    if (words.empty())
        return 0;
    const std::size_t count = words[0];
    // This bounds both the read of `words` and the write into `ids`. A ten-character label with a
    // trailing component just fits: 2 + 5 + 1 + 1 = 9.
    if (count > FixedNodePath::kMaxComponents || count + 1 > words.size())
        return 0;
    // Filled aside so that `out` stays untouched on failure and unused components are zero, which
    // the defaulted == needs because it compares all nine.
    FixedNodePath fixed;
    fixed.count = static_cast<std::uint16_t>(count);
    std::copy_n(words.begin() + 1, count, fixed.ids.begin());
    out = fixed;
    return 1;
}

std::int32_t CopyNodePathFixed(const NodePath& path, FixedNodePath& out)
{
    return CopyNodePathFixed(CopyNodePath(path), out);
}

bool IsSameNodePath(const FixedNodePath& a, const NodePath& b)
{
    // std::equal gets only the range of `a`, so this check keeps it from reading past the end of
    // `b`. A count of 0 matches any path.
    if (b.size() < a.count)
        return false;
    return std::equal(a.ids.begin(), a.ids.begin() + a.count, b.ids().begin());
}

bool IsSameNodePath(const NodePath& a, const NodePath& b)
{
    if (b.size() < a.size())
        return false;
    return std::equal(a.ids().begin(), a.ids().end(), b.ids().begin());
}

NodePath MakeSyncPath(std::string_view label, std::int32_t serviceId, std::int32_t type, std::int32_t sub)
{
    NodePath path{static_cast<std::uint16_t>(serviceId), kSyncFamily};
    for (std::size_t i = 0; i < label.size(); i += 2) {
        auto low = static_cast<unsigned char>(label[i]);
        // An odd label is padded with a zero byte: "ABC" becomes 0x4241, 0x0043. The unsigned
        // casts keep bytes from 0x80 up from sign-extending into the other half.
        auto high = i + 1 < label.size() ? static_cast<unsigned char>(label[i + 1]) : 0u;
        path.push_back(static_cast<std::uint16_t>(low | high << 8));
    }
    path.push_back(static_cast<std::uint16_t>(type));
    if (type == 16 || type == 17 || type == 24)
        path.push_back(3);
    else if (type == 18)
        path.push_back(static_cast<std::uint16_t>(sub));
    else if (!EndsAtType(type))
        path.push_back(0);
    return path;
}

std::int32_t GetSyncPathType(const NodePath& path)
{
    if (path.empty())
        return 0;
    const std::size_t last = path.size() - 1;
    if (IsTrailing(path[last]))
        return last > 0 ? path[last - 1] : 0;
    return path[last];
}

std::string GetLabelFromSyncPath(const NodePath& path)
{
    if (path.empty())
        return {};
    const std::size_t last = path.size() - 1;
    // The inner test keeps `last - 1` from wrapping on a one-component path.
    const std::size_t typeIndex = IsTrailing(path[last]) ? (last > 0 ? last - 1 : 0) : last;
    std::string label;
    for (std::size_t i = 2; i < typeIndex; ++i) {
        auto word = path[i];
        label.push_back(static_cast<char>(word & 0xFF));
        label.push_back(static_cast<char>(word >> 8));
    }
    // Drops the padding byte of an odd-length label.
    if (auto zero = label.find('\0'); zero != std::string::npos)
        label.resize(zero);
    return label;
}

// MakeSyncPath ends these three types with 3, so GetSyncPathType steps back over it: a path ending
// 16, 3 gives 16, hence 61441.
std::int32_t HistoryKindOfSyncType(std::int32_t type)
{
    switch (type) {
    case 16:
        return 61441;
    case 17:
        return 61442;
    case 24:
        return 61443;
    default:
        return 0;
    }
}
