#include "session/ServerMessage.h"

#include <gtest/gtest.h>

namespace {

using Steps = std::vector<ServerMessageStep>;

} // namespace

TEST(ServerMessage, InfoTextAppliesToTheElementsThatFollowIt)
{
    auto steps = ParseServerMessage("<msg><Note/><INFO>\xCD\xA8\xD6\xAA</INFO><note/><Message/>"
                                    "<Info>second</Info><Message/></msg>");
    ASSERT_TRUE(steps);
    const Steps expected{{ServerMessageAction::Note, "\xCD\xA8\xD6\xAA"},
                         {ServerMessageAction::Message, "\xCD\xA8\xD6\xAA"},
                         {ServerMessageAction::Message, "second"}};
    EXPECT_TRUE(*steps == expected);
}

TEST(ServerMessage, ReadsTheCommandElementsAndIgnoresOthers)
{
    auto steps =
        ParseServerMessage("<m><Download/><Unknown/><Disconnect/><STOP/><url/><Info></Info><Note/></m>");
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 3u);
    EXPECT_EQ((*steps)[0].action, ServerMessageAction::Disconnect);
    EXPECT_EQ((*steps)[1].action, ServerMessageAction::Stop);
    EXPECT_EQ((*steps)[2].action, ServerMessageAction::Url);
}

TEST(ServerMessage, DocumentWithoutChildElementsDoesNothing)
{
    auto steps = ParseServerMessage("<m>text only</m>");
    ASSERT_TRUE(steps);
    EXPECT_TRUE(steps->empty());
}

TEST(ServerMessage, RefusesTextThatIsNotWellFormed)
{
    for (const char* xml : {"", "<m><Note></m>", "plain", "<a/><b/>"})
        EXPECT_FALSE(ParseServerMessage(xml)) << xml;
}
