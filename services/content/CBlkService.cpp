/*
 * Turns the server's list of blocks, each naming its parent, into one nested document for the
 * host. An arriving list fills m_mapReceived, is indexed by parent and compared with m_mapStored;
 * new and newer blocks go into m_deqPending. The head of that queue is the one request
 * outstanding, and its answer, invalid notice or time-out pops it and asks for the next. Once the
 * queue is empty the document is sent and the received list becomes the stored one. Index and
 * queue are derived from the received list, so the three are cleared together.
 */
#include "services/content/CBlkService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "services/content/ContentFrames.h"

#include <exception>

namespace {

// "BLK 板块个数: %d\r\n" (GBK).
constexpr const char kTextBlockCount[] = "BLK \xb0\xe5\xbf\xe9\xb8\xf6\xca\xfd: %d\r\n";

} // namespace

CBlkService::CBlkService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps)), m_checkTimer([this] { CheckTimeOut(); })
{}

CBlkService::~CBlkService() = default;

std::int64_t CBlkService::Now() const
{
    return m_deps.clock ? m_deps.clock->TickMs() : Clock().TickMs();
}

NodePath CBlkService::BlkListPath() const
{
    // The list path has three components and a block path four; OnStockListNotice tells them apart
    // by that.
    return NodePath{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(m_nFamily), 0};
}

NodePath CBlkService::MakeBlockPath(std::int32_t blockId) const
{
    // The id is split with its low word first: 70000 becomes 4464 and 1, as 1 * 65536 + 4464 =
    // 70000. OnStockListNotice joins the words in the same order, so the two must change together.
    const auto id = static_cast<std::uint32_t>(blockId);
    return NodePath{static_cast<std::uint16_t>(m_nServiceID), static_cast<std::uint16_t>(m_nFamily),
                    static_cast<std::uint16_t>(id & 0xFFFF), static_cast<std::uint16_t>(id >> 16)};
}

// ---------------------------------------------------------------------------
// Lifecycle and notices

void CBlkService::OnStart()
{
    m_checkTimer.Start(kCheckPeriodMs);
    // Loaded before the request, so that the answer finds the old versions to compare with.
    LoadStoredBlkList();
    RequestBlkList();
}

void CBlkService::OnStop()
{
    m_checkTimer.Stop();
    m_mapStored.clear();
    m_mapReceived.clear();
    m_mapChildren.clear();
    m_deqPending.clear();
    // With this at 0 a notice arriving after the stop sends no document.
    m_bListInProgress = 0;
    m_bBlockAsked = false;
}

void CBlkService::OnReceiveNodeData(const NodePath& path, const NodeInfo& /*before*/,
                                    const NodeInfo& /*after*/)
{
    try {
        if (path == BlkListPath()) {
            // A new list replaces the old one together with its unfinished queue; blocks that
            // still need fetching are queued afresh by the comparison.
            m_bListInProgress = 1;
            m_mapReceived.clear();
            m_mapChildren.clear();
            m_deqPending.clear();
            m_bBlockAsked = false;
            const auto data = ReadNode(Store(), path);
            if (!data.empty()) {
                ParseBlkList(m_mapReceived, CCompressManage::UnCompressData(data, false));
                // The index must exist before CheckComplete, since the document is built by
                // walking it from parent to child.
                IndexChildren();
                CompareBlkLists();
            }
            // If the comparison queued nothing, the document goes out right here.
            CheckComplete();
            return;
        }
        OnStockListNotice(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: node %s: %s", m_nServiceID, path.ToString().c_str(), e.what());
    }
}

void CBlkService::OnReceiveInvalidNode(const NodePath& path)
{
    try {
        // An invalid list path has three components, so it leaves the queue alone and only leads
        // to CheckComplete.
        OnStockListNotice(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: invalid node %s: %s", m_nServiceID, path.ToString().c_str(), e.what());
    }
}

void CBlkService::OnStockListNotice(const NodePath& path)
{
    if (path.size() == 4 && path[0] == static_cast<std::uint16_t>(m_nServiceID) &&
        path[1] == static_cast<std::uint16_t>(m_nFamily)) {
        const auto blockId = static_cast<std::int32_t>(static_cast<std::uint32_t>(path[2]) |
                                                       static_cast<std::uint32_t>(path[3]) << 16);
        // Only the head has been requested. Popping it for another block's notice would skip a
        // stock list that is still on its way.
        if (!m_deqPending.empty() && m_deqPending.front().blockId == blockId)
            PopBlockRequest();
        else
            LOG_LINE("stock list of block %d is not the one asked for; the queue stays", blockId);
    }
    CheckComplete();
}

void CBlkService::CheckComplete()
{
    // While a list is in progress every notice that finds nothing pending sends
    // the document again.
    if (m_bListInProgress != 1 || !m_deqPending.empty())
        return;
    SendBlkList();
    // Taken over only after the queue has run empty. From here on, a block in this list is fetched
    // again only when a later list gives it a higher version.
    m_mapStored = m_mapReceived;
}

void CBlkService::CheckTimeOut()
{
    try {
        if (!m_bBlockAsked || m_deqPending.empty() || !IsAnswerLate(m_nBlockSince, Now(), kAnswerTimeoutMs))
            return;
        LOG_LINE("stock list of block %d: no answer after %lld ms; passed", m_deqPending.front().blockId,
                 static_cast<long long>(kAnswerTimeoutMs));
        // Popping requests the next block with a fresh time stamp, so each block has its own
        // waiting time. CheckComplete is needed for the case that this was the last one.
        PopBlockRequest();
        CheckComplete();
    } catch (const std::exception& e) {
        LOG_LINE("service %d: time-out check: %s", m_nServiceID, e.what());
    }
}

// ---------------------------------------------------------------------------
// The list and its comparison

void CBlkService::LoadStoredBlkList()
{
    // Cleared first because ParseBlkList does not overwrite ids already present; old versions
    // would otherwise survive a restart.
    m_mapStored.clear();
    const auto data = ReadNode(Store(), BlkListPath());
    if (!data.empty())
        ParseBlkList(m_mapStored, CCompressManage::UnCompressData(data, false));
}

void CBlkService::RequestBlkList()
{
    const auto path = BlkListPath();
    const auto info = StoredNodeInfo(Store(), path);
    RequestNodeData(path, info.version, info.sequence, 1);
    AddPushPath(m_vecPushPaths, path);
    // Holds back CheckComplete and ResendStates until the list notice arrives.
    m_bListInProgress = 0;
}

void CBlkService::ParseBlkList(BlkList& list, std::string_view text)
{
    // A size that does not divide evenly rejects the whole list, not just its tail, and leaves
    // `list` as it was.
    if (text.size() % BlkRecord::kSize != 0) {
        LOG_LINE("block list of %zu bytes is no whole number of records; ignored", text.size());
        return;
    }
    const auto count = static_cast<int>(text.size() / BlkRecord::kSize);
    LOG_LINE(kTextBlockCount, count); // the log and the debugger output
    for (std::size_t at = 0; at < text.size(); at += BlkRecord::kSize) {
        ByteReader reader(text.substr(at, BlkRecord::kSize));
        BlkRecord record;
        record.parentId = reader.I32();
        record.blockId = reader.I32();
        record.kind = reader.I32();
        record.hidden = reader.I32();
        record.version = reader.I32();
        record.name = reader.FixedString(BlkRecord::kNameWidth);
        // Parent 0 stands for the root, where AddChildBlocks starts, so a block's own id has to be
        // above 0.
        if (record.blockId <= 0 || record.parentId < 0)
            continue;
        list.emplace(record.blockId, std::move(record)); // the first record of an id stays
    }
}

void CBlkService::IndexChildren()
{
    // The map is walked by ascending id, so siblings appear in the document in that order.
    for (const auto& [id, record] : m_mapReceived)
        m_mapChildren[record.parentId].push_back(id);
}

void CBlkService::CompareBlkLists()
{
    for (const auto& [id, record] : m_mapReceived) {
        if (record.hidden != 0 || record.kind != 1)
            continue;
        const auto stored = m_mapStored.find(id);
        // With version 5 stored, a received 5 or lower queues nothing and 6 queues the block. The
        // second value marks a block as new, for which RequestNextBlock does not look up a stored
        // version.
        if (stored == m_mapStored.end())
            m_deqPending.push_back({id, true});
        else if (record.version > stored->second.version)
            m_deqPending.push_back({id, false});
    }
    RequestNextBlock();
}

void CBlkService::RequestNextBlock()
{
    // Lowering the flag also idles the time-out check.
    if (m_deqPending.empty()) {
        m_bBlockAsked = false;
        return;
    }
    // The head stays in the queue while its request is out, so that the notice and the time-out
    // can tell which block is awaited.
    const auto& head = m_deqPending.front();
    const auto path = MakeBlockPath(head.blockId);
    NodeInfo info;
    if (!head.isNew)
        info = StoredNodeInfo(Store(), path);
    m_bBlockAsked = true;
    m_nBlockSince = Now();
    RequestNodeData(path, info.version, info.sequence, 0);
}

void CBlkService::PopBlockRequest()
{
    if (!m_deqPending.empty())
        m_deqPending.pop_front();
    RequestNextBlock();
}

// ---------------------------------------------------------------------------
// The document

void CBlkService::ResendStates(int target)
{
    CBaseService::ResendStates(target);
    // While blocks are still pending nothing is sent here; CheckComplete sends the document once
    // the queue is empty.
    if (m_bBlockListSent && m_bListInProgress == 1 && m_deqPending.empty())
        SendBlkList(target);
}

void CBlkService::SendBlkList(int target)
{
    if (m_mapReceived.empty())
        return;
    CBlockListDoc document;
    // Holds the ancestors of the block being added, and its size gives the nesting depth.
    std::set<std::int32_t> onPath;
    bool cut = false;
    std::vector<std::int32_t> leftOut;
    AddChildBlocks(0, document, CBlockListDoc::kRoot, onPath, cut, leftOut);
    if (cut)
        LOG_LINE("block list: a parent loop or a nesting deeper than %d was cut", kMaxDepth);
    if (!leftOut.empty())
        LOG_LINE(
            "block list of service %d: %zu of %zu blocks left out from block %d on: their stocks would pass "
            "the %zu bytes one frame takes",
            m_nServiceID, leftOut.size(), m_mapReceived.size(), leftOut.front(), CBlockListDoc::MaxBytes());
    SendToHost(Context(), XmlFrame(kSubTypeBlockList, document.Text()), HostPost::State(), target);
    m_bBlockListSent = true;
}

void CBlkService::AddChildBlocks(std::int32_t parentId, CBlockListDoc& document,
                                 CBlockListDoc::Element parent, std::set<std::int32_t>& onPath, bool& cut,
                                 std::vector<std::int32_t>& leftOut)
{
    const auto children = m_mapChildren.find(parentId);
    if (children == m_mapChildren.end())
        return;
    for (const auto childId : children->second) {
        const auto found = m_mapReceived.find(childId);
        if (found == m_mapReceived.end())
            continue;
        const auto& record = found->second;
        if (record.hidden != 0)
            continue; // with everything below it
        if (onPath.contains(childId)) {
            cut = true; // a block that is its own ancestor
            continue;
        }
        const bool top = record.parentId == 0;
        const auto element = document.AddBlock(parent, top, static_cast<std::uint32_t>(childId), record.name);
        if (!element) {
            leftOut.push_back(childId); // with everything below it
            continue;
        }
        // Stocks go only to blocks that have no children and are not top blocks. A block that is
        // some record's parent gets none, even if its kind is 1 or all its children are hidden.
        if (m_mapChildren.contains(childId)) {
            // A top block is level 1, as onPath is still empty. With a limit of 3, a block on
            // level 3 is still listed, since 2 + 1 >= 3 stops only the step to its children.
            if (static_cast<int>(onPath.size()) + 1 >= kMaxDepth) {
                cut = true;
                continue;
            }
            onPath.insert(childId);
            AddChildBlocks(childId, document, *element, onPath, cut, leftOut);
            // Removed again so that the next sibling is measured against its own ancestors only.
            onPath.erase(childId);
        } else if (!top && !AddBlockStocks(record, document, *element)) {
            leftOut.push_back(childId);
        }
    }
}

bool CBlkService::AddBlockStocks(const BlkRecord& record, CBlockListDoc& document,
                                 CBlockListDoc::Element element)
{
    // True also covers a block with nothing to add: another kind, no stored data, or a stock list
    // that is no whole number of entries. Such a block stays listed without stocks, and the caller
    // counts only false as left out.
    if (record.kind != 1)
        return true;
    const auto data = ReadNode(Store(), MakeBlockPath(record.blockId));
    if (data.empty())
        return true;
    const auto stocks = CCompressManage::UnCompressData(data, false);
    if (stocks.size() % BlkStockEntry::kSize != 0)
        return true;
    return document.AddStocksOrRemove(
        element, stocks, {BlkStockEntry::kSize, BlkStockEntry::kNameOffset, BlkStockEntry::kNameWidth});
}
