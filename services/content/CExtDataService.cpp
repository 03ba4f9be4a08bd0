/*
 * Fetches records of configurable fields, kept per agent and data type, and sends them to the host
 * as an XML document. The layout of a record is itself data: the agent list names the data types,
 * each type's definitions node describes its fields, and data is asked for only once some
 * definitions are known. Until then requests wait in m_vecRequests with state 0; RequestExtData
 * sets state 1 when it issues them. Arriving data nodes are matched to a request by agent, type
 * and code, formatted under m_mapDefinitions and posted. Node paths tell the kinds of node apart
 * by their length and last part.
 */
#include "services/content/CExtDataService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/DecodeBudget.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "services/content/ContentFrames.h"
#include "services/content/ContentNodes.h"
#include "services/content/ContentXml.h"
#include "session/CServiceCatalogue.h"
#include "session/FrameRoom.h"
#include "session/SessionPeers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <pugixml.hpp>
#include <sstream>

namespace {

// "全市场，version=%d, sequence=%d.\r\n" (GBK).
constexpr const char kTextWholeMarket[] = "\xc8\xab\xca\xd0\xb3\xa1\xa3\xacversion=%d, sequence=%d.\r\n";

// An unpacked definitions node holds a u16 field count at byte 10, and the field entries follow
// directly from byte 12.
constexpr std::size_t kDefinitionCountAt = 10;
constexpr std::size_t kDefinitionsAt = 12;
constexpr std::size_t kNumberWidth = 4;
// Digits of a stock code taken from a label (more would not fit an int32).
constexpr std::size_t kMaxCodeDigits = 9;

// The stock code in a label: the decimal digits from its third character on.
std::int32_t CodeOfLabel(std::string_view label)
{
    // "SH600000" gives 600000 and "SH60A1" gives 60; a label without a digit in third place gives
    // 0.
    std::int32_t code = 0;
    for (std::size_t i = 2; i < label.size() && i < 2 + kMaxCodeDigits; ++i) {
        const char c = label[i];
        if (c < '0' || c > '9')
            break;
        code = code * 10 + (c - '0');
    }
    return code;
}

std::string LabelText(std::string_view label)
{
    // Without a NUL, find returns npos and substr keeps the whole label.
    label = label.substr(0, label.find('\0'));
    return std::string(label.substr(0, ExtDataRequest::kMaxLabel));
}

// The width a record takes under the definitions (texts of negative size count as 0).
std::size_t RecordWidth(const CExtDataService::Definitions& definitions)
{
    // A number takes four bytes whatever its size says, since size then means decimals. A number,
    // a text of size 8 and a text of size -3 make 4 + 8 + 0 = 12.
    std::size_t width = 0;
    for (const auto& field : definitions)
        width += field.kind != 0 ? kNumberWidth : static_cast<std::size_t>(std::max(field.size, 0));
    return width;
}

// What an element with its text takes of a document's budget: the XML
// library's two nodes (the element and its text, about 64 bytes each) and
// the copies of its name and text, as much as the text it is saved as.
std::size_t ElementBytes(std::string_view name, std::string_view text)
{
    // An "Item" without text costs 128 + 2 * 4 + 0 = 136 bytes.
    return 128 + 2 * name.size() + text.size();
}

// An element with its text (an empty text leaves the element empty).
void AddValue(pugi::xml_node& parent, const char* name, const std::string& text)
{
    auto element = parent.append_child(name);
    if (!text.empty())
        element.text().set(text.c_str());
}

} // namespace

CExtDataService::CExtDataService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps))
{}

CExtDataService::~CExtDataService() = default;

std::uint32_t CExtDataService::Now() const
{
    // Cutting the tick to 32 bits makes it wrap after about 49.7 days, so times may only be
    // compared by their unsigned difference, as AddExtDataRequest does.
    return static_cast<std::uint32_t>(m_deps.clock ? m_deps.clock->TickMs() : Clock().TickMs());
}

CBaseService* CExtDataService::StartedServiceByLabel(std::string_view label) const
{
    // A lookup supplied in the dependencies takes precedence over the catalogue. With neither, the
    // result is null, which RequestExtData treats as a market that is not running.
    if (m_deps.startedServiceByLabel)
        return m_deps.startedServiceByLabel(label);
    return Context().catalogue ? Context().catalogue->GetStartedServiceByLabel(label) : nullptr;
}

NodePath CExtDataService::DataPath(std::int32_t agentId, std::int32_t dataType, bool wholeMarket,
                                   std::int32_t code) const
{
    // A whole-market path has four parts and a stock path five, and the receiving methods rely on
    // that length. The code is split into 16-bit halves, low half first: 600000 (0x927C0) becomes
    // 10176 and 9.
    NodePath path{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(agentId),
                  static_cast<std::uint16_t>(dataType)};
    if (wholeMarket) {
        path.push_back(kWholeMarketNode);
    } else {
        const auto value = static_cast<std::uint32_t>(code);
        path.push_back(static_cast<std::uint16_t>(value & 0xFFFF));
        path.push_back(static_cast<std::uint16_t>(value >> 16));
    }
    return path;
}

void CExtDataService::RequestDataNode(const NodePath& path, bool wholeMarket)
{
    // The request states the version and sequence of what the store already holds for this path.
    // Only whole-market paths are also added to the push paths; a stock is asked for once per
    // request.
    const auto info = StoredNodeInfo(Store(), path);
    RequestNodeData(path, info.version, info.sequence, wholeMarket ? 1 : 0);
    if (wholeMarket)
        AddPushPath(m_vecPushPaths, path);
}

// ---------------------------------------------------------------------------
// Requests

void CExtDataService::ProcessHostRequest(std::int32_t kind, std::int32_t value)
{
    try {
        if (kind != 1)
            return;
        // The value takes the agent's place in the path, and OnReceiveNodeData later reads it back
        // from there to build the paths of the definitions.
        const NodePath path{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(value),
                            kAgentListNode};
        // The stored list is deleted and version 0, sequence 0 are sent, so the request does not
        // build on an earlier list.
        Store().delData(path);
        RequestNodeData(path, 0, 0, 0);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: right %d: %s", m_nServiceID, value, e.what());
    }
}

void CExtDataService::AddExtDataRequest(std::int32_t agentId, std::int32_t dataType, std::string_view label,
                                        std::int32_t knownVersion, std::int32_t knownSequence)
{
    try {
        // Stored labels went through the same trimming, so the comparison below must use the
        // trimmed text; an overlong label would otherwise never match its own earlier request.
        const auto text = LabelText(label);
        const auto now = Now();
        // One past the end means "not found". It is also the place where push_back puts a new
        // request, so the final RequestExtData(index) serves both cases.
        std::size_t index = m_vecRequests.size();
        for (std::size_t i = 0; i < m_vecRequests.size(); ++i) {
            const auto& r = m_vecRequests[i];
            if (r.agentId == agentId && r.dataType == dataType && r.label == text) {
                index = i;
                break;
            }
        }
        if (index < m_vecRequests.size()) {
            auto& old = m_vecRequests[index];
            // The unsigned difference stays right across a wrap of the tick: now 10 and time
            // 0xFFFFFFF0 give 26 ms. The time is renewed only when a stock request is issued
            // again, not by each repeat.
            if (now - old.time <= kRepeatWindowMs)
                return;
            // A stock request answered once is asked again (its answer may have
            // been lost); a whole-market request keeps receiving pushes.
            if (!old.label.empty() && old.state == 1) {
                LOG_LINE("stock request %s (%d, %d) repeated after %u ms: issued again",
                         LogHead(old.label).c_str(), agentId, dataType, now - old.time);
                // RequestExtData skips requests in state 1, so the state has to go back to 0 for
                // the request to be sent again.
                old.state = 0;
                old.time = now;
            }
        } else {
            ExtDataRequest request;
            request.agentId = agentId;
            request.dataType = dataType;
            request.label = text;
            request.knownVersion = knownVersion;
            request.knownSequence = knownSequence;
            request.time = now;
            m_vecRequests.push_back(std::move(request));
        }
        // Without definitions the request stays in state 0, and OnReceiveNodeData issues it when
        // the first definitions arrive.
        if (!m_mapDefinitions.empty())
            RequestExtData(index);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: request (%d, %d): %s", m_nServiceID, agentId, dataType, e.what());
    }
}

void CExtDataService::RequestExtData(std::size_t index)
{
    if (m_mapDefinitions.empty() || index >= m_vecRequests.size() || m_vecRequests[index].state == 1)
        return;
    // A copy, not a reference: the push_back in the loop below may move the vector's elements
    // while the request is still being read.
    const ExtDataRequest request = m_vecRequests[index];
    const bool wholeMarket = request.label.empty();
    std::int32_t code = 0;
    if (!wholeMarket) {
        // The label's first two characters name the market. State 0 is kept on return, so the next
        // definitions node, or a repeat after the window, tries again.
        if (!StartedServiceByLabel(std::string_view(request.label).substr(0, 2)))
            return; // the market does not run: the request waits
        code = CodeOfLabel(request.label);
    }
    // Answers carry the code and not the label, so SendExtData and OnReceiveInvalidNode need it
    // stored here to find the request.
    m_vecRequests[index].code = code;
    m_vecRequests[index].state = 1;
    // A positive agent names a single pair. Zero or less stands for the pairs defined at this
    // moment, and the request's own data type is then not used.
    if (request.agentId > 0) {
        RequestDataNode(DataPath(request.agentId, request.dataType, wholeMarket, code), wholeMarket);
        return;
    }
    // The keys are copied first so that a change to the map during the loop cannot invalidate the
    // iteration.
    std::vector<DefinitionKey> keys;
    for (const auto& [key, fields] : m_mapDefinitions)
        keys.push_back(key);
    for (const auto& [agent, type] : keys) {
        RequestDataNode(DataPath(agent, type, wholeMarket, code), wholeMarket);
        // A pair expanded before (the request repeated) is issued again, not copied twice.
        // Copies of the bindings: clang before 16 cannot capture structured bindings.
        auto same =
            std::find_if(m_vecRequests.begin(), m_vecRequests.end(),
                         [&request, agent = agent, type = type](const ExtDataRequest& r) {
                             return r.agentId == agent && r.dataType == type && r.label == request.label;
                         });
        // With pairs (1, 2) and (1, 3) defined, a request for agent 0 leaves three entries: itself
        // and one per pair. The per-pair entries are the ones that answers match.
        if (same != m_vecRequests.end()) {
            same->code = code;
            same->state = 1;
            continue;
        }
        ExtDataRequest copy = request;
        copy.agentId = agent;
        copy.dataType = type;
        copy.code = code;
        // The known version and sequence came with the general request and say nothing about this
        // single pair, so the copy starts from 0.
        copy.knownVersion = 0;
        copy.knownSequence = 0;
        copy.state = 1;
        m_vecRequests.push_back(std::move(copy));
    }
}

// ---------------------------------------------------------------------------
// Lifecycle and notices

void CExtDataService::OnStart()
{
    // The requests are kept, so those made before the start can wait for definitions; OnStop drops
    // both.
    m_mapDefinitions.clear();
}

void CExtDataService::OnStop()
{
    m_mapDefinitions.clear();
    m_vecRequests.clear();
}

void CExtDataService::OnReceiveNodeData(const NodePath& path, const NodeInfo& /*before*/,
                                        const NodeInfo& /*after*/)
{
    try {
        // Three parts are an agent list: four-byte entries whose low 16 bits are a data type, so
        // 0x00010005 names type 5. A trailing entry of fewer than four bytes is ignored.
        if (path.size() == 3) {
            const auto data = ReadNode(Store(), path);
            for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
                ByteReader reader(std::string_view(data).substr(at, 4));
                const auto type = static_cast<std::uint16_t>(reader.U32() & 0xFFFF);
                const NodePath definition{static_cast<std::uint16_t>(m_nServiceID), path[1], type,
                                          kDefinitionNode};
                // Each listed type leads to a request for its definitions, whose arrival takes the
                // branch below.
                const auto info = StoredNodeInfo(Store(), definition);
                RequestNodeData(definition, info.version, info.sequence, 0);
            }
            return;
        }
        if (path.size() == 4 && path[3] == kDefinitionNode) {
            const auto data = ReadNode(Store(), path);
            if (data.empty())
                return;
            // An empty result also covers unpacked data shorter than the 12-byte head. Definitions
            // held from before then stay in force.
            auto definitions = ParseDefinitions(CCompressManage::UnCompressData(data, false));
            if (!definitions) {
                LOG_LINE("definitions %s: the field count runs past the data; the node is left out",
                         path.ToString().c_str());
                return;
            }
            m_mapDefinitions[{path[1], path[2]}] = std::move(*definitions);
            // The loop goes by index and reads the size anew because RequestExtData can append to
            // the vector, which would invalidate iterators. Appended entries are already in state
            // 1 and are passed over.
            for (std::size_t i = 0; i < m_vecRequests.size(); ++i)
                RequestExtData(i);
            return;
        }
        if ((path.size() == 4 && path[3] == kWholeMarketNode) || path.size() == 5)
            SendExtData(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: node %s: %s", m_nServiceID, path.ToString().c_str(), e.what());
    }
}

void CExtDataService::OnReceiveInvalidNode(const NodePath& path)
{
    const bool wholeMarket = path.size() == 4 && path[3] == kWholeMarketNode;
    if (!wholeMarket && path.size() != 5)
        return;
    // Joins the halves that DataPath split: 10176 | 9 << 16 gives 600000 again.
    const std::int32_t code =
        wholeMarket ? 0 : static_cast<std::int32_t>(path[3] | static_cast<std::uint32_t>(path[4]) << 16);
    for (auto it = m_vecRequests.begin(); it != m_vecRequests.end(); ++it) {
        if (it->agentId != path[1] || it->dataType != path[2])
            continue;
        if (wholeMarket ? it->label.empty() : (!it->label.empty() && it->code == code)) {
            // Erasing invalidates the iterator, so the loop must end here. With its entry gone,
            // the same request made again counts as new and is not held back by the repeat window.
            m_vecRequests.erase(it);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// The document

void CExtDataService::SendExtData(const NodePath& path)
{
    // Four parts can be taken as whole-market here because OnReceiveNodeData passes on no other
    // path of that length.
    const bool wholeMarket = path.size() == 4;
    const std::int32_t agent = path[1];
    const std::int32_t type = path[2];
    const std::int32_t code =
        wholeMarket ? 0 : static_cast<std::int32_t>(path[3] | static_cast<std::uint32_t>(path[4]) << 16);
    std::size_t index = m_vecRequests.size();
    for (std::size_t i = 0; i < m_vecRequests.size(); ++i) {
        const auto& r = m_vecRequests[i];
        if (r.agentId == agent && r.dataType == type &&
            (wholeMarket ? r.label.empty() : (!r.label.empty() && r.code == code))) {
            index = i;
            break;
        }
    }
    // Data that no request matches is not sent to the host.
    if (index == m_vecRequests.size())
        return;

    pugi::xml_document document;
    auto root = document.append_child("ExtData");
    AddValue(root, "AgentID", std::to_string(agent));
    AddValue(root, "DataType", std::to_string(type));
    AddValue(root, "StkLabel", m_vecRequests[index].label);
    const auto& definitions = m_mapDefinitions[{agent, type}];

    int items = 0;
    bool nameLogged = false;
    NodeInfo last;
    const std::string what = "extended data " + path.ToString();
    // One budget covers the whole document, so many small pieces together are bounded just like
    // one large one.
    CDecodeBudget budget(FrameRoom::kBytes, what.c_str(), 0);
    if (wholeMarket) {
        // Reading starts from what the request already has, and `last` comes back with the version
        // and sequence reached.
        last.version = m_vecRequests[index].knownVersion;
        last.sequence = m_vecRequests[index].knownSequence;
        ReadNodePieces(Store(), path, last, [&](std::string_view piece) {
            // After a refusal the remaining pieces are not unpacked, as the document will be
            // dropped anyway.
            if (budget.Refused())
                return;
            const auto records = CCompressManage::UnCompressData(piece, false);
            if (records.empty())
                return;
            LOG_LINE(kTextWholeMarket, last.version, last.sequence);
            items += FormatItem(records, definitions, root, &nameLogged, &budget);
        });
    } else {
        // Stock data is formatted as stored, whereas whole-market pieces are unpacked first. An
        // empty node sends nothing and leaves the known version as it was.
        const auto data = ReadNode(Store(), path, &last);
        if (data.empty())
            return;
        items += FormatItem(data, definitions, root, &nameLogged, &budget);
    }
    // Set before the budget check, so after a refused document the next push continues behind
    // these pieces instead of reading them again.
    m_vecRequests[index].knownVersion = last.version;
    m_vecRequests[index].knownSequence = last.sequence;
    if (budget.Refused())
        return; // its line said so; nothing of it goes to the host
    // These elements follow the items because the final version, sequence and count are known only
    // after reading. A whole-market answer without records is still sent, with a count of 0.
    AddValue(root, "Version", std::to_string(last.version));
    AddValue(root, "Sequence", std::to_string(last.sequence));
    AddValue(root, "ItemCount", std::to_string(items));
    SendToHost(Context(), XmlFrame(kSubTypeExtData, RawDocumentText(document)),
               HostPost::Answer("extended data"));
}

int CExtDataService::FormatItem(std::string_view bytes, const Definitions& definitions, pugi::xml_node& root,
                                bool* nameLogged, CDecodeBudget* budget)
{
    if (RecordWidth(definitions) == 0)
        return 0; // the bytes would never be consumed
    // Used only when the caller passes no budget; the limit then applies to this one call.
    CDecodeBudget own(FrameRoom::kBytes, "extended data", bytes.size());
    CDecodeBudget& taken = budget ? *budget : own;
    int items = 0;
    // With a number and a text of size 8, a record is 12 bytes, so 24 bytes give two items. With
    // 26 bytes the last two start a third item whose elements are empty, and it is counted too.
    while (!bytes.empty()) {
        if (!taken.Take(ElementBytes("Item", "")))
            return items;
        auto item = root.append_child("Item");
        ++items;
        for (const auto& field : definitions) {
            std::string text;
            if (field.kind != 0) {
                const auto take = std::min(kNumberWidth, bytes.size());
                if (take == kNumberWidth) {
                    ByteReader reader(bytes.substr(0, kNumberWidth));
                    text = FormatNumber(reader.I32(), field.size);
                }
                bytes.remove_prefix(take); // a partial number shows nothing
            } else {
                const auto take = std::min(static_cast<std::size_t>(std::max(field.size, 0)), bytes.size());
                const auto value = bytes.substr(0, take);
                // The text ends at its first NUL, but the field's full width is consumed below so
                // that the next field starts at its proper place.
                text.assign(value.substr(0, value.find('\0')));
                bytes.remove_prefix(take);
            }
            // Checked only after the field's bytes are consumed, so leaving out a badly named
            // field does not shift the ones behind it.
            if (IsElementName(field.name)) {
                if (!taken.Take(ElementBytes(field.name, text)))
                    return items;
                AddValue(item, field.name.c_str(), text);
            } else if (nameLogged && !*nameLogged) {
                *nameLogged = true;
                LOG_LINE("a field name is no XML name (\"%s\"); such fields are left out",
                         LogHead(field.name).c_str());
            }
        }
    }
    return items;
}

std::optional<CExtDataService::Definitions> CExtDataService::ParseDefinitions(std::string_view unpacked)
{
    if (unpacked.size() < kDefinitionsAt)
        return std::nullopt;
    ByteReader head(unpacked.substr(kDefinitionCountAt, 2));
    const std::size_t count = head.U16();
    // Dividing the remaining bytes by the entry size keeps every substr below within the data.
    // Exactly 12 bytes with count 0 pass and give empty definitions; count 1 there is refused.
    if (count > (unpacked.size() - kDefinitionsAt) / ExtDataField::kSize)
        return std::nullopt;
    Definitions definitions;
    definitions.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ByteReader reader(unpacked.substr(kDefinitionsAt + i * ExtDataField::kSize, ExtDataField::kSize));
        ExtDataField field;
        // Each entry is read in this order: a name of fixed width, then kind, then size, both as
        // int32.
        field.name = reader.FixedString(ExtDataField::kNameWidth);
        field.kind = reader.I32();
        field.size = reader.I32();
        definitions.push_back(std::move(field));
    }
    return definitions;
}

bool CExtDataService::IsElementName(std::string_view name)
{
    if (name.empty())
        return false;
    const char first = name.front();
    // Digits, '-' and '.' may not begin an XML name but may stand later in it, so only the first
    // character is tested for them.
    if ((first >= '0' && first <= '9') || first == '-' || first == '.')
        return false;
    // As unsigned char, bytes from 0x80 up do not turn negative and fail the test for control
    // characters, so names in GBK pass.
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7F)
            return false;
        switch (c) {
        case '<':
        case '>':
        case '&':
        case '"':
        case '\'':
        case '/':
        case '=':
        case '?':
        case '!':
            return false;
        default:
            break;
        }
    }
    return true;
}

std::string CExtDataService::FormatNumber(std::int32_t raw, std::int32_t decimals)
{
    // Raw 12345 gives "12345" with 0 decimals and "123.45" with 2.
    if (decimals <= 0)
        return std::to_string(raw);
    decimals = std::min(decimals, kMaxDecimals);
    // Going through float keeps about seven significant digits: 123456789 with 2 decimals becomes
    // 1234567.875 and is shown as "1234567.88".
    const auto value = static_cast<float>(static_cast<double>(raw) / std::pow(10.0, decimals));
    char buffer[64];
    // to_chars ignores the locale, so the decimal separator is a point on every system. If the
    // buffer were too short, the raw integer is returned.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return std::to_string(raw);
    return std::string(buffer, end);
}
