// The fill control's node data: a packed document, or bytes as they stand.
#include "tools/quotesim/PackedFill.h"

#include <gtest/gtest.h>

TEST(PackedFill, RawBytesAreTheValueRepeatedAndAnythingElseIsNoFill)
{
    EXPECT_EQ(PackedFill("raw 16 00"), std::string(16, '\0'));
    EXPECT_EQ(PackedFill("raw 9 ff"), std::string(9, '\xff'));
    for (const char* bad : {"raw 16 0", "raw 16 zz", "raw 16 100", "raw 6 00", "raw 2000000000 00", "raw 16"})
        EXPECT_FALSE(PackedFill(bad).has_value()) << bad;
    const auto block = PackedFill("block 64 <a/>");
    ASSERT_TRUE(block.has_value());
    EXPECT_NE(*block, std::string(64, '\0'));
}
