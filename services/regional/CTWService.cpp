/*
 * Maps stock keys, pages and host requests to node paths, asks for those nodes, and routes each
 * node that arrives to the handler for its type. A request either goes on from the stored version
 * and sequence or deletes the stored node and starts from zero. m_nRequestState holds the kind of
 * request in progress, and an invalid node has to end it or move its queue on just as data would.
 * OnStart clears the queues and sent marks before it asks for the market's nodes. History segments
 * take their own way: they are unpacked, converted and sent from OnReceiveNodeDataSeg.
 */
#include "services/regional/CTWService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "services/regional/CTWStkSnapshot.h"
#include "services/regional/RegionalTime.h"
#include "session/CStkHistory.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"

#include <cstdlib>
#include <cstring>

namespace {

// Second path component of nodes that are not addressed by a stock key. Stock nodes have 0x7000 to
// 0x70FF in that place, so the dispatch on c1 can tell the two apart.
constexpr std::uint16_t kFamilyMarketDefine = 0x7101;
constexpr std::uint16_t kFamilyCodeTable = 0x7102;
constexpr std::uint16_t kFamilyStkRef = 0x7103;
constexpr std::uint16_t kFamilyMktSnapshot = 0x710A;
constexpr std::uint16_t kFamilyAgentList = 0x710E;
constexpr std::uint16_t kFamilyRates = 0x710F;
constexpr std::uint16_t kFamily7133 = 0x7133;
constexpr std::uint16_t kFamilyFuturesHistory = 0x77;
constexpr std::int32_t kSubTypeRates = 777;

// Keeps the low 16 bits only, so a value wider than a path component has to be split by the caller
// first.
std::uint16_t U16(std::int32_t value)
{
    return static_cast<std::uint16_t>(value);
}

bool IsStockFamily(std::int32_t c1)
{
    // The low byte is the high half of the stock key. A key of 0x1000000 would give 0x7100 and no
    // longer count as a stock.
    return c1 >= 0x7000 && c1 <= 0x70FF;
}

// The label read as a decimal number the way the driver always has (atoi).
std::int32_t LabelNumber(const std::string& label)
{
    // A label that does not start with a number gives 0, and reading stops at the first character
    // that is no digit: "2330A" gives 2330. Callers take a result below 1 as "no number".
    return static_cast<std::int32_t>(std::atoi(label.c_str()));
}

// The (type, sub) of a bar or tick DataKind; any other kind reads as day bars.
std::pair<std::int32_t, std::int32_t> TypeOfKind(std::int32_t kind)
{
    // 0xF003 has no case of its own and takes the default. A caller that must refuse unknown kinds
    // has to test before the call, as RequestDown does. The sub is that of the index node: 1000
    // for ticks, 1 for bars.
    switch (kind) {
    case 0xF000:
        return {8, 1000};
    case 0xF001:
        return {16, 1};
    case 0xF002:
        return {17, 1};
    default:
        return {24, 1};
    }
}

} // namespace

CTWService::CTWService(SessionContext& context) : CRegionalServiceBase(context, Variant::Older) {}

CTWService::~CTWService() = default;

// ---- helpers ----------------------------------------------------------------------------------

NodeInfo CTWService::StoredInfo(const NodePath& path)
{
    // Zeroed first, so that if nothing is filled in, the request built from it starts at version 0
    // and sequence 0.
    NodeInfo info{};
    Store().getSequence(Store().GetNode(path), info);
    return info;
}

void CTWService::RequestStored(const NodePath& path, std::int32_t flag)
{
    // The stored version and sequence go out with the request, so it continues from what the store
    // already holds.
    const NodeInfo info = StoredInfo(path);
    RequestNode(path, info.version, info.sequence, flag);
}

void CTWService::RequestFresh(const NodePath& path, std::int32_t flag)
{
    // The stored node has to go first: the zero version and sequence sent next must match a store
    // that holds nothing for this path.
    Store().delData(path);
    RequestNode(path, 0, 0, flag);
}

NodePath CTWService::StockPath(std::int32_t key, std::int32_t type, std::int32_t sub) const
{
    // Key 0x20929 becomes components 0x7002 and 0x0929. OnReceiveNodeData reverses this, so the
    // two must change together.
    return NodePath{U16(m_nServiceID), U16(0x7000 + (key >> 16)), U16(key & 0xFFFF), U16(type), U16(sub)};
}

NodePath CTWService::StockPath4(std::int32_t key, std::int32_t type) const
{
    // For types without a sub, such as 41 and 42. OnReceiveNodeData accepts those only with
    // exactly four components.
    return NodePath{U16(m_nServiceID), U16(0x7000 + (key >> 16)), U16(key & 0xFFFF), U16(type)};
}

// ---- start and stop ----------------------------------------------------------------------------

void CTWService::OnStart()
{
    // State of an earlier run must be gone before the first request. A key left in
    // m_setTickComplete, for one, would make RequestTrace skip that stock's minute ticks.
    m_strMarketDefine.clear();
    m_strCharset.clear();
    m_mapRawQuote.clear();
    m_mapTickPagesSent.clear();
    m_chip = ChipQueue{};
    m_tfQueue = FuturesQueue{};
    m_nNewestBarPage = 0;
    m_nSecondBarPage = 0;
    m_frontBars = GatheredBars{};
    m_olderBars = GatheredBars{};
    m_bAllPagesAsked = 0;
    m_setTickComplete.clear();
    m_lastTick = TickSync{};
    m_setTradeDetailSent.clear();
    ForgetStockStates();
    RequestMarketData();
}

void CTWService::RequestMarketData()
{
    const auto svc = U16(m_nServiceID);
    // Paths asked for with flag 1 are also noted in m_vecPushPaths. The one request below that
    // goes out with flag 0 is left out of that list.
    auto stored = [&](const NodePath& path) {
        RequestStored(path, 1);
        m_vecPushPaths.push_back(path);
    };
    auto fresh = [&](const NodePath& path) {
        RequestFresh(path, 1);
        m_vecPushPaths.push_back(path);
    };
    stored(NodePath{svc, kFamilyMarketDefine});
    stored(NodePath{svc, kFamilyCodeTable, 1});
    stored(NodePath{svc, kFamilyCodeTable, 2});
    fresh(NodePath{svc, kFamilyStkRef, 1});
    fresh(NodePath{svc, kFamilyStkRef, 2});
    fresh(NodePath{svc, kFamilyMktSnapshot, 2});
    RequestFresh(NodePath{svc, kFamilyMktSnapshot, 1}, 0);
    const NodePath text{svc, kFamily7133};
    // Read before the request goes out, since an answer may replace the stored version.
    // Is7133VersionNoted compares later versions with this one.
    m_n7133Version = StoredInfo(text).version;
    stored(text);
}

bool CTWService::Is7133VersionNoted(std::int32_t version) const
{
    return version == m_n7133Version;
}

void CTWService::OnStop()
{
    m_setTickComplete.clear();
}

// ---- invalid nodes -----------------------------------------------------------------------------

void CTWService::OnReceiveInvalidNode(const NodePath& path)
{
    const std::size_t n = path.size();
    if (n < 2 || n > FixedNodePath::kMaxComponents)
        return;
    // Components the path does not have read as 0, so short paths can be tested below without a
    // length check at each use.
    auto c = [&](std::size_t i) -> std::int32_t { return i < n ? path[i] : 0; };
    const std::int32_t c1 = c(1), c3 = c(3), c4 = c(4);
    // These are the paths RequestDown builds from a label number, whose low half sits where other
    // paths have their family. They must be caught before the family tests: number 119 would
    // otherwise look like 0x77.
    if (n == 4 && (c3 == 0xF004 || c3 == 0xF005)) {
        if (m_nRequestState == kDownRequest)
            FinishRequest();
        return;
    }
    // The futures history pages are [svc, 0x77, group, page]: an invalid page
    // moves the page queue on as its answer would.
    if (c1 == kFamilyFuturesHistory && n == 4) {
        const std::int32_t group = c(2), page = c3;
        // A page of another group, or one other than the awaited page, does not move the queue.
        // With awaited at 0, any page of the group does.
        if (group != m_hisTF.group || (m_hisTF.awaited != 0 && m_hisTF.awaited != page))
            return;
        m_hisTF.awaited = 0;
        // With no pages left, busy is cleared before StartHisTFRequest is called. With pages left,
        // a result of 0 lets the front page be asked, so a queue of 5, 6 asks for 5 and keeps 6;
        // any other result drops the rest.
        if (m_hisTF.queue.empty()) {
            m_tfQueue.busy = 0;
            StartHisTFRequest();
        } else if (StartHisTFRequest() == 0) {
            const std::int32_t next = m_hisTF.queue.front();
            m_hisTF.queue.erase(m_hisTF.queue.begin());
            RequestStored(NodePath{U16(m_nServiceID), kFamilyFuturesHistory, U16(group), U16(next)}, 0);
        } else {
            m_hisTF.queue.clear();
        }
        return;
    }
    if (!IsStockFamily(c1))
        return;
    // For ticks only these subs end the request, while for the bar types below any sub does.
    if ((c3 == 8 || c3 == 18) && (c4 == 1001 || c4 == 1000 || c4 == 3000)) {
        FinishRequest();
    } else if (c3 == 16 || c3 == 17 || c3 == 24) {
        FinishRequest();
    } else if (c3 >= 31 && c3 <= 34) {
        // The chip types are asked one after another. A result of 0 ends the series, and busy is
        // cleared before StartChipRequest is called.
        if (RequestNextChipType() == 0) {
            m_chip.busy = 0;
            StartChipRequest();
        }
    }
}

// ---- receipt dispatch --------------------------------------------------------------------------

void CTWService::OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after)
{
    const std::size_t n = path.size();
    if (n < 2)
        return;
    auto c = [&](std::size_t i) -> std::int32_t { return i < n ? path[i] : 0; };
    const std::int32_t c1 = c(1), c2 = c(2), c3 = c(3), c4 = c(4);
    // The reverse of StockPath. It means something only when c1 is a stock family, which is tested
    // before each use.
    const std::int32_t key = ((c1 - 0x7000) << 16) + c2;
    if (n == 4) {
        // This form carries its argument in c3, so it has to be caught before the switch reads c3
        // as a kind.
        if (c1 == 0xFFFF && c2 == 0xF005) {
            OnReceiveMktFinance(c3);
            return;
        }
        // Joins the label number RequestDown split, low half first: 70000 arrives as c1 = 4464 and
        // c2 = 1, and 4464 + 65536 is 70000 again. The shift is done unsigned because c2 can have
        // its top bit set.
        const std::int32_t number = static_cast<std::int32_t>(static_cast<std::uint32_t>(c1) |
                                                              (static_cast<std::uint32_t>(c2) << 16));
        switch (c3) {
        case 0xF004:
            OnReceiveStkSplit(number);
            return;
        case 0xF005:
            OnReceiveStkFinance(number);
            return;
        case 42:
            // Without this test, page 42 of a futures history, which also has four components,
            // would be taken for split records. It goes on to the switch on c1 instead.
            if (IsStockFamily(c1)) {
                OnReceiveSplitRecords(key);
                return;
            }
            break;
        case 41:
            if (IsStockFamily(c1)) {
                OnReceiveFinanceRecords(key);
                return;
            }
            break;
        default:
            break;
        }
    }
    switch (c1) {
    case kFamilyMarketDefine:
        OnReceiveMarketDefine();
        return;
    case kFamilyCodeTable:
        OnReceiveCodeTable(c2, before, after);
        return;
    case kFamilyStkRef:
        OnReceiveStkRef(c2, before, after);
        return;
    case kFamilyMktSnapshot:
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
    case kFamilyAgentList:
        OnReceiveAgentStockList(path);
        return;
    case kFamily7133:
        OnReceive7133(path);
        return;
    case kFamilyRates:
        OnReceiveWaveryRateForOP();
        return;
    case kFamilyFuturesHistory:
        if (n == 4)
            OnReceiveHisTFEx(c2, c3);
        return;
    default:
        break;
    }
    // Nodes of a stock not in m_mapStkInfo are dropped here. Types 41 and 42 were dispatched above
    // and do not pass this test.
    if (!IsStockFamily(c1) || n < 4 || m_mapStkInfo.count(key) == 0)
        return;
    // A download has its own page limit. Only the tick and bar handlers are given it.
    const std::int32_t limit = m_nRequestState == kDownRequest ? kDownloadPageLimit : kPageLimit;
    switch (c3) {
    case 1:
        OnReceiveStkBasic(c4, key);
        return;
    case 8:
        OnReceiveStkTick(key, c4, limit);
        return;
    case 12:
        OnReceiveStkSupplement(key, c4);
        return;
    case 16:
    case 17:
    case 24:
        OnReceiveStkHis(key, c3, c4, limit);
        return;
    case 31:
    case 32:
    case 33:
    case 34:
        OnReceiveStkHisEx(key, c3, c4);
        return;
    case 13:
        OnReceiveStkTradeDetail(key, c4);
        return;
    case 4:
        if (c4 == 1)
            OnReceiveStkType4(key);
        return;
    default:
        return; // 18 and the rest: nothing
    }
}

void CTWService::OnReceiveWaveryRateForOP()
{
    SendRates(kEveryPeer);
}

void CTWService::ResendStates(int target)
{
    // Beyond the base class's states, only what has been sent before is repeated, so the target
    // gets no frame for data that never went out.
    CRegionalServiceBase::ResendStates(target);
    if (m_bRatesSent)
        SendRates(target);
    // The trade detail it sent, as the store holds it now.
    if (m_bIndexWaveSent)
        SendTradeDetailOfDay(m_nMainIndex, IndexWaveData(), target);
    for (const std::int32_t key : m_setTradeDetailSent)
        SendTradeDetailOfDay(key, TradeDetailData(key), target);
}

void CTWService::SendRates(int target)
{
    // Read from the store at each call, so a resend carries the rates as they are now, not as they
    // were first sent.
    const std::string data = ReadNode(NodePath{U16(m_nServiceID), kFamilyRates});
    if (data.empty())
        return;
    std::string text;
    if (!InflateSized(data, text)) {
        RegionalLog(LOG_TYPE_ERROR, "CTWService::OnReceiveWaveryRateForOP", "rates of %d bytes do not unpack",
                    static_cast<int>(data.size()));
        return;
    }
    if (text.empty())
        return;
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, kSubTypeRates, text.size());
    frame += text;
    HostPayload::SendFrame(Context(), frame, HostPost::State(), target);
    // Set only once a frame has been handed over. Rates that are absent, empty or do not unpack
    // leave it as it was, and ResendStates relies on that.
    m_bRatesSent = true;
}

// ---- history segments --------------------------------------------------------------------------

void CTWService::OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info, std::string_view segment)
{
    if (path.size() < 4)
        return;
    const std::int32_t c1 = path[1], c2 = path[2], c3 = path[3];
    const std::int32_t key = ((c1 - 0x7000) << 16) + c2;
    // m_hist.from is used only while a history request is running; in any other state the
    // conversion starts at 0.
    const std::int32_t start = m_nRequestState == kHistRequest ? m_hist.from : 0;
    std::string data;
    // With no segment given, the whole stored node is converted, and the unpacking and XOR steps
    // below are skipped.
    if (segment.empty()) {
        data = ReadNode(path);
    } else {
        const std::size_t r = info.datasize;
        // The record size divides the data size below, so 0 must be refused first.
        if (r == 0) {
            RegionalLog(LOG_TYPE_ERROR, "CTWService::OnReceiveNodeDataSeg",
                        "segment of %s declares record size 0: dropped", path.ToString().c_str());
            return;
        }
        data = CCompressManage::UnCompressData(segment, true);
        // Neighbouring records are XORed from the front. With 28-byte records, 84 bytes give k = 3
        // and two steps, on the records at 0 and 28, then 28 and 56. A single record needs no
        // step, and an incomplete record at the end does not take part.
        const std::size_t k = data.size() / r;
        for (std::size_t i = 1; i < k; ++i)
            XorBlock(static_cast<int>(r), data.data() + (i - 1) * r, data.data() + i * r);
    }
    std::vector<HistoryRecord28> records = ConvertHistoryForSeg(key, c3, data, start);
    CStkHistory::SendHistoryData(*this, records, key, m_hist.kind);
}

// ---- host requests ----------------------------------------------------------------------------

void CTWService::ProcessHostRequest(std::int32_t kind, std::int32_t value)
{
    if (kind != 1)
        return;
    // The value, cut to 16 bits, becomes the third path component. The stored list is deleted
    // first, so the answer does not build on an older one.
    RequestFresh(NodePath{U16(m_nServiceID), kFamilyAgentList, U16(value)}, 0);
}

void CTWService::RequestTrace()
{
    // The host's market reset (the router's mark or the service's own flag)
    // resends every snapshot once.
    if (TakeResetFlag()) {
        std::vector<std::int32_t> keys;
        for (const auto& entry : m_mapSnapshot)
            keys.push_back(entry.first);
        SendMktSnapshot(keys, false);
        // Without this the loop below would skip stocks whose ticks were complete before the
        // reset, and would not ask for them again.
        m_setTickComplete.clear();
    }
    // The loop runs over a copy, so a change to m_vecTrace made during a request cannot upset it.
    const std::vector<std::int32_t> trace = m_vecTrace;
    const bool single = trace.size() == 1;
    // A trace of one stock with value 0 forgets that its ticks were complete, so they are asked
    // for again. A longer list or another value keeps the marks.
    const bool freshTicks = m_nRequestState == kTraceRequest && single && m_nTraceValue == 0;
    const std::int32_t id = m_nServiceID;
    const std::int32_t product = Context().settings ? Context().settings->GetProductID() : 0;
    bool tickAsked = false;
    for (std::int32_t key : trace) {
        RequestStored(StockPath(key, 4, 1), 0);
        // The snapshot object also marks that the two type 1 nodes have been asked for, so a
        // repeated trace does not delete and fetch them again.
        if (m_mapStkSnapshot.count(key) == 0) {
            m_mapStkSnapshot[key] = std::make_unique<CTWStkSnapshot>(*this, key);
            RequestFresh(StockPath(key, 1, 2), 1);
            RequestFresh(StockPath(key, 1, 1), 0);
        }
        if (id == 7 || (id >= 41 && id <= 45)) {
            // Type 42 needs a label that reads as a positive number; type 41 needs product 2 or
            // more as well. Without settings the product is 0, so only type 42 is asked for.
            if (LabelNumber(LabelOf(key)) > 0) {
                if (product >= 2)
                    RequestStored(StockPath4(key, 41), 0);
                RequestStored(StockPath4(key, 42), 0);
            }
        }
        if (freshTicks)
            m_setTickComplete.erase(key);
        if (m_setTickComplete.count(key) == 0) {
            RequestStored(StockPath(key, 8, 1001), 0);
            tickAsked = true;
            if (single)
                SetTickRequest(key);
        }
    }
    // Nothing of the list waits for its minute ticks: no answer would end the
    // request, so it ends here.
    if (!tickAsked && m_nRequestState == kTraceRequest)
        FinishRequest();
}

void CTWService::RequestMinTick()
{
    const NodePath path = StockPath(m_nMinTick, 8, 1001);
    // Noted before the request goes out, so the path is in place by the time an answer can come.
    // The other request methods keep the same order.
    SetRequestPath(path);
    RequestStored(path, 0);
}

void CTWService::RequestLinkedMinTick(std::int32_t key)
{
    const NodePath path = StockPath(key, 8, 1001);
    SetRequestPath(path);
    RequestStored(path, 0);
}

void CTWService::RequestHist()
{
    const std::int32_t key = m_hist.code;
    const std::int32_t kind = m_hist.kind;
    const auto [type, sub] = TypeOfKind(kind);
    const NodePath path = StockPath(key, type, sub);
    NodeInfo info{};
    // A negative start means from scratch: the stored node is deleted and info stays zero, so the
    // request starts at version 0 and sequence 0.
    if (m_hist.from < 0)
        Store().delData(path);
    else
        info = StoredInfo(path);
    m_hist.word = info.version;
    // The start is moved back to where the stored data ends, if that is earlier: from 1000 with
    // sequence 800 becomes 800, while sequence 1200 leaves 1000. An empty store gives 0. The
    // comparison is unsigned, so a sequence with its top bit set counts as late, not as negative.
    if (m_hist.from > 0 &&
        static_cast<std::uint32_t>(info.sequence) < static_cast<std::uint32_t>(m_hist.from))
        m_hist.from = info.sequence;
    // "1分钟", "5分钟", "日线" in GBK.
    const char* text = kind == 0xF001   ? "1\xB7\xD6\xD6\xD3"
                       : kind == 0xF002 ? "5\xB7\xD6\xD6\xD3"
                       : kind == 0xF003 ? "\xC8\xD5\xCF\xDF"
                                        : "";
    // "%s ：nLastDate = %d\r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, "CTWService::RequestHist", "%s \xA3\xBAnLastDate = %d\r\n", text, m_hist.from);
    SetRequestPath(path);
    RequestNode(path, info.version, info.sequence, 0);
}

void CTWService::RequestLinkedHist(std::int32_t key, std::int32_t kind)
{
    const auto [type, sub] = TypeOfKind(kind);
    const NodePath path = StockPath(key, type, sub);
    SetRequestPath(path);
    RequestStored(path, 0);
}

void CTWService::RequestTick()
{
    const NodePath path = StockPath(m_nTick, 8, 1000);
    SetRequestPath(path);
    RequestStored(path, 0);
}

void CTWService::RequestDown()
{
    const std::int32_t key = m_nDownCode;
    const std::int32_t kind = m_nDownKind;
    if (kind < 0xF000 || kind > 0xF005) {
        // Nothing is asked for, so no answer would come to end the request. It must end here, as
        // it must below for a label without a number.
        FinishRequest();
        return;
    }
    if (kind <= 0xF003) {
        const auto [type, sub] = TypeOfKind(kind);
        const NodePath path = StockPath(key, type, sub);
        SetRequestPath(path);
        RequestStored(path, 0);
        return;
    }
    // Kinds 0xF004 and 0xF005 are addressed by the label's number, not by the stock key.
    const std::int32_t number = LabelNumber(GetStkInfo(key).label);
    if (number < 1) {
        RegionalLog(LOG_TYPE_LOG, "CTWService::RequestDown",
                    "stock %d has no label number: nothing to download", key);
        FinishRequest();
        return;
    }
    // Low half first, then high half, the order in which OnReceiveNodeData joins them: label 2330
    // gives components 2330 and 0.
    const NodePath path{U16(m_nServiceID), U16(number & 0xFFFF),
                        U16(static_cast<std::uint32_t>(number) >> 16), U16(kind)};
    SetRequestPath(path);
    RequestStored(path, 0);
}

void CTWService::RequestMultiHist()
{
    const std::int32_t kind = m_nMultiHistKind;
    const std::int64_t now = Clock().NowSeconds();
    std::int64_t windowStart = 0;
    bool window = false;
    // Goes back the given seconds, takes the local date there, and turns that date and second of
    // day into UTC. For 0xF002 this is 09:31 local time on the date three days back. If either
    // conversion fails, window stays false and every stock gets the plain request.
    auto dayStart = [&](std::int64_t back, std::int32_t secondOfDay) {
        const std::int32_t date = LocalDate(now - back);
        std::int64_t utc = 0;
        if (date != 0 && LocalTimeProvider().LocalToUtc(date, secondOfDay, utc)) {
            windowStart = utc;
            window = true;
        }
    };
    if (kind == 0xF001)
        dayStart(86400, 0);
    else if (kind == 0xF002)
        dayStart(259200, 9 * 3600 + 31 * 60);
    else if (kind == 0xF003)
        dayStart(864000, 0);
    const auto [type, sub] = TypeOfKind(kind);
    // A copy, so the loop does not depend on m_mapMultiHist staying unchanged while requests go
    // out.
    const MultiHistMap stocks = m_mapMultiHist;
    for (const auto& entry : stocks) {
        const NodePath path = StockPath(entry.first, type, sub);
        const NodeInfo info = StoredInfo(path);
        // Stored data that ends before the window gets a segment request; data reaching into it is
        // continued from its sequence. A stock with nothing stored has sequence 0 and so takes the
        // segment too.
        if (window && static_cast<std::uint32_t>(info.sequence) < static_cast<std::uint32_t>(windowStart))
            RequestSegment(path, info.version, info.sequence, 100);
        else
            RequestNode(path, info.version, info.sequence, 0);
    }
}

void CTWService::OnRemoveStkPush(std::int32_t key, std::vector<NodePath>& paths)
{
    // The one stock node RequestTrace asks for with flag 1, so it is the one to hand back when the
    // stock is removed.
    paths.push_back(StockPath(key, 1, 2));
}

// ---- local data --------------------------------------------------------------------------------

void CTWService::ClearLocalData(std::int32_t key, std::int32_t kind)
{
    // Ticks are no bar type and are set here. A kind that gives type 0 deletes nothing.
    const std::int32_t type = kind == 0xF000 ? 8 : BarTypeOfKind(kind);
    if (type == 0)
        return;
    // The store is one file without per-node folders to search: the sub-kinds
    // are the stock's index nodes and the pages their stored indexes list.
    std::set<std::int32_t> subs;
    if (type == 8) {
        // The fixed subs are listed even if the index is empty or missing. The index must be read
        // before the deletion below, since it is one of the nodes deleted.
        subs = {1000, 1001};
        const std::string index = ReadNode(StockPath(key, 8, 1000));
        // Takes whole entries only; a shorter rest at the end is ignored. The page is the low half
        // of an entry's first four bytes, so 0x00030005 names sub 5, and a page listed twice is
        // kept once by the set.
        for (std::size_t at = 0; at + kTickIndexEntryBytes <= index.size(); at += kTickIndexEntryBytes) {
            std::int32_t page = 0;
            std::memcpy(&page, index.data() + at, 4);
            subs.insert(page & 0xFFFF);
        }
    } else {
        subs = {1, 2};
        BarIndex index;
        // An index that does not decode names no pages, and only subs 1 and 2 are then cleared.
        if (DecodeBarIndex(ReadNode(StockPath(key, type, 1)), index))
            for (const auto& entry : index.entries)
                subs.insert(entry[0] & 0xFFFF);
    }
    for (std::int32_t sub : subs) {
        const NodePath path = StockPath(key, type, sub);
        if (Store().getSizeByPath(path, 0, 0, 0) > 0)
            Store().delData(path);
    }
}

// ---- receipts of this class ----------------------------------------------------------------

void CTWService::SendChipData(std::int32_t type, std::int32_t key, std::int32_t form, std::string_view data,
                              std::int32_t base, CFramePages& index, std::int32_t page)
{
    // Passing the index and page selects the overload that unpacks through index.Decode, not the
    // one that decodes the data on its own.
    SendChipDataOlder(type, key, form, data, base, index, page);
}
