// The access list that a successful sign-in answer carries: the server's
// return state and, per service, the message groups the user may see. Texts
// are GBK bytes, passed through unconverted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
    std::vector<AccessEntry> entries;       // every Access element, in order (without a sink)
    // `forHostHead`, then the document to forward to the host: as received
    // when the Access elements are kept, otherwise re-serialised without them.
    std::string forHost;
};

// The most nodes (elements, runs of text, CDATA sections) and attributes
// together that reading one piece of a list builds: the XML library takes
// about 64 bytes for each, so a piece's document holds about 4 MiB at most
// besides its text. A piece is also at most 256 KiB of the root's content
// and its children, read whole; a root child with more nodes than this is read
// as its start tag alone, its content dropped unread (logged).
inline constexpr std::size_t kMaxAccessListPieceNodes = 65536;
// The most the list for the host (`forHost`, its head included) holds: the
// size of the largest packet, which brings the list. The sessions keep the
// last list sent for the program's life (session/PacketSplitter.cpp counts it).
// A list written without its Access elements may come out larger than it
// came (the characters a server left bare are escaped): one that would pass
// this is dropped (logged), as is one within a head's size of the largest
// packet kept as received.
inline constexpr std::size_t kMaxAccessListBytes = 16u << 20;

// Takes each Access element as it is read, in order, instead of `entries`:
// a list may hold hundreds of thousands of them.
using AccessEntrySink = std::function<void(const AccessEntry&)>;

// Reads the document (one root of any name; its children in order; element
// names compared without regard to case, attribute names exactly). Nothing when
// the text is not well-formed XML (and nothing handed to `onEntry`); the
// content of a root child past kMaxAccessListPieceNodes is dropped unread, its
// nesting alone checked.
// `forHostHead` begins `forHost`, so that a message for the host is built in
// one buffer (a list may be megabytes long).
std::optional<AccessList> ParseAccessList(std::string_view xml, bool keepAccessElements,
                                          std::string_view forHostHead = {},
                                          const AccessEntrySink& onEntry = {});
// The same, reading the bytes of `xml` in place (they are cut up and no
// longer the document afterwards): a large list is not copied for reading.
std::optional<AccessList> ParseAccessListInPlace(std::span<char> xml, bool keepAccessElements,
                                                 std::string_view forHostHead = {},
                                                 const AccessEntrySink& onEntry = {});

// The usual decimal conversion of an attribute text: optional blanks and sign,
// then digits up to the first other character; no digits gives 0; values beyond
// the int32 range saturate.
std::int32_t XmlTextToInt(std::string_view text);
