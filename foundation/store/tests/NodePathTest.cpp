#include "foundation/store/NodePath.h"

#include <gtest/gtest.h>
#include <string>
#include <unordered_set>

TEST(NodePath, TextFormAndOrdering)
{
    NodePath path{513, 0xF000, 10176};
    EXPECT_EQ(path.ToString(), "3-513-61440-10176");
    EXPECT_EQ(path.Prefix(2), (NodePath{513, 0xF000}));
    EXPECT_LT(path.Prefix(2), path);
    EXPECT_EQ(NodePath().ToString(), "0");
}

// The text made in a kept buffer is the same, whatever the buffer held before.
TEST(NodePath, TextInAKeptBuffer)
{
    const struct
    {
        NodePath path;
        const char* text;
    } cases[] = {
        {NodePath{513, 0xF000, 10176}, "3-513-61440-10176"},
        {NodePath{}, "0"},
        {NodePath{0, 65535, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "11-0-65535-1-2-3-4-5-6-7-8-9"},
    };
    std::string buffer = "something longer that was there before";
    for (const auto& c : cases) {
        c.path.AssignTextTo(buffer);
        EXPECT_EQ(buffer, c.text);
    }
}

// Paths equal as values hash alike; a hashed set tells apart paths that
// differ only in their length.
TEST(NodePath, HashedSetFindsEqualPaths)
{
    std::unordered_set<NodePath, NodePathHash> set{NodePath{515, 1, 9, 1}, NodePath{515, 1, 9}};
    EXPECT_TRUE(set.contains(NodePath{515, 1, 9, 1}));
    EXPECT_TRUE(set.contains(NodePath{515, 1, 9}));
    EXPECT_FALSE(set.contains(NodePath{515, 1, 9, 0}));
    EXPECT_FALSE(set.contains(NodePath{515, 1}));
}
