// Every road of a text to the markup reader in the settings holds its bound:
// 4 MiB of tiny elements (the longest answer the portal's downloads take)
// cost each parse a few MB, not the 64 MB and more a whole parse took.
#include "CatalogueTestSupport.h"
#include "foundation/codec/MarkupReader.h"
#include "foundation/net/CHttpResponseReader.h"
#include "settings/CFreeUserAuthHttp.h"
#include "settings/CLngTable.h"
#include "settings/ServiceListDoc.h"
#include "settings/XmlText.h"
#include "testsupport/CCountedPugiMemory.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One road of a text in the settings: its name, its bound of nodes, and how
// a text is read on it (refused, for the tests' texts).
struct Road
{
    const char* name;
    std::size_t nodes;
    std::function<void(const std::string&)> read;
};

std::vector<Road> Roads(CSettingsManager& settings)
{
    return {
        {"free-user answer", kMarkupNodes,
         [&](const std::string& text) {
             CFreeUserAuthHttp portal{settings};
             EXPECT_FALSE(portal.ParseXML(text, HTTPEND_COMPLETE, 200).passed);
         }},
        {"market information, upgrade lists", kMarkupNodes,
         [](const std::string& text) {
             pugi::xml_document doc;
             EXPECT_FALSE(LoadXmlText(doc, text, XmlTextRoad::PeerAnswer, nullptr, true));
         }},
        {"settings file", kXmlFileNodes,
         [](const std::string& text) {
             pugi::xml_document doc;
             EXPECT_FALSE(LoadXmlText(doc, text, XmlTextRoad::File));
         }},
        {"server list", kXmlFileNodes,
         [](const std::string& text) {
             EXPECT_NE(ReadServiceListText(text, std::nullopt).status, ServiceListText::Status::Read);
         }},
        {"language table", kXmlFileNodes,
         [](const std::string& text) {
             CLngTable table;
             EXPECT_FALSE(table.Load(text));
         }},
    };
}

} // namespace

TEST(MarkupRoads, FourMebibytesOfTinyElementsCostEachParseAFewMegabytes)
{
    TempProgramFolder folder;
    CMemorySecretStore store;
    CSettingsManager settings{"CHS"};
    settings.SetSecretStore(&store);
    const std::string flood = TinyElementFlood("<ret stat=\"ok\">", std::size_t{4} << 20, "</ret>");
    for (const Road& road : Roads(settings)) {
        SCOPED_TRACE(road.name);
        CCountedPugiMemory counted;
        road.read(flood);
        EXPECT_LT(PugiMemory::peak, kFloodParseBytesAtMost);
    }
}

// Mended: a document type whose internal subset holds a quote in a comment or
// an instruction made the reader's count take the rest of the text for one
// construct, and the library built every element behind it (+68 MB for 4 MiB
// of tiny elements). Now the library holds at most a copy of the text and the
// road's records for any shape, on every road.
TEST(MarkupRoads, EveryShapeOfAFloodCostsTheLibraryAtMostItsBound)
{
    TempProgramFolder folder;
    CMemorySecretStore store;
    CSettingsManager settings{"CHS"};
    settings.SetSecretStore(&store);
    for (const Road& road : Roads(settings)) {
        for (const MarkupShape& shape : kMarkupShapes) {
            SCOPED_TRACE(std::string(road.name) + ", " + shape.name);
            // Past the road's nodes, within its bytes (the free-user answer's
            // 64 KiB are refused before the reader).
            const std::string text =
                ShapedFlood(shape, "<ret stat=\"ok\">", (std::size_t{4} << 20) - 64, "</ret>");
            CCountedPugiMemory counted;
            road.read(text);
            EXPECT_LE(PugiMemory::peak, LibraryBytesAtMost(text.size(), road.nodes));
        }
    }
}
