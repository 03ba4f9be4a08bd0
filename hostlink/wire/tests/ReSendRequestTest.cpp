/*
 * Checks the sizes of the re-send request forms and the bounded reading of fields from a record.
 * Sizes come from the form's type, plus a list for some types, and a read outside the record gives
 * zero or an empty text.
 */
#include "hostlink/wire/ReSendRequest.h"

#include <gtest/gtest.h>

TEST(ReSendRequest, FormSizesFollowTheHostsLayouts)
{
    struct Case
    {
        std::int32_t type;
        std::size_t bytes;
    };
    // The last field's offset plus its width, per form.
    const std::vector<Case> cases = {
        {3, 24},  {4, 24},  {10, 24}, {27, 24}, {31, 24},  {35, 24}, {38, 24}, {42, 24},  {45, 24},
        {51, 24}, {62, 24}, {64, 24}, {41, 24}, {59, 24},  {60, 24}, {1, 44},  {33, 112}, {57, 208},
        {34, 32}, {24, 56}, {40, 4},  {65, 4},  {23, 32},  {25, 40}, {22, 24}, {32, 12},  {61, 4},
        {56, 6},  {12, 0},  {26, 0},  {63, 0},  {1003, 0}, {39, 0},  {2, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resend::FixedSize(c.type), c.bytes) << c.type;
    // Each list entry adds 12 bytes to the fixed part: 44 + 10 * 12 = 164. A negative count adds
    // nothing.
    EXPECT_EQ(resend::ListSize(1, 10), 44u + 120u);
    EXPECT_EQ(resend::ListSize(33, 25), 112u + 300u);
    EXPECT_EQ(resend::ListSize(57, 1), 220u);
    EXPECT_EQ(resend::ListSize(40, 0), 4u);
    EXPECT_EQ(resend::ListSize(65, -3), 4u);
}

TEST(ReSendRequest, FieldsAreReadWithinTheRecordAndTheirWidth)
{
    // 26 bytes in all: the integer at 0-3, 18 letters at 4-21, a NUL at 22 and "xyz" at 23-25.
    const std::string bytes =
        std::string("\x01\x02\x03\x04", 4) + "ABCDEFGHIJKLMNOPQR" + std::string("\0xyz", 4);
    ReSendRecord record(bytes);
    EXPECT_EQ(record.Int(0), 0x04030201);
    EXPECT_EQ(record.Int(24), 0) << "beyond the record";
    EXPECT_EQ(record.Int(23), 0) << "partly beyond the record";
    EXPECT_EQ(record.Label(4, 16), "ABCDEFGHIJKLMNOP") << "a full field needs no NUL";
    EXPECT_EQ(record.Label(4, 12), "ABCDEFGHIJKL");
    EXPECT_EQ(record.Label(20, 16), "QR") << "ends at the NUL";
    EXPECT_EQ(record.Label(23, 16), "xyz") << "cut where the record ends";
    EXPECT_EQ(record.Label(40, 16), "");
    EXPECT_EQ(record.Text(4), "ABCDEFGHIJKLMNOPQR");
    EXPECT_EQ(record.Text(23), "xyz");
    EXPECT_EQ(record.Text(99), "");
    // Holds takes a size, not an offset, so 26 is the largest that fits.
    EXPECT_TRUE(record.Holds(26));
    EXPECT_FALSE(record.Holds(27));
}
