/*
 * Asks the server for a market's nodes at start, then routes each answer by the length and parts
 * of its path. A handler is given little more than the node's kind or code; it reads the data back
 * from the store, unpacks or merges it, and passes the result to the peers. The code table and the
 * market finance each come as a whole and an update part, and neither is sent on before its whole
 * part was seen. Snapshot updates likewise apply only on top of a loaded basic snapshot. A
 * per-stock answer also ends the outstanding request when the paths match.
 */
#include "services/mainland/CSHService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "services/mainland/CSHStkSnapshot.h"
#include "session/CServiceCatalogue.h"
#include "session/CStkFinance.h"
#include "session/CStkHistory.h"
#include "session/CodeValueList.h"
#include "session/ContentRequests.h"
#include "session/DownloadResume.h"
#include "session/SessionPeers.h"

#include <map>
#include <utility>

using namespace mainland;

namespace {

// 收到市场：%s码表
constexpr const char kTextCodeTable[] = "\xca\xd5\xb5\xbd\xca\xd0\xb3\xa1\xa3\xba%s\xc2\xeb\xb1\xed";
// 市场：%s， 码表为空
constexpr const char kTextEmptyCodeTable[] =
    "\xca\xd0\xb3\xa1\xa3\xba%s\xa3\xac \xc2\xeb\xb1\xed\xce\xaa\xbf\xd5";

// Looked up in the catalogue after each code table load; the market is added only when a service
// is found there and implements IMarketHistoryRequests.
constexpr std::int32_t kMarketHistoryService = 3073;

} // namespace

CSHService::CSHService(SessionContext& context, MainlandServiceSetup setup)
    : CBaseService(context), m_setup(setup)
{}

CSHService::~CSHService() = default;

std::size_t CSHService::SnapshotRecordSize() const
{
    return IsExchange(m_nServiceID) ? kShortSnapshotRecordSize : kSnapshotRecordSize;
}

std::string CSHService::ReadWhole(const NodePath& path)
{
    NodeInfo reader;
    std::string data;
    Store().getDataByPath(path, reader, data, -1, 0);
    return data;
}

// An empty node returns empty without a log line, since nothing stored is no error; only bytes
// that fail to unpack are logged. Callers see an empty string in both cases.
std::string CSHService::ReadPacked(const NodePath& path, const char* operation)
{
    const std::string data = ReadWhole(path);
    if (data.empty())
        return {};
    std::string plain = CCompressManage::UnCompressData(data, true);
    if (plain.empty())
        LOG_ERROR("%s: node %s (%zu bytes) does not unpack; dropped", operation, path.ToString().c_str(),
                  data.size());
    return plain;
}

// ---------------------------------------------------------------------------
// Start and stop

void CSHService::OnStart()
{
    // Cleared before the requests go out, because the code table's answer leads to ResumeDownload,
    // which tries once per start.
    m_bResumeTried = false;
    RequestMarketData();
}

// Sends the version and sequence already in the store with the request, so the stored copy is kept
// and continued from. A pushed path is also remembered in m_vecPushPaths; a plain one is not.
void CSHService::RequestStored(const NodePath& path, bool pushed)
{
    auto& store = Store();
    NodeInfo stored;
    store.getSequence(store.GetNode(path), stored);
    RequestNodeData(path, stored.version, stored.sequence, pushed ? 1 : 0);
    if (pushed)
        m_vecPushPaths.push_back(path);
}

void CSHService::RequestMarketData()
{
    auto& store = Store();
    // Reset before asking, so that an update part arriving first in this start is held back until
    // the whole part has come again.
    m_bCodeTableWholeSeen = 0;
    RequestStored(CodeTablePath(m_nServiceID, kUpdate), true);
    RequestStored(CodeTablePath(m_nServiceID, kWhole), true);

    // The market snapshots always start from nothing, the update node first.
    const NodePath update = MktSnapshotPath(m_nServiceID, kUpdate);
    // The stored node goes first, so that the data held agrees with the version 0 and sequence 0
    // asked for on the next line.
    store.delData(update);
    RequestNodeData(update, 0, 0, 1);
    m_vecPushPaths.push_back(update);
    const NodePath basic = MktSnapshotPath(m_nServiceID, kWhole);
    store.delData(basic);
    // Asked for once without push: changes after the basic snapshot arrive through the update
    // node, the only one of the two kept in m_vecPushPaths.
    RequestNodeData(basic, 0, 0, 0);

    // Markets without lists end here; ResendStates makes the same test, and the two must agree on
    // which markets have them.
    if (!HasMarketLists(m_nServiceID))
        return;
    RequestStored(CodeValuePath(m_nServiceID), true);
    m_bMktFinanceWholeSeen = 0;
    RequestStored(MktFinancePath(m_nServiceID, kUpdate), true);
    RequestStored(MktFinancePath(m_nServiceID, kWhole), true);
}

void CSHService::OnStop()
{
    m_bMktFinanceWholeSeen = 0;
    m_bCodeTableWholeSeen = 0;
    // This is a reference to the base's m_setTickServed, so clearing it empties the base's set
    // too.
    m_setTickDelivered.clear();
    SendNameMsg();
}

void CSHService::ClearLocalData(std::int32_t code, std::int32_t kind)
{
    std::vector<std::uint16_t> kinds;
    switch (kind) {
    case kTick:
        // Ticks are stored under three kinds, so clearing kTick must delete all three nodes or old
        // ticks would remain under the other two. The other accepted kinds map to one node each,
        // and an unlisted kind deletes nothing.
        kinds = {kTick, kTick8, kTick7};
        break;
    case kMinute1:
    case kMinute5:
    case kDay:
    case kSplit:
    case kFinance:
        kinds = {static_cast<std::uint16_t>(kind)};
        break;
    default:
        return;
    }
    for (auto k : kinds)
        Store().delData(StockPath(m_nServiceID, code, k));
}

void CSHService::OnRemoveStkPush(std::int32_t code, std::vector<NodePath>& paths)
{
    paths.push_back(StockPath(m_nServiceID, code, kUpdate));
}

// ---------------------------------------------------------------------------
// Dispatch

std::int32_t CSHService::HistoryFrom(std::int32_t code, std::int32_t kind)
{
    // The start time belongs to the kind of request now outstanding, so this must be called before
    // FinishRequest lets another one begin. In other states it is 0.
    switch (m_nRequestState) {
    case kHistRequest:
        return m_hist.from;
    case kLinkedHistRequest:
        return m_nLinkedHistValue;
    case kMultiHistRequest:
        return m_mapMultiHist[code];
    case kListRequest: {
        // Relies on the three kinds having consecutive values: kMinute1 gives 0, kMinute5 gives 1
        // and kDay gives 2. A list with two entries therefore has no start for kDay, which gets 0.
        const int index = kind - kMinute1; // one-minute, five-minute, day
        if (index >= 0 && index < 3 && static_cast<std::size_t>(index) < m_vecList.size())
            return m_vecList[static_cast<std::size_t>(index)];
        return 0;
    }
    default:
        return 0;
    }
}

void CSHService::OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& /*after*/)
{
    const std::size_t n = path.size();
    if (n == 2) {
        OnReceiveCodeTable(path[1]);
        return;
    }
    if (n == 3 && path[1] == kWhole) {
        if (path[2] == kWhole || path[2] == kUpdate)
            OnReceiveMktSnapshot(path[2]);
        else if (path[2] == kCodeValue)
            OnReceiveMktCodeValueList();
        return;
    }
    // Must be tested before the per-stock part below: this path also has four parts and would
    // otherwise be read as a stock's finance node.
    if (n == 4 && path[1] == kWhole && path[2] == kFinance) {
        OnReceiveMktFinance(path[3]);
        return;
    }
    if (n != 4) {
        LOG_ERROR("CSHService::OnReceiveNodeData: market %d has no node of the form %s; dropped",
                  m_nServiceID, path.ToString().c_str());
        return;
    }
    const std::int32_t code = CodeOfStockPath(path);
    const std::int32_t kind = path[3];
    // Taken before FinishRequest, which may start the next request and so change the state and
    // start time that HistoryFrom reads.
    const std::int32_t from =
        (kind == kMinute1 || kind == kMinute5 || kind == kDay) ? HistoryFrom(code, kind) : 0;

    // The answer to the outstanding request finishes it before its data is
    // handled, so that the next request is already on its way.
    if (m_requestPath.count == n && IsSameNodePath(m_requestPath, path))
        FinishRequest();

    switch (kind) {
    case kWhole:
    case kUpdate:
        OnReceiveStkSnapshot(code, static_cast<std::uint16_t>(kind));
        break;
    case kSplit:
        OnReceiveStkSplit(code);
        break;
    case kFinance:
        OnReceiveStkFina(code);
        break;
    case kTick:
    case kTick7:
    case kTick8:
        OnReceiveStkTick(code, kind);
        break;
    case kMinute1:
    case kMinute5:
    case kDay:
        OnReceiveStkHis(code, kind, before.version, from);
        break;
    default:
        break;
    }
}

void CSHService::OnReceiveInvalidNode(const NodePath& path)
{
    // Only a per-stock path can end a request here. The market finance path also has four parts,
    // so it is excluded by its second and third.
    if (path.size() != 4 || (path[1] == kWhole && path[2] == kFinance))
        return;
    if (m_requestPath.count == 4 && IsSameNodePath(m_requestPath, path))
        FinishRequest();
}

void CSHService::OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info, std::string_view segment)
{
    // Segments come only on per-stock history paths; a shorter path has no kind.
    if (path.size() != 4) {
        LOG_ERROR("CSHService::OnReceiveNodeDataSeg: segment of %s has no per-stock path; dropped",
                  path.ToString().c_str());
        return;
    }
    const std::int32_t code = CodeOfStockPath(path);
    const std::int32_t from = m_hist.from;
    std::string records;
    // An empty segment means the records are taken from the stored node, and the unpacking and XOR
    // steps below are skipped.
    if (segment.empty()) {
        records = ReadWhole(path);
    } else {
        records = CCompressManage::UnCompressData(segment, true);
        if (records.empty()) {
            LOG_ERROR("CSHService::OnReceiveNodeDataSeg: segment of %s (%zu bytes) does not unpack; dropped",
                      path.ToString().c_str(), segment.size());
            return;
        }
        const std::size_t size = info.datasize;
        // Size 0 would divide by zero below, and a size above the data would leave no whole
        // record.
        if (size == 0 || size > records.size()) {
            LOG_ERROR("CSHService::OnReceiveNodeDataSeg: segment of %s has record size %zu for %zu bytes; "
                      "dropped",
                      path.ToString().c_str(), size, records.size());
            return;
        }
        const std::size_t count = records.size() / size;
        // Each record is coded against the one before it, so the loop must run upwards from record
        // 1, using an already decoded neighbour. With 84 bytes and size 28, count is 3: record 1
        // is decoded with record 0, then record 2 with the decoded record 1.
        for (std::size_t i = 1; i < count; ++i)
            XorBlock(static_cast<int>(size), records.data() + (i - 1) * size, records.data() + i * size);
    }
    const auto bars = ConvertHistory(records, from);
    CStkHistory::SendHistoryData(*this, bars, code, path[3]);
}

// ---------------------------------------------------------------------------
// Code table

void CSHService::OnReceiveCodeTable(std::uint16_t last)
{
    if (last == kWhole)
        m_bCodeTableWholeSeen = 1;
    // An update part that comes first stays in the store; it is merged when the whole part arrives
    // and this method runs again.
    if (!m_bCodeTableWholeSeen)
        return;
    auto table = CAddStructedData::ReadCodeTable(Store(), NodePath{static_cast<std::uint16_t>(m_nServiceID)},
                                                 m_nMaxCodeTableRecords);
    if (!table) {
        LOG_ERROR("market %d: the code table did not merge; the stock map stays as it was", m_nServiceID);
        return;
    }
    // Entries are added or overwritten, not removed, so a stock absent from the new table keeps
    // its old entry.
    for (const auto& record : *table) {
        StkInfo info;
        info.code = record.code;
        info.name = record.Name(StkInfo::kMaxName);
        info.label = record.Label(9);
        // Must come before the next line, which moves info and its label away. If two records
        // share a label, the later one wins.
        m_mapLabelCode[info.label] = info.code;
        m_mapStkInfo[info.code] = std::move(info);
    }

    // Fills in a default only while no index is set, so a value chosen earlier is kept. Services
    // other than 513 and 514 stay at 0 and skip the block below.
    if (m_nMainIndex == 0) {
        if (m_nServiceID == 513)
            m_nMainIndex = 1;
        else if (m_nServiceID == 514)
            m_nMainIndex = 399001;
    }
    // The contains test keeps later code table receipts from deleting the index's nodes and asking
    // for them again.
    if (IsExchange(m_nServiceID) && m_nMainIndex > 0 && !m_mapStkSnapshot.contains(m_nMainIndex)) {
        // The object must be in the map before its answers come, because OnReceiveStkSnapshot
        // drops data for a code without one.
        m_mapStkSnapshot[m_nMainIndex] = std::make_unique<CSHStkSnapshot>(*this, m_nMainIndex);
        auto& store = Store();
        const NodePath update = StockPath(m_nServiceID, m_nMainIndex, kUpdate);
        store.delData(update);
        RequestNodeData(update, 0, 0, 1);
        const NodePath basic = StockPath(m_nServiceID, m_nMainIndex, kWhole);
        store.delData(basic);
        RequestNodeData(basic, 0, 0, 0);
    }

    // Set only after a successful merge; until then ResendStates sends nothing.
    m_bCodeTableLoaded = 1;
    LOG_LINE(kTextCodeTable, LogHead(m_strLabel).c_str());
    if (m_mapStkInfo.empty())
        LOG_ERROR(kTextEmptyCodeTable, LogHead(m_strLabel).c_str());

    if (auto* page = Context().downloadPage) {
        page->FillServiceList();
        page->AddDownOneMarketData(m_nServiceID);
    }
    SendStkInfoEx2({});
    if (auto* history = Context().catalogue->GetService(kMarketHistoryService))
        if (auto* requests = dynamic_cast<IMarketHistoryRequests*>(history))
            requests->AddMarketRequest(m_nServiceID);
    ResumeDownload();
}

void CSHService::ResendStates(int target)
{
    if (!m_bCodeTableLoaded)
        return;
    SendStkInfoEx2({}, target);
    CBaseService::ResendStates(target); // the references
    if (!HasMarketLists(m_nServiceID))
        return;
    SendMktCodeValueListFromStore(target);
    // Passing kUpdate leaves m_bMktFinanceWholeSeen unchanged, so a resend before the whole part
    // has arrived sends nothing, while kWhole would open that gate.
    SendMktFinance(kUpdate, target);
}

void CSHService::ResumeDownload()
{
    ResumeDownloadAfterReset(m_setup.downloadResume, m_restore, m_bResumeTried);
}

// ---------------------------------------------------------------------------
// Market-level lists

void CSHService::OnReceiveMktCodeValueList()
{
    SendMktCodeValueListFromStore(kEveryPeer);
}

void CSHService::SendMktCodeValueListFromStore(int target)
{
    const std::string plain =
        ReadPacked(CodeValuePath(m_nServiceID), "CSHService::OnReceiveMktCodeValueList");
    const std::size_t count = WholeRecords(
        plain, kCodeValueRecordSize, "CSHService::OnReceiveMktCodeValueList", CodeValuePath(m_nServiceID));
    // No whole record means nothing is sent, rather than an empty list.
    if (count == 0)
        return;
    std::vector<CodeValuePair> pairs(count);
    for (std::size_t i = 0; i < count; ++i) {
        pairs[i].code = I32At(plain, i * kCodeValueRecordSize);
        pairs[i].value = static_cast<float>(I32At(plain, i * kCodeValueRecordSize + 4));
    }
    SendMktCodeValueList(*this, pairs, target);
}

void CSHService::OnReceiveMktFinance(std::uint16_t last)
{
    SendMktFinance(last, kEveryPeer);
}

void CSHService::SendMktFinance(std::uint16_t last, int target)
{
    if (last == kWhole)
        m_bMktFinanceWholeSeen = 1;
    if (!m_bMktFinanceWholeSeen)
        return;
    auto read = [this](std::uint16_t part) {
        const NodePath path = MktFinancePath(m_nServiceID, part);
        NodeInfo reader;
        std::string data;
        Store().getDataByPath(path, reader, data, -1, 0);
        auto unpacked =
            CStkFinance::UnpackMktFinance(*this, path, reader.version, data, m_mktFinancePastBudget);
        // A node past the unpacking budget also gives no records, but it is not an unpacking
        // failure and is not logged as one here.
        if (unpacked.records.empty() && !unpacked.pastBudget && !data.empty())
            LOG_ERROR("CSHService::OnReceiveMktFinance: node %s (%zu bytes) does not unpack; dropped",
                      path.ToString().c_str(), data.size());
        // The records are a member of a local object, so a plain return would copy them; the move
        // avoids that.
        return std::move(unpacked.records);
    };
    const std::string whole = read(kWhole);
    const std::string update = read(kUpdate);
    // The views point into whole and update, which must stay alive and unchanged until the records
    // are appended below.
    std::map<std::int32_t, std::string_view> byCode;
    // The update list is read second, so its record replaces the whole list's for the same code.
    // If whole holds codes 1 and 2 and update holds 2 and 3, the result is 1 from whole, then 2
    // and 3 from update, in code order.
    for (const std::string* list : {&whole, &update}) {
        const std::string_view view(*list);
        // The bound stops before an incomplete last record, so each view holds a full record.
        for (std::size_t at = 0; at + kMarketFinanceRecordSize <= view.size(); at += kMarketFinanceRecordSize)
            byCode[I32At(view, at)] = view.substr(at, kMarketFinanceRecordSize);
    }
    std::string records;
    records.reserve(byCode.size() * kMarketFinanceRecordSize);
    for (const auto& [code, record] : byCode)
        records.append(record);
    CStkFinance::SendMktFinaData(*this, std::move(records), target);
}

// ---------------------------------------------------------------------------
// Snapshot routing

void CSHService::OnReceiveMktSnapshot(std::uint16_t last)
{
    if (last == kWhole) {
        SendAllMktSnapshot();
        return;
    }
    // Recorded even when the basic snapshot is not loaded yet; the update itself then waits in the
    // store.
    m_bUpdateSeen = 1;
    if (m_bBasicLoaded) {
        GetMktUpdateSnapshot();
        return;
    }
    // A basic node that came before the first update node is loaded now, with
    // the updates after its sequence.
    if (Store().getSizeByPath(MktSnapshotPath(m_nServiceID, kWhole), 0, 0, 0) > 0)
        SendAllMktSnapshot();
}

void CSHService::OnReceiveStkSnapshot(std::int32_t code, std::uint16_t last)
{
    // Only stocks with a snapshot object are followed; an answer for another code is dropped
    // without a log line.
    auto found = m_mapStkSnapshot.find(code);
    if (found == m_mapStkSnapshot.end() || !found->second)
        return;
    auto& object = *found->second;
    if (last == kWhole) {
        object.LoadBasicSnapshot();
        return;
    }
    // Set before the load test, so that an update arriving ahead of the basic snapshot is
    // remembered although it is not applied here.
    object.m_bUpdateSeen = 1;
    if (object.m_bBasicLoaded)
        object.GetUpdateSnapshot();
}
