/*
 * Checks the mask-split integers: a value becomes eight little-endian parts, each as wide as the
 * value and holding one eighth of its bits at their original positions. Fixed vectors pin the
 * parts for each width, round trips tie every split to its join, and the Put forms are compared
 * with the forms that return an array.
 */
#include "hostlink/wire/MaskSplitInt.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Reads eight parts of PartBytes bytes each, lowest byte first, so the array must hold at least 8
// * PartBytes bytes. The bytes 00 06 00 00 give 0x600.
template <std::size_t PartBytes, std::size_t N>
std::vector<std::uint64_t> Parts(const std::array<std::uint8_t, N>& bytes)
{
    std::vector<std::uint64_t> parts;
    for (std::size_t k = 0; k < 8; ++k) {
        std::uint64_t part = 0;
        for (std::size_t b = 0; b < PartBytes; ++b)
            part |= static_cast<std::uint64_t>(bytes[k * PartBytes + b]) << (8 * b);
        parts.push_back(part);
    }
    return parts;
}

} // namespace

TEST(MaskSplitInt, NibbleSplitVectors)
{
    EXPECT_EQ(Parts<4>(NibbleSplit(0)), std::vector<std::uint64_t>(8, 0));
    // Nibble k stays at bit 4k: the 6 of 0x12345678 is nibble 2 and appears as 0x600 in part 2.
    EXPECT_EQ(
        Parts<4>(NibbleSplit(0x12345678)),
        (std::vector<std::uint64_t>{0x8, 0x70, 0x600, 0x5000, 0x40000, 0x300000, 0x2000000, 0x10000000}));
    // With all bits set, each part shows its own mask.
    EXPECT_EQ(Parts<4>(NibbleSplitData(-1)), (std::vector<std::uint64_t>{0xF, 0xF0, 0xF00, 0xF000, 0xF0000,
                                                                         0xF00000, 0xF000000, 0xF0000000}));
}

TEST(MaskSplitInt, OtherWidthsVectors)
{
    EXPECT_EQ(Parts<2>(BitPairSplit16(0xFFFF)),
              (std::vector<std::uint64_t>{0x3, 0xC, 0x30, 0xC0, 0x300, 0xC00, 0x3000, 0xC000}));
    EXPECT_EQ(Parts<1>(BitSplit8(0x81)), (std::vector<std::uint64_t>{1, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(Parts<8>(ByteSplit64(0x0102030405060708LL)),
              (std::vector<std::uint64_t>{0x08, 0x0700, 0x060000, 0x05000000, 0x0400000000, 0x030000000000,
                                          0x02000000000000, 0x0100000000000000}));
}

TEST(MaskSplitInt, JoinRoundTripsEveryWidth)
{
    // The negative values and the limits check that the sign bit, which travels in the last part,
    // comes back.
    for (std::int32_t v : {0, 1, -1, 0x7FFFFFFF, INT32_MIN, 0x12345678, -754})
        EXPECT_EQ(JoinNibbleSplit(NibbleSplit(v)), v);
    for (std::int64_t v :
         {std::int64_t{0}, std::int64_t{-1}, INT64_MAX, INT64_MIN, std::int64_t{123456789012345}})
        EXPECT_EQ(JoinByteSplit64(ByteSplit64(v)), v);
    for (unsigned v : {0u, 1u, 0xFFFFu, 0x8001u})
        EXPECT_EQ(JoinBitPairSplit16(BitPairSplit16(static_cast<std::uint16_t>(v))), v);
    for (unsigned v : {0u, 0x81u, 0xFFu})
        EXPECT_EQ(JoinBitSplit8(BitSplit8(static_cast<std::uint8_t>(v))), v);
}

TEST(MaskSplitInt, PutFormsWriteTheSameBytesIntoTheCallersBuffer)
{
    std::int32_t value = 0x0BADF00D;
    unsigned char dest[32];
    EXPECT_EQ(PutNibbleSplit(&value, dest), dest);
    auto expected = NibbleSplit(value);
    EXPECT_EQ(std::memcmp(dest, expected.data(), 32), 0);

    std::uint16_t small = 0xA5A5;
    unsigned char dest16[16];
    PutBitPairSplit16(&small, dest16);
    EXPECT_EQ(std::memcmp(dest16, BitPairSplit16(small).data(), 16), 0);

    std::int64_t big = -123456789;
    unsigned char dest64[64];
    PutByteSplit64(&big, dest64);
    EXPECT_EQ(std::memcmp(dest64, ByteSplit64(big).data(), 64), 0);
}

TEST(MaskSplitInt, JoinRefusesShortInputAndStrayBits)
{
    auto bytes = NibbleSplit(0x12345678);
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(JoinNibbleSplit(std::span(bytes).first(n))) << n;
    // The nibble above is 7, which already has bit 4 set, so merely OR-ing the parts would still
    // give 0x12345678. Only a check of each part against its mask finds the stray bit.
    bytes[0] |= 0x10; // part 0 may only hold bits 0-3
    EXPECT_FALSE(JoinNibbleSplit(bytes));
}
