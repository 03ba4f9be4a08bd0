#include "session/AccessList.h"

#include "platform/HeapMemory.h"
#include "testsupport/CCountedPugiMemory.h"

#include <algorithm>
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

// A list of many pieces' length: markup that holds '<' and '>' (comments,
// CDATA, quoted values) and elements nested across any piece's end are read
// as one document, and what goes to the host is the document without its
// Access elements.
TEST(AccessList, ALongListReadsAsOneDocument)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<L a=\"x&amp;y\">";
    std::string rest = "<?xml version=\"1.0\"?><L a=\"x&amp;y\">";
    std::int32_t entries = 0;
    for (int i = 0; xml.size() < (3u << 20); ++i) {
        const std::string n = std::to_string(i);
        xml += "<Access ID=\"" + n + "\" Value=\"1,2\" Name=\"a>,b\"/>\n";
        ++entries;
        if (i % 7 == 0) {
            const std::string kept = "<g k=\"" + n + "\"><h>t" + n + "</h><![CDATA[</g><g>]]></g>";
            xml += "<!-- <Access ID=\"-1\"/> -->" + kept;
            rest += kept;
        }
        if (i % 1000 == 0) {
            xml += "<ReturnState Value=\"" + n + "\"></ReturnState>";
            rest += "<ReturnState Value=\"" + n + "\"/>";
        }
    }
    xml += "</L>\n";
    rest += "</L>";
    std::int32_t read = 0;
    auto list = ParseAccessList(xml, false, "", [&](const AccessEntry& entry) {
        EXPECT_EQ(entry.serviceId, read);
        EXPECT_EQ(entry.names, (std::vector<std::string>{"a>", "b"}));
        ++read;
    });
    ASSERT_TRUE(list);
    EXPECT_EQ(read, entries);
    EXPECT_EQ(list->returnStates.size(), static_cast<std::size_t>((entries + 999) / 1000));
    EXPECT_TRUE(list->forHost == rest) << list->forHost.size() << " bytes, " << rest.size() << " expected";

    // Cut anywhere inside the root, it is no document.
    for (std::size_t cut : {xml.size() / 3, xml.size() / 2, xml.size() - 6}) {
        std::string part = xml.substr(0, cut);
        EXPECT_FALSE(ParseAccessListInPlace(part, true)) << cut;
    }
}

// What the reading holds beside the list stays within a few MiB however long
// the list is (measured at each entry, while the reader holds the most).
TEST(AccessList, ALongListIsReadInPieces)
{
    if (platform::HeapBytesInUse() == 0)
        GTEST_SKIP() << "the allocator does not tell its figures here";
    std::string xml = "<L><ReturnState Value=\"1\"/>";
    while (xml.size() < (16u << 20) - 4096)
        xml += "<Access ID=\"513\" Value=\"1,2,3,4,5,6,7,8,9,10,11,12\" Name=\"a,b,c,d,e,f,g,h,i,j,k,l\"/>";
    xml += "</L>";
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        std::string bytes = xml;
        std::size_t peak = 0, read = 0;
        const std::size_t before = platform::HeapBytesInUse();
        auto list = ParseAccessListInPlace(bytes, keep, "", [&](const AccessEntry&) {
            if (++read % 512 == 0)
                peak = std::max(peak, platform::HeapBytesInUse());
        });
        ASSERT_TRUE(list);
        ASSERT_GT(read, 512u);
        const std::size_t forHost = keep ? xml.size() : 0;
        const std::size_t grown = peak > before ? peak - before : 0;
        RecordProperty(keep ? "held_kib_kept" : "held_kib", std::to_string(grown / 1024));
        EXPECT_LT(grown, forHost + (4u << 20)) << "the reading held " << grown / 1024 << " KiB";
    }
}

namespace {

// `open`, then `filler` repeated until the document is about 16 MiB long, then `close`.
std::string Filled(const std::string& open, const std::string& filler, const std::string& close)
{
    std::string text = open;
    text.reserve(16u << 20);
    while (text.size() + filler.size() + close.size() <= (16u << 20) - 128)
        text += filler;
    return text + close;
}

// `filler` `count` times.
std::string Repeated(const std::string& filler, std::size_t count)
{
    std::string text;
    text.reserve(filler.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text += filler;
    return text;
}

// The most the XML library may hold for a piece: its nodes at about 64 bytes
// each, and a copy of its text.
constexpr std::size_t kPieceBytesAtMost = kMaxAccessListPieceNodes * 80 + (1u << 20);

} // namespace

// Mended: the list was read a piece of 256 KiB at a time, but one root child
// was one piece however long: 16 MiB of tiny elements inside it took the XML
// library about 270 MB. Now a piece holds at most kMaxAccessListPieceNodes,
// and a root child with more is read as its start tag alone (its content
// dropped, logged), whatever the shape of what it holds.
TEST(AccessList, OneHugeRootChildCostsTheParseAFewMegabytes)
{
    const std::string head = "<L><ReturnState Value=\"4\"/>";
    const std::string tail = "<Access ID=\"7\" Value=\"1,2\" Name=\"a,b\"/></L>";
    struct Case
    {
        const char* shape;
        std::string child;
        std::string forwarded; // what stands for it in the list without its Access elements
        std::vector<std::int32_t> services;
    };
    const Case cases[] = {
        {"tiny elements", Filled("<big k=\"v\">", "<a/>", "</big>"), "<big k=\"v\"/>", {7}},
        {"tiny elements in an Access element",
         Filled("<Access ID=\"9\" Value=\"3\" Name=\"c\">", "<a/>", "</Access>"),
         "",
         {9, 7}},
        {"nested elements",
         "<big>" + Repeated("<a>", 2u << 20) + Repeated("</a>", 2u << 20) + "</big>",
         "<big/>",
         {7}},
        {"runs of text", Filled("<big>", "t<!---->", "</big>"), "<big/>", {7}},
        {"attributes of its start tag", Filled("<big", " a=\"\"", "/>"), "", {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string xml = head + c.child + tail;
        // Read in place as a sign-in answer is, and from a copy.
        for (auto [keep, inPlace] : {std::pair{true, true}, {false, true}, {false, false}}) {
            SCOPED_TRACE(keep ? "kept as received" : "without its Access elements");
            SCOPED_TRACE(inPlace ? "in place" : "from a copy");
            std::vector<std::int32_t> services;
            const AccessEntrySink sink = [&](const AccessEntry& entry) {
                services.push_back(entry.serviceId);
            };
            std::string bytes = inPlace ? xml : std::string();
            std::optional<AccessList> list;
            testing::internal::CaptureStderr();
            {
                CCountedPugiMemory counted;
                list = inPlace ? ParseAccessListInPlace(bytes, keep, "", sink)
                               : ParseAccessList(xml, keep, "", sink);
            }
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_LT(PugiMemory::peak, kPieceBytesAtMost) << PugiMemory::peak / 1024 << " KiB";
            ASSERT_TRUE(list);
            EXPECT_EQ(list->returnStates, std::vector<std::int32_t>{4});
            EXPECT_EQ(services, c.services);
            if (keep)
                EXPECT_TRUE(list->forHost == xml) << "forwarded as received";
            else
                EXPECT_EQ(list->forHost, head + c.forwarded + "</L>");
            EXPECT_NE(err.find("dropped, unread"), std::string::npos) << err.substr(0, 2000);
        }
    }
}

// The bound is exact: a root child of kMaxAccessListPieceNodes nodes is read
// whole, one of a node more as its start tag; a run of tiny elements at the
// root is read whole, however many pieces it takes.
TEST(AccessList, ARootChildIsReadWholeUpToTheBoundOfAPiece)
{
    const std::size_t bound = kMaxAccessListPieceNodes;
    // <big> and its <a/>: 1 + (bound - 1) nodes.
    const std::string within = "<big>" + Repeated("<a/>", bound - 1) + "</big>";
    const std::string over = "<big>" + Repeated("<a/>", bound) + "</big>";
    const std::string atTheRoot = Repeated("<a/>x", 3 * bound);
    struct Case
    {
        const char* name;
        std::string children;
        std::string forwarded;
    };
    const Case cases[] = {
        {"within", within, within},
        {"one node over", over, "<big/>"},
        {"many pieces at the root", atTheRoot, atTheRoot},
        {"each side of a child over", within + over + within, within + "<big/>" + within},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = "<L>" + c.children + "<Access ID=\"1\"/></L>";
        std::string bytes = xml;
        for (auto list : {ParseAccessListInPlace(bytes, false), ParseAccessList(xml, false)}) {
            ASSERT_TRUE(list);
            EXPECT_EQ(list->entries.size(), 1u);
            EXPECT_TRUE(list->forHost == "<L>" + c.forwarded + "</L>")
                << list->forHost.size() << " bytes, " << c.forwarded.size() + 7 << " expected";
        }
    }
}

// A root whose start tag alone passes the bound makes no list (logged).
TEST(AccessList, ARootWithMoreAttributesThanAPieceHoldsIsRefused)
{
    const std::string xml =
        "<L" + Repeated(" a=\"\"", kMaxAccessListPieceNodes) + "><Access ID=\"1\" Value=\"2\"/></L>";
    testing::internal::CaptureStderr();
    std::optional<AccessList> list;
    {
        CCountedPugiMemory counted;
        list = ParseAccessList(xml, true);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(list);
    EXPECT_LT(PugiMemory::peak, kPieceBytesAtMost);
    EXPECT_NE(err.find("access list"), std::string::npos) << err.substr(0, 2000);
}

// Mended: the reader's count could be talked past by a document type whose
// internal subset holds a quote in a comment or an instruction. Now the
// library holds at most a copy of a piece and a piece's records for any
// shape of a flood of tiny elements, read in place or from a copy.
TEST(AccessList, EveryShapeOfAFloodCostsTheLibraryAtMostItsBound)
{
    for (const MarkupShape& shape : kMarkupShapes) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (inPlace ? ", in place" : ""));
            std::string xml =
                ShapedFlood(shape, "<L><Access ID=\"1\" Value=\"2\"/>", std::size_t{2} << 20, "</L>");
            const std::size_t size = xml.size();
            testing::internal::CaptureStderr();
            {
                CCountedPugiMemory counted;
                if (inPlace)
                    ParseAccessListInPlace(xml, false);
                else
                    ParseAccessList(xml, false);
                EXPECT_LE(PugiMemory::peak, LibraryBytesAtMost(size, kMaxAccessListPieceNodes + 2));
            }
            testing::internal::GetCapturedStderr();
        }
    }
}

// A list written for the host without its Access elements escapes the
// characters a server left bare: one that would come out larger than the
// largest packet is dropped, not kept for the program's life past its bound.
TEST(AccessList, AListWrittenLargerThanTheLargestPacketIsDropped)
{
    const std::string element = "<x>" + std::string(1000, '>') + "</x>";
    std::string xml = "<r>";
    for (std::size_t size = 0; size < kMaxAccessListBytes / 4 + (1u << 20); size += element.size())
        xml += element;
    xml += "</r>";
    ASSERT_LT(xml.size(), kMaxAccessListBytes) << "as received, it fits";
    EXPECT_FALSE(ParseAccessList(xml, false));
    EXPECT_TRUE(ParseAccessList(xml, true)) << "kept as received";
}
