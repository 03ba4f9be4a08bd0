/*
 * Converts between the section's raw bytes and slot values, field by field, so that the layout
 * does not hang on the compiler's padding. Neither direction takes a lock.
 */
#include "hostlink/link/PeerTable.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"

#include <algorithm>

PeerTable PeerTable::FromBytes(std::span<const std::uint8_t, kSize> bytes)
{
    PeerTable table;
    ByteReader reader(bytes.data(), bytes.size());
    auto header = reader.Take(kHeaderSize);
    std::copy(header.begin(), header.end(), table.header.begin());
    for (auto& slot : table.peers) {
        slot.time = reader.I32();
        slot.processId = reader.U32();
        slot.window = reader.U32();
    }
    return table;
}

// Touches just the slot's own 12 bytes: slot 1 starts at 8 + 12 = 20, slot 31 at 380 and ends at
// 392. A slot out of range writes nothing.
void PeerTable::WriteSlot(std::span<std::uint8_t, kSize> bytes, int slot, const PeerSlot& value)
{
    if (!IsSlot(slot))
        return;
    ByteWriter writer(kSlotSize);
    writer.I32(value.time).U32(value.processId).U32(value.window);
    std::copy_n(writer.Data().begin(), kSlotSize,
                bytes.begin() + kHeaderSize + kSlotSize * static_cast<std::size_t>(slot));
}
