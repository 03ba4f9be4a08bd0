// The wire forms of a node address (uint16 count, then that many uint16
// components) and of the 16-byte NodeInfo that node-data answers carry.
#pragma once

#include "foundation/store/NodeInfo.h"

#include <cstddef>
#include <cstdint>

class ByteReader;
class ByteWriter;
class NodePath;

// Node-data receivers accept paths of at most this many components (the count
// word and 9 components fill the services' fixed 20-byte path form).
inline constexpr std::size_t MaxReceivedPathComponents = 9;

enum class PathRead
{
    Ok,
    Truncated,         // the count or a component lies beyond the bytes
    TooManyComponents, // more components than the caller accepts
};

// Reads a path at the reader's position. On anything but Ok the reader is left
// failed and `path` is empty.
PathRead ReadNodePath(ByteReader& reader, NodePath& path, std::size_t maxComponents);
// Writes the path as it is: the count word, then the components (2n + 2 bytes).
void WriteNodePath(ByteWriter& writer, const NodePath& path);
// The wire size of a path: 2n + 2.
std::size_t NodePathWireSize(const NodePath& path);

// Reads 16 bytes; false (reader failed) when fewer remain.
bool ReadNodeInfo(ByteReader& reader, NodeInfo& info);
void WriteNodeInfo(ByteWriter& writer, const NodeInfo& info);
