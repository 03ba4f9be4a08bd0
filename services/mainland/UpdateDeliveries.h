// The deliveries of a whole-market update node, read in their sequence: each
// one unpacked and cut to whole records, until nothing newer is stored.
#pragma once

#include "foundation/store/NodePath.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

class CNodeManager;

namespace mainland {

// Hands every delivery after `sequence` to `take` (its unpacked bytes and their
// count of whole `recordSize` records; a delivery that does not unpack is
// logged and comes with none) and moves `sequence` on; the node then drops
// the deliveries applied. False when a delivery
// skips a sequence: the snapshots must then be asked for again from nothing.
bool ReadUpdateDeliveries(CNodeManager& store, const NodePath& path, std::int32_t& sequence,
                          std::size_t recordSize, const char* operation,
                          const std::function<void(std::string_view plain, std::size_t count)>& take);

} // namespace mainland
