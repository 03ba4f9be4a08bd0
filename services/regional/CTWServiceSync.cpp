/*
 * Drives the node traffic of one regional market service: it requests the market-wide nodes at
 * start, subscribes the traced stocks, and routes each answer or refusal to a handler by its path.
 * Component 1 of a path mostly decides the route; for synchronising history, m_nRequestState then
 * picks the receiver. Requests either resume from the stored version and sequence or delete the
 * stored node and start from zero. A main request ends through FinishRequest, while the chip,
 * order queue, best ask/bid and trade statistics blocks have their own busy marks, which a refusal
 * must release before the next start is tried.
 */
#include "services/regional/CTWServiceSync.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "services/regional/CTWStkSnapshotSync.h"
#include "session/CServiceCatalogue.h"
#include "session/ProductIds.h"
#include "session/ServicePaths.h"
#include "session/SessionPeers.h"

#include <cstring>

namespace {

// Value of component 1 that marks a synchronising path; OnReceiveNodeData then routes by
// GetSyncPathType instead of by raw components.
constexpr std::uint16_t kSync = 21;

// The function-local static is built on first use, so the setter works even if called during
// static initialisation. One source is shared by all instances.
std::function<std::string()>& BuildSource()
{
    static std::function<std::string()> source;
    return source;
}

// Keeps only the low 16 bits, so 0x12345 becomes 0x2345. Wider numbers must be split into halves
// before they go into a path.
std::uint16_t U16(std::int32_t value)
{
    return static_cast<std::uint16_t>(value);
}

// Swaps component 0, the service id, for the target and keeps the rest: {3, 0x710B, 1} with target
// 7 becomes {7, 0x710B, 1}. Target 0 means no partner and leaves the path as it is, as does an
// empty path, which has no component to replace.
NodePath WithTarget(NodePath path, std::int32_t target)
{
    if (target == 0 || path.empty())
        return path;
    std::vector<std::uint16_t> ids(path.ids().begin(), path.ids().end());
    ids[0] = U16(target);
    return NodePath(std::span<const std::uint16_t>(ids));
}

// Reads a leading number much as atoi does, but saturating: "0050" gives 50, "2330A" gives 2330
// and "ABC" gives 0. Callers test for a result above 0 to leave out labels without a usable
// number.
std::int32_t LabelNumber(const std::string& label)
{
    std::size_t at = 0;
    while (at < label.size() && (label[at] == ' ' || label[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < label.size() && (label[at] == '-' || label[at] == '+'))
        negative = label[at++] == '-';
    std::int64_t value = 0;
    // The bound is tested before each digit is added, so the value can reach at most 2147483647 *
    // 10 + 9, which fits 64 bits. The clamp below then brings it back into the 32-bit range.
    while (at < label.size() && label[at] >= '0' && label[at] <= '9' && value <= 0x7FFFFFFF)
        value = value * 10 + (label[at++] - '0');
    if (value > 0x7FFFFFFF)
        value = 0x7FFFFFFF;
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Used both for sync path types and, in OnReceiveInvalidNode, for component 3 of plain stock
// paths, so a change here affects both.
bool IsSyncHistoryType(std::int32_t type)
{
    return type == 16 || type == 17 || type == 24;
}
bool IsChipType(std::int32_t type)
{
    return (type >= 31 && type <= 34) || (type >= 131 && type <= 134) || type == 143;
}

} // namespace

CTWServiceSync::CTWServiceSync(SessionContext& context) : CRegionalServiceBase(context, Variant::Sync) {}

CTWServiceSync::~CTWServiceSync() = default;

// Replaces the source for every instance, not just this one.
void CTWServiceSync::SetHostBuildSource(std::function<std::string()> source)
{
    BuildSource() = std::move(source);
}

// Asks the source on each call rather than caching its text, and yields an empty string while no
// source is set.
std::string CTWServiceSync::HostBuildText()
{
    return BuildSource() ? BuildSource()() : std::string();
}

void CTWServiceSync::NotServed(const char* where, const NodePath& path) const
{
    RegionalLog(LOG_TYPE_LOG, where, "node %s is not served by this service", path.ToString().c_str());
}

// The info is zeroed first, so a lookup that fills in nothing leaves version 0 and sequence 0, the
// same values RequestFresh sends.
NodeInfo CTWServiceSync::StoredInfo(const NodePath& path)
{
    NodeInfo info{};
    Store().getSequence(Store().GetNode(path), info);
    return info;
}

// The store is looked up under the service's own path and only the outgoing request carries the
// target. Looking up the retargeted path would consult the partner's node instead.
void CTWServiceSync::RequestStored(const NodePath& path, std::int32_t flag, std::int32_t target)
{
    const NodeInfo info = StoredInfo(path);
    RequestNode(WithTarget(path, target), info.version, info.sequence, flag);
}

// Deletes the stored node before asking with version 0 and sequence 0, so the old contents are
// gone even if no answer comes. As in RequestStored, the target affects only the request, not the
// stored path.
void CTWServiceSync::RequestFresh(const NodePath& path, std::int32_t flag, std::int32_t target)
{
    Store().delData(path);
    RequestNode(WithTarget(path, target), 0, 0, flag);
}

// A caller that gets false must not send the request, and must end the current request itself if
// it was counting on that answer, as RequestTrace does for ticks.
bool CTWServiceSync::SyncPathFits(const NodePath& path, const std::string& label) const
{
    if (path.size() <= FixedNodePath::kMaxComponents)
        return true;
    RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::SyncPathFits",
                "label %.40s is too long for a synchronising path of 9 components: not requested",
                label.c_str());
    return false;
}

// ---- start and stop ----------------------------------------------------------------------

void CTWServiceSync::OnStart()
{
    // State of the previous run is dropped before RequestMarketData sends anything, so old tick
    // marks or held traces cannot suppress or mix with requests of the new run.
    m_strMarketDefine.clear();
    m_mapRawQuote.clear();
    m_setTickRequested.clear();
    m_vecHeldTrace.clear();
    m_mapStkPush.clear();
    m_setTradeDetailSent.clear();
    m_setType22Sent.clear();
    ForgetStockStates();
    m_bZJLRequested = 0;
    m_bBasicArrived = 0;
    m_bResumeTried = false;
    RequestMarketData();
    // Must be set before RequestTrace runs, which passes it to each new snapshot object and
    // derives the snapshot path component from it.
    m_nLevels = (m_nServiceID == 101 || m_nServiceID == 102) ? 10 : 5;
    ResetBlocks();
}

void CTWServiceSync::RequestMarketData()
{
    const auto svc = U16(m_nServiceID);
    // Pairs a standing subscription (flag 1) with an entry in m_vecPushPaths, the list of pushes
    // to cancel at stop. One-off queries go out with flag 0 and are not recorded.
    auto pushed = [&](const NodePath& path) {
        RequestStored(path, 1);
        m_vecPushPaths.push_back(path);
    };
    pushed(NodePath{svc, 0x7101});
    pushed(NodePath{svc, 0x7102, 1});
    pushed(NodePath{svc, 0x7102, 2});
    pushed(NodePath{svc, 0x7103, 1});
    pushed(NodePath{svc, 0x7103, 2});
    const std::int32_t product = Context().settings->GetProductID();
    // Only a service without a `Real` partner asks for its own snapshot nodes. The update node is
    // subscribed before the full one is requested, so changes made between the two requests are
    // not missed.
    if (m_nRealMarket == 0 && product != kProductNoServerList) {
        const NodePath update{svc, 0x710A, 2};
        RequestFresh(update, 1);
        m_vecPushPaths.push_back(update);
        RequestFresh(NodePath{svc, 0x710A, 1}, 0);
    }
    const std::int32_t id = m_nServiceID;
    if (id == 1 || id == 2 || id == 101 || id == 102) {
        m_bMktFinanceSent = 0;
        pushed(NodePath{svc, 0xFFFF, 0xF005, 0xFFFE});
        pushed(NodePath{svc, 0xFFFF, 0xF005, 0xFFFF});
    } else if (id == 15) {
        RequestStored(NodePath{svc, 0x710C}, 0);
        RequestStored(NodePath{svc, 0x710D}, 0);
    }
    // Judged before the partners start: a restart of the `Real` service resets its access.
    const bool realReady = IsRealMktReady();
    // Starts the partners that are still at access 3. Ids below 1 mean no partner, and the
    // comparison with this keeps a service that is its own partner from starting itself again from
    // within its start.
    for (std::int32_t partner : {m_nRealMarket, m_nChipMarket}) {
        if (partner < 1)
            continue;
        CBaseService* service = Context().catalogue->GetService(partner);
        if (service && service != this && service->m_nAccess == 3)
            service->Start();
    }
    if (id == 5)
        RequestStored(NodePath{svc, 120}, 0);
    if (m_nRealMarket != 0) {
        if (id == 5 || id == 6 || id == 8)
            pushed(NodePath{svc, 0x710F});
        // The `Real` service asks for its update node; recorded with the
        // pushed paths it would be cancelled at this service's stop while the
        // `Real` service still runs. OnStop cancels it only when that one is stopped.
        m_bRealPushNoted = realReady ? 1 : 0;
    }
}

void CTWServiceSync::OnStop()
{
    m_setTickRequested.clear();
    m_vecHeldTrace.clear();
    // The mark is cleared before the check, so a second stop does not cancel the push again. A
    // partner missing from the catalogue counts as stopped.
    if (m_bRealPushNoted) {
        m_bRealPushNoted = 0;
        const CBaseService* real = Context().catalogue->GetService(m_nRealMarket);
        if (!real || !real->m_bRunning)
            RemovePush(NodePath{U16(m_nRealMarket), 0x710A, 2});
    }
}

// ---- receipt dispatch -------------------------------------------------------------------

void CTWServiceSync::OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after)
{
    const std::size_t n = path.size();
    if (n < 2)
        return;
    // Components past the end read as 0, so the tests below need no bounds checks of their own.
    // Where length matters, n is tested explicitly.
    auto c = [&](std::size_t i) -> std::int32_t { return i < n ? path[i] : 0; };
    const std::int32_t c1 = c(1), c2 = c(2), c3 = c(3);
    if (n == 4 && c1 == 0xFFFF && c2 == 0xF005) {
        OnReceiveMktFinance(c3);
        return;
    }
    // Must stay ahead of the switch: component 1 here is the low half of a stock number, not a
    // node type. Number 28929 has low half 0x7101 and would otherwise be taken for a market
    // definition.
    if (n == 4 && (c3 == 0xF004 || c3 == 0xF005)) {
        // Joins the halves that RequestTrace split: 70000 travels as low 4464 and high 1, and 4464
        // + 1 * 65536 gives 70000 again. The shift is done unsigned so a high half with its top
        // bit set does not shift into a sign bit.
        const std::int32_t number = static_cast<std::int32_t>(static_cast<std::uint32_t>(c1) |
                                                              (static_cast<std::uint32_t>(c2) << 16));
        if (c3 == 0xF004)
            OnReceiveStkSplit(number);
        else
            OnReceiveStkFinance(number);
        return;
    }
    switch (c1) {
    case 0x7101:
        OnReceiveMarketDefine();
        return;
    case 0x7102:
        OnReceiveCodeTable(c2, before, after);
        return;
    case 0x7103:
        OnReceiveStkRef(c2, before, after);
        return;
    case 0x710A:
        OnReceiveMktSnapshot(c2);
        return;
    case 0x710B:
        OnReceiveIndexWave(c2);
        return;
    case 0x710C:
        OnReceive710C();
        return;
    case 0x710D:
        OnReceive710D();
        return;
    case 0x710E:
        OnReceiveAgentStockList(path);
        return;
    case 0x710F:
        OnReceiveWaveryRateForOP();
        return;
    case 0x7133:
        OnReceive7133(path);
        return;
    default:
        break;
    }
    if (n == 2 && path[0] == 5 && c1 == 120) {
        OnReceiveTFCompTable();
        return;
    }
    if (n == 4 && c1 == 0xFFFF && c2 == 0xF00D) {
        ReceiveZJLData();
        return;
    }
    if (c1 == kSync) {
        const std::int32_t type = GetSyncPathType(path);
        if (IsSyncHistoryType(type)) {
            // The path of a history answer does not say who asked for it; the current request
            // state does. A state change while an answer is outstanding therefore changes its
            // receiver.
            if (m_nRequestState == kMultiHistRequest)
                OnReceiveMultiHistory(path);
            else if (m_nRequestState == kListRequest)
                OnReceiveListHistory(path);
            else
                OnReceiveHistory(path);
        } else if (type == 18) {
            OnReceiveStkTickForSync(path, m_nRequestState == kListRequest ? 0 : 1);
        } else if (IsChipType(type)) {
            // An unchanged version tells the handler that this answer belongs to the same data
            // version as what was stored before.
            OnReceiveChipData(path, before.version == after.version);
        } else if (type == 41) {
            OnReceiveSyncFinance(path);
        } else if (type == 42) {
            OnReceiveSyncSplit(path);
        } else if (type == 51 || type == 52) {
            OnReceiveHisTick(path, before);
        } else if (type == 53) {
            OnReceiveL2OrderQueue(path);
        } else if (type == 118 || type == 119) {
            OnReceiveTFInst(path);
        }
        return;
    }
    // Per-stock nodes. The range ends at 0x70FF, below the market-wide nodes from 0x7101 on, so
    // the two cannot be confused.
    if (c1 >= 0x7000 && c1 <= 0x70FF && n >= 4) {
        // Rebuilds the stock key from family and code: components 0x7002 and 0x0010 give 0x20010.
        // RequestTrace and ClearLocalData split the key the same way, so all three must change
        // together.
        const std::int32_t key = ((c1 - 0x7000) << 16) | c2;
        // Answers for stocks absent from m_mapStkInfo are dropped here, so the handlers below can
        // count on an entry for the key.
        if (m_mapStkInfo.count(key) == 0)
            return;
        const std::int32_t c4 = c(4);
        // Components 1 and 10 are the five-level and ten-level snapshot nodes that RequestTrace
        // asks for.
        if (c3 == 1 || c3 == 10)
            OnReceiveStkBasic(c4, key);
        else if (c3 == 12)
            OnReceiveStkSupplement(key, c4);
        else if (c3 == 13)
            OnReceiveStkTradeDetail(key, c4);
        else if (c3 == 4 && c4 == 1)
            OnReceiveStkType4(key);
        else if (n == 4 && c3 == 22)
            OnReceiveStkType22(key);
        else if (n == 4 && (c3 == 54 || c3 == 55))
            OnReceiveStkTickBestAskBid(key, c3);
        else if (n == 4 && (c3 == 56 || c3 == 57))
            OnReceiveTradeStat(key, c3);
    }
}

void CRegionalServiceBase::OnReceive710C()
{
    ReadNode(NodePath{U16(m_nServiceID), 0x710C});
}

void CTWServiceSync::OnReceiveInvalidNode(const NodePath& path)
{
    // A refusal gets no data handler, so whatever waits for the answer must be released here: the
    // main request through finish, or a block by clearing its busy mark and starting its next
    // entry. Left alone, the waiting side would stay blocked.
    const std::size_t n = path.size();
    if (n == 0)
        return;
    auto c = [&](std::size_t i) -> std::int32_t { return i < n ? path[i] : 0; };
    const std::int32_t type = GetSyncPathType(path);
    // One invalid answer ends the outstanding request once, however many rules name it.
    bool finish = false;
    if (type == 16 || type == 17 || type == 18 || type == 24 || type == 41 || type == 42) {
        finish = true;
    } else if (IsChipType(type)) {
        // During a download the chip node is the main request itself. In other states it belongs
        // to the chip queue, which is advanced only if a key is really in flight.
        if (m_nRequestState == kDownRequest) {
            finish = true;
        } else if (m_chip.inFlightKey > 0) {
            m_chip.busy = 0;
            StartNextChipRequest();
        }
    } else if (type == 51 || type == 52) {
        OnHisTickInvalid();
    } else if (type == 53) {
        // Both marks are cleared before the start call, so the refused entry no longer counts as
        // running when the next one is chosen.
        m_orderQueue.busy = 0;
        m_orderQueue.pending.inFlight = 0;
        StartL2OrderQueueRequest();
    } else if (type == 118 || type == 119) {
        StartTFInstRequest();
    }

    const std::int32_t c1 = c(1), c3 = c(3), c4 = c(4);
    // Split and finance nodes end the request only during a download. RequestTrace sends them as
    // side requests, and there it is the tick answer that ends the request.
    if (n == 4 && (c3 == 0xF004 || c3 == 0xF005)) {
        if (m_nRequestState == kDownRequest)
            finish = true;
    } else if (n == 4 && (c3 == 54 || c3 == 55)) {
        const std::int32_t key = ((c1 - 0x7000) << 16) | c(2);
        // A refused 55 releases the block whatever its stock, while a refused 54 does so only for
        // the stock in flight, so a late 54 for another stock cannot end the current entry.
        if (c3 == 55 || m_bestAskBid.inFlight.code == key) {
            m_bestAskBid.busy = 0;
            m_bestAskBid.pending.inFlight = 0;
            StartBestAskBidRequest();
        }
    } else if (c1 >= 0x7000 && c1 <= 0x70FF) {
        if (((c3 == 8 || c3 == 18) && (c4 == 1000 || c4 == 1001 || c4 == 3000)) || IsSyncHistoryType(c3)) {
            finish = true;
        } else if (c3 >= 31 && c3 <= 34) {
            m_chip.busy = 0;
            StartNextChipRequest();
        } else if (c3 == 55) {
            // Reached only by paths of a length other than four, because the branch above has
            // already taken the four-component form.
            m_bestAskBid.busy = 0;
            m_bestAskBid.pending.inFlight = 0;
            StartBestAskBidRequest();
        } else if (c3 == 57) {
            m_tradeStat.busy = 0;
            m_tradeStat.pending.inFlight = 0;
            StartTradeStatRequest();
        }
        if (c1 == 0x7077)
            StartTFInstRequest();
    }
    if (finish)
        FinishRequest();
}

// ---- history segments ---------------------------------------------------------------------

void CTWServiceSync::OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info,
                                          std::string_view segment)
{
    // Handles history that arrives in pieces. A non-empty segment is unpacked here; an empty one
    // means the records are to be read from the store. Both ways end in one SendSyncHistory call.
    const std::int32_t type = GetSyncPathType(path);
    const std::int32_t code = GetStkCodeFromSyncPath(path);
    const std::int32_t kind = HistoryKindOfSyncType(type);
    std::string records;
    NodeInfo recordInfo = info;
    if (!segment.empty()) {
        // The record size is the divisor below, so 0 must be rejected first.
        if (info.datasize == 0) {
            RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::OnReceiveNodeDataSeg",
                        "segment of %s with record size 0 dropped", path.ToString().c_str());
            return;
        }
        records = CCompressManage::UnCompressData(segment, true);
        const std::size_t size = info.datasize;
        const std::size_t count = records.size() / size;
        // Each record after the first is kept as its XOR with the one before. The loop must run
        // upwards, since record i needs record i - 1 already restored: 5, 3, 1 becomes 5, 6, 7.
        for (std::size_t i = 1; i < count; ++i)
            XorBlock(static_cast<int>(size), records.data() + (i - 1) * size, records.data() + i * size);
    } else {
        // The stored records bring their own info, so the record size passed on comes from
        // recordInfo and not from the info of the call.
        recordInfo = NodeInfo{};
        Store().getDataByPath(path, recordInfo, records, -1, 0);
        if (recordInfo.datasize == 0 && !records.empty()) {
            RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::OnReceiveNodeDataSeg",
                        "stored %s has record size 0: dropped", path.ToString().c_str());
            return;
        }
    }
    std::int32_t lastDate = 0;
    bool negative = false;
    if (m_nRequestState == kHistRequest) {
        // A negative start is passed on as date 0 with the negative flag set. Outside a history
        // request the date stays 0 and the flag false.
        lastDate = m_hist.from;
        if (lastDate < 0) {
            negative = true;
            lastDate = 0;
        }
        // A new version makes earlier history obsolete, so the file message goes out and the start
        // falls back to 0. Remembering the version keeps later segments from repeating the
        // message. With from at 500, this and later segments use 0; a negative from is kept, so
        // later segments still carry the flag.
        if (info.version != m_hist.word) {
            SendHisFileMsg(kind, GetLabelFromSyncPath(path));
            m_hist.word = info.version;
            lastDate = 0;
            if (m_hist.from >= 0)
                m_hist.from = 0;
        }
    }
    SendSyncHistory(code, kind, records, recordInfo.datasize, lastDate, negative);
}

// ---- clearing a stock's stored data -----------------------------------------------------------

void CTWServiceSync::ClearLocalData(std::int32_t key, std::int32_t kind)
{
    std::int32_t type = BarTypeOfKind(kind);
    // Kind 0xF000 overrides the mapped type: the listed services keep this data under type 18, the
    // others under 8.
    if (kind == 0xF000) {
        const std::int32_t id = m_nServiceID;
        type = (id == 1 || id == 2 || id == 11 || id == 12 || id == 13 || id == 17 || id == 22 || id == 23)
                   ? 18
                   : 8;
    }
    // Type 0 means the kind has no stored node type, so nothing is deleted.
    if (type == 0)
        return;
    // The store is one file without per-node folders to search: every
    // sub-kind this dialect keeps under the type is deleted where it holds data.
    static constexpr std::uint16_t kSubKinds[] = {1, 2, 3, 1000, 1001, 2000, 3000};
    const NodePath stock{U16(m_nServiceID), U16(0x7000 + (key >> 16)), U16(key & 0xFFFF), U16(type)};
    for (std::uint16_t sub : kSubKinds) {
        const NodePath path = stock.Child(sub);
        NodeInfo info{};
        if (Store().getSequence(Store().GetNode(path), info) == 1 && Store().getSizeByPath(path, 0, 0, 0) > 0)
            Store().delData(path);
    }
}

// ---- push subscription ----------------------------------------------------------------------

void CTWServiceSync::RequestTrace()
{
    // After a reset the known snapshots are sent again and the tick marks dropped, so that the
    // loop below requests ticks anew for the traced stocks.
    if (TakeResetFlag()) {
        std::vector<std::int32_t> keys;
        for (const auto& [key, entry] : m_mapSnapshot)
            keys.push_back(key);
        SendMktSnapshot(keys, false);
        m_setTickRequested.clear();
    }
    if (HoldTraceUntilCodeTable()) {
        FinishRequest(); // nothing goes out that an answer would end
        return;
    }
    const std::int32_t product = Context().settings->GetProductID();
    const std::int32_t id = m_nServiceID;
    const auto svc = U16(id);
    const std::int32_t real = m_nRealMarket;
    // Works on a copy, so a change to m_vecTrace while requests go out cannot invalidate the loop.
    const std::vector<std::int32_t> trace = m_vecTrace;
    const bool single = trace.size() == 1;
    bool finish = false;

    for (std::int32_t key : trace) {
        auto stock = m_mapStkInfo.find(key);
        if (stock == m_mapStkInfo.end())
            continue; // nothing to subscribe: no label, no market of ours
        const std::string label = stock->second.label;
        const auto family = U16(0x7000 + (key >> 16));
        const auto code = U16(key & 0xFFFF);
        const std::int32_t number = LabelNumber(label);

        // Runs once per stock for as long as its snapshot object exists, so repeated traces do not
        // subscribe the snapshot again.
        if (m_mapStkSnapshot.count(key) == 0) {
            // "MSG65 请求推送行情: %s\r\n" in GBK.
            RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::RequestTrace",
                        "MSG65 \xC7\xEB\xC7\xF3\xCD\xC6\xCB\xCD\xD0\xD0\xC7\xE9: %s\r\n", label.c_str());
            // -1 stands for no known last volume, which keeps it apart from a real volume of 0.
            float lastVolume = -1.0f;
            if (auto found = m_mapLastVolume.find(key); found != m_mapLastVolume.end())
                lastVolume = found->second;
            // The object is stored before the two requests go out, so it is in place when their
            // answers arrive.
            m_mapStkSnapshot[key] = std::make_unique<CTWStkSnapshotSync>(*this, key, m_nLevels, lastVolume);
            const auto t = U16(m_nLevels == 5 ? 1 : 10);
            // The update node (2, flag 1) is asked for before the full node (1, flag 0). Both go
            // to the `Real` partner if there is one; with real at 0 they keep the service's own
            // id.
            RequestFresh(NodePath{svc, family, code, t, 2}, 1, real);
            RequestFresh(NodePath{svc, family, code, t, 1}, 0, real);
        }
        if (id == 15) {
            RequestStored(NodePath{15, family, code, 12, 2}, 1);
            RequestStored(NodePath{15, family, code, 12, 1}, 0);
        }
        if (id == 3 && key == m_nMainIndex) {
            // "MSG65 请求台湾上市主指数江波数据\r\n" in GBK.
            RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::RequestTrace",
                        "MSG65 "
                        "\xC7\xEB\xC7\xF3\xCC\xA8\xCD\xE5\xC9\xCF\xCA\xD0\xD6\xF7\xD6\xB8\xCA\xFD\xBD\xAD\xB2"
                        "\xA8\xCA\xFD\xBE\xDD\r\n");
            RequestStored(NodePath{svc, 0x710B, 1}, 0, real);
            RequestStored(NodePath{svc, 0x710B, 2}, 1, real);
        } else if ((id == 1 || id == 2 || id == 101 || id == 102) && number > 0) {
            const auto low = U16(number & 0xFFFF);
            const auto high = U16(static_cast<std::uint32_t>(number) >> 16);
            // Services 101 and 102 get no finance request. For product 2 the build is compared as
            // text, character by character, not as a number.
            const bool financeWanted =
                id != 101 && id != 102 &&
                (product > 2 || (product == 2 && HostBuildText().compare("61130") >= 0));
            if (financeWanted)
                RequestStored(NodePath{svc, low, high, 0xF005}, 0);
            // Unlike finance, the split node is always fetched afresh, so nothing stored is
            // resumed.
            RequestFresh(NodePath{svc, low, high, 0xF004}, 0);
        } else if (id == 17) {
            RequestStored(NodePath{17, family, code, 22}, 1);
        }
        if (id >= 34 && id <= 45 && number > 0) {
            const NodePath finance = MakeSyncPath(label, id, 41, 0);
            const NodePath split = MakeSyncPath(label, id, 42, 0);
            // The product test comes first, so a path that is not wanted does not log a length
            // error.
            if (product >= 2 && SyncPathFits(finance, label))
                RequestStored(finance, 0);
            if (SyncPathFits(split, label))
                RequestStored(split, 0);
        }
        if (id == 5) {
            // "MSG65 请求台湾期货个股江波数据: %s\r\n" in GBK.
            RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::RequestTrace",
                        "MSG65 "
                        "\xC7\xEB\xC7\xF3\xCC\xA8\xCD\xE5\xC6\xDA\xBB\xF5\xB8\xF6\xB9\xC9\xBD\xAD\xB2\xA8\xCA"
                        "\xFD\xBE\xDD: %s\r\n",
                        label.c_str());
            RequestStored(NodePath{svc, family, code, 13, 1}, 1, real);
            RequestStored(NodePath{svc, family, code, 13, 2}, 1, real);
        }
        if (single && (id == 101 || id == 102)) {
            const NodePath ticks = MakeSyncPath(label, id, 51, 0);
            if (SyncPathFits(ticks, label))
                RequestStored(ticks, 1);
        }
        // A trace request for one stock with trace value 0 forgets its tick mark, which forces the
        // ticks to be requested again below.
        if (m_nRequestState == kTraceRequest && single && m_nTraceValue == 0)
            m_setTickRequested.erase(key);
        // Ticks already asked for are not requested twice, except for the two named products,
        // which ask each time. With no request sent there is no answer to wait for, so the request
        // must be ended here.
        if (m_setTickRequested.count(key) != 0 && product != kProductNoServerList &&
            product != kProductRegional) {
            finish = true; // ended once after the list: a finish here would start the next request mid-list
            continue;
        }
        const NodePath ticks = MakeSyncPath(label, id, 18, 2000);
        if (SyncPathFits(ticks, label))
            RequestStored(ticks, 0, real);
        else
            finish = true; // no tick answer will end the request
        if (single)
            SetTickRequest(key);
    }
    if (finish)
        FinishRequest();
}

// ---- start of the request blocks ---------------------------------------------------------------

void CTWServiceSync::ResetBlocks()
{
    // Replaces each block whole, so busy marks, in-flight entries and waiting entries vanish
    // together. Clearing the entries but not the busy mark would leave a block waiting for an
    // answer from the previous run.
    m_chip = ChipBlock{};
    m_tfInst = TFInstBlock{};
    m_bestAskBid = m_hisTick = m_tradeStat = m_orderQueue = RequestBlock{};
}
