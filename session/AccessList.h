// The access list that a successful sign-in answer carries: the server's
// return state and, per service, the message groups the user may see. Texts
// are GBK bytes, passed through unconverted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AccessEntry
{
    std::int32_t serviceId = 0;
    std::vector<std::int32_t> groups; // attribute Value, in order
    // Attribute Name, one per group; empty when its count differs from the groups'.
    std::vector<std::string> names;
};

struct AccessList
{
    std::vector<std::int32_t> returnStates; // every ReturnState's Value, in order
    std::vector<AccessEntry> entries;       // every Access element, in order
    // The document to forward to the host: as received when the Access elements
    // are kept, otherwise re-serialised without them.
    std::string forHost;
};

// Reads the document (one root of any name; its children in order; element
// names compared without regard to case, attribute names exactly). Nothing when
// the text is not well-formed XML.
std::optional<AccessList> ParseAccessList(std::string_view xml, bool keepAccessElements);

// The usual decimal conversion of an attribute text: optional blanks and sign,
// then digits up to the first other character; no digits gives 0; values beyond
// the int32 range saturate.
std::int32_t XmlTextToInt(std::string_view text);
