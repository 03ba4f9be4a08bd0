/*
 * Turns the nodes of several content services into host frames, with the first part of a node's
 * path choosing the sender. OnStart asks for the root and ProcessHostRequest for the node of a
 * granted right; when either arrives, Forward reads it from the store, unpacks it and sends it.
 * Paths that went out as states are remembered in m_setStateNodes, and ResendStates runs them
 * through Forward again for one target, so a resend carries what the store holds at that moment.
 */
#include "services/content/CZTService.h"

#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/content/ContentFrames.h"
#include "services/content/ContentNodes.h"
#include "services/content/ContentText.h"
#include "services/content/ContentXml.h"

#include <cstdio>
#include <exception>
#include <pugixml.hpp>
#include <sstream>

namespace {

// The empty-data log texts (GBK): "鸣川数据为空", "蔚屏数据为空", "雁书数据为空", "股票池数据为空".
constexpr const char* kSorrelEmpty = "\xC3\xF9\xB4\xA8\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n";
constexpr const char* kQuillEmpty = "\xCE\xB5\xC6\xC1\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n";
constexpr const char* kPavoEmpty = "\xD1\xE3\xCA\xE9\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n";
constexpr const char* kPoolEmpty = "\xB9\xC9\xC6\xB1\xB3\xD8\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n";

PackedDecimal DecimalAt(ByteReader& reader, std::size_t at)
{
    // The offset counts from the start of the record, and the reader is left just after the four
    // bytes.
    reader.Seek(at);
    PackedDecimal value;
    value.bits = reader.U32();
    return value;
}

std::string DecimalText(const PackedDecimal& value, int decimals)
{
    return FixedText(static_cast<double>(PackedDecimal::ToFloat(&value)), decimals);
}

} // namespace

CZTService::CZTService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps))
{}

void CZTService::OnStart()
{
    m_bStartData = false;
    // The notice service has no root to ask for and relies on granted rights alone. The flag keeps
    // a second start without a stop between from asking again.
    if (m_nServiceID == kNoticeService || m_bRootRequested)
        return;
    const NodePath path{static_cast<std::uint16_t>(m_nServiceID)};
    const auto info = StoredNodeInfo(Store(), path);
    RequestNodeData(path, info.version, info.sequence, 1);
    // Entered once, so the stop cancels it and a restart adds no second subscription.
    AddPushPath(m_vecPushPaths, path);
    m_bRootRequested = 1;
}

void CZTService::OnStop()
{
    // Cleared so that the next start asks for the root again.
    m_bRootRequested = 0;
    m_bStartData = false;
}

void CZTService::ProcessHostRequest(std::int32_t kind, std::int32_t value)
{
    if (kind != 1)
        return;
    // The right becomes the second path part and is cut to 16 bits, so only 0 to 65,535 name
    // distinct nodes.
    const NodePath path{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(value)};
    const auto info = StoredNodeInfo(Store(), path);
    RequestNodeData(path, info.version, info.sequence, 1);
    AddPushPath(m_vecPushPaths, path);
}

void CZTService::OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&)
{
    try {
        // Forward reads the first part, so an empty path must not reach it.
        if (path.size() == 0)
            return;
        // Only the root's answer reports start data, once per start and before forwarding, so a
        // failure while sending does not hold the report back.
        if (path.size() == 1 && !m_bStartData) {
            m_bStartData = true;
            ReportStartData(Context(), m_nServiceID);
        }
        // Recorded only after sending succeeded, so a node whose sender threw is not added. Longer
        // paths are forwarded but not remembered, which keeps the set bounded.
        if (Forward(path, kEveryPeer) && path.size() <= 2)
            m_setStateNodes.insert(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_nServiceID, e.what());
    }
}

bool CZTService::Forward(const NodePath& path, int target)
{
    // An empty node is not skipped: its sender posts an empty frame, and for a state that counts
    // as sent, so emptiness is resent too.
    const auto data = UnpackNode(ReadNode(Store(), path));
    switch (path[0]) {
    case 2050:
        SendPavoData(data, target);
        return true;
    case 2051:
        SendSorrelData(data, target);
        return true;
    case 2052:
        SendQuillData(data, target);
        return true;
    case 2053:
        SendStkPoolData(data, target);
        return true;
    case 2057:
        SendPoolNotice(data);
        // False keeps the notice out of m_setStateNodes.
        return false;
    default:
        return false;
    }
}

void CZTService::ResendStates(int target)
{
    CBaseService::ResendStates(target);
    // Forward does not alter the set, so walking it here is sound; the insertion is done by
    // OnReceiveNodeData.
    for (const NodePath& path : m_setStateNodes)
        Forward(path, target);
}

void CZTService::SendPicks(std::string_view data, std::int32_t subType, bool withMarket, const char* emptyLog,
                           int target)
{
    if (data.empty()) {
        SendToHost(Context(), EmptyFrame(subType), HostPost::State(), target);
        LOG_LINE("%s", emptyLog);
        return;
    }
    pugi::xml_document document;
    auto root = document.append_child("root");
    root.append_attribute("xml:space").set_value("preserve");
    // Only whole 22-byte records are read: 50 bytes give 2 items, and the last 6 are dropped.
    for (std::size_t at = 0; at + kPickSize <= data.size(); at += kPickSize) {
        const auto record = data.substr(at, kPickSize);
        ByteReader reader(record);
        const auto id = reader.U8();
        // Record layout: id at 0, label at 1 to 7, time at 8, price at 16, red at 20 and market at
        // 21. The label is taken straight from the record, so the reader skips it.
        reader.Seek(8);
        const auto inTime = reader.I64();
        const auto inPrice = reader.I32();
        const auto red = reader.U8();
        const auto market = reader.U8();
        auto item = root.append_child("item");
        AddTextElement(item, "id", std::to_string(id));
        if (withMarket)
            AddTextElement(item, "market", std::to_string(market));
        AddTextElement(item, "Label", FieldText(record, 1, 7));
        AddTextElement(item, "inTime", std::to_string(inTime));
        AddTextElement(item, "inPrice", std::to_string(inPrice));
        AddTextElement(item, "bRed", std::to_string(red));
    }
    SendToHost(Context(), XmlFrame(subType, RawDocumentText(document)), HostPost::State(), target);
}

void CZTService::SendSorrelData(std::string_view data, int target)
{
    SendPicks(data, 513, true, kSorrelEmpty, target);
}

void CZTService::SendQuillData(std::string_view data, int target)
{
    SendPicks(data, 516, false, kQuillEmpty, target);
}

std::string CZTService::MinuteText(std::int64_t seconds, const char* element) const
{
    // A supplied zone takes precedence over the machine's own.
    const ILocalZone& zone = m_deps.zone ? *m_deps.zone : m_machineZone;
    CivilTime local;
    // Negative seconds are refused before the zone is asked.
    if (seconds < 0 || !zone.ToLocal(seconds, local)) {
        LOG_LINE("service %d: %s %lld is no time the zone converts; the element is left empty", m_nServiceID,
                 element, static_cast<long long>(seconds));
        return {};
    }
    char text[64];
    // Zero padding keeps the fields at fixed places, and seconds are dropped: 5 March 2024,
    // 09:07:59 local time gives 202403050907.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", local.year, local.month, local.day, local.hour,
                  local.minute);
    return text;
}

void CZTService::SendPavoData(std::string_view data, int target)
{
    if (data.empty()) {
        SendToHost(Context(), EmptyFrame(514), HostPost::State(), target);
        LOG_LINE("%s", kPavoEmpty);
        return;
    }
    // The declaration names no encoding although the texts are GBK: the host reads it so.
    pugi::xml_document document;
    document.append_child(pugi::node_declaration).append_attribute("version").set_value("1.0");
    auto root = document.append_child("ShortData");
    for (std::size_t at = 0; at + kShortPickSize <= data.size(); at += kShortPickSize) {
        const auto record = data.substr(at, kShortPickSize);
        ByteReader reader(record);
        // Times stand at 20 and 24, the market at 28, the prices at 29 and 33, the type at 37 and
        // the new price at 38, whose four bytes end the 42-byte record.
        reader.Seek(20);
        const auto inTime = reader.I32();
        const auto outTime = reader.I32();
        const auto market = reader.U8();
        const auto inPrice = DecimalAt(reader, 29);
        const auto outPrice = DecimalAt(reader, 33);
        reader.Seek(37);
        const auto type = reader.U8();
        const auto newPrice = DecimalAt(reader, 38);
        auto item = root.append_child("ShortItem");
        AddTextElement(item, "StockCode", FieldText(record, 0, 7));
        AddTextElement(item, "StockName", FieldText(record, 7, 13));
        AddTextElement(item, "InStockTime", MinuteText(inTime, "InStockTime"));
        AddTextElement(item, "market", std::to_string(market));
        AddTextElement(item, "inPrice", DecimalText(inPrice, 4));
        AddTextElement(item, "sType", std::to_string(type));
        AddTextElement(item, "newPrice", DecimalText(newPrice, 2));
        // Without an out time the element is left out altogether, whereas InStockTime is written
        // even when its text is empty.
        if (outTime > 0)
            AddTextElement(item, "OutStockTime", MinuteText(outTime, "OutStockTime"));
        // Written only when bit 31 is clear and the low 24 bits are not all zero. Bits 24 to 30 do
        // not count: 0x02000000 is left out, 0x02000001 is written.
        if ((outPrice.bits & 0x80000000u) == 0 && (outPrice.bits & 0x00FFFFFFu) != 0)
            AddTextElement(item, "outPrice", DecimalText(outPrice, 4));
    }
    std::ostringstream out;
    // Raw format adds no indents or line breaks. UTF-8 is pugixml's own form for char text, so
    // naming it here makes the library write the bytes unconverted.
    document.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    SendToHost(Context(), XmlFrame(514, out.str()), HostPost::State(), target);
}

void CZTService::SendStkPoolData(std::string_view data, int target)
{
    if (data.empty()) {
        SendToHost(Context(), EmptyFrame(517), HostPost::State(), target);
        LOG_LINE("%s", kPoolEmpty);
        return;
    }
    // The server's bytes are passed on without being parsed.
    SendToHost(Context(), XmlFrame(517, data), HostPost::State(), target);
}

void CZTService::SendPoolNotice(std::string_view data)
{
    // Posted as another kind than the states and without a target. Empty content still sends a
    // frame, but no log line is written for it.
    SendToHost(Context(), data.empty() ? EmptyFrame(522) : XmlFrame(522, data), HostPost::Other());
}
