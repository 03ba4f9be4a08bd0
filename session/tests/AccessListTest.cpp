#include "session/AccessList.h"

#include <gtest/gtest.h>

TEST(AccessList, ReadsReturnStateAndAccessEntriesInOrder)
{
    const char* xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>"
                      "<AccessList><returnstate Value=\"3\"/>"
                      "<ACCESS ID=\"513\" Value=\"5,7\" Name=\"\xB9\xAB\xB8\xE6,news\"/>"
                      "<Other/><Access ID=\"2058\" Value=\"1\" Name=\"a,b\"/></AccessList>";
    auto list = ParseAccessList(xml, true);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->returnStates, std::vector<std::int32_t>{3});
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].serviceId, 513);
    EXPECT_EQ(list->entries[0].groups, (std::vector<std::int32_t>{5, 7}));
    // GBK names pass through as the bytes received.
    EXPECT_EQ(list->entries[0].names, (std::vector<std::string>{"\xB9\xAB\xB8\xE6", "news"}));
    EXPECT_EQ(list->entries[1].serviceId, 2058);
    EXPECT_TRUE(list->entries[1].names.empty()) << "two names for one group store none";
    EXPECT_EQ(list->forHost, xml) << "kept as received";
}

TEST(AccessList, TrailingCommaAddsGroupZeroThatNeedsItsOwnName)
{
    auto list = ParseAccessList("<r><Access ID=\"1\" Value=\"5,7,\" Name=\"a,b\"/>"
                                "<Access ID=\"2\" Value=\"5,7,\" Name=\"a,b,c\"/></r>",
                                true);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->entries[0].groups, (std::vector<std::int32_t>{5, 7, 0}));
    EXPECT_TRUE(list->entries[0].names.empty());
    EXPECT_EQ(list->entries[1].names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AccessList, ForwardsTheDocumentWithoutAccessElementsUnlessKept)
{
    auto list =
        ParseAccessList("<r><ReturnState Value=\"1\"/><Access ID=\"1\" Value=\"2\"/><x y=\"\xD6\xD0\"/>"
                        "<access ID=\"3\"/></r>",
                        false);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->forHost, "<r><ReturnState Value=\"1\"/><x y=\"\xD6\xD0\"/></r>");
}

TEST(AccessList, RefusesTextThatIsNotWellFormed)
{
    for (const char* xml : {"", "not xml", "<r><Access ID=\"1\"></r>", "<r>", "<r/><r/>"})
        EXPECT_FALSE(ParseAccessList(xml, false)) << xml;
}

TEST(AccessList, ConvertsIntegersAsTheUsualDecimalConversion)
{
    struct Case
    {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {{"", 0},
                          {"12", 12},
                          {" -7", -7},
                          {"+3x", 3},
                          {"x3", 0},
                          {"2147483647", 2147483647},
                          {"99999999999", 2147483647},
                          {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases)
        EXPECT_EQ(XmlTextToInt(c.text), c.value) << c.text;
}
