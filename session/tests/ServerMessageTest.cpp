#include "session/ServerMessage.h"

#include <gtest/gtest.h>

namespace {

using Steps = std::vector<ServerMessageStep>;

} // namespace

TEST(ServerMessage, InfoTextAppliesToTheElementsThatFollowIt)
{
    auto steps = ParseServerMessage("<msg><Note/><INFO>\xCD\xA8\xD6\xAA</INFO><note/><Message/>"
                                    "<Info>second</Info><Message/></msg>",
                                    "(cut)");
    ASSERT_TRUE(steps);
    const Steps expected{{ServerMessageAction::Note, "\xCD\xA8\xD6\xAA"},
                         {ServerMessageAction::Message, "\xCD\xA8\xD6\xAA"},
                         {ServerMessageAction::Message, "second"}};
    EXPECT_TRUE(*steps == expected);
}

TEST(ServerMessage, ReadsTheCommandElementsAndIgnoresOthers)
{
    auto steps = ParseServerMessage(
        "<m><Download/><Unknown/><Disconnect/><STOP/><url/><Info></Info><Note/></m>", "(cut)");
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 3u);
    EXPECT_EQ((*steps)[0].action, ServerMessageAction::Disconnect);
    EXPECT_EQ((*steps)[1].action, ServerMessageAction::Stop);
    EXPECT_EQ((*steps)[2].action, ServerMessageAction::Url);
}

TEST(ServerMessage, DocumentWithoutChildElementsDoesNothing)
{
    auto steps = ParseServerMessage("<m>text only</m>", "(cut)");
    ASSERT_TRUE(steps);
    EXPECT_TRUE(steps->empty());
}

TEST(ServerMessage, RefusesTextThatIsNotWellFormed)
{
    for (const char* xml : {"", "<m><Note></m>", "plain", "<a/><b/>"})
        EXPECT_FALSE(ParseServerMessage(xml, "(cut)")) << xml;
}

// A packet of 16 MiB holds millions of elements: a message brings its first
// 16 steps, so that its texts cost neither memory nor notices beyond them.
TEST(ServerMessage, AMessageBringsItsFirstSixteenSteps)
{
    std::string xml = "<m><Info>same</Info>";
    for (int i = 0; i < 200000; ++i)
        xml += i % 2 ? "<Message/>" : "<Note/>";
    xml += "<Disconnect/></m>";
    auto steps = ParseServerMessage(xml, "(cut)");
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 16u);
    EXPECT_EQ((*steps)[0], (ServerMessageStep{ServerMessageAction::Note, "same"}));
    EXPECT_EQ((*steps)[15], (ServerMessageStep{ServerMessageAction::Message, "same"}));
}
