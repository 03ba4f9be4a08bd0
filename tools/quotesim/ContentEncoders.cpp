/*
 * Encodes values into the byte layouts the simulated content is served in: packed blocks,
 * fixed-size records and lists of records. The functions share no state, and each returns its own
 * bytes. The record builders use Field for their texts, so the numbers behind a text stay at
 * constant offsets.
 */
#include "tools/quotesim/ContentEncoders.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteWriter.h"

#include <zlib.h>

namespace SimContent {

std::string PackBlock(std::string_view data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string stream(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                             reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9);
    // Data that zlib cannot shrink is stored raw, and the two sizes in the header are then equal,
    // which tells the forms apart. Empty input takes this way too and gives nine zero bytes: two
    // sizes and the closing zero.
    if (rc == Z_OK && size < data.size())
        stream.resize(size);
    else
        stream.assign(data);
    ByteWriter out;
    out.U32(static_cast<std::uint32_t>(stream.size())).U32(static_cast<std::uint32_t>(data.size()));
    out.Bytes(stream).U8(0);
    return out.Take();
}

std::string PackTwoStage(std::string_view data)
{
    return CCompressManage::CompressData(data);
}

// Field("600000", 9) is the six digits and three zeros. Text that fills the width has no
// terminator, and the cut is by bytes, so it can split a two-byte character.
std::string Field(std::string_view text, std::size_t width)
{
    std::string field(text.substr(0, width));
    field.resize(width, '\0');
    return field;
}

// The fixed part is 12 + 50 + 2 = 64 bytes, followed by two bytes for each path component.
std::string SectorRecord(std::int32_t kind, std::int32_t inactive, std::int32_t version,
                         std::string_view name, const NodePath& path)
{
    ByteWriter out;
    out.I32(kind)
        .I32(inactive)
        .I32(version)
        .Bytes(Field(name, 50))
        .U16(static_cast<std::uint16_t>(path.size()));
    for (auto id : path.ids())
        out.U16(id);
    return out.Take();
}

std::string SectorStock(std::string_view name)
{
    return std::string(8, '\x5A') + Field(name, 32);
}

std::string SectorFile(std::string_view name, std::int32_t stamp, std::int32_t fileId)
{
    ByteWriter out;
    out.Bytes(Field(name, 30)).I32(stamp).I32(fileId);
    return out.Take();
}

std::string BlkRecord(std::int32_t parentId, std::int32_t blockId, std::int32_t kind, std::int32_t hidden,
                      std::int32_t version, std::string_view name)
{
    ByteWriter out;
    out.I32(parentId).I32(blockId).I32(kind).I32(hidden).I32(version).Bytes(Field(name, 50));
    return out.Take();
}

std::string BlkStock(std::string_view name)
{
    ByteWriter out;
    out.I32(0x5A5A5A5A).Bytes(Field(name, 32));
    return out.Take();
}

// A 12-byte header ending in the field count, then 48 bytes per field.
std::string ExtDefinitions(const std::vector<ExtField>& fields)
{
    ByteWriter out;
    out.Bytes(std::string(10, '\0')).U16(static_cast<std::uint16_t>(fields.size()));
    for (const auto& field : fields)
        out.Bytes(Field(field.name, 40)).I32(field.kind).I32(field.size);
    return out.Take();
}

// Values match fields by position, and missing ones become a default ExtValue. A non-zero kind
// takes four bytes whatever its size says; a text field without a positive size takes none.
std::string ExtRecord(const std::vector<ExtField>& fields, const std::vector<ExtValue>& values)
{
    ByteWriter out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ExtValue value = i < values.size() ? values[i] : ExtValue{};
        if (fields[i].kind != 0)
            out.I32(value.number);
        else if (fields[i].size > 0)
            out.Bytes(Field(value.text, static_cast<std::size_t>(fields[i].size)));
    }
    return out.Take();
}

std::string HistIndexRecord(std::int32_t target)
{
    ByteWriter out;
    out.I32(target).I32(0).I32(0);
    return out.Take();
}

std::string HistRecordBytes(const HistRecord& record)
{
    ByteWriter out;
    out.I32(record.time)
        .I32(record.open)
        .I32(record.high)
        .I32(record.low)
        .I32(record.close)
        .I32(record.volume)
        .F32(record.amount);
    return out.Take();
}

std::string HistBlock(std::int32_t code, const std::vector<HistRecord>& records)
{
    ByteWriter out;
    out.I32(code).I32(static_cast<std::int32_t>(records.size()));
    std::string previous;
    for (const auto& record : records) {
        const auto bytes = HistRecordBytes(record);
        std::string stored = bytes;
        // The first record is stored plain. Later ones are XORed with the plain bytes of the
        // record before, not its stored form: times 600 and 660 start with 58 and 94, so cc is
        // stored.
        if (!previous.empty())
            for (std::size_t i = 0; i < stored.size(); ++i)
                stored[i] = static_cast<char>(stored[i] ^ previous[i]);
        out.Bytes(stored);
        previous = bytes;
    }
    return out.Take();
}

} // namespace SimContent
