// The per-stock requests of a mainland service, issued one at a time by the
// base's dispatcher: the host's push list (trace), one-minute ticks, tick
// detail, history (plain or in segments), linked, multi-stock and list
// history, and the download page's requests. Each asks for per-stock nodes
// with their stored version and sequence and records the path whose answer
// finishes it.
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "services/mainland/CSHService.h"
#include "services/mainland/CSHStkSnapshot.h"
#include "session/LocalCalendar.h"
#include "session/SessionPeers.h"

#include <cstring>

using namespace mainland;

namespace {

// 请求IM nFirstSequence =%d , time = %s\r\n
constexpr const char kTextWindowMinute1[] = "\xc7\xeb\xc7\xf3IM nFirstSequence =%d , time = %s\r\n";
// 请求5M nFirstSequence =%d , time = %s\r\n
constexpr const char kTextWindowMinute5[] = "\xc7\xeb\xc7\xf3"
                                            "5M nFirstSequence =%d , time = %s\r\n";
// 请求DAY nFirstSequence =%d  , time = %s\r\n
constexpr const char kTextWindowDay[] = "\xc7\xeb\xc7\xf3"
                                        "DAY nFirstSequence =%d  , time = %s\r\n";
// 是否分段 =%d \r\n
constexpr const char kTextSegmented[] = "\xca\xc7\xb7\xf1\xb7\xd6\xb6\xce =%d \r\n";

// RequestTrace asks for finance nodes for any product above this one, for none below it, and for
// this one only from build kFinanceBuild on.
constexpr std::int32_t kProductBuildGated = 2;
// Kept as text because it is compared with strcmp: "61129" is refused, "61130" passes.
constexpr const char kFinanceBuild[] = "61130";

// These are the kinds for which HistoryWindowStart and HistoryWindowText have an answer.
// RequestHist must check this first, as the text of any other kind is a null pointer.
bool IsHistoryKind(std::int32_t kind)
{
    return kind == kMinute1 || kind == kMinute5 || kind == kDay;
}

} // namespace

namespace mainland {

// Goes back a fixed number of seconds from 'now', then replaces the local clock time. For
// kMinute5, 14:20 on the 10th goes back three days to 14:20 on the 7th and becomes 09:31:00 that
// day; kMinute1 goes back one day and kDay ten, both to midnight. Other kinds and failed
// conversions give 0, which RequestHist can never find a stored sequence to be below.
std::int64_t HistoryWindowStart(std::int32_t kind, std::int64_t now, const ILocalCalendar& calendar)
{
    std::int64_t back = 0;
    int hour = 0, minute = 0;
    switch (kind) {
    case kMinute1:
        back = 86400;
        break;
    case kMinute5:
        back = 259200;
        hour = 9;
        minute = 31;
        break;
    case kDay:
        back = 864000;
        break;
    default:
        return 0;
    }
    LocalDateTime local;
    if (!calendar.ToLocal(now - back, local))
        return 0;
    local.hour = hour;
    local.minute = minute;
    local.second = 0;
    return calendar.FromLocal(local).value_or(0);
}

const char* HistoryWindowText(std::int32_t kind)
{
    switch (kind) {
    case kMinute1:
        return kTextWindowMinute1;
    case kMinute5:
        return kTextWindowMinute5;
    case kDay:
        return kTextWindowDay;
    default:
        return nullptr;
    }
}

const char* SegmentedText()
{
    return kTextSegmented;
}

} // namespace mainland

// A calendar set on the service takes precedence over the machine's. RequestHist uses this one for
// both the window and its logged time, so the two agree.
const ILocalCalendar& CSHService::Calendar() const
{
    return m_pCalendar ? *m_pCalendar : MachineCalendar();
}

// Without a callback the text is empty, which sorts below kFinanceBuild in RequestTrace.
std::string CSHService::HostBuildText() const
{
    return m_setup.hostBuild ? m_setup.hostBuild() : std::string();
}

NodeInfo CSHService::StoredInfo(const NodePath& path) const
{
    auto& store = Store();
    NodeInfo stored;
    store.getSequence(store.GetNode(path), stored);
    return stored;
}

// Returns the version and sequence read before the request went out, so that callers can lower
// their own starting point to what the store already held.
NodeInfo CSHService::RequestStoredPlain(const NodePath& path)
{
    const NodeInfo stored = StoredInfo(path);
    RequestNodeData(path, stored.version, stored.sequence, 0);
    return stored;
}

// Deletes the stored data before asking with version and sequence 0, so the answer does not
// continue from an old state. 'pushed' sets the last argument of the request.
void CSHService::RequestFromNothing(const NodePath& path, bool pushed)
{
    Store().delData(path);
    RequestNodeData(path, 0, 0, pushed ? 1 : 0);
}

// Records the path whose answer ends the current request. If it cannot be recorded, no answer
// could end the request, so it is finished here.
void CSHService::AwaitAnswer(const NodePath& path)
{
    if (SetRequestPath(path))
        return;
    LOG_ERROR("market %d: the request path %s is longer than a request can wait for; request finished",
              m_nServiceID, path.ToString().c_str());
    FinishRequest();
}

// ---------------------------------------------------------------------------
// Trace

void CSHService::RequestTrace()
{
    const std::int32_t id = m_nServiceID;
    // For these two markets a pending resend sends every stored snapshot once; clearing the flag
    // ends it. Emptying the delivered set lets the loop below ask for the ticks of all traced
    // stocks again.
    if ((id == 769 || id == 770) && m_bResendMarket) {
        std::vector<std::int32_t> codes;
        codes.reserve(m_mapSnapshot.size());
        for (const auto& entry : m_mapSnapshot)
            codes.push_back(entry.first);
        SendMktSnapshot(codes, false);
        m_setTickDelivered.clear();
        m_bResendMarket = 0;
    }
    const std::int32_t product = Context().settings ? Context().settings->GetProductID() : 0;
    // Without settings the product is 0 and finance stays off.
    const bool finance =
        product > kProductBuildGated ||
        (product == kProductBuildGated && std::strcmp(HostBuildText().c_str(), kFinanceBuild) >= 0);
    const bool single = m_vecTrace.size() == 1;
    // Overwritten as the nodes are asked for, so that after the loop it names the one the trace
    // waits for.
    NodePath last;
    // The loop runs over a copy, so a change to m_vecTrace during the requests cannot disturb it.
    const std::vector<std::int32_t> codes = m_vecTrace;
    for (const std::int32_t code : codes) {
        if (IsExchange(id)) {
            // The stock's snapshot object is created on its first trace and kept for later ones.
            if (!m_mapStkSnapshot.contains(code))
                m_mapStkSnapshot[code] = std::make_unique<CSHStkSnapshot>(*this, code);
            RequestFromNothing(StockPath(id, code, kUpdate), true);
            last = StockPath(id, code, kWhole);
            RequestFromNothing(last, false);
        }
        if (HasMarketLists(id)) {
            if (finance) {
                last = StockPath(id, code, kFinance);
                RequestStoredPlain(last);
            }
            last = StockPath(id, code, kSplit);
            RequestFromNothing(last, false);
        }
        // A single-stock trace with value 0 forgets the earlier delivery, which forces the tick
        // requests below.
        if (single && m_nTraceValue == 0)
            m_setTickDelivered.erase(code);
        // Skips only the ticks; 'last' keeps the path of any node already asked for.
        if (m_setTickDelivered.contains(code))
            continue;
        RequestStoredPlain(StockPath(id, code, kTick8));
        last = StockPath(id, code, kTick7);
        RequestStoredPlain(last);
        // Only a trace of one stock registers a tick request, and on an exchange service only for
        // products 150 and 186.
        if (single && (!IsExchange(id) || product == 150 || product == 186))
            SetTickRequest(code);
    }
    // The last node asked for ends the trace; a trace that asked for nothing is done.
    if (last.empty())
        FinishRequest();
    else
        AwaitAnswer(last);
}

// ---------------------------------------------------------------------------
// Ticks

void CSHService::RequestMinTick()
{
    RequestLinkedMinTick(m_nMinTick);
}

void CSHService::RequestLinkedMinTick(std::int32_t code)
{
    const NodePath path = StockPath(m_nServiceID, code, kTick8);
    RequestStoredPlain(path);
    AwaitAnswer(path);
}

void CSHService::RequestTick()
{
    // OnReceiveStkTick has already handled this stock's ticks and would drop a new answer, so the
    // request ends without asking.
    if (m_setTickDelivered.contains(m_nTick)) {
        FinishRequest();
        return;
    }
    const NodePath path = StockPath(m_nServiceID, m_nTick, kTick);
    RequestStoredPlain(path);
    AwaitAnswer(path);
}

// ---------------------------------------------------------------------------
// History

void CSHService::RequestHist()
{
    const NodePath path = StockPath(m_nServiceID, m_hist.code, static_cast<std::uint16_t>(m_hist.kind));
    NodeInfo stored;
    // A negative 'from' discards what is stored, and 'stored' keeps its default values for the
    // request.
    if (m_hist.from < 0)
        Store().delData(path);
    else
        stored = StoredInfo(path);
    const auto sequence = static_cast<std::uint32_t>(stored.sequence);
    // The answer continues from the stored sequence, so 'from' may not lie beyond it: 500 with 300
    // stored becomes 300. Zero and negative values are left alone.
    if (m_hist.from > 0 && sequence < static_cast<std::uint32_t>(m_hist.from))
        m_hist.from = stored.sequence;
    bool segmented = false;
    if (IsHistoryKind(m_hist.kind)) {
        const std::int64_t first = HistoryWindowStart(m_hist.kind, Clock().NowSeconds(), Calendar());
        LOG_LINE(HistoryWindowText(m_hist.kind), static_cast<int>(first),
                 FormatLocalTime(Calendar(), first).c_str());
        // Asks in segments when the stored bars end before the window: with first = 1700000000, a
        // sequence of 1699999999 is segmented, an equal one is not.
        segmented = static_cast<std::int64_t>(sequence) < first;
        LOG_LINE(kTextSegmented, segmented ? 1 : 0);
    }
    AwaitAnswer(path);
    if (segmented)
        RequestNodeDataSeg(path, stored.version, stored.sequence, 100);
    else
        RequestNodeData(path, stored.version, stored.sequence, 0);
}

void CSHService::RequestLinkedHist(std::int32_t code, std::int32_t kind)
{
    const NodePath path = StockPath(m_nServiceID, code, static_cast<std::uint16_t>(kind));
    const NodeInfo stored = RequestStoredPlain(path);
    AwaitAnswer(path);
    // Compared as unsigned, so a value of 0 is never changed, while -1 counts as the largest
    // number and gives way to any smaller stored sequence.
    if (static_cast<std::uint32_t>(stored.sequence) < static_cast<std::uint32_t>(m_nLinkedHistValue))
        m_nLinkedHistValue = stored.sequence;
}

void CSHService::RequestMultiHist()
{
    if (m_mapMultiHist.empty()) {
        FinishRequest();
        return;
    }
    NodePath last;
    // Bound by reference, so the lowered starting point is written back into the map for each
    // stock.
    for (auto& [code, from] : m_mapMultiHist) {
        last = StockPath(m_nServiceID, code, static_cast<std::uint16_t>(m_nMultiHistKind));
        const NodeInfo stored = RequestStoredPlain(last);
        if (static_cast<std::uint32_t>(stored.sequence) < static_cast<std::uint32_t>(from))
            from = stored.sequence;
    }
    // Only the last node asked for is waited for; its answer ends the whole request.
    AwaitAnswer(last);
}

void CSHService::RequestList()
{
    std::vector<std::int32_t> trace{m_nListCode};
    SetTraceList(trace, 0);
    // Slots missing from the list are added as 0, a value the unsigned comparison below never
    // lowers.
    if (m_vecList.size() < 3)
        m_vecList.resize(3, 0);
    // Relies on the three kinds from kMinute1 being consecutive and ending with kDay, the path
    // awaited after the loop. Slot k holds the starting point of kind kMinute1 + k.
    for (int k = 0; k < 3; ++k) {
        const NodePath path = StockPath(m_nServiceID, m_nListCode, static_cast<std::uint16_t>(kMinute1 + k));
        const NodeInfo stored = RequestStoredPlain(path);
        auto& value = m_vecList[static_cast<std::size_t>(k)];
        if (static_cast<std::uint32_t>(stored.sequence) < static_cast<std::uint32_t>(value))
            value = stored.sequence;
    }
    AwaitAnswer(StockPath(m_nServiceID, m_nListCode, kDay));
}

// ---------------------------------------------------------------------------
// Downloads

void CSHService::RequestDown()
{
    const std::int32_t kind = m_nDownKind;
    // Ticks and bars can be downloaded from any service, splits and finance only where the service
    // has market lists. Other kinds end the request before a path is built from them.
    const bool served = (kind >= kTick && kind <= kDay) ||
                        ((kind == kSplit || kind == kFinance) && HasMarketLists(m_nServiceID));
    if (!served) {
        FinishRequest();
        return;
    }
    const NodePath path = StockPath(m_nServiceID, m_nDownCode, static_cast<std::uint16_t>(kind));
    // Splits are fetched afresh, as in RequestTrace; the other kinds continue from what is stored.
    if (kind == kSplit)
        RequestFromNothing(path, false);
    else
        RequestStoredPlain(path);
    AwaitAnswer(path);
}
