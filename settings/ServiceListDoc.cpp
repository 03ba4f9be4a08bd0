/*
 * Turns the XML text of a service list into plain values that no longer need the parsed document.
 * ReadServiceListText runs the steps in order: it estimates the document's size, loads the text,
 * settles the form and hands the root to the reader of that form. Both readers fill the same
 * ServiceListDoc through the two append helpers, which enforce the bounds and share its `dropped`
 * and `services` counters. Once the root has been walked, each reader reports what was left out in
 * a single line.
 */
#include "settings/ServiceListDoc.h"

#include "foundation/log/Log.h"
#include "session/CServiceType.h"
#include "settings/XmlText.h"

#include <algorithm>
#include <pugixml.hpp>

namespace {

constexpr std::size_t kMaxHostName = 253;

// pugixml gives an empty string, not null, for an attribute that is absent, so neither this nor
// TextAttr tests for presence. An absent attribute and an empty one therefore look the same to the
// readers.
std::int32_t IntAttr(const pugi::xml_node& node, const char* name)
{
    return ReadDecimal(node.attribute(name).value());
}

std::string TextAttr(const pugi::xml_node& node, const char* name)
{
    return node.attribute(name).value();
}

bool IsElement(const pugi::xml_node& node)
{
    return node.type() == pugi::node_element;
}

// Appends unless the list already holds `bound` entries; counts what is left out.
template <typename T>
void AppendBounded(std::vector<T>& list, T&& entry, std::size_t bound, ServiceListDoc& doc)
{
    // With a bound of 256, the 257th entry finds a size of 256 and is only counted. T is deduced
    // from the list as well as from the entry, so callers must pass a temporary or a moved value.
    if (list.size() >= bound) {
        ++doc.dropped;
        return;
    }
    list.push_back(std::forward<T>(entry));
}

// A service of the type unless the type or the whole list is full.
void AppendService(ServiceListDoc::Type& type, ServiceListDoc::Service&& service, ServiceListDoc& doc)
{
    // The second test spans all types: 16 types of 512 services reach 8,192, and a 17th type then
    // gets none although its own list is still empty. `services` must grow only together with a
    // push, or this total drifts from what is held.
    if (type.services.size() >= ServiceListDoc::kMaxServicesPerType ||
        doc.services >= ServiceListDoc::kMaxServices) {
        ++doc.dropped;
        return;
    }
    type.services.push_back(std::move(service));
    ++doc.services;
}

void LogDropped(const ServiceListDoc& doc)
{
    if (doc.dropped > 0)
        LOG_LINE("the service list holds more than %zu types, %zu services or %zu candidates a type, %zu "
                 "services in all, or %zu servers: %zu entries left out",
                 ServiceListDoc::kMaxTypes, ServiceListDoc::kMaxServicesPerType,
                 ServiceListDoc::kMaxCandidatesPerType, ServiceListDoc::kMaxServices,
                 ServiceListDoc::kMaxServers, doc.dropped);
}

void ReadNewType(const pugi::xml_node& element, ServiceListDoc& doc)
{
    // Tested before the children are read, because AppendService charges each service to the
    // list-wide total. A type refused only at the end would already have used up room that later
    // types need. A refused type counts as one dropped entry, however many services it holds.
    if (doc.types.size() >= ServiceListDoc::kMaxTypes) {
        ++doc.dropped;
        return;
    }
    ServiceListDoc::Type type;
    type.id = IntAttr(element, "ID");
    // Leaves without touching `dropped`, since this type is not left out for a bound. ReadOldType
    // makes no such test.
    if (type.id == CServiceType::kLocalPartnerType)
        return; // the external quote library's type comes from "\kelvanor.xml"
    type.name = TextAttr(element, "N");
    std::string selected = TextAttr(element, "Selected");
    if (selected.empty())
        selected = TextAttr(element, "S");
    // "Selected" wins over "S", and 1 stands when both are absent or empty. Selected="" with S="3"
    // reads the "3", while Selected="0" is text and so does not fall back to 1.
    type.selected = selected.empty() ? 1 : ReadDecimal(selected.c_str());
    for (auto child = element.first_child(); child; child = child.next_sibling()) {
        if (!IsElement(child))
            continue;
        std::string_view name = child.name();
        if (name == "S1") {
            ServiceListDoc::Service service;
            service.id = IntAttr(child, "ID");
            service.label = TextAttr(child, "L");
            service.name = TextAttr(child, "N");
            service.level = IntAttr(child, "F");
            service.real = IntAttr(child, "Real");
            service.chip = IntAttr(child, "Chip");
            AppendService(type, std::move(service), doc);
        } else if (name == "S2") {
            AppendBounded(type.candidates, IntAttr(child, "ID"), ServiceListDoc::kMaxCandidatesPerType, doc);
        }
    }
    // Cannot be refused here: the size was tested on entry and nothing in between adds a type.
    AppendBounded(doc.types, std::move(type), ServiceListDoc::kMaxTypes, doc);
}

void ReadOldType(const pugi::xml_node& element, ServiceListDoc& doc)
{
    if (doc.types.size() >= ServiceListDoc::kMaxTypes) {
        ++doc.dropped;
        return;
    }
    ServiceListDoc::Type type;
    type.id = IntAttr(element, "ID");
    type.name = TextAttr(element, "Name");
    std::string selected = TextAttr(element, "Selected");
    type.selected = selected.empty() ? 1 : ReadDecimal(selected.c_str());
    for (auto list = element.first_child(); list; list = list.next_sibling()) {
        if (!IsElement(list))
            continue;
        // The two lists may come in either order, and a repeated one adds to the same type instead
        // of replacing what was read. The bounds hold across the repeats, as they look at the
        // type's vectors.
        if (SameName(list.name(), "ServiceList")) {
            for (auto item = list.first_child(); item; item = item.next_sibling()) {
                if (!IsElement(item) || !SameName(item.name(), "Service"))
                    continue;
                ServiceListDoc::Service service;
                service.id = IntAttr(item, "ID");
                service.label = TextAttr(item, "Label");
                service.name = TextAttr(item, "Name");
                service.level = IntAttr(item, "F");
                service.real = IntAttr(item, "Real");
                service.chip = IntAttr(item, "Chip");
                AppendService(type, std::move(service), doc);
            }
        } else if (SameName(list.name(), "ServerList")) {
            for (auto item = list.first_child(); item; item = item.next_sibling())
                if (IsElement(item) && SameName(item.name(), "Server"))
                    AppendBounded(type.candidates, IntAttr(item, "ID"), ServiceListDoc::kMaxCandidatesPerType,
                                  doc);
        }
    }
    AppendBounded(doc.types, std::move(type), ServiceListDoc::kMaxTypes, doc);
}

void ReadOldServers(const pugi::xml_node& list, ServiceListDoc& doc)
{
    for (auto item = list.first_child(); item; item = item.next_sibling()) {
        if (!IsElement(item))
            continue;
        if (SameName(item.name(), "Server")) {
            ServiceListDoc::Server server;
            server.id = IntAttr(item, "ID");
            server.name = TextAttr(item, "Name");
            server.address = TextAttr(item, "Address");
            server.port = IntAttr(item, "Port");
            server.netType = IntAttr(item, "NetType");
            AppendBounded(doc.servers, std::move(server), ServiceListDoc::kMaxServers, doc);
        } else if (SameName(item.name(), "HttpUrl")) {
            // The last HttpUrl wins. One without an Address still sets `url`, to an empty string,
            // which differs from a list with no HttpUrl at all.
            doc.url = TextAttr(item, "Address");
        }
    }
}

} // namespace

std::optional<ServiceListDoc::Form> ServiceListFormOf(std::string_view rootName)
{
    if (SameName(rootName, "Wren"))
        return ServiceListDoc::Form::New;
    if (SameName(rootName, "WrenSettings"))
        return ServiceListDoc::Form::Old;
    return std::nullopt;
}

ServiceListDoc ReadNewServiceList(const pugi::xml_node& root)
{
    ServiceListDoc doc;
    doc.form = ServiceListDoc::Form::New;
    // These four are set even when the root lacks the attribute, so in this form a filled optional
    // does not prove that the list named the value.
    doc.version = IntAttr(root, "V");
    doc.netType = IntAttr(root, "NT");
    doc.log = IntAttr(root, "LOG");
    doc.man = IntAttr(root, "MAN");
    for (auto child = root.first_child(); child; child = child.next_sibling()) {
        if (!IsElement(child))
            continue;
        std::string_view name = child.name();
        // Element "T" is a type, while the attribute "T" of an "S" element is that server's net
        // type. The comparison is exact, so a lower-case "t" is passed over like any unknown
        // element.
        if (name == "T") {
            ReadNewType(child, doc);
        } else if (name == "S") {
            ServiceListDoc::Server server;
            server.id = IntAttr(child, "ID");
            server.name = TextAttr(child, "N");
            server.address = TextAttr(child, "A");
            server.port = IntAttr(child, "P");
            server.netType = IntAttr(child, "T");
            AppendBounded(doc.servers, std::move(server), ServiceListDoc::kMaxServers, doc);
        } else if (SameName(name, "Url")) {
            doc.url = TextAttr(child, "A");
        }
    }
    LogDropped(doc);
    return doc;
}

ServiceListDoc ReadOldServiceList(const pugi::xml_node& root)
{
    ServiceListDoc doc;
    doc.form = ServiceListDoc::Form::Old;
    for (auto child = root.first_child(); child; child = child.next_sibling()) {
        if (!IsElement(child))
            continue;
        std::string_view name = child.name();
        if (SameName(name, "Version")) {
            // The old form keeps its values as element text, not as attributes. A value is set
            // only when its element is there, so a caller can tell a missing Version from a given
            // one; `man` is never set here.
            doc.version = ReadDecimal(child.child_value());
        } else if (SameName(name, "NetType")) {
            doc.netType = ReadDecimal(child.child_value());
        } else if (SameName(name, "Log")) {
            doc.log = ReadDecimal(child.child_value());
        } else if (SameName(name, "ServiceTypeList")) {
            for (auto type = child.first_child(); type; type = type.next_sibling())
                if (IsElement(type) && SameName(type.name(), "ServiceType"))
                    ReadOldType(type, doc);
        } else if (SameName(name, "ServerList")) {
            // Only a ServerList directly below the root brings full servers. The one inside a
            // ServiceType holds bare ids and is read by ReadOldType.
            ReadOldServers(child, doc);
        }
    }
    LogDropped(doc);
    return doc;
}

ServiceListText ReadServiceListText(std::string_view text, std::optional<ServiceListDoc::Form> form)
{
    ServiceListText read;
    // Must come before the load, since the memory it guards against is taken by the parse itself.
    // Exactly 41,943,040 bytes (40 << 20) still passes.
    if (const std::size_t bytes = XmlDocumentBytesAtMost(text); bytes > ServiceListDoc::kMaxDocumentBytes) {
        read.status = ServiceListText::Status::NotXml;
        read.error = "its document could take " + std::to_string(bytes) + " bytes, more than the " +
                     std::to_string(ServiceListDoc::kMaxDocumentBytes) + " a list may: not read";
        return read;
    }
    pugi::xml_document doc;
    if (!LoadXmlText(doc, text, XmlTextRoad::ServerList, &read.error)) {
        read.status = ServiceListText::Status::NotXml;
        return read;
    }
    const auto root = doc.document_element();
    // A form given by the caller is taken without a look at the root's name, so OtherRoot can only
    // come back when none was given.
    if (!form)
        form = ServiceListFormOf(root.name());
    if (!form) {
        read.status = ServiceListText::Status::OtherRoot;
        return read;
    }
    // `root` is a handle into `doc`, which dies on return. The readers copy each text into a
    // std::string, and that is what lets the list outlive the document.
    read.list = *form == ServiceListDoc::Form::New ? ReadNewServiceList(root) : ReadOldServiceList(root);
    read.status = ServiceListText::Status::Read;
    return read;
}

// The port is taken as 32 bits, so 65536 is refused and not wrapped to 0. A colon is not among the
// accepted characters, so neither a "host:port" text nor an IPv6 literal passes. The ranges are
// spelled out to stay independent of the locale, and bytes above 127 match none of them.
bool IsUsableServerAddress(std::string_view address, std::int32_t port)
{
    if (port < 1 || port > 65535 || address.empty() || address.size() > kMaxHostName)
        return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}
