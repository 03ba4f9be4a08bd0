/*
 * Moves node paths and node infos between wire bytes and their objects. A path's count is checked
 * against the caller's limit and the bytes left before a component is read, so a caller never gets
 * part of a path.
 */
#include "session/NodeWire.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/store/NodePath.h"

#include <vector>

PathRead ReadNodePath(ByteReader& reader, NodePath& path, std::size_t maxComponents)
{
    path = NodePath();
    std::uint16_t count = 0;
    if (!reader.Read(count))
        return PathRead::Truncated;
    if (count > maxComponents) {
        reader.Seek(reader.Size() + 1); // leaves the reader failed
        return PathRead::TooManyComponents;
    }
    // Three components need 6 bytes; with 5 left, the skip runs past the end to leave the reader
    // failed, and path stays empty.
    if (reader.Remaining() < 2u * count) {
        reader.Skip(2u * count);
        return PathRead::Truncated;
    }
    std::vector<std::uint16_t> ids(count);
    for (auto& id : ids)
        reader.Read(id);
    path = NodePath(std::span<const std::uint16_t>(ids));
    return PathRead::Ok;
}

void WriteNodePath(ByteWriter& writer, const NodePath& path)
{
    writer.U16(static_cast<std::uint16_t>(path.size()));
    for (auto id : path.ids())
        writer.U16(id);
}

std::size_t NodePathWireSize(const NodePath& path)
{
    // Has to match what WriteNodePath writes: three components give 8 bytes.
    return 2 * path.size() + 2;
}

bool ReadNodeInfo(ByteReader& reader, NodeInfo& info)
{
    auto parsed = NodeInfo::Parse(reader.TakeView(NodeInfo::kSize));
    // On failure info keeps its earlier content.
    if (!parsed)
        return false;
    info = *parsed;
    return true;
}

void WriteNodeInfo(ByteWriter& writer, const NodeInfo& info)
{
    writer.Bytes(info.Serialize());
}
