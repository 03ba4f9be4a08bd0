// The market definition's road to the markup reader fed every shape on which
// a scan of the markup and the XML library may disagree.
#include "foundation/codec/MarkupReader.h"
#include "services/regional/tests/RegionalTestSupport.h"
#include "testsupport/CCountedPugiMemory.h"
#include "testsupport/LogLineCheck.h"

namespace {

using namespace regionaltest;

class MarketDefineMarkup : public CRegionalFixture
{
};

// Mended: a document type whose internal subset holds a quote in a comment
// made the reader's count take the rest of the definition for one construct,
// and the library built every element behind it. Now the library holds at
// most a copy of the text (with its conversion from Latin-1) and the records
// of the bound for any shape, and the definition is refused with one line.
TEST_F(MarketDefineMarkup, EveryShapeOfAFloodCostsTheLibraryAtMostItsBound)
{
    auto& s = Sync(1);
    std::int32_t version = 1;
    for (const MarkupShape& shape : kMarkupShapes) {
        SCOPED_TRACE(shape.name);
        const std::string text =
            ShapedFlood(shape, "<market><general charset=\"BIG5\"/>", std::size_t{2} << 20, "</market>");
        Put(NodePath{1, 0x7101}, ++version, 1, Sized(text));
        const int faults = log.Count("xml.SetDoc return false");
        logcheck::CLogLines lines;
        {
            CCountedPugiMemory counted;
            s.OnReceiveMarketDefine();
            EXPECT_LE(PugiMemory::peak, LibraryBytesAtMost(text.size(), kMarkupNodes, true));
        }
        EXPECT_EQ(s.FindOpenCloseEntry("2330"), nullptr);
        // One line: the reader's, or the service's for a text that does not nest.
        const std::string& logged = lines.Since();
        const bool refused = logged.find("market definition of " + std::to_string(text.size()) + " bytes") !=
                             std::string::npos;
        EXPECT_NE(refused, log.Count("xml.SetDoc return false") == faults + 1) << logged.substr(0, 2000);
    }
}

} // namespace
