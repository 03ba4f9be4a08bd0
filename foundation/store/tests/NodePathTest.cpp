#include "foundation/store/NodePath.h"

#include <gtest/gtest.h>

TEST(NodePath, TextFormAndOrdering)
{
    NodePath path{513, 0xF000, 10176};
    EXPECT_EQ(path.ToString(), "3-513-61440-10176");
    EXPECT_EQ(path.Prefix(2), (NodePath{513, 0xF000}));
    EXPECT_LT(path.Prefix(2), path);
    EXPECT_EQ(NodePath().ToString(), "0");
}
