/*
 * Requests one node for each granted group and passes the node's unpacked text to the host, with
 * the group's name written into the XML first under one of the two service ids. A grant sends the
 * request and registers the path for push; each arrival then reads the node from the store, edits
 * the text if needed and posts it as a frame. Paths whose text went out are kept in a set. A
 * resend runs them through the same forwarding step, so the peer gets what the store holds at that
 * moment, not a saved frame.
 */
#include "services/content/CMCService.h"

#include "foundation/codec/MarkupReader.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/HostMessages.h"
#include "services/content/ContentFrames.h"
#include "services/content/ContentNodes.h"
#include "services/content/ContentText.h"
#include "session/PacketSplitter.h"
#include "settings/CSettingsManager.h"

#include <exception>
#include <pugixml.hpp>
#include <sstream>

namespace {

// A group's text as the server's node brings it (a packet's bytes at most),
// read whole with its declaration, comments and blanks, or not at all.
const MarkupRoad kGroupTextRoad{.name = "group text",
                                .bound = {PacketSplitter::DefaultMaxPacketSize, kMarkupNodes},
                                .options = pugi::parse_full};

} // namespace

CMCService::CMCService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps))
{}

void CMCService::ProcessHostRequest(std::int32_t kind, std::int32_t value)
{
    if (kind != 1)
        return;
    const NodePath path{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(value)};
    const auto info = StoredNodeInfo(Store(), path);
    RequestNodeData(path, info.version, info.sequence, 1);
    AddPushPath(m_vecPushPaths, path);
}

std::string CMCService::GroupName(std::int32_t group) const
{
    // A lookup given in the deps replaces the settings map altogether: even its empty answer is
    // final.
    if (m_deps.groupName)
        return m_deps.groupName(kNamedService, group);
    // The cast yields null when there are no settings or they are of another class; the name is
    // then empty and NameGroup leaves the text as it came.
    if (auto* settings = dynamic_cast<CSettingsManager*>(Context().settings)) {
        auto it = settings->m_mapGroupNames.find({kNamedService, group});
        if (it != settings->m_mapGroupNames.end())
            return it->second;
    }
    return {};
}

bool CMCService::NameGroup(std::string& text, std::int32_t group) const
{
    // Parsed as UTF-8 without conversion, so GBK bytes pass through as they are;
    // the declaration, comments and whitespace are kept.
    pugi::xml_document document;
    const MarkupRead read = ReadMarkup(document, text, kGroupTextRoad);
    if (!read) {
        if (read.status == MarkupReadStatus::NotWellFormed)
            LOG_LINE("service %d: the group %d text is no well-formed document (offset %zu): not sent",
                     m_nServiceID, group, read.faultAt);
        return false;
    }
    // Only the document's direct children are looked at, and the loop returns at the first match,
    // so a nested or second element of that name keeps its content.
    for (auto element = document.first_child(); element; element = element.next_sibling()) {
        if (element.type() != pugi::node_element || std::string_view(element.name()) != "GroupName")
            continue;
        const auto name = GroupName(group);
        if (name.empty())
            return true;
        // Old text and child elements go first, leaving the name as the sole content; attributes
        // are not children and stay.
        while (element.first_child())
            element.remove_child(element.first_child());
        element.append_child(pugi::node_pcdata).set_value(name.c_str());
        std::ostringstream out;
        // The no-declaration flag only stops pugixml from adding a default one. A declaration that
        // stood in the text was parsed as a node and is written back.
        document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        text = out.str();
        return true;
    }
    return true;
}

void CMCService::OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&)
{
    try {
        // The path is remembered only after a successful send, so a node that was empty or not
        // well formed at every arrival is not part of a resend.
        if (path.size() == 2 && Forward(path, kEveryPeer))
            m_setStateNodes.insert(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_nServiceID, e.what());
    }
}

bool CMCService::Forward(const NodePath& path, int target)
{
    auto text = UnpackNode(ReadNode(Store(), path));
    if (text.empty())
        return false;
    if (m_nServiceID == kNamedService && !NameGroup(text, path[1]))
        return false;
    const auto subType = m_nServiceID == kNamedService ? kSubTypeNamed : kSubTypeOther;
    // The head carries the text's size in bytes, so it is built after NameGroup, which may have
    // changed the length.
    auto frame = HostFrame::Head(kHostFrameRecords, subType, static_cast<std::int32_t>(text.size()));
    frame += text;
    SendToHost(Context(), frame, HostPost::State(), target);
    return true;
}

void CMCService::ResendStates(int target)
{
    CBaseService::ResendStates(target);
    for (const NodePath& path : m_setStateNodes)
        Forward(path, target);
}
