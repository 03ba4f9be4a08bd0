/*
 * Packs the quote library's blocks field by field and reads an ask block back; the order of the
 * writer calls is the layout.
 */
#include "services/content/DRBlocks.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "services/content/KelvanorAbi.h"

std::string DRInitBlock::Bytes() const
{
    ByteWriter writer(KELVANOR_INIT_BLOCK_SIZE);
    // 2 + 5 + 4 + 4 + 4 = 19 bytes.
    writer.U16(KELVANOR_INIT_MAGIC).Zeros(5).U32(identification).U32(token).U32(message);
    return writer.Take();
}

std::string DRInitBlock::CallBytes(std::uint64_t callback, std::uint64_t context) const
{
    ByteWriter writer(KELVANOR_INIT_CALL_SIZE);
    writer.Bytes(Bytes()).U64(callback).U64(context);
    return writer.Take();
}

std::string DRAskBlock::Bytes() const
{
    ByteWriter writer(KELVANOR_ASK_BLOCK_SIZE);
    // 2 + 1 + 4 + 2 + 2 + 2 + 4 + 4 = 21 bytes; Parse must follow any change here.
    writer.U16(KELVANOR_ASK_MAGIC).U8(1).U32(1).U16(market).U16(index).U16(period).U32(start).U32(0);
    return writer.Take();
}

std::optional<DRAskBlock> DRAskBlock::Parse(std::string_view bytes)
{
    if (bytes.size() != KELVANOR_ASK_BLOCK_SIZE)
        return std::nullopt;
    ByteReader reader(bytes);
    if (reader.U16() != KELVANOR_ASK_MAGIC)
        return std::nullopt;
    // Passes over the one-byte and four-byte constants without checking them, so market is read
    // from offset 7.
    reader.Skip(5);
    DRAskBlock block;
    block.market = reader.U16();
    block.index = reader.U16();
    block.period = reader.U16();
    block.start = reader.U32();
    if (!reader.Ok())
        return std::nullopt;
    return block;
}
