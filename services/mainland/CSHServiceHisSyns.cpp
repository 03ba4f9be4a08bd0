// The history-synchronising mainland service: its dispatcher, the history
// requests through the synchronising subtree and the conversion of its bars.
// The level-2 requests are in CSHServiceHisSynsL2.cpp.
#include "services/mainland/CSHServiceHisSyns.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "session/CStkHistory.h"
#include "session/LocalCalendar.h"
#include "session/SyncHistory.h"

#include <cstdarg>
#include <cstdio>

using namespace mainland;

namespace {

// Routes arriving and refused nodes by the shape of their path, and asks for the synchronised
// bars. A request method builds the path from the stock's label, looks at what is stored, lowers
// the request's from value where the stored history ends earlier, and leaves the path in wait
// through AwaitAnswer. When that path is answered, the from value is taken by request state,
// FinishRequest ends the request, and the stored records are converted to host bars and sent. The
// from value has to be taken before FinishRequest, since both the state and the value belong to
// the request being ended.
constexpr std::uint16_t kSyncSubtree = 21;
constexpr std::uint16_t kSyncLast = 3;

std::function<void(const std::string&)>& LogObserver()
{
    static std::function<void(const std::string&)> observer;
    return observer;
}

// Kinds other than one-minute, five-minute and day bars give 0, which SyncHistoryPath turns into
// an empty path, so they are not asked for here.
std::int32_t SyncTypeOfKind(std::int32_t kind)
{
    switch (kind) {
    case kMinute1:
        return 16;
    case kMinute5:
        return 17;
    case kDay:
        return 24;
    default:
        return 0;
    }
}

bool IsSyncHistoryPath(const NodePath& path)
{
    // The type and the closing element are read from the end of the path, so the number of
    // elements before them does not matter beyond the minimum of five. A path ending in 17, 3
    // passes; one ending in 18, 3 does not.
    const std::size_t n = path.size();
    if (n < 5 || path[n - 1] != kSyncLast)
        return false;
    const std::uint16_t type = path[n - 2];
    return type == 16 || type == 17 || type == 24;
}

} // namespace

void CSHServiceHisSyns::Log(bool error, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut, and the result is terminated in either case.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed as an argument and not as a format, so a percent sign that came
    // in with a label or path is not expanded a second time.
    if (error)
        LOG_ERROR("%s", text);
    else
        LOG_LINE("%s", text);
    if (auto& observer = LogObserver())
        observer(text);
}

void CSHServiceHisSyns::SetLogObserver(std::function<void(const std::string&)> observer)
{
    LogObserver() = std::move(observer);
}

// ---------------------------------------------------------------------------
// Start

void CSHServiceHisSyns::Start()
{
    // The factory sets the main index once; the base's start zeroes it, and
    // only the code table of 513 and 514 would find it again.
    if (m_nMainIndex != 0)
        m_nFactoryMainIndex = m_nMainIndex;
    CSHService::Start();
}

void CSHServiceHisSyns::OnStart()
{
    // Only a zero index is replaced, so a code that has been set by this point stays.
    if (m_nMainIndex == 0)
        m_nMainIndex = m_nFactoryMainIndex;
    // The level-2 and open-interest kinds are reset first, so whatever the base's OnStart does
    // meets them in their reset state.
    for (CL2RequestKind* kind : {&m_l2BigOrder, &m_l2TransactStat, &m_l2OrderStat, &m_ccl})
        kind->Reset();
    CSHService::OnStart();
}

std::int32_t CSHServiceHisSyns::BiasSeconds() const
{
    // The calendar gives minutes and the bars need seconds: a zone eight hours ahead of UTC has a
    // bias of -480 minutes, which gives -28800. The bias is that of the present moment and is
    // applied to a whole batch of bars, not looked up for each bar.
    return Calendar().StandardBiasMinutes(Clock().NowSeconds()) * 60;
}

// ---------------------------------------------------------------------------
// Dispatch

std::int32_t CSHServiceHisSyns::SyncHistoryFrom(std::int32_t code, std::int32_t type)
{
    // The value depends on which request is outstanding, so this must be called before
    // FinishRequest. With no history request outstanding the result is 0, as it is for a stock
    // missing from the multi-stock map.
    switch (m_nRequestState) {
    case kHistRequest:
        return m_hist.from;
    case kLinkedHistRequest:
        return m_nLinkedHistValue;
    case kMultiHistRequest: {
        const auto found = m_mapMultiHist.find(code);
        return found != m_mapMultiHist.end() ? found->second : 0;
    }
    case kListRequest: {
        // The index matches the slots RequestList fills: type 17 gives 1, the slot of its second
        // pass, for five-minute bars.
        const std::size_t index = type == 16 ? 0 : type == 17 ? 1 : type == 24 ? 2 : 3;
        return index < m_vecList.size() ? m_vecList[index] : 0;
    }
    default:
        return 0;
    }
}

// The order of the tests matters. Market nodes come first, then level-2 nodes by their last
// element, then synchronised bars, and only then the remaining four-element nodes. A level-2 path
// of four elements would otherwise be taken for a per-stock node.
void CSHServiceHisSyns::OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after)
{
    const std::size_t n = path.size();
    if (n < 2)
        return;
    // A four-element finance path under kWhole belongs here too. Were it left to the per-stock
    // test below, its last element could be read as a bar kind and the node dropped.
    const bool market =
        n == 2 || (n == 3 && path[1] == kWhole) || (n == 4 && path[1] == kWhole && path[2] == kFinance);
    if (market) {
        CSHService::OnReceiveNodeData(path, before, after);
        return;
    }
    if (path[1] == kSyncSubtree && n >= 4) {
        const std::uint16_t last = path[n - 1];
        if (last == l2::kOrderStatType || last == l2::kTransactStatType || last == l2::kBigOrderType ||
            last == l2::kStatUpdateType || last == l2::kOpenInterestType) {
            switch (last) {
            case l2::kOrderStatType:
                OnReceiveL2OrderStatData(path);
                break;
            case l2::kTransactStatType:
                OnReceiveL2TransactStatData(path);
                break;
            case l2::kBigOrderType:
                OnReceiveL2BigOrderData(path);
                break;
            case l2::kStatUpdateType:
                OnReceiveL2UpOTUpdateData(path);
                break;
            default:
                OnReceiveCCL(path);
                break;
            }
            return;
        }
    }
    if (IsSyncHistoryPath(path)) {
        const std::int32_t code = GetStkCodeFromSyncPath(path);
        // Taken before FinishRequest, because the next request may replace the state and the
        // values this is read from.
        const std::int32_t from = SyncHistoryFrom(code, path[n - 2]);
        // The answer to the outstanding request finishes it before its data
        // is handled, so that the next request is already on its way.
        if (m_requestPath.count == n && IsSameNodePath(m_requestPath, path))
            FinishRequest();
        OnReceiveSyncHistory(path, from, before.version);
        return;
    }
    if (n == 4) {
        const std::int32_t kind = path[3];
        if (kind == kMinute1 || kind == kMinute5 || kind == kDay) {
            // This service never asks for per-stock bars; an answer on the
            // outstanding path still ends its request.
            if (m_requestPath.count == n && IsSameNodePath(m_requestPath, path))
                FinishRequest();
            return;
        }
        CSHService::OnReceiveNodeData(path, before, after);
        return;
    }
    Log(true, "CSHServiceHisSyns::OnReceiveNodeData: market %d has no node of the form %s; dropped",
        m_nServiceID, path.ToString().c_str());
}

// A refused node must still release what waits for it. For a level-2 kind the flight ends and the
// waiting request starts without needing the time-out; for synchronised bars the outstanding
// request is finished if the path is the one awaited.
void CSHServiceHisSyns::OnReceiveInvalidNode(const NodePath& path)
{
    const std::size_t n = path.size();
    if (n >= 4 && path[1] == kSyncSubtree) {
        switch (path[n - 1]) {
        case l2::kOrderStatType:
            EndFlight(m_l2OrderStat, path);
            return;
        case l2::kTransactStatType:
            EndFlight(m_l2TransactStat, path);
            return;
        case l2::kBigOrderType:
            EndFlight(m_l2BigOrder, path);
            return;
        case l2::kOpenInterestType:
            EndFlight(m_ccl, path);
            return;
        default:
            break;
        }
        if (IsSyncHistoryPath(path)) {
            if (m_requestPath.count == n && IsSameNodePath(m_requestPath, path))
                FinishRequest();
            return;
        }
        // Longer paths of the synchronising subtree end here. Only four-element paths are handed
        // to the base.
        if (n > 4)
            return;
    }
    if (n == 4)
        CSHService::OnReceiveInvalidNode(path);
}

// ---------------------------------------------------------------------------
// Receipt

void CSHServiceHisSyns::OnReceiveSyncHistory(const NodePath& path, std::int32_t from,
                                             std::int32_t previousVersion)
{
    const std::int32_t type = GetSyncPathType(path);
    const std::int32_t kind = HistoryKindOfSyncType(type);
    if (kind == 0)
        return;
    const std::int32_t code = GetStkCodeFromSyncPath(path);
    const NodeInfo stored = StoredInfo(path);
    const std::string data = ReadWhole(path);
    if (data.empty())
        return;
    std::int32_t check = 0;
    // A negative from value asks for everything and sets the check flag: -1 becomes check 1 with
    // from 0, so the conversion never sees a negative value.
    if (from < 0) {
        check = 1;
        from = 0;
    }
    // A version that differs from the one before this answer means the earlier bars can no longer
    // be built upon. The host gets the file message first, and then the history from 0 instead of
    // only the newer part.
    if (previousVersion != stored.version) {
        SendHisFileMsg(kind, GetStkInfo(code).label);
        from = 0;
    }
    const auto records = ReadSyncHistoryRecords(data);
    const auto bars = ConvertSyncHistory(records, code, type, from);
    CStkHistory::SendHistoryDataEx(*this, code, kind, bars, 0, check);
}

// Handles one part of a segmented answer. The part is unpacked, its records are restored and
// converted, and the bars go out at once, without waiting for the remaining parts.
void CSHServiceHisSyns::OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info,
                                             std::string_view segment)
{
    if (path.size() < 3)
        return;
    const std::int32_t type = GetSyncPathType(path);
    const std::int32_t kind = HistoryKindOfSyncType(type);
    if (kind == 0 || !IsSyncHistoryPath(path)) {
        Log(true,
            "CSHServiceHisSyns::OnReceiveNodeDataSeg: segment of %s is no synchronised history; dropped",
            path.ToString().c_str());
        return;
    }
    const std::int32_t code = GetStkCodeFromSyncPath(path);
    std::string records;
    // With an empty segment the bars are taken from the whole stored node, which needs neither
    // unpacking nor the XOR pass.
    if (segment.empty()) {
        records = ReadWhole(path);
    } else {
        records = CCompressManage::UnCompressData(segment, true);
        const std::size_t size = info.datasize;
        // These checks guard the division and the loop below: a record size of 0 cannot be divided
        // by, and a size above the unpacked length would leave no whole record.
        if (records.empty() || size == 0 || size > records.size()) {
            Log(true,
                "CSHServiceHisSyns::OnReceiveNodeDataSeg: segment of %s (%zu bytes, %zu unpacked) has record "
                "size %zu; dropped",
                path.ToString().c_str(), segment.size(), records.size(), size);
            return;
        }
        // Each record after the first is combined with the one before it, so the loop must run
        // upwards. At 40 bytes a record, 120 unpacked bytes give a count of 3: record 1 is
        // restored from record 0, then record 2 from the finished record 1.
        const std::size_t count = records.size() / size;
        for (std::size_t i = 1; i < count; ++i)
            XorBlock(static_cast<int>(size), records.data() + (i - 1) * size, records.data() + i * size);
    }
    // RequestHist is what asks for segments, so its from value is used directly and not chosen by
    // request state.
    std::int32_t from = m_hist.from;
    std::int32_t check = 0;
    if (from < 0) {
        check = 1;
        from = 0;
    }
    // RequestHist noted the stored version. Taking over the new one here keeps later segments of
    // the same version from sending the file message again.
    if (m_nHistVersion != info.version) {
        SendHisFileMsg(kind, GetStkInfo(code).label);
        m_nHistVersion = info.version;
        from = 0;
        // Later segments of this request must also be converted from 0. A negative value is left
        // alone, because it is what gives those segments their check flag.
        if (m_hist.from >= 0)
            m_hist.from = 0;
    }
    const auto bars = ConvertSyncHistory(ReadSyncHistoryRecords(records), code, type, from);
    CStkHistory::SendHistoryDataEx(*this, code, kind, bars, 1, check);
}

std::vector<HistoryRecord> CSHServiceHisSyns::ConvertSyncHistory(std::span<const SyncHistoryRecord> records,
                                                                 std::int32_t code, std::int32_t type,
                                                                 std::int32_t from)
{
    SyncHistoryConversion how;
    how.type = type;
    how.from = from;
    how.volumeUnit = GetVolumeUnit(code);
    // Day records carry dates and not clock times, so type 24 gets no bias.
    how.biasSeconds = type == 24 ? 0 : BiasSeconds();
    // The main index may still be 0 when it is not known. Without the second test a stock code of
    // 0 would then pass for the main index.
    how.copyExtra = code == m_nMainIndex && code != 0;
    how.calendar = &Calendar();
    std::vector<std::int32_t> refused;
    auto bars = ConvertSyncHistoryRecords(records, how, &refused);
    for (const std::int32_t date : refused)
        Log(true,
            "CSHServiceHisSyns::ConvertSyncHistory: market %d stock %d: day date %d is no calendar day of "
            "the host's time; left empty",
            m_nServiceID, code, date);
    return bars;
}

std::int32_t CSHServiceHisSyns::GetVolumeUnit(std::int32_t code) const
{
    // The unit depends on both the market's rule and the stock's label, so it is worked out for
    // each stock.
    return VolumeUnitOfLabel(MainlandVolumeRule(m_nServiceID), GetStkInfo(code).label).volume;
}

// ---------------------------------------------------------------------------
// Requests

NodePath CSHServiceHisSyns::SyncHistoryPath(std::int32_t code, std::int32_t kind, const char* operation) const
{
    // An empty path tells the callers that nothing can be asked for. A kind without a
    // synchronising type is turned away silently, a label that does not fit with a log line: ten
    // characters pass, eleven do not.
    const std::int32_t type = SyncTypeOfKind(kind);
    if (type == 0)
        return {};
    const std::string label = GetStkInfo(code).label;
    if (label.empty() || label.size() > 10) {
        Log(true, "%s: market %d stock %d: label \"%s\" cannot name a history request; not requested",
            operation, m_nServiceID, code, LogHead(label, 32).c_str());
        return {};
    }
    return MakeSyncPath(label, m_nServiceID, type, kSyncLast);
}

bool CSHServiceHisSyns::StoredTime(std::int32_t kind, std::int32_t sequence, std::int64_t& time,
                                   const char* operation) const
{
    if (kind != kDay || sequence == 0) {
        // A minute sequence is read as unsigned, which is why the time is 64 bits wide: a stored
        // -1 becomes 4294967295 and not a time before zero. A day sequence of 0 stays 0 and skips
        // the calendar, as there is no date to check.
        time = kind == kDay ? 0 : static_cast<std::uint32_t>(sequence);
        return true;
    }
    const auto midnight = HostMidnight(Calendar(), sequence);
    if (!midnight) {
        Log(true,
            "%s: market %d: the stored day date %d is no calendar day of the host's time; request ended",
            operation, m_nServiceID, sequence);
        return false;
    }
    time = *midnight;
    return true;
}

void CSHServiceHisSyns::RequestHist()
{
    const NodePath path = SyncHistoryPath(m_hist.code, m_hist.kind, "CSHServiceHisSyns::RequestHist");
    if (path.empty()) {
        FinishRequest();
        return;
    }
    NodeInfo stored;
    // A negative from value asks for a fresh copy. The stored node is deleted and the default
    // NodeInfo kept, so the request does not build on the old version and sequence.
    if (m_hist.from < 0)
        Store().delData(path);
    else
        stored = StoredInfo(path);
    // OnReceiveNodeDataSeg compares the version of each segment with this one.
    m_nHistVersion = stored.version;
    std::int64_t storedTime = 0;
    if (!StoredTime(m_hist.kind, stored.sequence, storedTime, "CSHServiceHisSyns::RequestHist")) {
        FinishRequest();
        return;
    }
    // The host must also get the bars between the end of the stored history and its own from
    // value. With from 5000 and a stored time of 3000, from becomes 3000. The stored time is below
    // an int32 here, so the cast loses nothing.
    if (storedTime < m_hist.from)
        m_hist.from = static_cast<std::int32_t>(storedTime);
    const std::int64_t first = HistoryWindowStart(m_hist.kind, Clock().NowSeconds(), Calendar());
    Log(false, HistoryWindowText(m_hist.kind), static_cast<int>(first),
        FormatLocalTime(Calendar(), first).c_str());
    // A stored history that ends before the window is fetched in segments, one that reaches into
    // the window as a plain node. With nothing stored the time is 0, which falls before any
    // positive window start.
    const bool segmented = storedTime < first;
    Log(false, SegmentedText(), segmented ? 1 : 0);
    AwaitAnswer(path);
    if (segmented)
        RequestNodeDataSeg(path, stored.version, stored.sequence, 100);
    else
        RequestNodeData(path, stored.version, stored.sequence, 0);
}

void CSHServiceHisSyns::RequestLinkedHist(std::int32_t code, std::int32_t kind)
{
    const NodePath path = SyncHistoryPath(code, kind, "CSHServiceHisSyns::RequestLinkedHist");
    if (path.empty()) {
        FinishRequest();
        return;
    }
    const NodeInfo stored = RequestStoredPlain(path);
    AwaitAnswer(path);
    // The comparison is unsigned, so a linked value of -1 counts as 4294967295 and gives way to
    // any smaller stored sequence.
    if (static_cast<std::uint32_t>(stored.sequence) < static_cast<std::uint32_t>(m_nLinkedHistValue))
        m_nLinkedHistValue = stored.sequence;
}

void CSHServiceHisSyns::RequestMultiHist()
{
    NodePath last;
    // The loop runs over a copy, so a change to the member map while requests are sent cannot
    // invalidate the iteration.
    const MultiHistMap codes = m_mapMultiHist;
    for (const auto& entry : codes) {
        const NodePath path =
            SyncHistoryPath(entry.first, m_nMultiHistKind, "CSHServiceHisSyns::RequestMultiHist");
        // A stock whose label gives no path is passed over, and the others are still asked for.
        if (path.empty())
            continue;
        const NodeInfo stored = RequestStoredPlain(path);
        std::int64_t time = 0;
        // The time itself is not used. The call checks the stored day date, and a date that fails
        // ends the whole request, leaving the stocks after it unasked.
        if (!StoredTime(m_nMultiHistKind, stored.sequence, time, "CSHServiceHisSyns::RequestMultiHist")) {
            FinishRequest();
            return;
        }
        last = path;
    }
    // The answer of the last path asked for ends the request; none asked: done.
    if (last.empty())
        FinishRequest();
    else
        AwaitAnswer(last);
}

void CSHServiceHisSyns::RequestList()
{
    std::vector<std::int32_t> trace{m_nListCode};
    SetTraceList(trace, 0);
    // The loop below and SyncHistoryFrom index three slots, one for each bar kind; slots added
    // here start at 0.
    if (m_vecList.size() < 3)
        m_vecList.resize(3, 0);
    NodePath day;
    for (std::int32_t k = 0; k < 3; ++k) {
        // This relies on the three bar kinds having consecutive values, starting at kMinute1.
        const std::int32_t kind = kMinute1 + k;
        const NodePath path = SyncHistoryPath(m_nListCode, kind, "CSHServiceHisSyns::RequestList");
        if (path.empty())
            continue;
        const NodeInfo stored = StoredInfo(path);
        std::int64_t time = 0;
        if (!StoredTime(kind, stored.sequence, time, "CSHServiceHisSyns::RequestList")) {
            FinishRequest();
            return;
        }
        auto& value = m_vecList[static_cast<std::size_t>(k)];
        // Day values are compared as signed midnights, so a negative one stays. Minute values are
        // compared as unsigned, so -1 counts as the largest and is replaced by any smaller stored
        // sequence.
        if (kind == kDay ? time < value
                         : static_cast<std::uint32_t>(stored.sequence) < static_cast<std::uint32_t>(value))
            value = static_cast<std::int32_t>(time);
        RequestNodeData(path, stored.version, stored.sequence, 0);
        // The day bars are asked for last and their answer ends the request. The minute answers do
        // not match the awaited path and are only converted and sent.
        if (kind == kDay)
            day = path;
    }
    if (day.empty())
        FinishRequest();
    else
        AwaitAnswer(day);
}

void CSHServiceHisSyns::RequestDown()
{
    // Split and finance data are served only in markets with lists of their own. A kind that is
    // not served finishes at once, since no answer would come to end the request.
    const std::int32_t kind = m_nDownKind;
    const bool served = (kind >= kTick && kind <= kDay) ||
                        ((kind == kSplit || kind == kFinance) && HasMarketLists(m_nServiceID));
    if (!served) {
        FinishRequest();
        return;
    }
    // Ticks, splits and finance data have plain per-stock nodes, while the bars come from the
    // synchronising subtree. A kind in the served range that has no synchronising type gets an
    // empty path and finishes below.
    const NodePath path = kind == kTick || kind == kSplit || kind == kFinance
                              ? StockPath(m_nServiceID, m_nDownCode, static_cast<std::uint16_t>(kind))
                              : SyncHistoryPath(m_nDownCode, kind, "CSHServiceHisSyns::RequestDown");
    if (path.empty()) {
        FinishRequest();
        return;
    }
    RequestStoredPlain(path);
    AwaitAnswer(path);
}
