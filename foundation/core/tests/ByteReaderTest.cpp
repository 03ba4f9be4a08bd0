/*
 * Checks that a ByteReader takes back what a ByteWriter put down, and that a reader that ran short
 * stays failed. The bytes carry no field marks, so the reads must follow the order and widths of
 * the writes.
 */
#include "foundation/core/ByteReader.h"

#include "foundation/core/ByteWriter.h"

#include <gtest/gtest.h>

TEST(ByteReader, RoundTripsEveryWidthLittleEndian)
{
    ByteWriter w;
    w.U8(0x12).U16(0x3456).U32(0x789ABCDE).U64(0x0102030405060708ULL).I32(-2).F64(1.5).FixedString("abc", 6);
    const std::string& bytes = w.Data();
    ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 8 + 4 + 8 + 6);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x56); // low byte first

    ByteReader r(bytes);
    EXPECT_EQ(r.U8(), 0x12);
    EXPECT_EQ(r.U16(), 0x3456);
    EXPECT_EQ(r.U32(), 0x789ABCDEu);
    EXPECT_EQ(r.U64(), 0x0102030405060708ULL);
    EXPECT_EQ(r.I32(), -2);
    EXPECT_EQ(r.F64(), 1.5);
    EXPECT_EQ(r.FixedString(6), "abc");
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(r.AtEnd());
}

TEST(ByteReader, EveryTruncatedPrefixFailsAndStaysFailed)
{
    ByteWriter w;
    w.U16(1).U32(2).U64(3);
    const std::string full = w.Take();
    // The full text has 14 bytes. Prefix 13 still gives the U16 and the U32, then fails with 7 of
    // the U64's 8 bytes left.
    for (std::size_t n = 0; n < full.size(); ++n) {
        ByteReader r(std::string_view(full).substr(0, n));
        r.U16();
        r.U32();
        r.U64();
        EXPECT_FALSE(r.Ok()) << "prefix " << n;
        EXPECT_EQ(r.U8(), 0) << "a failed reader reads zeros";
    }
}

TEST(ByteReader, OversizedTakeFailsWithoutMoving)
{
    ByteReader r(std::string_view("abcd"));
    // A count of the largest size_t is refused as a whole: the result is empty, not the four bytes
    // that are there.
    EXPECT_TRUE(r.Take(static_cast<std::size_t>(-1)).empty());
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.Position(), 0u);
}

TEST(ByteWriter, FixedStringCutsAndTerminates)
{
    ByteWriter w;
    w.FixedString("abcdef", 4);
    // The field's last byte is kept for the zero, so three characters fit in 4. The length is
    // given because std::string would otherwise stop at that zero.
    EXPECT_EQ(w.Data(), std::string("abc\0", 4));
}
