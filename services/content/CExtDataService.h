// The extended data service (service id 2056): per-stock and whole-market
// data sets the host asks for (request type 23), typed by an agent id (an
// access right the user holds) and a data type. The server describes each
// pair by a list of field definitions; every answer becomes one "ExtData"
// document (303/521) whose items are the node's records laid out by them.
// User-interface thread only.
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "services/content/ContentDeps.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CDecodeBudget;

namespace pugi {
class xml_node;
}

// One field definition (48 bytes of the unpacked definition node).
struct ExtDataField
{
    static constexpr std::size_t kSize = 48;
    static constexpr std::size_t kNameWidth = 40;

    std::string name;      // the element name of the field in the document
    std::int32_t kind = 0; // 0: text; otherwise a number
    std::int32_t size = 0; // text: its byte length; number: its decimal places (0 or less: an integer)
};

// One host request.
struct ExtDataRequest
{
    static constexpr std::size_t kMaxLabel = 11;

    std::int32_t agentId = 0; // 0 or less: every known pair
    std::int32_t dataType = 0;
    std::string label;              // empty: the whole market
    std::int32_t code = 0;          // from the label once issued
    std::int32_t knownVersion = 0;  // a whole-market read starts here; then the node's
    std::int32_t knownSequence = 0; // likewise
    std::uint32_t time = 0;         // tick count (ms) when added, or issued again
    std::int32_t state = 0;         // 0 waiting, 1 issued
};

class CExtDataService final : public CBaseService, public IExtDataRequests
{
public:
    static constexpr std::uint16_t kAgentListNode = 0xFFFF;
    static constexpr std::uint16_t kDefinitionNode = 0xF312;
    static constexpr std::uint16_t kWholeMarketNode = 0xF310;
    static constexpr std::int32_t kSubTypeExtData = kHostSubTypeExtData;
    // A repeated host request within this time is dropped.
    static constexpr std::uint32_t kRepeatWindowMs = 600'000;
    // Decimal places of a number field are clamped to 0..kMaxDecimals.
    static constexpr std::int32_t kMaxDecimals = 9;

    using DefinitionKey = std::pair<std::int32_t, std::int32_t>; // (agent id, data type)
    using Definitions = std::vector<ExtDataField>;

    explicit CExtDataService(SessionContext& context, ContentDeps deps = {});
    ~CExtDataService() override;

    void AddExtDataRequest(std::int32_t agentId, std::int32_t dataType, std::string_view label,
                           std::int32_t knownVersion, std::int32_t knownSequence) override;
    // Kind 1: an access right granted (value = the right).
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override;
    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;

    void RequestExtData(std::size_t index);
    void SendExtData(const NodePath& path);
    // Adds one "Item" element below `root` per record of `bytes` laid out by
    // the definitions and returns their number; none when the definitions
    // take no bytes. A field whose name is no XML name is left out (its bytes
    // consumed) and logged once while *nameLogged is false. Each element is
    // taken from `budget` (the document's, of what one host frame takes:
    // a record of one byte may name thousands of fields) before it is made;
    // once it refuses (its line said so) nothing more is added. Without a
    // budget, one of that size for these bytes alone.
    static int FormatItem(std::string_view bytes, const Definitions& definitions, pugi::xml_node& root,
                          bool* nameLogged, CDecodeBudget* budget = nullptr);
    // The definitions of an unpacked definition node; nothing when its field
    // count runs past its bytes.
    static std::optional<Definitions> ParseDefinitions(std::string_view unpacked);
    // Whether the text may stand as an element name.
    static bool IsElementName(std::string_view name);
    // A number field's text: raw / 10^decimals as a float printed with that
    // many decimals (locale-independent); raw in decimal for 0 or less.
    static std::string FormatNumber(std::int32_t raw, std::int32_t decimals);

    std::map<DefinitionKey, Definitions> m_mapDefinitions;
    std::vector<ExtDataRequest> m_vecRequests;

private:
    std::uint32_t Now() const;
    CBaseService* StartedServiceByLabel(std::string_view label) const;
    NodePath DataPath(std::int32_t agentId, std::int32_t dataType, bool wholeMarket, std::int32_t code) const;
    // Requests one data node (whole market: pushed; a stock: once).
    void RequestDataNode(const NodePath& path, bool wholeMarket);

    ContentDeps m_deps;
};
