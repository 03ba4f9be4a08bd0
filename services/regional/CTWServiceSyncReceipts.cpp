// The tick and history receipts of the synchronising regional service: the
// day's ticks (sync type 18) as three-level host ticks, the bars (types 16, 17,
// 24) of history, multi-stock and list requests and of history segments, and
// the chip frames of the sync types 31 to 34.
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/regional/CDstCalendar.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/RegionalCalendar.h"
#include "services/regional/RegionalChipFrames.h"
#include "services/regional/RegionalTime.h"
#include "services/regional/SyncRecordIO.h"
#include "session/CStkHistory.h"
#include "session/CStkTick.h"
#include "session/FrameRoom.h"
#include "session/ProductIds.h"
#include "session/ServicePaths.h"
#include "session/SessionPeers.h"
#include "session/SyncHistory.h"

#include <algorithm>

using namespace syncio;

namespace {

// Turns received nodes into host frames. A receipt reads its node from the store, decides whether
// the path answers the request now outstanding (by m_requestPath, the trace list, or the last key
// and kind asked for), converts the fixed-size records and passes them to CStkTick or CStkHistory.
// The request methods leave behind the time from which bars are wanted; the history receipts take
// it as the start of the conversion before they call FinishRequest. A node that answers nothing
// ends no request, but its data can still go to the host. Chip data comes in as bytes and is cut
// by day instead.
constexpr std::size_t kSyncTickBytes = 84;
constexpr std::size_t kSyncHistoryBytes = SyncHistoryRecord::kBytes;
constexpr std::int32_t kVoidMark = 42; // '*'

// Components 1 on of both paths are equal (component 0 may name the `Real` service).
bool SameNodeBeyondService(const FixedNodePath& request, const NodePath& path)
{
    // An empty request path matches nothing, and equal lengths keep the loop below inside both
    // paths. A request sent as {103, 0x7000, 5, 18} is answered by {3, 0x7000, 5, 18}, since the
    // comparison starts at component 1.
    if (request.count != path.size() || request.count == 0)
        return false;
    const NodePath own = request.ToNodePath();
    for (std::size_t i = 1; i < path.size(); ++i)
        if (own[i] != path[i])
            return false;
    return true;
}

} // namespace

// ---- ticks ---------------------------------------------------------------------------------

bool CTWServiceSync::TickAnswersRequest(const NodePath& path, std::int32_t key) const
{
    // A trace request covers a list of stocks, so it is matched by key; the others have one path.
    // List and multi-stock requests fall to the default: a tick node never ends them, their
    // history receipts do.
    switch (m_nRequestState) {
    case kTraceRequest:
        return std::find(m_vecTrace.begin(), m_vecTrace.end(), key) != m_vecTrace.end();
    case kMinTickRequest:
    case kTickRequest:
    case kLinkedHistRequest:
    case kLinkedMinTickRequest:
    case kDownRequest:
        return SameNodeBeyondService(m_requestPath, path);
    default:
        return false;
    }
}

bool CTWServiceSync::HistoryAnswersRequest(const NodePath& path) const
{
    // Linked and download requests stand here and in TickAnswersRequest because their kind decides
    // whether ticks or bars were asked for. The path comparison settles which node is the answer.
    switch (m_nRequestState) {
    case kHistRequest:
    case kLinkedHistRequest:
    case kDownRequest:
        return SameNodeBeyondService(m_requestPath, path);
    default:
        return false;
    }
}

void CTWServiceSync::OnReceiveStkTickForSync(const NodePath& path, std::int32_t finish)
{
    const std::int32_t key = GetStkCodeFromSyncPath(path);
    const std::int32_t product = Context().settings->GetProductID();
    // Only the request this node answers is ended by it; a pushed or late tick
    // node leaves another outstanding request (a history request above all) alone.
    const bool answers = TickAnswersRequest(path, key);
    // Ticks of a stock already marked are dropped unread, except for download and list requests
    // and for kProductNoServerList. The request must still be ended here if this node answers it,
    // or it would stay outstanding until its time-out.
    if (m_setTickRequested.count(key) != 0 && m_nRequestState != kDownRequest &&
        m_nRequestState != kListRequest && product != kProductNoServerList) {
        // "已请求过tick数据： %s\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::OnReceiveStkTickForSync",
                    "\xD2\xD1\xC7\xEB\xC7\xF3\xB9\xFDtick\xCA\xFD\xBE\xDD\xA3\xBA %s\r\n",
                    LabelOf(key).c_str());
        if (answers)
            FinishRequest();
        return;
    }
    // Marks the stock so that RequestTick and the check above refuse a repeat. It takes a tick
    // request whose path ends in 3000, as RequestTick builds it; the same node fetched by a linked
    // or download request leaves no mark. Placed after the check above, so the first answer itself
    // gets through, and before FinishRequest, while the state is still that of this request.
    if (m_nRequestState == kTickRequest && path.size() > 0 && path[path.size() - 1] == 3000 && answers)
        m_setTickRequested.insert(key);
    // Any other finish value leaves the request outstanding, yet the data read so far is still
    // sent below.
    if (finish == 1 && answers)
        FinishRequest();

    const std::string data = ReadNode(path);
    if (product == kProductRegional || product == kProductNoServerList) {
        std::vector<KPQLevel3TickRecord> records;
        ConvertTickForSync(key, data, nullptr, &records);
        // The last argument tells the host side that this is the main index, whose first level
        // ConvertTickForSync fills from a different layout.
        CStkTick::SendTickDataForTWKPQvl3(*this, key, records, key == m_nMainIndex ? 1 : 0);
    } else {
        std::vector<Level3TickRecord> records;
        ConvertTickForSync(key, data, &records, nullptr);
        CStkTick::SendTickDataExForLvl3(*this, records, key);
    }
}

void CTWServiceSync::ConvertTickForSync(std::int32_t key, std::string_view data,
                                        std::vector<Level3TickRecord>* plain,
                                        std::vector<KPQLevel3TickRecord>* partner)
{
    // The division drops a trailing partial record: 200 bytes give 2 records and the last 32 bytes
    // are ignored.
    const std::size_t n = data.size() / kSyncTickBytes;
    if (n == 0)
        return;
    std::int32_t divisor = 1, levelDivisor = 1;
    GetVolumeUnit(key, divisor, levelDivisor);
    // Both values divide below, so a zero unit counts as 1.
    divisor = divisor == 0 ? 1 : divisor;
    levelDivisor = levelDivisor == 0 ? 1 : levelDivisor;
    // Without a rule there is no time zone to convert with; the output vectors stay as the caller
    // passed them.
    const OpenCloseRule* rule = FindOpenClose(LabelOf(key));
    if (!rule)
        return;
    std::int32_t daylight = 0;
    // Daylight time is decided once for the whole node, from the date of the stock's base time and
    // not from the single ticks. A stock without an entry in m_mapStkRef is judged by the date of
    // time 0.
    if (rule->dstRule != 0) {
        const auto reference = m_mapStkRef.find(key);
        const std::int32_t zero = reference == m_mapStkRef.end() ? 0 : reference->second.baseTime;
        if (CDstCalendar::GetInstance().IsInDst(rule->dstRule, LocalDate(zero)))
            daylight = 3600;
    }
    // Seconds the exchange's clock is ahead of UTC, taken off every tick time below. Zone 8 gives
    // 28800, or 32400 in daylight time; zone -5 in daylight time gives -14400.
    const std::int64_t shift = std::int64_t{rule->timeZone} * 3600 + daylight;
    // Sized up front so that output index i stays node record i. A record with the void mark is
    // skipped below and keeps its default values instead of closing the gap.
    if (plain)
        plain->assign(n, Level3TickRecord{});
    if (partner)
        partner->assign(n, KPQLevel3TickRecord{});
    const bool mainIndex = key == m_nMainIndex;
    for (std::size_t i = 0; i < n; ++i) {
        // Whole records only (n counts them): the reads below need no length checks.
        const std::string_view r(data.data() + i * kSyncTickBytes, kSyncTickBytes);
        if (I32(r, 80) == kVoidMark)
            continue;
        // At least one of the two outputs must be given. The callers pass exactly one; with both,
        // the tick would go to plain and partner would get just the fields written through it.
        Level3TickRecord& tick = plain ? (*plain)[i] : (*partner)[i].tick;
        tick.time = static_cast<std::int32_t>(I32(r, 4) - shift);
        tick.price = Price(r, 8);
        // Divided as integers before the cast, so a part unit is lost: 12999 with a divisor of
        // 1000 becomes 12.0.
        tick.volume = static_cast<double>(I64(r, 12) / divisor);
        tick.amount = static_cast<double>(I64(r, 20));
        // Price and volume alternate in steps of 8 bytes. For j = 2 set B is read at 48 and 52 and
        // set A at 72 and 76, so set A ends at byte 80, where the void mark begins.
        for (std::size_t j = 0; j < 3; ++j) {
            // Set A (bytes 56 on) is the first set of the host record, set B (bytes 32 on) the second;
            // the level volumes keep their 32 bits.
            tick.buyPrice[j] = Price(r, 56 + 8 * j);
            tick.buyVolume[j] = static_cast<std::uint32_t>(I32(r, 60 + 8 * j) / levelDivisor);
            tick.sellPrice[j] = Price(r, 32 + 8 * j);
            tick.sellVolume[j] = static_cast<std::uint32_t>(I32(r, 36 + 8 * j) / levelDivisor);
        }
        if (!partner)
            continue;
        (*partner)[i].tailValue = I32(r, 28);
        // For the main index bytes 32 to 43 hold two 16-bit counts and two floats, not the first
        // price and volume pairs. This must follow the level loop, because it overwrites the level
        // 0 values taken there; levels 1 and 2 stay.
        if (mainIndex) {
            // The step through uint16 stops sign extension: a stored 40000 reads as -25536 and
            // becomes 40000 again, not a number near four billion.
            tick.buyVolume[0] = static_cast<std::uint32_t>(static_cast<std::uint16_t>(I16(r, 32)));
            tick.sellVolume[0] = static_cast<std::uint32_t>(static_cast<std::uint16_t>(I16(r, 34)));
            tick.buyPrice[0] = F32(r, 36);
            tick.sellPrice[0] = F32(r, 40);
        }
    }
}

// ---- history ---------------------------------------------------------------------------------

std::vector<HistoryRecord> CTWServiceSync::ConvertHistoryForSync(std::string_view data, std::int32_t key,
                                                                 std::int32_t type, std::int32_t start)
{
    const std::vector<SyncHistoryRecord> records = ReadSyncHistoryRecords(data);
    if (records.empty())
        return {};
    std::int32_t divisor = 1, levelDivisor = 1;
    GetVolumeUnit(key, divisor, levelDivisor);
    // The system's bias (UTC = local time + bias) is added; service 144 subtracts it.
    const std::int32_t bias = -UtcOffsetNow();
    const CRegionalCalendar calendar(LocalTimeProvider());
    SyncHistoryConversion how;
    how.type = type;
    how.from = start;
    // The level divisor is fetched because GetVolumeUnit returns both, but bars have no levels.
    // Zero and negative units count as 1 here.
    how.volumeUnit = divisor > 0 ? divisor : 1;
    // On a machine 8 hours ahead of UTC the bias is -28800; service 144 gets +28800.
    how.biasSeconds = m_nServiceID == 144 ? -bias : bias;
    how.copyExtra = true; // the main index's two counts and every other stock's value are the same bytes
    // Points to a local object, so the conversion has to be done before this function returns.
    how.calendar = &calendar;
    return ConvertSyncHistoryRecords(records, how);
}

void CTWServiceSync::OnReceiveHistory(const NodePath& path)
{
    const std::int32_t type = GetSyncPathType(path);
    const std::int32_t kind = HistoryKindOfSyncType(type);
    const std::int32_t key = GetStkCodeFromSyncPath(path);
    NodeInfo info{};
    const std::string data = ReadNode(path, &info);
    // A late node of an earlier request (after its time-out) ends nothing and
    // takes nothing of the request now outstanding.
    const bool answers = HistoryAnswersRequest(path);
    // An empty node still ends the request it answers, but no frame is sent.
    if (data.empty()) {
        if (answers)
            FinishRequest();
        return;
    }
    // These defaults hold for a pushed or late node: it is converted from time 0 and not marked as
    // full.
    std::int32_t start = 0;
    std::int32_t full = 0;
    if (answers && m_nRequestState == kHistRequest) {
        start = m_hist.from;
        // A negative last date asks for the whole history. RequestHist leaves it negative, and it
        // becomes start 0 with the full mark in the frame.
        if (start < 0) {
            start = 0;
            full = 1;
        }
        // The version was noted in RequestHist. If it has changed since, the bars the host holds
        // belong to another version, so it is told and gets everything from 0.
        if (info.version != m_hist.word) {
            SendHisFileMsg(kind, LabelOf(key));
            start = 0;
        }
    } else if (answers && m_nRequestState == kLinkedHistRequest) {
        // The same check for a linked request, against the version noted by RequestLinkedHist; a
        // change resets the stored start itself.
        if (info.version != m_nLinkedVersion)
            m_nLinkedHistValue = 0;
        start = m_nLinkedHistValue;
    }
    const std::vector<HistoryRecord> records = ConvertHistoryForSync(data, key, type, start);
    // What the frame needs from the request has been copied into locals by now, so the request can
    // end before the frame is sent.
    if (answers)
        FinishRequest();
    CStkHistory::SendHistoryDataEx(*this, key, kind, records, 0, full);
}

void CTWServiceSync::OnReceiveMultiHistory(const NodePath& path)
{
    const std::int32_t type = GetSyncPathType(path);
    const std::int32_t kind = HistoryKindOfSyncType(type);
    const std::int32_t key = GetStkCodeFromSyncPath(path);
    const std::string data = ReadNode(path);
    // A stock that is not in the map is entered with 0 and so gets its bars from the beginning.
    const std::int32_t start = m_mapMultiHist[key];
    const std::vector<HistoryRecord> records = ConvertHistoryForSync(data, key, type, start);
    // The request ends with the node of the stock asked for last, empty or not. Nodes of other
    // stocks that come in later are still forwarded.
    if (key == m_nMultiHistLastKey && kind == m_nMultiHistLastKind)
        FinishRequest();
    if (!data.empty())
        CStkHistory::SendHistoryDataEx(*this, key, kind, records, 0, 0);
}

void CTWServiceSync::OnReceiveListHistory(const NodePath& path)
{
    const std::int32_t type = GetSyncPathType(path);
    const std::int32_t kind = HistoryKindOfSyncType(type);
    const std::int32_t key = GetStkCodeFromSyncPath(path);
    const std::string data = ReadNode(path);
    // Same slot order as RequestList uses: type 16, type 17, then the day bars. A list that is too
    // short gives start 0.
    const std::size_t slot = type == 16 ? 0 : (type == 17 ? 1 : 2);
    const std::int32_t start = slot < m_vecList.size() ? m_vecList[slot] : 0;
    const std::vector<HistoryRecord> records = ConvertHistoryForSync(data, key, type, start);
    // RequestList names the day bars here, so the two minute types do not end the request.
    if (key == m_nListKey && kind == m_nListKind)
        FinishRequest();
    if (!data.empty())
        CStkHistory::SendHistoryDataEx(*this, key, kind, records, 0, 0);
}

void CTWServiceSync::SendSyncHistory(std::int32_t code, std::int32_t kind, std::string_view records,
                                     std::int32_t recordSize, std::int32_t lastDate, bool negativeLastDate)
{
    // The bytes are cut by kSyncHistoryBytes later on, so another record size would shift every
    // field. An empty block passes with any size and leads to a call with no bars.
    if (!records.empty() && recordSize != static_cast<std::int32_t>(kSyncHistoryBytes)) {
        RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::SendSyncHistory",
                    "history of stock %d kind %d with records of %d bytes: dropped", code, kind, recordSize);
        return;
    }
    const std::vector<HistoryRecord> bars =
        ConvertHistoryForSync(records, code, BarTypeOfKind(kind), lastDate);
    const std::int32_t product = Context().settings->GetProductID();
    CStkHistory::SendHistoryDataEx(*this, code, kind, bars,
                                   (product == kProductRegional || product == kProductNoServerList) ? 0 : 1,
                                   negativeLastDate ? 1 : 0);
}

// ---- chips ----------------------------------------------------------------------------------------

void CTWServiceSync::SendChipData(std::int32_t key, std::string_view data, std::int32_t start,
                                  std::int32_t type)
{
    const std::size_t size = RegionalChip::RecordSize(type);
    // A type without a record size gives n = 0 and returns here, which also avoids a division by
    // zero.
    const std::size_t n = size == 0 ? 0 : data.size() / size;
    if (n == 0 || !FrameRoom::Fits(n + 1, size, "chip node", LabelOf(key)))
        return;
    std::string records(n * size, '\0');
    std::ptrdiff_t first = -1;
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t midnight = 0;
        // A record whose date cannot be converted leaves its slot zeroed and cannot become the
        // first one kept, so the positions of the others do not move.
        if (!LocalMidnight(I32(data, i * size), midnight))
            continue;
        auto* out = reinterpret_cast<std::uint8_t*>(records.data() + i * size);
        PutLe32(out, static_cast<std::uint32_t>(midnight));
        // The first 4 bytes now hold the local midnight as a time instead of the date; the rest of
        // the record is copied as it is.
        std::copy_n(data.data() + i * size + 4, size - 4, records.data() + i * size + 4);
        // Finds where the new days begin; all that follows is kept without a further test, so the
        // node has to be in ascending date order. If start is the midnight of the second of five
        // records, the third to fifth are sent.
        if (first == -1 && midnight > start)
            first = static_cast<std::ptrdiff_t>(i);
    }
    // A view into records, which must outlive SendFrame. If no day is newer than start, the frame
    // is sent without records.
    const std::string_view kept =
        first == -1 ? std::string_view{}
                    : std::string_view(records).substr(static_cast<std::size_t>(first) * size);
    RegionalChip::SendFrame(Context(), static_cast<std::uint16_t>(m_nMarket), LabelOf(key), type, kept);
}

void CTWServiceSync::SendChipData31(std::int32_t key, std::string_view data, std::int32_t start)
{
    SendChipData(key, data, start, 31);
}
void CTWServiceSync::SendChipData32(std::int32_t key, std::string_view data, std::int32_t start)
{
    SendChipData(key, data, start, 32);
}
void CTWServiceSync::SendChipData33(std::int32_t key, std::string_view data, std::int32_t start)
{
    SendChipData(key, data, start, 33);
}
void CTWServiceSync::SendChipData34(std::int32_t key, std::string_view data, std::int32_t start)
{
    SendChipData(key, data, start, 34);
}

// ---- dates ----------------------------------------------------------------------------------------

std::int32_t CTWServiceSync::UtcOffsetNow() const
{
    return LocalTimeProvider().StandardOffsetSeconds();
}
