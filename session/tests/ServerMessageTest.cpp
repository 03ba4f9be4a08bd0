#include "session/ServerMessage.h"

#include "testsupport/CCountedPugiMemory.h"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <ostream>

// A step as a failed expectation shows it.
void PrintTo(const ServerMessageStep& step, std::ostream* out)
{
    *out << "{" << static_cast<int>(step.action) << ", \"" << step.text.substr(0, 40) << "\"}";
}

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

namespace {

// A document of `head`, then `piece` repeated up to 16 MiB, then `tail`.
std::string FilledDocument(const std::string& head, const std::string& piece,
                           const std::string& tail = "</m>")
{
    std::string xml = head;
    const std::size_t bytes = (std::size_t{16} << 20) - head.size() - tail.size();
    xml.reserve(bytes + head.size() + tail.size());
    while (xml.size() + piece.size() <= bytes + head.size())
        xml += piece;
    return xml + tail;
}

// A message before its filler: every kind of markup the library reads.
const char* const kMarkupHead =
    "<?xml version=\"1.0\" encoding=\"GBK\"?><!DOCTYPE m [<!ENTITY e \"]>\">]><!-- <m> -->"
    "<m a='>' b=\"/>\"><Info>a &lt;b&gt; &amp; c</Info><Message/><!-- </m> <Note/> -->"
    "<Info><![CDATA[<Note/>]]></Info><Note/><?pi </m>?><Info>\xD0\xD0\xC7\xE9 & x</Info>"
    "<Other x=\"<Note/>\"><Info>nested</Info><Note/></Other><URL/>";

// The most the library may hold for a message: the bound's nodes at about
// 64 bytes each and the text it reads.
std::size_t ParseBytesAtMost(std::size_t textRead)
{
    return kMaxServerMessageNodes * 80 + textRead;
}

// What the library held at most while it read `xml`; the steps in `steps`.
std::size_t ParsePeak(const std::string& xml, std::optional<Steps>& steps)
{
    CCountedPugiMemory counted;
    steps = ParseServerMessage(xml, "(cut)");
    return PugiMemory::peak;
}

} // namespace

// Mended: the whole text became a document before the step cap: a 16 MiB
// text of tiny elements took hundreds of MB. Now the library holds a few MiB
// for any of them, and a long text costs about its own size.
TEST(ServerMessage, AFloodOfTinyElementsCostsTheParseAFewMegabytes)
{
    const std::string message = "<m><Info>first</Info><Message/>";
    for (const std::string piece : {"<a/>", "<Note/>", "<Info>y</Info>"}) {
        SCOPED_TRACE(piece);
        std::optional<Steps> steps;
        EXPECT_LT(ParsePeak(FilledDocument(message, piece), steps), ParseBytesAtMost(1 << 20));
        ASSERT_TRUE(steps);
        ASSERT_FALSE(steps->empty());
        EXPECT_EQ(steps->front(), (ServerMessageStep{ServerMessageAction::Message, "first"}));
    }

    // One text of 16 MiB is within the bound: read whole, its text cut.
    const std::string xml = FilledDocument("<m><Info>", "t", "</Info><Message/></m>");
    std::optional<Steps> steps;
    EXPECT_LT(ParsePeak(xml, steps), ParseBytesAtMost(xml.size()));
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 1u);
    EXPECT_TRUE((*steps)[0].text.starts_with(std::string(4000, 't')));
    EXPECT_TRUE((*steps)[0].text.ends_with("(cut)"));
}

// The bound cuts between the root's children: a message that passes it keeps
// the steps of the children before, read as they stand (markup, entities,
// CDATA, comments, instructions, a document type), and a line tells what is
// dropped.
TEST(ServerMessage, AMessagePastTheBoundKeepsTheStepsOfTheChildrenBeforeIt)
{
    const Steps expected{{ServerMessageAction::Message, "a <b> & c"},
                         {ServerMessageAction::Note, "<Note/>"},
                         {ServerMessageAction::Url, {}}};
    auto whole = ParseServerMessage(std::string(kMarkupHead) + "</m>", "(cut)");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, expected);

    testing::internal::CaptureStderr();
    auto cut =
        ParseServerMessage(FilledDocument(kMarkupHead, "<a/>", "<Info>late</Info><Message/></m>"), "(cut)");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, expected);
    EXPECT_NE(err.find("are dropped, unread"), std::string::npos) << err.substr(0, 2000);
}

// A child that would pass the bound is dropped whole, whatever lies inside it.
TEST(ServerMessage, AChildThatPassesTheBoundIsDroppedWhole)
{
    struct Case
    {
        const char* name;
        std::string xml;
        Steps steps;
    };
    const Case cases[] = {
        {"nested elements",
         FilledDocument("<m><Info>a</Info><Note/><Info>b", "<x/>", "</Info><Message/></m>"),
         {{ServerMessageAction::Note, "a"}}},
        {"attributes",
         FilledDocument("<m><Info>a</Info><Note/><Info x0=\"\"", " x=\"\"", ">b</Info><Message/></m>"),
         {{ServerMessageAction::Note, "a"}}},
        {"runs of text",
         FilledDocument("<m><Info>a</Info><Note/><Other>", "t<!---->", "</Other><Message/></m>"),
         {{ServerMessageAction::Note, "a"}}},
        {"after the root",
         FilledDocument("<m><Info>a</Info><Note/></m>", "<!---->", ""),
         {{ServerMessageAction::Note, "a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto steps = ParseServerMessage(c.xml, "(cut)");
        ASSERT_TRUE(steps);
        EXPECT_EQ(*steps, c.steps);
    }
}

// A text that passes the bound before the root's content gives nothing; one
// whose markup does not nest is refused as before, the line saying where.
TEST(ServerMessage, RefusesATextPastTheBoundBeforeItsContentOrWhoseMarkupDoesNotNest)
{
    struct Case
    {
        const char* name;
        std::string xml;
        const char* line;
    };
    const Case cases[] = {
        {"attributes of the root", FilledDocument("<m", " x=\"\"", "><Info>a</Info><Note/></m>"),
         "pass the bound of nodes before its root's content"},
        {"comments before the root", FilledDocument("", "<!---->", "<m><Info>a</Info><Note/></m>"),
         "pass the bound of nodes before its root's content"},
        {"markup without its end", "<m><Info>a</Info><Note/><x y=\"/></m>", "markup without its end at 24"},
        {"an end tag without its start", "<m/></m>", "an end tag without its start at 4"},
        {"two roots", "<m/><m/>", "not one root element at 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ParseServerMessage(c.xml, "(cut)"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.line), std::string::npos) << err.substr(0, 2000);
    }
}

// Mended: a document type whose internal subset holds a quote in a comment or
// an instruction (37 bytes around the message) made the reader's count take
// the message for one construct, and the library built every element of it:
// 16 MiB of tiny elements cost +272 MB. Now the library holds at most the copy
// of the text and the bound's records for any shape: cut within the bound
// (its first steps read) or refused.
TEST(ServerMessage, EveryShapeOfAFloodCostsTheLibraryAtMostItsBound)
{
    for (const MarkupShape& shape : kMarkupShapes) {
        SCOPED_TRACE(shape.name);
        const std::string xml =
            ShapedFlood(shape, "<m><Info>first</Info><Message/>", std::size_t{2} << 20, "</m>");
        std::optional<Steps> steps;
        EXPECT_LE(ParsePeak(xml, steps), LibraryBytesAtMost(xml.size(), kMaxServerMessageNodes));
        if (steps) {
            ASSERT_FALSE(steps->empty());
            EXPECT_EQ(steps->front(), (ServerMessageStep{ServerMessageAction::Message, "first"}));
        }
    }
}
