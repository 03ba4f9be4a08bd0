// An oversized service list costs no more than its bounds: the entries behind
// them are left out, in either form of the list.
#include "ServiceListGenerator.h"
#include "platform/HeapMemory.h"
#include "settings/ServiceListDoc.h"
#include "settings/XmlText.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

// Builds service lists as XML text, in the new and the old form, with more entries than the bounds
// allow, then checks which entries are kept and how many are counted as dropped. The first two
// tests parse the text with pugixml and hand the root element to the reader, so they exercise the
// entry bounds alone. The last test goes through the text loaders and compares a size estimated
// from the text with the heap the document takes. Expected figures come from the constants of
// ServiceListDoc, so the counts written here must stay above them.
constexpr int kManyTypes = 2000;
constexpr int kManyServers = 20000;
// Used for services and for candidates alike, so the first type passes two separate bounds at
// once.
constexpr int kPerType = 1000;

// 2,000 types of 1,000 services and candidates each would be 4 million
// entries: one type carries them, the others are empty.
std::string NewFormList()
{
    std::string xml = "<Wren V=\"7\" NT=\"1\" LOG=\"0\" MAN=\"0\">";
    for (int t = 1; t <= kManyTypes; ++t) {
        xml += "<T ID=\"" + std::to_string(t) + "\" N=\"type\">";
        // The test on t is part of the loop condition, so for each type after the first the loop
        // ends before its first pass. Service ids run from 513 to 1512, candidate ids from 1 to
        // 1000, and those all name servers written below.
        for (int i = 0; t == 1 && i < kPerType; ++i)
            xml += "<S1 ID=\"" + std::to_string(513 + i) + "\" L=\"L\" N=\"N\" F=\"1\"/><S2 ID=\"" +
                   std::to_string(i + 1) + "\"/>";
        xml += "</T>";
    }
    for (int s = 1; s <= kManyServers; ++s)
        xml += "<S ID=\"" + std::to_string(s) + "\" N=\"s\" A=\"127.0.0.1\" P=\"7709\" T=\"1\"/>";
    return xml + "</Wren>";
}

std::string OldFormList()
{
    std::string xml = "<WrenSettings><Version>7</Version><ServiceTypeList>";
    for (int t = 1; t <= kManyTypes; ++t) {
        xml += "<ServiceType ID=\"" + std::to_string(t) + "\" Name=\"type\"><ServiceList>";
        for (int i = 0; t == 1 && i < kPerType; ++i)
            xml += "<Service ID=\"" + std::to_string(513 + i) + "\" Label=\"L\" Name=\"N\"/>";
        xml += "</ServiceList><ServerList>";
        for (int i = 0; t == 1 && i < kPerType; ++i)
            xml += "<Server ID=\"" + std::to_string(i + 1) + "\"/>";
        xml += "</ServerList></ServiceType>";
    }
    xml += "</ServiceTypeList><ServerList>";
    for (int s = 1; s <= kManyServers; ++s)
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
        // Stops the test on a mismatch, because the lines below index the first type and take the
        // last one.
        ASSERT_EQ(list.types.size(), ServiceListDoc::kMaxTypes);
        EXPECT_EQ(list.types[0].services.size(), ServiceListDoc::kMaxServicesPerType);
        EXPECT_EQ(list.types[0].candidates.size(), ServiceListDoc::kMaxCandidatesPerType);
        EXPECT_EQ(list.servers.size(), ServiceListDoc::kMaxServers);
        // The first entries are the ones kept, in their order.
        EXPECT_EQ(list.types.back().id, static_cast<std::int32_t>(ServiceListDoc::kMaxTypes));
        // Ids count up from 1 without gaps, so the last id equals the number kept only if nothing
        // was skipped on the way.
        EXPECT_EQ(list.servers.back().id, static_cast<std::int32_t>(ServiceListDoc::kMaxServers));
        // Four cuts add up here. A type behind the bound counts as one entry because it is empty;
        // had it services of its own, this sum would have to say how they count.
        EXPECT_EQ(list.dropped, (kManyTypes - ServiceListDoc::kMaxTypes) +
                                    (kManyServers - ServiceListDoc::kMaxServers) +
                                    (kPerType - ServiceListDoc::kMaxServicesPerType) +
                                    (kPerType - ServiceListDoc::kMaxCandidatesPerType));
    }
}

// 20 types of 512 services each: the first types take the bound in all, the
// types behind it are read without their services.
TEST(ServiceListDoc, ServicesBehindTheBoundInAllAreLeftOut)
{
    constexpr int kFullTypes = 20;
    // Exactly at the bound per type, so that bound drops nothing and each dropped service is due
    // to the bound in all.
    constexpr int kPerFullType = static_cast<int>(ServiceListDoc::kMaxServicesPerType);
    std::string newForm = "<Wren V=\"7\">";
    std::string oldForm = "<WrenSettings><ServiceTypeList>";
    // Runs on across the types instead of starting again, which makes an id the service's position
    // in the whole list: with 512 per type, the second type starts at 513.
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
        // The checks below expect a type to be either full or empty, which fits the total only
        // while kMaxServices is a multiple of kMaxServicesPerType.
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

// Texts whose documents are as large as a text can make them: a node for
// every few bytes, or an attribute. What the XML library takes for them is
// within the count made beforehand (1 MiB texts), and at 4 MiB only the list
// is read.
TEST(ServiceListDoc, ATextWhoseDocumentCouldPassTheBoundIsNotLoaded)
{
    // Adds units while the tail still fits, so the text ends less than one unit short of the size.
    // For "<a/>" at 1 MiB that is 6 + 262140 * 4 + 7 = 1048573 bytes.
    auto fill = [](std::size_t bytes, const std::string& head, const std::string& unit,
                   const std::string& tail) {
        std::string text = head;
        while (text.size() + unit.size() + tail.size() <= bytes)
            text += unit;
        return text + tail;
    };
    struct Shape
    {
        const char* name;
        const char* head;
        const char* unit;
        const char* tail;
    };
    const Shape shapes[] = {
        {"elements", "<Wren>", "<a/>", "</Wren>"},
        {"elements and text", "<Wren>", "<a/>x", "</Wren>"},
        {"comments", "<Wren>", "<!---->", "</Wren>"},
        {"attributes", "<Wren ", "a=\"\" ", "/>"},
    };
    const std::size_t mib = std::size_t{1} << 20;
    const std::size_t counted = platform::HeapBytesInUse();
    // Finds out whether the heap count sees allocations in this build: it must rise by at least
    // the 4 MiB taken here, or the comparisons below are skipped.
    auto probe = std::make_unique<char[]>(4 * mib);
    std::fill_n(probe.get(), 4 * mib, 1);
    const bool heapCounted = platform::HeapBytesInUse() >= counted + 4 * mib;
    probe.reset();
    // Has to stay the first sample, since the checks after the loop take it by front().
    std::vector<std::string> samples = {GeneratedServiceList({117, 57066, 64, 1000, 4'000'000})};
    for (const auto& shape : shapes)
        samples.push_back(fill(mib, shape.head, shape.unit, shape.tail));
    for (const auto& text : samples) {
        SCOPED_TRACE(text.substr(0, 40));
        const std::size_t estimate = XmlDocumentBytesAtMost(text);
        if (!heapCounted)
            continue;
        // Read after the text and its estimate exist and before the document does, so the
        // difference leaves the text's own memory out.
        const std::size_t before = platform::HeapBytesInUse();
        pugi::xml_document doc;
        ASSERT_TRUE(LoadXmlText(doc, text, XmlTextRoad::ServerList));
        const std::size_t taken = platform::HeapBytesInUse() - before;
        EXPECT_LE(taken, estimate);
        // Keeps the estimate from being uselessly high: one of 90 MiB needs at least 30 MiB really
        // taken.
        EXPECT_GE(taken, estimate / 3) << "the count is near what is taken";
    }

    const ServiceListText list = ReadServiceListText(samples.front());
    EXPECT_EQ(list.status, ServiceListText::Status::Read) << list.error;
    // Leaves a third of the document bound free above a list of this size.
    EXPECT_LE(XmlDocumentBytesAtMost(samples.front()), ServiceListDoc::kMaxDocumentBytes / 3 * 2);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const ServiceListText read = ReadServiceListText(fill(4 * mib, shape.head, shape.unit, shape.tail));
        // These texts are well formed, and the same shapes load at 1 MiB. The status is shared
        // with a refusal for size, so the error text has to tell which it was.
        EXPECT_EQ(read.status, ServiceListText::Status::NotXml);
        EXPECT_NE(read.error.find("not read"), std::string::npos) << read.error;
    }
}
