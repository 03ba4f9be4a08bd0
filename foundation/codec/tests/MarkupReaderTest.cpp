#include "foundation/codec/MarkupReader.h"

#include "testsupport/CCountedPugiMemory.h"
#include "testsupport/LogLineCheck.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

namespace {

// The roads' shapes: how each road of the program has the library read (a
// road's name, encoding, options, what becomes of a text past its bound, one
// root, read in place), with a small bound of nodes so that a few hundred kB
// of tiny elements are far past it.
struct RoadShape
{
    MarkupRoad road;
    bool inPlace = false;
};

std::vector<RoadShape> RoadShapes(MarkupBound bound)
{
    const unsigned settings =
        pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi;
    return {
        {{"peer's answer", bound}},
        {{"settings text", bound, settings | pugi::parse_ws_pcdata}},
        {{"group text", bound, pugi::parse_full}},
        {{"market definition", bound, pugi::parse_default, pugi::encoding_latin1}},
        {{"download list", bound, pugi::parse_default, pugi::encoding_auto}},
        {{"server message", bound, pugi::parse_default, pugi::encoding_utf8, MarkupPast::Cut, true}},
        {{"access list", bound, pugi::parse_default, pugi::encoding_utf8, MarkupPast::Refused, true}, true},
        {{"access list piece", bound, pugi::parse_default | pugi::parse_fragment}, true},
    };
}

struct Outcome
{
    MarkupRead read;
    std::size_t peak = 0;
    std::size_t lines = 0;
};

// Reads `text` on `shape` as its road does, the library's peak counted.
Outcome ReadCounted(const RoadShape& shape, const std::string& text, pugi::xml_document& doc)
{
    Outcome outcome;
    logcheck::CLogLines lines;
    std::string copy = text;
    {
        CCountedPugiMemory counted;
        outcome.read =
            shape.inPlace ? ReadMarkupInPlace(doc, copy, shape.road) : ReadMarkup(doc, text, shape.road);
        outcome.peak = PugiMemory::peak;
    }
    outcome.lines = LinesHolding(lines, std::string(shape.road.name) + " of");
    return outcome;
}

// What the library built for `doc`: its nodes, the document's own with them,
// and their attributes.
std::size_t NodesAndAttributes(pugi::xml_document& doc)
{
    struct Counter : pugi::xml_tree_walker
    {
        std::size_t count = 1;
        bool for_each(pugi::xml_node& node) override
        {
            count +=
                1 + static_cast<std::size_t>(std::distance(node.attributes_begin(), node.attributes_end()));
            return true;
        }
    } counter;
    doc.traverse(counter);
    return counter.count;
}

bool Converted(const MarkupRoad& road)
{
    return road.encoding != pugi::encoding_utf8;
}

} // namespace

// Mended: the bound was a count of nodes made by a scan beside the library,
// and where the two did not agree where a construct ends the library built
// whatever the text held: a quote in a comment of a document type's internal
// subset made the scan take the rest of the text for that one construct, and
// 16 MiB of tiny elements behind its 37 bytes cost hundreds of MB. Now what
// the library takes is charged as it takes it and the block that would pass
// the road's budget fails: every road, fed every shape, holds at most the
// copy of its text and the records of its bound, and a text past it is
// refused (one line) or refused for its nesting (the caller's line): 65,536
// elements pass the budget, 4,500 the bound of nodes within the budget's
// pages.
TEST(MarkupReader, WhatTheLibraryBuildsStaysWithinTheRoadsBoundWhateverTheScanMakesOfTheText)
{
    constexpr MarkupBound bound{1u << 20, 4096};
    for (const RoadShape& shape : RoadShapes(bound)) {
        for (const MarkupShape& markup : kMarkupShapes) {
            for (const std::size_t bytes : {std::size_t{256} << 10, std::size_t{3 + 4500 * 4 + 4}}) {
                SCOPED_TRACE(std::string(shape.road.name) + ", " + markup.name + ", " +
                             std::to_string(bytes));
                const std::string text = ShapedFlood(markup, "<r>", bytes, "</r>");
                pugi::xml_document doc;
                const Outcome outcome = ReadCounted(shape, text, doc);
                EXPECT_LE(outcome.peak, LibraryBytesAtMost(text.size(), bound.nodes, Converted(shape.road)));
                EXPECT_LE(outcome.peak, MarkupLibraryBytes(shape.road, text.size()));
                switch (outcome.read.status) {
                case MarkupReadStatus::Read:
                    ADD_FAILURE() << "read whole on a bound of 4,096 nodes";
                    break;
                case MarkupReadStatus::Cut:
                    ASSERT_EQ(shape.road.past, MarkupPast::Cut);
                    EXPECT_LE(NodesAndAttributes(doc), bound.nodes);
                    EXPECT_EQ(outcome.lines, 1u);
                    break;
                case MarkupReadStatus::OverBound:
                    EXPECT_FALSE(doc.first_child());
                    EXPECT_EQ(outcome.lines, 1u);
                    break;
                case MarkupReadStatus::NotWellFormed:
                    EXPECT_FALSE(doc.first_child());
                    EXPECT_EQ(outcome.lines, 0u) << "the caller logs it in its words";
                    break;
                }
            }
        }
    }
}

// Within the bound each shape is read whole as the library reads it: the
// budget refuses nothing the bound allows.
TEST(MarkupReader, EveryShapeWithinTheBoundIsReadWhole)
{
    constexpr MarkupBound bound{1u << 20, 4096};
    for (const RoadShape& shape : RoadShapes(bound)) {
        for (const MarkupShape& markup : kMarkupShapes) {
            SCOPED_TRACE(std::string(shape.road.name) + ", " + markup.name);
            // 4,000 elements, the root and the shape's nodes.
            const std::string text = ShapedFlood(markup, "<r>", 3 + 4000 * 4 + 4, "</r>");
            pugi::xml_document doc;
            const Outcome outcome = ReadCounted(shape, text, doc);
            if (markup.tail.empty() && std::string_view(markup.name).starts_with("doctype")) {
                // The scan finds no end to the document type: refused for it,
                // with the library's words where it reads them.
                EXPECT_EQ(outcome.read.status, MarkupReadStatus::NotWellFormed);
                continue;
            }
            ASSERT_EQ(outcome.read.status, MarkupReadStatus::Read) << outcome.read.fault;
            EXPECT_EQ(Children(doc), 4000u);
            EXPECT_EQ(outcome.lines, 0u);
        }
    }
}

// Every prefix of one document that holds every construct is read, cut or
// refused, and what the library takes for it or builds of it is never more
// than the road's bound: on a bound that holds the whole document and on one
// that the scan, which takes the internal subset's quote to end in the last
// comment, counts the whole document within.
TEST(MarkupReader, EveryPrefixOfADocumentIsReadOrRefusedWithinTheBound)
{
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA \"x>\"><!-- ' --><?p \" ] > ?>]>\n"
        "<!-- top --><?top x?>\n"
        "<r a=\"1\" b=\"2 &gt; 3\">text &amp; &#x41;<![CDATA[<x> ]]><e/><f g=\"h\">t<i/></f>"
        "<!-- in --><?in x?> tail</r>\n"
        "<!-- ' ] -->";
    for (const MarkupBound bound : {MarkupBound{1000, 40}, MarkupBound{1000, 8}}) {
        for (const RoadShape& shape : RoadShapes(bound)) {
            SCOPED_TRACE(std::string(shape.road.name) + ", " + std::to_string(bound.nodes) + " nodes");
            for (std::size_t length = 0; length <= document.size(); ++length) {
                const std::string prefix = document.substr(0, length);
                pugi::xml_document doc;
                const Outcome outcome = ReadCounted(shape, prefix, doc);
                ASSERT_LE(outcome.peak, LibraryBytesAtMost(length, bound.nodes, Converted(shape.road)))
                    << length;
                if (outcome.read)
                    ASSERT_LE(NodesAndAttributes(doc), bound.nodes) << length;
                else
                    ASSERT_FALSE(doc.first_child()) << length;
                ASSERT_LE(outcome.lines, 1u) << length;
                if (length == document.size() && bound.nodes == 40)
                    EXPECT_EQ(outcome.read.status, MarkupReadStatus::Read) << outcome.read.fault;
            }
        }
    }
}

// Parses on several threads each charge their own budget: one that needs
// nearly the whole of its budget is read while others run past theirs.
TEST(MarkupReader, ParsesOnSeveralThreadsEachChargeTheirOwnBudget)
{
    const MarkupRoad road{"test text", {1u << 20, 4096}};
    const std::string within = Tiny(4000);
    const std::string flood = ShapedFlood(kMarkupShapes[0], "<r>", 256u << 10, "</r>");
    std::atomic<int> readWhole = 0, refused = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                pugi::xml_document doc;
                if (t % 2 == 0) {
                    readWhole += ReadMarkup(doc, within, road).status == MarkupReadStatus::Read;
                } else {
                    refused += ReadMarkup(doc, flood, road).status == MarkupReadStatus::OverBound;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(readWhole.load(), 40);
    EXPECT_EQ(refused.load(), 40);
}
