// The path forms and path builders of the services: the fixed form of the
// outstanding request's path (count and at most 9 components), the count-word
// form, and the paths of the regional synchronising subtree, which carry a
// stock's label packed two characters to a component.
#pragma once

#include "foundation/store/NodePath.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A path of at most 9 components in the 20-byte form the services keep for the
// outstanding request; count 0 is "no path". Unused components are zero.
struct FixedNodePath
{
    static constexpr std::size_t kMaxComponents = 9;

    std::uint16_t count = 0;
    std::array<std::uint16_t, kMaxComponents> ids{};

    bool empty() const { return count == 0; }
    NodePath ToNodePath() const { return NodePath(std::span<const std::uint16_t>(ids).first(count)); }

    friend bool operator==(const FixedNodePath&, const FixedNodePath&) = default;
};

// The path as count + 1 words: the count, then the components.
std::vector<std::uint16_t> CopyNodePath(const NodePath& path);

// Copies a path in the count-word form into the fixed form and returns 1; 0
// (nothing copied) for an empty vector, a count the vector does not hold, or
// more than 9 components.
std::int32_t CopyNodePathFixed(std::span<const std::uint16_t> words, FixedNodePath& out);
std::int32_t CopyNodePathFixed(const NodePath& path, FixedNodePath& out);

// True when the first count(a) components of a and b are equal. The counts
// are not compared (callers compare them first); b shorter than count(a) is
// not the same path.
bool IsSameNodePath(const FixedNodePath& a, const NodePath& b);
bool IsSameNodePath(const NodePath& a, const NodePath& b);

// The synchronising subtree's path of a stock: service id, 21, the label
// packed two characters per component (first character in the low byte), the
// data type, then a last component that depends on the type (3 for 16, 17 and
// 24; `sub` for 18; none for the types that end at the type; 0 for any other).
NodePath MakeSyncPath(std::string_view label, std::int32_t serviceId, std::int32_t type, std::int32_t sub);
// The data type of a synchronising path: its last component, or the one before
// it when the last is 3, 2000 or 3000; 0 for an empty path.
std::int32_t GetSyncPathType(const NodePath& path);
// The label packed in a synchronising path, cut at the first zero byte; empty
// for a path too short to hold one.
std::string GetLabelFromSyncPath(const NodePath& path);
// The history DataKind of a synchronising path's data type: 16 one-minute
// (61441), 17 five-minute (61442), 24 day (61443); 0 for any other type.
std::int32_t HistoryKindOfSyncType(std::int32_t type);
