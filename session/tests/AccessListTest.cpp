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

// With a sink every Access element goes to it as it is read, in order, and
// none is collected; a list that is not XML hands on none.
TEST(AccessList, HandsEachEntryToTheSinkInsteadOfCollectingIt)
{
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    auto sink = [&](const AccessEntry& entry) {
        ids.push_back(entry.serviceId);
        names.insert(names.end(), entry.names.begin(), entry.names.end());
    };
    auto list = ParseAccessList("<r><Access ID=\"7\" Value=\"1,2\" Name=\"a,b\"/><ReturnState Value=\"4\"/>"
                                "<access ID=\"9\" Value=\"3\" Name=\"c\"/></r>",
                                false, "HEAD", sink);
    ASSERT_TRUE(list);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{7, 9}));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(list->entries.empty());
    EXPECT_EQ(list->returnStates, std::vector<std::int32_t>{4});
    EXPECT_EQ(list->forHost, "HEAD<r><ReturnState Value=\"4\"/></r>") << "after the head it was given";
    ids.clear();
    EXPECT_FALSE(ParseAccessList("<r><Access ID=\"7\"/>", false, "", sink));
    EXPECT_TRUE(ids.empty());
}

// Read in place, a list gives what it gives read from a copy: the same entries
// and states, and the document for the host as received (when kept) although
// its bytes were cut up.
TEST(AccessList, ReadInPlaceGivesWhatACopyGives)
{
    const std::string xml = "<?xml version=\"1.0\"?><r a=\"&amp;\"><ReturnState Value=\"2\"/>"
                            "<Access ID=\"513\" Value=\"5,7\" Name=\"x&lt;y,\xD6\xD0\"/><t>a&gt;b</t></r>";
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        auto copied = ParseAccessList(xml, keep, "H");
        std::string bytes = xml;
        auto inPlace = ParseAccessListInPlace(bytes, keep, "H");
        ASSERT_TRUE(copied);
        ASSERT_TRUE(inPlace);
        EXPECT_NE(bytes, xml) << "read in place";
        EXPECT_EQ(inPlace->returnStates, copied->returnStates);
        ASSERT_EQ(inPlace->entries.size(), 1u);
        EXPECT_EQ(inPlace->entries[0].names, (std::vector<std::string>{"x<y", "\xD6\xD0"}));
        EXPECT_EQ(inPlace->entries[0].groups, copied->entries[0].groups);
        EXPECT_EQ(inPlace->forHost, copied->forHost);
        if (keep) {
            EXPECT_EQ(inPlace->forHost, "H" + xml);
        }
    }
    std::string broken = "<r><Access ID=\"1\">";
    EXPECT_FALSE(ParseAccessListInPlace(broken, true));
}
