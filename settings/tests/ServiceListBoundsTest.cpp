// An oversized service list costs no more than its bounds: the entries behind
// them are left out, in either form of the list.
#include "settings/ServiceListDoc.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <string>

namespace {

constexpr int kTypes = 2000;
constexpr int kServers = 20000;
constexpr int kPerType = 1000;

// 2,000 types of 1,000 services and candidates each would be 4 million
// entries: one type carries them, the others are empty.
std::string NewFormList()
{
    std::string xml = "<Wren V=\"7\" NT=\"1\" LOG=\"0\" MAN=\"0\">";
    for (int t = 1; t <= kTypes; ++t) {
        xml += "<T ID=\"" + std::to_string(t) + "\" N=\"type\">";
        for (int i = 0; t == 1 && i < kPerType; ++i)
            xml += "<S1 ID=\"" + std::to_string(513 + i) + "\" L=\"L\" N=\"N\" F=\"1\"/><S2 ID=\"" +
                   std::to_string(i + 1) + "\"/>";
        xml += "</T>";
    }
    for (int s = 1; s <= kServers; ++s)
        xml += "<S ID=\"" + std::to_string(s) + "\" N=\"s\" A=\"127.0.0.1\" P=\"7709\" T=\"1\"/>";
    return xml + "</Wren>";
}

std::string OldFormList()
{
    std::string xml = "<WrenSettings><Version>7</Version><ServiceTypeList>";
    for (int t = 1; t <= kTypes; ++t) {
        xml += "<ServiceType ID=\"" + std::to_string(t) + "\" Name=\"type\"><ServiceList>";
        for (int i = 0; t == 1 && i < kPerType; ++i)
            xml += "<Service ID=\"" + std::to_string(513 + i) + "\" Label=\"L\" Name=\"N\"/>";
        xml += "</ServiceList><ServerList>";
        for (int i = 0; t == 1 && i < kPerType; ++i)
            xml += "<Server ID=\"" + std::to_string(i + 1) + "\"/>";
        xml += "</ServerList></ServiceType>";
    }
    xml += "</ServiceTypeList><ServerList>";
    for (int s = 1; s <= kServers; ++s)
        xml += "<Server ID=\"" + std::to_string(s) + "\" Name=\"s\" Address=\"127.0.0.1\" Port=\"7709\"/>";
    return xml + "</ServerList></WrenSettings>";
}

} // namespace

TEST(ServiceListDoc, AnOversizedListIsCutToItsBounds)
{
    for (const bool newForm : {true, false}) {
        SCOPED_TRACE(newForm ? "new form" : "old form");
        pugi::xml_document doc;
        const std::string text = newForm ? NewFormList() : OldFormList();
        ASSERT_TRUE(doc.load_string(text.c_str()));
        const ServiceListDoc list =
            newForm ? ReadNewServiceList(doc.document_element()) : ReadOldServiceList(doc.document_element());
        ASSERT_EQ(list.types.size(), ServiceListDoc::kMaxTypes);
        EXPECT_EQ(list.types[0].services.size(), ServiceListDoc::kMaxServicesPerType);
        EXPECT_EQ(list.types[0].candidates.size(), ServiceListDoc::kMaxCandidatesPerType);
        EXPECT_EQ(list.servers.size(), ServiceListDoc::kMaxServers);
        // The first entries are the ones kept, in their order.
        EXPECT_EQ(list.types.back().id, static_cast<std::int32_t>(ServiceListDoc::kMaxTypes));
        EXPECT_EQ(list.servers.back().id, static_cast<std::int32_t>(ServiceListDoc::kMaxServers));
        EXPECT_EQ(list.dropped, (kTypes - ServiceListDoc::kMaxTypes) +
                                    (kServers - ServiceListDoc::kMaxServers) +
                                    (kPerType - ServiceListDoc::kMaxServicesPerType) +
                                    (kPerType - ServiceListDoc::kMaxCandidatesPerType));
    }
}

// 20 types of 512 services each: the first types take the bound in all, the
// types behind it are read without their services.
TEST(ServiceListDoc, ServicesBehindTheBoundInAllAreLeftOut)
{
    constexpr int kFullTypes = 20;
    constexpr int kPerFullType = static_cast<int>(ServiceListDoc::kMaxServicesPerType);
    std::string newForm = "<Wren V=\"7\">";
    std::string oldForm = "<WrenSettings><ServiceTypeList>";
    int id = 0;
    for (int t = 1; t <= kFullTypes; ++t) {
        newForm += "<T ID=\"" + std::to_string(t) + "\" N=\"type\">";
        oldForm += "<ServiceType ID=\"" + std::to_string(t) + "\" Name=\"type\"><ServiceList>";
        for (int i = 0; i < kPerFullType; ++i) {
            ++id;
            newForm += "<S1 ID=\"" + std::to_string(id) + "\" L=\"L\"/>";
            oldForm += "<Service ID=\"" + std::to_string(id) + "\" Label=\"L\"/>";
        }
        newForm += "</T>";
        oldForm += "</ServiceList></ServiceType>";
    }
    newForm += "</Wren>";
    oldForm += "</ServiceTypeList></WrenSettings>";
    for (const bool isNew : {true, false}) {
        SCOPED_TRACE(isNew ? "new form" : "old form");
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string((isNew ? newForm : oldForm).c_str()));
        const ServiceListDoc list =
            isNew ? ReadNewServiceList(doc.document_element()) : ReadOldServiceList(doc.document_element());
        ASSERT_EQ(list.types.size(), static_cast<std::size_t>(kFullTypes));
        EXPECT_EQ(list.services, ServiceListDoc::kMaxServices);
        const std::size_t fullTypes = ServiceListDoc::kMaxServices / ServiceListDoc::kMaxServicesPerType;
        std::size_t kept = 0;
        for (std::size_t t = 0; t < list.types.size(); ++t) {
            SCOPED_TRACE(t + 1);
            EXPECT_EQ(list.types[t].services.size(),
                      t < fullTypes ? ServiceListDoc::kMaxServicesPerType : 0u);
            kept += list.types[t].services.size();
        }
        EXPECT_EQ(kept, ServiceListDoc::kMaxServices);
        EXPECT_EQ(list.types[fullTypes - 1].services.back().id, static_cast<std::int32_t>(kept));
        EXPECT_EQ(list.dropped, kFullTypes * kPerFullType - ServiceListDoc::kMaxServices);
    }
}
