// A service list, "\service.xml" or a downloaded one, as read from its text
// before the catalogue takes it: the list's values and its elements in
// document order, in either of its two forms.
//
// New form:  <Wren V NT LOG MAN> <T ID N Selected|S> <S1 ID L N F Real Chip/> <S2 ID/> </T>
//            <S ID N A P T/> <Url A/> </Wren>        (T, S, S1, S2 exact; root, Url any case)
// Old form:  <WrenSettings> <Version/> <NetType/> <Log/> <ServiceTypeList> <ServiceType ID Name
//            Selected> <ServiceList><Service ID Label Name F Real Chip/></ServiceList>
//            <ServerList><Server ID/></ServerList> </ServiceType> </ServiceTypeList>
//            <ServerList> <Server ID Name Address Port NetType/> <HttpUrl Address/> </ServerList>
//            </WrenSettings>                          (every element name any case)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
} // namespace pugi

struct ServiceListDoc
{
    // The most entries a list may bring; those behind them are left out (and
    // logged once per list), so that an oversized list costs no more than this.
    static constexpr std::size_t kMaxTypes = 256;
    static constexpr std::size_t kMaxServicesPerType = 512;
    static constexpr std::size_t kMaxCandidatesPerType = 256;
    static constexpr std::size_t kMaxServers = 1024;
    // Services in all types together. Each listed service becomes an object
    // of its market's class for as long as the list names it, about 2.5 KiB
    // (the regional kinds, the most common), so 8,192 of them hold about
    // 21 MiB: with the parse of a 4 MiB list this keeps the driver within the
    // 80 MB it may grow by for whatever a peer sends.
    static constexpr std::size_t kMaxServices = 8192;
    // The parsed document of a list, at most: a 4 MiB text of nothing but
    // tiny elements would otherwise take over 100 MB while it is read. A list
    // within the bounds above takes about 20 MiB.
    static constexpr std::size_t kMaxDocumentBytes = std::size_t{40} << 20;

    enum class Form
    {
        New,
        Old,
    };

    struct Service
    {
        std::int32_t id = 0;
        std::string label;
        std::string name;
        std::int32_t level = 0; // "F"
        std::int32_t real = 0;
        std::int32_t chip = 0;
    };
    struct Type
    {
        std::int32_t id = 0;
        std::string name;
        std::int32_t selected = 1;
        std::vector<Service> services;
        std::vector<std::int32_t> candidates;
    };
    struct Server
    {
        std::int32_t id = 0;
        std::string name;
        std::string address;
        std::int32_t port = 0;
        std::int32_t netType = 0;
    };

    Form form = Form::New;
    // The list's values; the old form sets only those it holds.
    std::optional<std::int32_t> version;
    std::optional<std::int32_t> netType;
    std::optional<std::int32_t> log;
    std::optional<std::int32_t> man;
    std::vector<Type> types; // the new form's type 8888 is left out
    std::vector<Server> servers;
    std::optional<std::string> url;
    // Services kept in all types, and the entries left out for the bounds above.
    std::size_t services = 0;
    std::size_t dropped = 0;
};

// A list text as read: its entries, or why it is none.
struct ServiceListText
{
    enum class Status
    {
        Read,      // `list` holds its entries
        NotXml,    // the text does not parse, or its document would pass
                   // kMaxDocumentBytes; `error` says where and why
        OtherRoot, // its root names neither form
    };
    Status status = Status::NotXml;
    std::string error;
    ServiceListDoc list;
};

// The root decides the form: "Wren" the new, "WrenSettings" the old (any case).
std::optional<ServiceListDoc::Form> ServiceListFormOf(std::string_view rootName);

// Reads a list of the given form from its root element.
ServiceListDoc ReadNewServiceList(const pugi::xml_node& root);
ServiceListDoc ReadOldServiceList(const pugi::xml_node& root);

// Loads `text` and reads its list in the form its root names, or in `form`
// whatever its root; a text whose document could pass kMaxDocumentBytes is
// not loaded. The document is gone when it returns: a list costs its
// entries from here on, not its parsed text.
ServiceListText ReadServiceListText(std::string_view text, std::optional<ServiceListDoc::Form> form = {});

// What a server entry may hold: a port of 1 to 65535 and an address made of
// host-name characters (letters, digits, "-", "." and "_").
bool IsUsableServerAddress(std::string_view address, std::int32_t port);
