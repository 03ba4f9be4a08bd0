/*
 * Turns granted group rights into open message pages, new-message notices and viewer windows. A
 * grant makes ProcessHostRequest show the group's page and request two nodes, the page template
 * and the message index; a page click later requests a body node. The answers come back through
 * OnReceiveNodeData, which picks the handler by the third path part. Viewers are held as plain
 * pointers keyed by group and message id: they free themselves, so an entry must leave the map
 * when its viewer closes. OnStart and OnStop both drop the groups, templates and viewers of a run.
 */
#include "services/content/CIGService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/GbkText.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "services/content/ContentNodes.h"
#include "services/content/GroupInfoUi.h"
#include "session/SessionPeers.h"

#include <exception>
#include <vector>

namespace {

// "收到新的信息：%s" (IGService/NewMsg) in GBK, the title in place of %s.
constexpr char kNewMessageText[] = "\xCA\xD5\xB5\xBD\xD0\xC2\xB5\xC4\xD0\xC5\xCF\xA2\xA3\xBA";
// "分组信息的节点数小于3。"
constexpr char kShortPathText[] =
    "\xB7\xD6\xD7\xE9\xD0\xC5\xCF\xA2\xB5\xC4\xBD\xDA\xB5\xE3\xCA\xFD\xD0\xA1\xD3\xDA\x33\xA1\xA3";

// The fixed index record: three 32-bit integers, then a title field of 260 bytes, 12 + 260 = 272
// in all.
struct MessageRecord
{
    std::int32_t id = 0;
    std::int32_t reset = 0;
    std::int32_t time = 0;
    std::string title;
};

std::vector<MessageRecord> Records(std::string_view data)
{
    std::vector<MessageRecord> records;
    // Only whole records are read: 600 bytes give two records, and the last 56 bytes are ignored.
    for (std::size_t at = 0; at + CIGService::kRecordSize <= data.size(); at += CIGService::kRecordSize) {
        const auto bytes = data.substr(at, CIGService::kRecordSize);
        ByteReader reader(bytes);
        MessageRecord r;
        r.id = reader.I32();
        r.reset = reader.I32();
        r.time = reader.I32();
        const auto title = bytes.substr(12, 260);
        // The title ends at its first zero byte; one that fills all 260 bytes has none and is
        // taken whole.
        r.title = std::string(title.substr(0, title.find('\0')));
        records.push_back(std::move(r));
    }
    return records;
}

// An empty block never reaches the decompressor and gives an empty text.
std::string Unpack(const std::string& block)
{
    return block.empty() ? std::string() : CCompressManage::UnCompressData(block, false);
}

} // namespace

CIGService::CIGService(SessionContext& context, IGroupInfoUi* ui, ContentDeps deps)
    : CBaseService(context), m_ui(ui), m_deps(std::move(deps))
{}

// Owners stop a service before destroying it (the stop closes the viewers);
// the destructor calls nothing out.
CIGService::~CIGService() = default;

std::string CIGService::WindowTitle(std::string_view title)
{
    // A trail byte 0x5C of a GBK character is no backslash.
    std::size_t start = 0;
    // The step is a whole character, so a second byte is never compared with the backslash. The
    // last separator wins: "a\b\c" gives "c", and a title without one stays whole.
    for (std::size_t i = 0; i < title.size(); i += GbkCharBytes(title, i))
        if (title[i] == '\\')
            start = i + 1;
    return std::string(title.substr(start));
}

// Path parts are 16 bits wide, so only the low half of the group id goes in; answers name their
// group by that part.
NodePath CIGService::GroupPath(std::int32_t group, std::uint16_t kind) const
{
    return NodePath{static_cast<std::uint16_t>(m_nServiceID),
                    static_cast<std::uint16_t>(static_cast<std::uint32_t>(group) & 0xFFFF), kind};
}

void CIGService::DestroyViewers()
{
    // The map is emptied before any viewer is destroyed. A viewer that reports its closing from
    // within Destroy then finds no entry, and the loop's iterators stay valid.
    auto viewers = std::move(m_mapViewers);
    m_mapViewers.clear();
    for (auto& [key, viewer] : viewers)
        viewer->Destroy();
}

void CIGService::OnStart()
{
    // Viewers of the last run are closed: none is left untracked.
    DestroyViewers();
    // The window may pop up once per run, so a new start allows it again.
    m_bPoppedUp = false;
    m_setGroups.clear();
    m_mapPages.clear();
}

void CIGService::OnStop()
{
    DestroyViewers();
    m_setGroups.clear();
    m_mapPages.clear();
}

void CIGService::ProcessHostRequest(std::int32_t kind, std::int32_t group)
{
    try {
        if (kind != 1 || !m_ui || !m_ui->HasMessageWindow())
            return;
        m_ui->ShowGroupPage(m_nServiceID, group);
        m_setGroups.insert(group);
        const auto page = GroupPath(group, kPageNode);
        // Both requests carry the version and sequence already in the store. The index is asked
        // for with 1 and joins the push paths, while the template is asked for with 0 and does
        // not.
        const auto pageInfo = StoredNodeInfo(Store(), page);
        RequestNodeData(page, pageInfo.version, pageInfo.sequence, 0);
        const auto index = GroupPath(group, kIndexNode);
        const auto indexInfo = StoredNodeInfo(Store(), index);
        RequestNodeData(index, indexInfo.version, indexInfo.sequence, 1);
        AddPushPath(m_vecPushPaths, index);
    } catch (const std::exception& e) {
        LOG_LINE("group information right %d: %s", group, e.what());
    }
}

void CIGService::ShowMessage(std::int32_t group, std::int32_t messageId)
{
    const auto open = m_mapViewers.find({group, messageId});
    if (open != m_mapViewers.end()) {
        open->second->Show();
        return;
    }
    // The message id travels as the sequence of the request; OnReceiveNodeData takes it back from
    // after.sequence to know which message the body belongs to.
    RequestNodeData(GroupPath(group, kBodyNode), 1, messageId, 0);
}

void CIGService::OnHtmlDlgClosed(IGroupMessageViewer& viewer)
{
    // The map is keyed by ids, so the viewer is searched by its address. The loop must end after
    // the erase, which invalidates the iterator; an unknown viewer changes nothing.
    for (auto it = m_mapViewers.begin(); it != m_mapViewers.end(); ++it) {
        if (it->second == &viewer) {
            m_mapViewers.erase(it); // the viewer frees itself
            return;
        }
    }
}

void CIGService::OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after)
{
    try {
        // The cases below read path[1] and path[2], so a shorter path must stop here.
        if (path.size() < 3) {
            LOG_LINE("%s", kShortPathText);
            return;
        }
        switch (path[2]) {
        case kIndexNode:
            OnNewMessage(path, before);
            if (Context().settings && Context().settings->GetProductID() == kPopupProduct && m_bRunning &&
                !m_bPoppedUp && m_ui) {
                m_ui->PopupMessageWindow();
                m_bPoppedUp = true;
            }
            break;
        case kBodyNode:
            ShowMessageBody(path[1], after.sequence);
            break;
        case kPageNode:
            // Kept for viewers created later; one created before the template arrives gets an
            // empty page.
            m_mapPages[path[1]] = Unpack(ReadNode(Store(), path));
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        LOG_LINE("group information answer %s: %s", path.ToString().c_str(), e.what());
    }
}

void CIGService::OnNewMessage(const NodePath& path, const NodeInfo& before)
{
    if (!m_ui || !m_ui->HasMessageWindow())
        return;
    std::string added;
    NodeInfo from = before;
    // Only what was added after `before` is read, so old messages raise no second notice. The
    // pieces are joined before they are cut into records, so a record may span two pieces.
    ReadNodePieces(Store(), path, from, [&](std::string_view piece) { added += piece; });
    if (added.empty())
        return;
    const std::int32_t group = path[1];
    std::string notice;
    bool found = false;
    std::int32_t best = 0;
    for (const auto& r : Records(added)) {
        // A record with a reset value only marks its message unread and never becomes the notice.
        if (r.reset != 0) {
            m_ui->MarkUnread(m_nServiceID, group, r.id);
            continue;
        }
        // MarkNewest must stay the first operand, as it has to run for every such record, not just
        // the latest. Of accepted records with times 100, 300 and 200 the notice names the one
        // with 300; on equal times the later record wins.
        if (m_ui->MarkNewest(m_nServiceID, group, r.id) && r.time >= best) {
            best = r.time;
            notice = r.title;
            found = true;
        }
    }
    // The page is shown after all marks are set, even when no record earned a notice.
    m_ui->ShowGroupPage(m_nServiceID, group);
    if (!found)
        return;
    m_ui->ShowNewMessageNotice(kNewMessageText + notice);
    m_ui->PlayNotifySound();
}

void CIGService::ShowMessageBody(std::int32_t group, std::int32_t messageId)
{
    if (!m_ui)
        return;
    std::string title;
    // The body answer brings no title, so it is looked up in the stored index; an id not found
    // there leaves the caption empty.
    for (const auto& r : Records(ReadNode(Store(), GroupPath(group, kIndexNode)))) {
        if (r.id == messageId) {
            title = WindowTitle(r.title);
            break;
        }
    }
    const auto body = Unpack(ReadNode(Store(), GroupPath(group, kBodyNode)));
    IGroupMessageViewer* viewer = nullptr;
    // A message clicked twice before its body arrives is requested twice; the second answer reuses
    // the viewer made by the first.
    const auto open = m_mapViewers.find({group, messageId});
    if (open != m_mapViewers.end()) {
        viewer = open->second;
    } else {
        const auto page = m_mapPages.find(group);
        viewer = m_ui->CreateViewer(m_nServiceID, group, messageId,
                                    page != m_mapPages.end() ? page->second : std::string());
        if (!viewer)
            return;
        m_mapViewers[{group, messageId}] = viewer;
    }
    viewer->SetCaption(title);
    viewer->SetBody(body);
    viewer->Show();
}
