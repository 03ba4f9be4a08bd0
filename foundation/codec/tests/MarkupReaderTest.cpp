#include "foundation/codec/MarkupReader.h"

#include "testsupport/CCountedPugiMemory.h"
#include "testsupport/LogLineCheck.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// "<r>" and `count` tiny elements, the root closed.
std::string Tiny(std::size_t count)
{
    std::string text = "<r>";
    for (std::size_t i = 0; i < count; ++i)
        text += "<a/>";
    return text + "</r>";
}

std::size_t Children(const pugi::xml_document& doc)
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto child : doc.document_element().children())
        ++count;
    return count;
}

// The number of log lines since `lines` was made that hold `marker`.
std::size_t LinesHolding(const logcheck::CLogLines& lines, const std::string& marker)
{
    std::size_t count = 0;
    const std::string& text = lines.Since();
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        ++count;
    return count;
}

// A bound of 10 nodes: the document's own, a run of text after the last
// markup (counted whether or not it is there), the root and 7 children.
constexpr MarkupBound kSmall{1000, 10};

} // namespace

TEST(MarkupReader, ADocumentExactlyAtTheBoundIsReadWholeAndOneNodeOverIsNot)
{
    for (const MarkupPast past : {MarkupPast::Refused, MarkupPast::Cut}) {
        const MarkupRoad road{"test text", kSmall, pugi::parse_default, pugi::encoding_utf8, past};
        SCOPED_TRACE(past == MarkupPast::Cut ? "cut" : "refused");
        pugi::xml_document at;
        const std::string atText = Tiny(7);
        const MarkupRead whole = ReadMarkup(at, atText, road);
        ASSERT_EQ(whole.status, MarkupReadStatus::Read);
        EXPECT_EQ(whole.end, atText.size());
        EXPECT_EQ(Children(at), 7u);

        logcheck::CLogLines lines;
        pugi::xml_document over;
        const MarkupRead read = ReadMarkup(over, Tiny(8), road);
        EXPECT_EQ(LinesHolding(lines, "test text of 39 bytes"), 1u) << lines.Since();
        if (past == MarkupPast::Refused) {
            EXPECT_EQ(read.status, MarkupReadStatus::OverBound);
            EXPECT_FALSE(over.first_child());
        } else {
            // The root's children up to the bound, the root closed after them.
            ASSERT_EQ(read.status, MarkupReadStatus::Cut);
            EXPECT_EQ(read.end, 3u + 7 * 4);
            EXPECT_EQ(Children(over), 7u);
            EXPECT_NE(lines.Since().find("the 8 bytes from 31 on are dropped, unread"), std::string::npos);
        }
    }
}

TEST(MarkupReader, ATextExactlyAtTheByteBoundIsReadAndOneByteOverIsNot)
{
    const std::string text = "<r><a>text</a></r>";
    for (const MarkupPast past : {MarkupPast::Refused, MarkupPast::Cut}) {
        SCOPED_TRACE(past == MarkupPast::Cut ? "cut" : "refused");
        const MarkupRoad at{"test text", {text.size(), 100}, pugi::parse_default, pugi::encoding_utf8, past};
        pugi::xml_document doc;
        EXPECT_EQ(ReadMarkup(doc, text, at).status, MarkupReadStatus::Read);

        logcheck::CLogLines lines;
        MarkupRoad under = at;
        --under.bound.bytes;
        pugi::xml_document cut;
        const MarkupRead read = ReadMarkup(cut, text, under);
        EXPECT_EQ(LinesHolding(lines, "test text of 18 bytes"), 1u) << lines.Since();
        if (past == MarkupPast::Refused) {
            EXPECT_EQ(read.status, MarkupReadStatus::OverBound);
        } else {
            // Cut after <a>, the last child that ends within the bound.
            ASSERT_EQ(read.status, MarkupReadStatus::Cut);
            EXPECT_EQ(read.end, 14u);
            EXPECT_STREQ(cut.child("r").child_value("a"), "text");
        }
    }
}

// The scan stops at a fault of the nesting, which the caller learns with its
// place: a road that cuts has the scan's, a road that refuses the library's
// own words and place for it, which it meets in the head the scan counted.
TEST(MarkupReader, ATextThatDoesNotNestIsRefusedWithItsOffset)
{
    struct Case
    {
        const char* text;
        std::size_t at; // where the scan finds it
        bool library;   // a road that refuses has the library's words
        bool oneRoot;
    };
    const Case cases[] = {
        {"<r><a x=\"1\"", 3, true, false},  // markup without its end
        {"<r/></x><a/>", 4, true, false},   // an end tag without its start
        {"<r><a></b></r>", 8, true, false}, // the library's alone: start and end tags differ
        {"<r/><s/>", 4, false, true},       // a second root where one is asked for
    };
    for (const Case& c : cases) {
        for (const MarkupPast past : {MarkupPast::Refused, MarkupPast::Cut}) {
            SCOPED_TRACE(c.text);
            SCOPED_TRACE(past == MarkupPast::Cut ? "cut" : "refused");
            const MarkupRoad road{"test text",         kSmall, pugi::parse_default,
                                  pugi::encoding_utf8, past,   c.oneRoot};
            logcheck::CLogLines lines;
            pugi::xml_document doc;
            const MarkupRead read = ReadMarkup(doc, c.text, road);
            EXPECT_EQ(read.status, MarkupReadStatus::NotWellFormed);
            EXPECT_FALSE(std::string(read.fault).empty());
            if (c.library && past == MarkupPast::Refused) {
                EXPECT_NE(read.parse, pugi::status_ok) << read.fault;
                EXPECT_GE(read.faultAt, c.at) << read.fault;
                EXPECT_LE(read.faultAt, std::strlen(c.text)) << read.fault;
            } else {
                EXPECT_EQ(read.faultAt, c.at) << read.fault;
            }
            EXPECT_FALSE(doc.first_child()) << "nothing is kept of it";
            EXPECT_EQ(LinesHolding(lines, "test text"), 0u) << "the caller logs it in its words";
        }
    }
}

// In place, the text's own bytes are the document's; a cut reads a copy.
TEST(MarkupReader, InPlaceReadsTheTextsOwnBytes)
{
    std::string text = "<r><a>&amp;</a></r>";
    pugi::xml_document doc;
    ASSERT_TRUE(ReadMarkupInPlace(doc, text, {"test text", kSmall}));
    const char* value = doc.child("r").child_value("a");
    EXPECT_STREQ(value, "&");
    EXPECT_TRUE(value >= text.data() && value < text.data() + text.size());
}

// 16 MiB of tiny elements, whether refused or cut, cost the library the nodes
// of the bound and the text read, not the hundreds of MB of a whole parse.
TEST(MarkupReader, AFloodOfTinyElementsCostsAFewMegabytes)
{
    const std::string flood = Tiny((16u << 20) / 4);
    for (const MarkupPast past : {MarkupPast::Refused, MarkupPast::Cut}) {
        SCOPED_TRACE(past == MarkupPast::Cut ? "cut" : "refused");
        const MarkupRoad road{
            "test text", {16u << 20, kMarkupNodes}, pugi::parse_default, pugi::encoding_utf8, past};
        logcheck::CLogLines lines;
        CCountedPugiMemory counted;
        pugi::xml_document doc;
        const MarkupRead read = ReadMarkup(doc, flood, road);
        EXPECT_LT(PugiMemory::peak, kMarkupNodes * 80 + (1u << 20));
        EXPECT_EQ(read.status, past == MarkupPast::Cut ? MarkupReadStatus::Cut : MarkupReadStatus::OverBound);
        EXPECT_EQ(LinesHolding(lines, "test text of"), 1u);
    }
}
