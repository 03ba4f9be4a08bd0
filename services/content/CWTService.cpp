/*
 * Asks for five nodes at start and passes what arrives on to the host, as XML built from records
 * or as the stored block. Ask requests a node and registers its push path; OnReceiveNodeData hands
 * the path to Forward, which reads the node from the store and picks the parser by the path's
 * length and second component. Asked paths whose data was sent are kept in m_setStateNodes, and
 * ResendStates runs them through Forward again. The parsers return false only for empty data, so
 * such a node is not remembered.
 */
#include "services/content/CWTService.h"

#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "services/content/ContentFrames.h"
#include "services/content/ContentNodes.h"
#include "services/content/ContentText.h"
#include "services/content/ContentXml.h"

#include <exception>
#include <pugixml.hpp>
#include <sstream>

namespace {

enum class Kind
{
    Text,
    Int,
    Double
};

// The width matters for text only; the numeric kinds read 4 or 8 bytes from the offset, whatever
// it says.
struct ItemField
{
    std::size_t offset;
    std::size_t width;
    Kind kind;
    const char* name;
};

// The 24 fields of an item record in document order (bytes 844-847 are not read).
constexpr ItemField kItemFields[] = {
    {0, 20, Kind::Text, "WC"},    {20, 50, Kind::Text, "WN"},   {70, 20, Kind::Text, "SC"},
    {90, 50, Kind::Text, "SN"},   {140, 20, Kind::Text, "EC"},  {160, 50, Kind::Text, "EN"},
    {210, 206, Kind::Text, "LA"}, {416, 8, Kind::Double, "TQ"}, {424, 4, Kind::Int, "SD"},
    {428, 4, Kind::Int, "ED"},    {432, 255, Kind::Text, "SM"}, {687, 101, Kind::Text, "IU"},
    {788, 4, Kind::Int, "TM"},    {792, 4, Kind::Int, "ES"},    {796, 4, Kind::Int, "WT"},
    {800, 8, Kind::Double, "IC"}, {808, 8, Kind::Double, "IP"}, {816, 8, Kind::Double, "CR"},
    {824, 8, Kind::Double, "SP"}, {832, 4, Kind::Int, "ST"},    {836, 4, Kind::Int, "PT"},
    {840, 4, Kind::Int, "PP"},    {848, 8, Kind::Double, "IQ"}, {856, 24, Kind::Text, "SS"},
};

// "时间：" and ", 内容：" in GBK.
constexpr const char* kTimeLabel = "\xCA\xB1\xBC\xE4\xA3\xBA";
constexpr const char* kTextLabel = ", \xC4\xDA\xC8\xDD\xA3\xBA";

std::string FieldValue(std::string_view record, const ItemField& field)
{
    ByteReader reader(record);
    reader.Seek(field.offset);
    switch (field.kind) {
    case Kind::Int:
        return std::to_string(reader.I32());
    case Kind::Double:
        return FixedText(reader.F64(), 6);
    case Kind::Text:
        break;
    }
    return FieldText(record, field.offset, field.width);
}

} // namespace

CWTService::CWTService(SessionContext& context) : CBaseService(context) {}

void CWTService::Ask(const NodePath& path, bool whole)
{
    // Stays at its defaults when the stored copy is deleted, so the request names no version from
    // the store; otherwise it carries the version and sequence held there.
    NodeInfo info;
    if (whole)
        Store().delData(path);
    else
        info = StoredNodeInfo(Store(), path);
    RequestNodeData(path, info.version, info.sequence, 1);
    AddPushPath(m_vecPushPaths, path);
}

void CWTService::OnStart()
{
    const auto id = static_cast<std::uint16_t>(m_nServiceID);
    Ask(ItemTablePath(), false);
    // Nodes 1 and 2 are asked for whole, so their stored copies are dropped before the request;
    // the other three keep theirs.
    Ask(NodePath{id, 1}, true);
    Ask(NodePath{id, 2}, true);
    Ask(NodePath{id, 3}, false);
    Ask(NodePath{id, 4}, false);
}

void CWTService::OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&)
{
    try {
        // Kept for the five nodes the service asks for (routed here, a path's
        // first component is the service's id).
        const bool asked = path.size() == 2 || path == ItemTablePath();
        // Forward runs first, so data is sent for any path it knows; the second test decides only
        // whether ResendStates will repeat it.
        if (Forward(path, kEveryPeer, true) && asked)
            m_setStateNodes.insert(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_nServiceID, e.what());
    }
}

NodePath CWTService::ItemTablePath() const
{
    return NodePath{static_cast<std::uint16_t>(m_nServiceID), 0xFFFF, 0xFFFF};
}

bool CWTService::Forward(const NodePath& path, int target, bool arrived)
{
    // Any path of three components is parsed as the item table, not ItemTablePath alone; that is
    // why OnReceiveNodeData compares the path itself.
    if (path.size() == 3)
        return ParseItemData(ReadNode(Store(), path), target);
    if (path.size() != 2)
        return false;
    switch (path[1]) {
    case 1:
        return ParseContextData(ReadNode(Store(), path), target, arrived);
    case 2:
        return ParseValueData(ReadNode(Store(), path), target);
    case 3:
        return SendRawData(kSubTypeBlock3, ReadNode(Store(), path), target);
    case 4:
        return SendRawData(kSubTypeBlock4, ReadNode(Store(), path), target);
    default:
        return false;
    }
}

void CWTService::ResendStates(int target)
{
    CBaseService::ResendStates(target);
    // False for arrived keeps ParseContextData from logging the same lines again on a resend.
    for (const NodePath& path : m_setStateNodes)
        Forward(path, target, false);
}

bool CWTService::ParseItemData(std::string_view data, int target)
{
    if (data.empty())
        return false;
    // The record views below point into bytes, so it must live until the loop ends.
    const auto bytes = UnpackNode(data);
    pugi::xml_document document;
    auto root = document.append_child("root");
    // A remainder shorter than a record is dropped; if no whole record is there, the root still
    // goes out without nodes. kItemSize must reach byte 880, where the last field ends (856 + 24).
    for (std::size_t at = 0; at + kItemSize <= bytes.size(); at += kItemSize) {
        const std::string_view record(bytes.data() + at, kItemSize);
        auto node = root.append_child("node");
        for (const auto& field : kItemFields)
            AddTextElement(node, field.name, FieldValue(record, field));
    }
    SendToHost(Context(), XmlFrame(kSubTypeItems, RawDocumentText(document)), HostPost::State(), target);
    return true;
}

bool CWTService::ParseContextData(std::string_view data, int target, bool arrived)
{
    if (data.empty())
        return false;
    const auto bytes = UnpackNode(data);
    pugi::xml_document document;
    auto root = document.append_child("root");
    for (std::size_t at = 0; at + kContextSize <= bytes.size(); at += kContextSize) {
        const std::string_view record(bytes.data() + at, kContextSize);
        ByteReader reader(record);
        const auto time = reader.I32();
        // The text fills the rest of the record after the 4-byte time, so its width follows
        // kContextSize.
        const auto text = FieldText(record, 4, kContextSize - 4);
        auto node = root.append_child("node");
        AddTextElement(node, "TIME", std::to_string(time));
        AddTextElement(node, "CONTEXT", text);
        // The line escapes the text's control bytes; the document keeps them.
        if (arrived)
            WriteErrorLog(kTimeLabel + std::to_string(time) + kTextLabel + LogHead(text, kContextSize),
                          "WTService", "CWTService::ParseContextData");
    }
    SendToHost(Context(), XmlFrame(kSubTypeContexts, RawDocumentText(document)), HostPost::State(), target);
    return true;
}

bool CWTService::ParseValueData(std::string_view data, int target)
{
    if (data.empty())
        return false;
    pugi::xml_document document;
    auto root = document.append_child("root");
    ByteReader reader(data);
    // The values are read as stored, without UnpackNode; 10 bytes give 10 / 4 = 2 values and the
    // last two bytes are ignored.
    for (std::size_t k = 0; k < data.size() / 4; ++k)
        AddTextElement(root.append_child("node"), "VALUES", std::to_string(reader.I32()));
    SendToHost(Context(), XmlFrame(kSubTypeValues, RawDocumentText(document)), HostPost::State(), target);
    return true;
}

bool CWTService::SendRawData(std::int32_t subType, std::string_view data, int target)
{
    if (data.empty())
        return false;
    // The block goes into the frame as the store holds it, neither unpacked nor parsed here.
    SendToHost(Context(), XmlFrame(subType, data), HostPost::State(), target);
    return true;
}
