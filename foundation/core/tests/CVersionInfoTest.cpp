/*
 * Checks how a version of four numbers becomes text and which files have one: the program itself
 * does, /bin/sh does not.
 */
#include "foundation/core/CVersionInfo.h"

#include <gtest/gtest.h>

TEST(CVersionInfo, ProductVersionTextKeepsAtLeastTwoParts)
{
    struct Case
    {
        std::array<std::uint16_t, 4> version;
        const char* text;
    };
    // Zeros are dropped from the end only, down to two parts: {2, 5, 1, 0} gives 2.5.1, while {2,
    // 5, 0, 3} keeps its inner zero because a part after it is set.
    const Case cases[] = {
        {{0, 0, 0, 0}, "0.0"},     {{2, 5, 1, 0}, "2.5.1"}, {{2, 0, 0, 0}, "2.0"},
        {{2, 5, 0, 3}, "2.5.0.3"}, {{1, 0, 0, 0}, "1.0"},   {{65535, 1, 2, 3}, "65535.1.2.3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVersionInfo(c.version, c.version).GetProductVersionText(), c.text);
}

TEST(CVersionInfo, OwnVersionComesFromTheBuild)
{
    CVersionInfo own;
    EXPECT_TRUE(own.HasVersion());
    EXPECT_EQ(own.GetProductVersionText(), "1.0");
    EXPECT_EQ(own.ProductVersion(), (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
    std::string name;
    EXPECT_EQ(own.GetStringValue("ProductName", &name), 1);
    EXPECT_EQ(name, "TICKPUMP");
    // The result 0 tells a missing name, so a caller must look at it before using the text.
    EXPECT_EQ(own.GetStringValue("Missing", &name), 0);
}

TEST(CVersionInfo, OtherFilesHaveNoVersionBlock)
{
    CVersionInfo other("/bin/sh");
    EXPECT_FALSE(other.HasVersion());
    EXPECT_EQ(other.GetProductVersionText(), "");
    std::string name;
    EXPECT_EQ(other.GetStringValue("ProductName", &name), 0);
}
