/*
 * Pins the peer table's byte layout by writing one slot into a raw buffer, comparing its bytes,
 * then parsing the buffer back.
 */
#include "hostlink/link/PeerTable.h"

#include <array>
#include <gtest/gtest.h>

TEST(PeerTable, SlotsSitAtTheirOffsetsLittleEndianAndTheHeaderIsKept)
{
    std::array<std::uint8_t, PeerTable::kSize> bytes{};
    bytes[0] = 0xAA; // the header belongs to the host
    bytes[7] = 0xBB;
    PeerTable::WriteSlot(bytes, 31, {0x11223344, 0x55667788, 0x99AABBCC});
    PeerTable::WriteSlot(bytes, 32, {1, 2, 3}); // outside the table: nothing
    // Unchecked, slot -1 would span bytes -4 to 7 and overwrite the header mark at byte 7.
    PeerTable::WriteSlot(bytes, -1, {1, 2, 3});
    const std::array<std::uint8_t, 12> expected = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77,
                                                   0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99};
    // The last slot starts at 8 + 12 * 31 = 380 and ends at 392, the table's size.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 8 + 12 * 31));
    EXPECT_EQ(bytes[0], 0xAA);

    PeerTable table = PeerTable::FromBytes(bytes);
    EXPECT_EQ(table.header[7], 0xBB);
    EXPECT_EQ(table.peers[31], (PeerSlot{0x11223344, 0x55667788, 0x99AABBCC}));
    EXPECT_EQ(table.peers[0], PeerSlot{});
    EXPECT_EQ(PeerTable::kSize, 392u);
}
