// The service's side of the node exchange: node requests through the service
// type, push cancels and their bookkeeping, the receipt of whole answers and
// of segmented ones into the node store, and the stock lookups by path.
#include "foundation/core/Clock.h"
#include "foundation/log/DeferredLine.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "foundation/thread/CThreadMark.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/ClientPackets.h"
#include "session/PacketProgress.h"
#include "session/ServerPackets.h"
#include "session/SessionPeers.h"

#include <exception>

// The trace line of a node request, push cancel or answer: "path=<path>; ",
// the values of `format`, and "; label=<label>" when `code` (a stock code or
// 0) names a stock. A deferred line: with the log switch off nothing of it is
// evaluated, and with it on its text is made on the log thread.
#define NODE_TRACE(path, code, format, ...)                                                                  \
    do {                                                                                                     \
        if (!IsLogEnabled())                                                                                 \
            break;                                                                                           \
        if (const std::int32_t tpCode = (code); tpCode != 0)                                                 \
            LOG_LINE_DEFERRED("path=%s; " format "; label=%s\r\n", PathText(path), __VA_ARGS__,              \
                              LabelOf(tpCode).c_str());                                                      \
        else                                                                                                 \
            LOG_LINE_DEFERRED("path=%s; " format "\r\n", PathText(path), __VA_ARGS__);                       \
    } while (0)

namespace {

// "MSG65 取消推送:%s" in GBK.
constexpr const char kTextPushCancelled[] = "MSG65 \xc8\xa1\xcf\xfb\xcd\xc6\xcb\xcd:%s\r\n";
// "oldinfo.datasize != newinfo.datasize 结构化数据大小不一致" in GBK.
constexpr const char kTextRecordSizeChanged[] =
    "oldinfo.datasize != newinfo.datasize "
    "\xbd\xe1\xb9\xb9\xbb\xaf\xca\xfd\xbe\xdd\xb4\xf3\xd0\xa1\xb2\xbb\xd2\xbb\xd6\xc2";

// Structured data never counts as growing, even with a growing flag set. ReceiveNodeDataSeg relies
// on this to decide whether pieces must join on to the bytes already held.
bool IsGrowing(std::uint32_t flags)
{
    return !(flags & NodeFlagStructured) && (flags & (NodeFlagGrowing | NodeFlagGrowingAnyVersion));
}

// The path's text for a trace line, made in a buffer that the thread keeps
// (a line per answer costs no allocation).
const char* PathText(const NodePath& path)
{
    // The returned pointer stays good only until the next call on the same thread, which
    // overwrites the buffer. One log statement therefore cannot print two paths through this
    // function.
    thread_local std::string text;
    path.AssignTextTo(text);
    return text.c_str();
}

// The packed flag of a store call: record data travel packed.
int PackedOf(const NodeInfo& info)
{
    // The result is the flag's own bit cast to int, so callers may test it only for zero or
    // non-zero.
    return static_cast<int>(info.flags & NodeFlagStructured);
}

} // namespace

// ---------------------------------------------------------------------------
// Requests

std::int32_t CBaseService::CurrentServerId() const
{
    // Without a service type there is no server, and 0 stands for that in the trace lines and the
    // catalogue lookup.
    const auto* type = m_pType;
    return type ? type->m_nCurServer : 0;
}

// Lateness is judged from the ask time together with the server's last progress. A missing
// catalogue or an unknown server gives -1 as progress. The leading :: is needed, since the member
// of the same name would otherwise hide the free function.
bool CBaseService::IsAnswerLate(std::int64_t askedMs, std::int64_t nowMs, std::int64_t waitMs) const
{
    const CServer* server =
        m_context.catalogue ? m_context.catalogue->FindServer(CurrentServerId()) : nullptr;
    return ::IsAnswerLate(askedMs, server ? server->LastProgressMs() : -1, nowMs, waitMs);
}

// As above, but the progress asked for is that on the one answer path rather than the server's
// progress as a whole.
bool CBaseService::IsAnswerLate(std::int64_t askedMs, const NodePath& answer, std::int64_t nowMs,
                                std::int64_t waitMs) const
{
    const CServer* server =
        m_context.catalogue ? m_context.catalogue->FindServer(CurrentServerId()) : nullptr;
    return ::IsAnswerLate(askedMs, server ? server->LastProgressMs(answer) : -1, nowMs, waitMs);
}

// An empty packet is not sent, and without a service type the packet is dropped silently; callers
// get no sign of either.
void CBaseService::SendToServer(const std::string& packet)
{
    if (packet.empty())
        return;
    if (auto* type = m_pType)
        type->Send(packet.data(), static_cast<int>(packet.size()));
}

// Does nothing while the service is not running. The path is recorded as asked before the send,
// and stays recorded even if SendToServer finds no type to send through.
void CBaseService::RequestNodeData(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                   std::int32_t flag)
{
    if (!m_bRunning)
        return;
    NODE_TRACE(path, GetStkCodeFromPath(path), "version=%d; sequence=%d; serverid=%d", version, sequence,
               CurrentServerId());
    RecordAskedPath(path);
    SendToServer(BuildNodeDataRequest(path, version, sequence, flag != 0));
}

// Follows the same order as RequestNodeData, for one segment of a node's answer. The segment
// number goes into the packet but not into the trace line.
void CBaseService::RequestNodeDataSeg(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                      std::int32_t segment)
{
    if (!m_bRunning)
        return;
    NODE_TRACE(path, GetStkCodeFromPath(path), "version=%d; sequence=%d; serverid=%d", version, sequence,
               CurrentServerId());
    RecordAskedPath(path);
    SendToServer(BuildNodeDataSegRequest(path, version, sequence, segment));
}

// Unlike the node requests, a cancel does not test m_bRunning, so pushes can still be cancelled on
// a service that has stopped.
void CBaseService::RequestRemovePush(const NodePath& path)
{
    NODE_TRACE(path, GetStkCodeFromPath(path), "serverid=%d", CurrentServerId());
    SendToServer(BuildRemovePush(path));
}

// OnRemoveStkPush fills in which paths belong to the stock; the overload below then sends one
// cancel packet for each. An empty list sends nothing.
void CBaseService::RequestRemoveStkPush(std::int32_t code)
{
    std::vector<NodePath> paths;
    OnRemoveStkPush(code, paths);
    RequestRemoveStkPush(code, paths);
}

// The code serves only the label in the trace line, and negative codes are traced without one.
// What gets cancelled is decided by the paths alone.
void CBaseService::RequestRemoveStkPush(std::int32_t code, const std::vector<NodePath>& paths)
{
    for (const auto& path : paths) {
        NODE_TRACE(path, code > 0 ? code : 0, "serverid=%d", CurrentServerId());
        SendToServer(BuildRemovePush(path));
    }
}

// Keeps the pushes of one stock at a time, by kind. With stock 5 held under kinds 1 and 2, a call
// for stock 6 cancels both paths of 5 and leaves only the new path of 6. A call for stock 5 with
// kind 3 adds to the two and cancels nothing.
void CBaseService::ReplaceStkPush(std::int32_t code, std::int32_t kind, const NodePath& path)
{
    if (!m_mapStkPush.empty() && m_mapStkPush.begin()->first != code) {
        // The code and the paths are copied out first, because clearing the map destroys the entry
        // they are read from.
        const auto old = m_mapStkPush.begin()->first;
        std::vector<NodePath> paths;
        for (const auto& [oldKind, oldPath] : m_mapStkPush.begin()->second)
            paths.push_back(oldPath);
        m_mapStkPush.clear();
        RequestRemoveStkPush(old, paths);
    }
    m_mapStkPush[code][kind] = path;
}

// A positive code cancels that stock only. Zero cancels every stock in the snapshot map except
// m_nMainIndex, and a negative code cancels them all, the main index included.
void CBaseService::RemoveStkPush(std::int32_t code)
{
    auto cancel = [this](std::int32_t stock, bool log) {
        auto found = m_mapStkSnapshot.find(stock);
        if (found == m_mapStkSnapshot.end())
            return;
        if (log)
            LOG_LINE_DEFERRED(kTextPushCancelled, LabelOf(stock).c_str());
        // The last volume is saved while the snapshot still exists, with 0 for a null one. It has
        // to come before the request, since that may change the map and leave the iterator stale.
        m_mapLastVolume[stock] = found->second ? found->second->m_fLastVolume : 0.0f;
        RequestRemoveStkPush(stock);
        // The service kind may have changed the map while naming the paths.
        m_mapStkSnapshot.erase(stock);
    };
    if (code > 0) {
        cancel(code, true);
        return;
    }
    // The keys are gathered before cancelling because each cancel erases from the map, which would
    // break a loop running over it.
    std::vector<std::int32_t> stocks;
    for (const auto& [stock, snapshot] : m_mapStkSnapshot)
        if (code != 0 || stock != m_nMainIndex)
            stocks.push_back(stock);
    for (auto stock : stocks)
        cancel(stock, stock >= 0);
}

// ---------------------------------------------------------------------------
// Receipts

void CBaseService::ReceiveInvalidNode(const NodePath& path)
{
    TP_CHECK_UI_THREAD();
    try {
        if (!TakesAnswerOn(path))
            return;
        auto& store = Store();
        // Deleting and creating again leaves a node without its former data. This happens on a
        // stopped service too; only the hook below depends on m_bRunning.
        store.delData(path);
        store.CreateNode(path);
        if (m_bRunning)
            OnReceiveInvalidNode(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: invalid node %s: %s", m_nServiceID, path.ToString().c_str(), e.what());
    }
}

void CBaseService::ReceiveNodeData(const NodeDataAnswer& answer)
{
    TP_CHECK_UI_THREAD();
    try {
        const NodePath& path = answer.path;
        const NodeInfo& after = answer.info;
        if (!TakesAnswerOn(path))
            return;
        auto& store = Store();
        // The node's state is read before anything is stored, so that the hook at the end can
        // compare the old info with the new, even when the old data was deleted in between.
        auto node = store.GetNode(path);
        NodeInfo before;
        store.getSequence(node, before);
        NODE_TRACE(path, GetStkCodeFromPath(path), "version=%u; sequence=%u; datasize=%d; serverid=%d",
                   static_cast<unsigned>(after.version), static_cast<unsigned>(after.sequence),
                   static_cast<int>(answer.data.size()), CurrentServerId());
        // A stopped service still traces the answer but leaves the store and the hook alone.
        if (!m_bRunning)
            return;
        // An old size of 0 means there is no record size to compare. Going from 48 to 56, for
        // example, drops the old data before the new is stored.
        if (before.datasize != 0 && before.datasize != after.datasize) {
            // Records of the old size must not be mixed with the new.
            LOG_ERROR("%s", kTextRecordSizeChanged);
            store.delData(path);
        }
        store.SetData(node, after.version, after.sequence, after.flags, after.Limits(), answer.data,
                      PackedOf(after));
        OnReceiveNodeData(path, before, after);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: node data: %s", m_nServiceID, e.what());
    }
}

// Returns true only if the piece was kept. The session matters only for the first piece of a path:
// the charge made then is the one that later pieces are added to.
bool CBaseService::CollectSegment(const NodePath& path, std::string_view data,
                                  const std::shared_ptr<SegmentBudget>& session)
{
    auto found = m_mapSegments.find(path);
    if (found == m_mapSegments.end()) {
        // The limit holds back new paths only; answers already open go on collecting.
        if (m_mapSegments.size() >= m_nSegmentPathLimit) {
            LOG_LINE("service %d: %zu segmented answers are open; a segment of %s dropped", m_nServiceID,
                     m_mapSegments.size(), path.ToString().c_str());
            return false;
        }
        found = m_mapSegments.emplace(path, SegmentCollection{{}, SegmentCharge(session), false}).first;
    }
    auto& collection = found->second;
    if (collection.overflowed)
        return false;
    if (!collection.charge.Add(data.size())) {
        LOG_LINE("service %d: segments of %s overflow the %zu bytes its session keeps of segmented answers; "
                 "the answer is dropped",
                 m_nServiceID, path.ToString().c_str(), collection.charge.Limit());
        // The pieces kept so far are let go, but the entry stays, marked as overflowed. If it were
        // erased, the next segment would open a fresh collection and the tail of the answer would
        // pass for the whole.
        collection = SegmentCollection{};
        collection.overflowed = true;
        return false;
    }
    collection.pieces.emplace_back(data);
    return true;
}

// Closes the collection of a path, whether it overflowed or not, so that the next answer on the
// path starts afresh. False means there is nothing to store: either no piece was collected or the
// answer overflowed.
bool CBaseService::TakeSegments(const NodePath& path, std::vector<std::string>& pieces)
{
    auto found = m_mapSegments.find(path);
    if (found == m_mapSegments.end())
        return false;
    const bool overflowed = found->second.overflowed;
    pieces = std::move(found->second.pieces);
    m_mapSegments.erase(found);
    if (overflowed)
        LOG_LINE("service %d: the overflowed answer of %s ends; nothing of it is stored", m_nServiceID,
                 path.ToString().c_str());
    return !overflowed;
}

void CBaseService::ReceiveNodeDataSeg(const NodeDataSegAnswer& answer,
                                      const std::shared_ptr<SegmentBudget>& session)
{
    TP_CHECK_UI_THREAD();
    try {
        const NodePath& path = answer.path;
        const NodeInfo& info = answer.info;
        if (!TakesAnswerOn(path))
            return;
        NODE_TRACE(path, GetStkCodeFromPath(path), "version=%d; sequence=%d; datasize=%d; serverid=%d",
                   info.version, info.sequence, static_cast<int>(answer.data.size()), CurrentServerId());
        if (!m_bRunning)
            return;

        // Only the outstanding request's own answer counts for it.
        const bool ofRequest = m_nRequestState != kNoRequest && m_requestPath.count == path.size() &&
                               IsSameNodePath(m_requestPath, path);
        // The tick is renewed by each segment of the request, so time measured from it runs from
        // the latest piece and not from the first.
        if (ofRequest) {
            m_nRequestTick = Clock().TickMs();
            m_bRequestTickSet = true;
        }
        const bool history = ofRequest && m_nRequestState == kHistRequest;
        // CollectSegment must stay the first operand: it has to run for answers that are not
        // history as well, and the short circuit would skip it if the order were turned.
        if (CollectSegment(path, answer.data, session) && history)
            OnReceiveNodeDataSeg(path, info, answer.data);
        if (answer.lastSegment == 0)
            return;

        // An empty piece tells the hook that the last segment has arrived. It is sent even if the
        // answer overflowed and will not be stored.
        if (history)
            OnReceiveNodeDataSeg(path, info, {});
        std::vector<std::string> pieces;
        bool stored = TakeSegments(path, pieces);
        auto& store = Store();
        auto node = store.GetNode(path);
        NodeInfo before;
        store.getSequence(node, before);
        if (stored) {
            std::size_t total = 0;
            for (const auto& piece : pieces)
                total += piece.size();
            // Received newest part first: stored back to front. A growing node
            // takes a piece only where the stored bytes end, so each piece goes
            // with the length it brings the node to, the last with the answer's.
            std::uint32_t sequence = static_cast<std::uint32_t>(info.sequence);
            // With 100 bytes held, and pieces of 30 and then 50 bytes received for an answer
            // ending at 180, the total is 80 and 180 - 80 matches the 100 held. Storing starts
            // from 100: the 50-byte piece brings the node to 150, the 30-byte one to 180.
            if (IsGrowing(info.flags)) {
                const auto end = static_cast<std::uint32_t>(info.sequence);
                const auto held =
                    before.version == info.version ? static_cast<std::uint32_t>(before.sequence) : 0u;
                // The total is compared with the end first so that the subtraction cannot wrap
                // below zero. A gap or an overlap with the held bytes rejects the whole answer,
                // not just one piece.
                if (total > end || end - total != held) {
                    LOG_LINE(
                        "service %d: segments of %s bring %zu bytes to %u held, but end at %u; not stored",
                        m_nServiceID, path.ToString().c_str(), total, held, end);
                    stored = false;
                }
                sequence = end - static_cast<std::uint32_t>(std::min<std::size_t>(total, end));
            }
            // For a node that is not growing, the pieces all go with the answer's own sequence.
            for (auto piece = pieces.rbegin(); stored && piece != pieces.rend(); ++piece) {
                if (IsGrowing(info.flags))
                    sequence += static_cast<std::uint32_t>(piece->size());
                store.SetData(node, info.version, static_cast<std::int32_t>(sequence), info.flags,
                              info.Limits(), *piece, PackedOf(info));
            }
        }
        // The hooks hear only of answers that were stored: history goes to OnHisNodeFinished, the
        // rest to OnReceiveNodeData with the state from before.
        if (stored) {
            if (history)
                OnHisNodeFinished(path, info);
            else
                OnReceiveNodeData(path, before, info);
        }
        // Done even when nothing was stored, so a rejected history answer does not leave its
        // request outstanding.
        if (history)
            FinishRequest();
    } catch (const std::exception& e) {
        LOG_LINE("service %d: node data segment: %s", m_nServiceID, e.what());
    }
}

// ---------------------------------------------------------------------------
// Lookups

StkInfo CBaseService::GetStkInfo(std::int32_t code) const
{
    auto found = m_mapStkInfo.find(code);
    return found != m_mapStkInfo.end() ? found->second : StkInfo{};
}

const std::string& CBaseService::LabelOf(std::int32_t code) const
{
    // The static empty string gives unknown codes something to refer to after the call returns.
    // For a known code the reference points into the map and lasts only as long as that entry.
    static const std::string kNoLabel;
    auto found = m_mapStkInfo.find(code);
    return found != m_mapStkInfo.end() ? found->second.label : kNoLabel;
}

StkInfo CBaseService::GetStkInfoByLabel(const std::string& label) const
{
    // Two lookups, label to code and code to info; a miss in either gives a default StkInfo.
    auto found = m_mapLabelCode.find(label);
    return found != m_mapLabelCode.end() ? GetStkInfo(found->second) : StkInfo{};
}

// Where the code sits in a path depends on the service. A result of 0 means that the path names no
// stock, and NODE_TRACE then leaves out the label.
std::int32_t CBaseService::GetStkCodeFromPath(const NodePath& path) const
{
    switch (m_nServiceID) {
    case 513:
    case 514:
    case 515:
    case 516:
    case 2054:
        if (path.size() != 4 || (path[1] == 0xFFFF && path[2] == 0xF005))
            return 0;
        // path[1] is the low half and path[2] the high half: 0x1234 and 0x0001 give 0x00011234.
        // The cast before the shift keeps the arithmetic unsigned.
        return static_cast<std::int32_t>(path[1] | static_cast<std::uint32_t>(path[2]) << 16);
    case 517:
        return path.size() == 3 && path[1] != 0xFFFF ? path[1] : 0;
    default:
        // The size is tested first so that path[1] and path[2] exist. The offset from 0x7000
        // becomes the part above the low 16 bits: 0x7001 followed by 2 gives 65536 + 2 = 65538.
        if (path.size() < 3 || path[1] < 0x7000 || path[1] > 0x70FF)
            return 0;
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(path[1] - 0x7000) << 16) + path[2]);
    }
}

std::int32_t CBaseService::GetStkCodeFromSyncPath(const NodePath& path) const
{
    // Goes from path to label to info; a label that is not in the map yields the code of a default
    // StkInfo.
    return GetStkInfoByLabel(GetLabelFromSyncPath(path)).code;
}
