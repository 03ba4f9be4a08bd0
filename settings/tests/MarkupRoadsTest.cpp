// Every road of a text to the markup reader in the settings holds its bound:
// 4 MiB of tiny elements (the longest answer the portal's downloads take)
// cost each parse a few MB, not the 64 MB and more a whole parse took.
#include "CatalogueTestSupport.h"
#include "foundation/net/CHttpResponseReader.h"
#include "settings/CFreeUserAuthHttp.h"
#include "settings/CLngTable.h"
#include "settings/ServiceListDoc.h"
#include "settings/XmlText.h"
#include "testsupport/CCountedPugiMemory.h"

#include <functional>
#include <gtest/gtest.h>

TEST(MarkupRoads, FourMebibytesOfTinyElementsCostEachParseAFewMegabytes)
{
    TempProgramFolder folder;
    CMemorySecretStore store;
    CSettingsManager settings{"CHS"};
    settings.SetSecretStore(&store);
    const std::string flood = TinyElementFlood("<ret stat=\"ok\">", std::size_t{4} << 20, "</ret>");
    struct Road
    {
        const char* name;
        std::function<void()> read;
    };
    const Road roads[] = {
        {"free-user answer",
         [&] {
             CFreeUserAuthHttp portal{settings};
             EXPECT_FALSE(portal.ParseXML(flood, HTTPEND_COMPLETE, 200).passed);
         }},
        {"market information, upgrade lists",
         [&] {
             pugi::xml_document doc;
             EXPECT_FALSE(LoadXmlText(doc, flood, XmlTextRoad::PeerAnswer, nullptr, true));
         }},
        {"settings file",
         [&] {
             pugi::xml_document doc;
             EXPECT_FALSE(LoadXmlText(doc, flood, XmlTextRoad::File));
         }},
        {"server list",
         [&] { EXPECT_NE(ReadServiceListText(flood, std::nullopt).status, ServiceListText::Status::Read); }},
        {"language table",
         [&] {
             CLngTable table;
             EXPECT_FALSE(table.Load(flood));
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        CCountedPugiMemory counted;
        road.read();
        EXPECT_LT(PugiMemory::peak, kFloodParseBytesAtMost);
    }
}
