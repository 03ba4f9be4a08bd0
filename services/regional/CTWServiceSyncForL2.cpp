/*
 * Asks the node store for level-2 statistics, order-by-order records, open interest, a stock table
 * and notices, and turns what comes back into record frames for the host. OnReceiveNodeData routes
 * by the second path component, and by sync type below that. A request kind keeps one request in
 * flight and one waiting; an answer, an invalid node or a timeout frees it and starts the waiting
 * one. The stock table is kept in m_mapTableRows as a base plus XOR updates, so the base must be
 * loaded first and updates applied without a gap in sequence. OnStart clears this state before it
 * asks for anything.
 */
#include "services/regional/CTWServiceSyncForL2.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/Clock.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "services/regional/RegionalTime.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"
#include "session/LocalCalendar.h"
#include "session/ServicePaths.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// Second component of a node path, as the two families below are; for this one the dispatch goes
// on to look at the sync type.
constexpr std::uint16_t kSync = 21;
constexpr std::uint16_t kFamilyStockTable = 0x7012;
constexpr std::uint16_t kFamilyNotice = 0x7013;
constexpr std::int32_t kZbwtType = 66;
// The subtypes number frames sent to the host. Unlike kZbwtType they do not appear in a node path.
constexpr std::int32_t kSubTypeStockTable = 536;
constexpr std::int32_t kSubTypeNoticeIndex = 551;
constexpr std::int32_t kSubTypeNotice = 552;
constexpr std::int32_t kSubTypeZbwt = 560;
// Item size of both the stock table frame and the order-by-order frame. A stock table item fills
// 72 bytes, a code of 4 and a value of 68, and its last 8 stay zero.
constexpr std::size_t kItemBytes = 80;

// destination ^= source over a row value (a table update XORs one into
// every row): eight words and a tail of four bytes, written out.
template <std::size_t Bytes> void XorWord(const char* source, std::uint8_t* destination)
{
    using Word = std::conditional_t<Bytes == 8, std::uint64_t, std::uint32_t>;
    // The values start four bytes into a row, so they need not be aligned for an eight-byte word.
    // Copying through locals avoids a misaligned access.
    Word a;
    Word b;
    std::memcpy(&a, source, Bytes);
    std::memcpy(&b, destination, Bytes);
    b ^= a;
    std::memcpy(destination, &b, Bytes);
}

void XorValue(const char* source, std::uint8_t* destination)
{
    // The offsets below cover exactly 68 bytes. If the value size changes, the build stops here
    // instead of leaving bytes that are not XORed.
    static_assert(CTWServiceSyncForL2::kTableValueBytes == 8 * 8 + 4);
    XorWord<8>(source, destination);
    XorWord<8>(source + 8, destination + 8);
    XorWord<8>(source + 16, destination + 16);
    XorWord<8>(source + 24, destination + 24);
    XorWord<8>(source + 32, destination + 32);
    XorWord<8>(source + 40, destination + 40);
    XorWord<8>(source + 48, destination + 48);
    XorWord<8>(source + 56, destination + 56);
    XorWord<4>(source + 64, destination + 64);
}

// True when `text` is `value` in decimal as std::to_string writes it.
bool IsDecimalOf(std::string_view text, std::int32_t value)
{
    // Negated as unsigned, so the lowest value, -2147483648, gives 2147483648 without signed
    // overflow.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    // Digits are compared from the last one backwards, so no string is built. For 600 the text
    // "600" matches 0, 0, 6 and leaves n at 0, while "0600" leaves n at 1 and fails. The loop runs
    // at least once, so 0 needs the text "0" and an empty text never matches.
    std::size_t n = text.size();
    do {
        if (n == 0 || text[--n] != static_cast<char>('0' + magnitude % 10))
            return false;
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0 && (n == 0 || text[--n] != '-'))
        return false;
    return n == 0;
}

// Reads four bytes in the machine's byte order from an address that need not be aligned, as fields
// inside packed records are not.
std::int32_t I32(const char* at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return static_cast<std::int32_t>(v);
}

// Changes the time in place. A time of 2147483647 plus 60 becomes -2147483589 instead of
// overflowing a signed addition.
void AddToTime(char* at, std::int32_t seconds)
{
    // Wide, then back to 32 bits as the host reads a time: a peer's may be any.
    const auto time = static_cast<std::int32_t>(std::int64_t{I32(at)} + seconds);
    std::memcpy(at, &time, 4);
}

} // namespace

CTWServiceSyncForL2::CTWServiceSyncForL2(SessionContext& context) : CTWServiceSync(context) {}

CTWServiceSyncForL2::~CTWServiceSyncForL2() = default;

// The provider's offset with its sign turned, ready to be added to a record's time: an offset of
// 28800 gives -28800.
std::int32_t CTWServiceSyncForL2::BiasSeconds() const
{
    return -LocalTimeProvider().StandardOffsetSeconds();
}

// A calendar set in m_calendar takes precedence over the machine's. Open interest dates and the
// times in the notice log both go through it.
const ILocalCalendar& CTWServiceSyncForL2::Calendar() const
{
    return m_calendar ? *m_calendar : MachineCalendar();
}

// Ticks, not a date: the value serves to start requests and to measure how long they have waited.
std::int64_t CTWServiceSyncForL2::NowMs() const
{
    return Clock().TickMs();
}

// ---- start, timer, dispatch -----------------------------------------------------------------

void CTWServiceSyncForL2::OnStart()
{
    CTWServiceSync::OnStart();
    // Clearing busy matters as much as clearing the waiting request: a kind still marked busy
    // would wait for an answer that belongs to the earlier run.
    for (CL2RequestKind* kind : {&m_bigOrder, &m_transactStat, &m_orderStat}) {
        kind->pending = {};
        kind->busy = 0;
    }
    m_bigOrderSlot = m_orderStatSlot = m_transactStatSlot = RegionalRequestSlot{};
    m_zbwt.busy = 0;
    m_ccl.busy = 0;
    m_bNoticeBusy = 0;
    m_nNoticePending = m_nNoticeCurrent = -1;
    // Rows of an earlier run must go before the table is asked again. The base only overwrites the
    // keys it contains, so a leftover key would survive and later updates would be XORed into its
    // old value.
    m_bTableBaseDone = m_bTableUpdateSeen = m_bTableCut = m_bTableHeld = 0;
    m_mapTableRows.clear();
    RequestStockTable();
    // Only service 102 asks for the notice index. Its path also joins the push paths.
    if (m_nServiceID == 102) {
        const NodePath index{static_cast<std::uint16_t>(m_nServiceID), kFamilyNotice, 1};
        RequestStored(index, 1);
        m_vecPushPaths.push_back(index);
    }
}

// Without these checks a request that gets no answer would keep its kind busy and the waiting
// request would never go out.
void CTWServiceSyncForL2::OnServiceTimer()
{
    CTWServiceSync::OnServiceTimer();
    const std::int64_t now = NowMs();
    if (m_bigOrder.TimedOut(now))
        StartL2BigOrderRequest();
    if (m_orderStat.TimedOut(now))
        StartL2OrderStatRequest();
    if (m_transactStat.TimedOut(now))
        StartL2TransactStatRequest();
    if (m_zbwt.TimedOut(now))
        StartZbwtRequest();
    if (m_ccl.TimedOut(now))
        StartCCLRequest();
    // Notices have their own busy flag and start time instead of a request kind, so their timeout
    // is measured here. NoticeDone then sends the waiting notice, if there is one.
    if (m_bNoticeBusy && now - m_noticeStartedMs >= kNoticeTimeoutMs) {
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::OnServiceTimer", "notice %d got no answer in %lld ms",
                    m_nNoticeCurrent, static_cast<long long>(now - m_noticeStartedMs));
        NoticeDone();
    }
}

void CTWServiceSyncForL2::OnReceiveNodeData(const NodePath& path, const NodeInfo& before,
                                            const NodeInfo& after)
{
    const std::size_t n = path.size();
    // Missing components read as 0, which matches none of the families. A match on c1 therefore
    // also proves that the path has at least two components and that path[n - 1] exists.
    const std::int32_t c1 = n > 1 ? path[1] : 0;
    const std::int32_t c2 = n > 2 ? path[2] : 0;
    if (c1 == kFamilyStockTable) {
        if (path[n - 1] == 1)
            OnReceiveStockTableBase();
        else if (path[n - 1] == 2)
            OnReceiveStockTableUpdate();
        return;
    }
    if (c1 == kFamilyNotice) {
        if (c2 == 1) {
            OnReceiveNoticeIndex(path);
        } else if (c2 == 2) {
            // Frees the slot first, so the next notice may be asked for before this one is read.
            // That does not mix them up, since the number sent to the host comes from
            // after.sequence and not from m_nNoticeCurrent.
            NoticeDone();
            OnReceiveNotice(path, after.sequence);
        }
        return;
    }
    if (n == 4 && c1 == 0xFFFF && c2 == 0xF00D) {
        ReceiveZJLData();
        return;
    }
    if (c1 == kSync) {
        switch (GetSyncPathType(path)) {
        case l2::kOrderStatType:
            OnReceiveL2Data(m_orderStat, path);
            return;
        case l2::kTransactStatType:
            OnReceiveL2Data(m_transactStat, path);
            return;
        case l2::kBigOrderType:
            OnReceiveL2Data(m_bigOrder, path);
            return;
        case l2::kStatUpdateType:
            // Statistics updates answer no request kind, so nothing is released here.
            OnReceiveL2UpOTUpdateData(path);
            return;
        case kZbwtType:
            // The time limit belongs to the old version of the node. It is zeroed before
            // OnReceiveL2Zbwt reads it, or it could filter out records of the new version.
            if (before.version != after.version)
                m_zbwt.inFlight.last = 0;
            OnReceiveL2Zbwt(path);
            return;
        case l2::kOpenInterestType:
            OnReceiveCCL(path);
            return;
        default:
            break;
        }
    }
    CTWServiceSync::OnReceiveNodeData(path, before, after);
}

// An invalid node ends a request just as an answer does, but no frame is sent. The path must match
// the one in flight, so a late refusal cannot release a newer request. Unlike the data dispatch,
// this goes on to the base class in every case.
void CTWServiceSyncForL2::OnReceiveInvalidNode(const NodePath& path)
{
    const std::size_t n = path.size();
    const std::int32_t c1 = n > 1 ? path[1] : 0;
    const std::int32_t c2 = n > 2 ? path[2] : 0;
    if (c1 == kFamilyNotice && c2 == 2) {
        NoticeDone();
    } else if (c1 == kSync) {
        switch (GetSyncPathType(path)) {
        case l2::kOrderStatType:
            if (m_orderStat.Answers(path))
                StartL2OrderStatRequest();
            break;
        case l2::kTransactStatType:
            if (m_transactStat.Answers(path))
                StartL2TransactStatRequest();
            break;
        case l2::kBigOrderType:
            if (m_bigOrder.Answers(path))
                StartL2BigOrderRequest();
            break;
        case kZbwtType:
            if (m_zbwt.Answers(path))
                StartZbwtRequest();
            break;
        case l2::kOpenInterestType:
            if (m_ccl.Answers(path))
                StartCCLRequest();
            break;
        default:
            break;
        }
    }
    CTWServiceSync::OnReceiveInvalidNode(path);
}

// ---- level-2 statistics -----------------------------------------------------------------------

void CTWServiceSyncForL2::Release(CL2RequestKind& kind)
{
    // The in-flight record itself stays as it was; only the busy mark says whether it still
    // counts.
    kind.busy = 0;
}

// Moves a request left in the slot into the kind's waiting place, then starts the kind. Timeouts,
// answers and refusals all come through here, so a slot filled in the meantime is picked up by
// whichever happens first.
std::int32_t CTWServiceSyncForL2::StartL2(CL2RequestKind& kind, RegionalRequestSlot& slot)
{
    if (slot.code > 0) {
        kind.SetPending(L2Request{0, slot.code, 0, slot.time});
        // Cleared once taken over, so that the next call does not queue the same request again.
        slot.code = 0;
        slot.time = 0;
    }
    const std::int32_t type = kind.SyncType();
    const std::int32_t started =
        kind.Start(NowMs(), [this, type](L2Request& inFlight) { return SendL2(inFlight, type); });
    // An empty path means SendL2 asked for nothing. No answer will come, so the kind is freed now
    // instead of staying busy until the timeout.
    if (started && kind.InFlightPath().empty())
        Release(kind);
    // The slot mirrors the busy mark, and is set last so that it also reflects the release above.
    slot.inFlight = kind.busy;
    return started;
}

// Asks from the version and sequence already stored. Returns the path that the answer will be
// matched against, or an empty path when the stock has no label or the path does not fit.
NodePath CTWServiceSyncForL2::SendL2(L2Request& inFlight, std::int32_t type)
{
    const std::string& label = LabelOf(inFlight.code);
    if (label.empty()) {
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::SendL2",
                    "stock %d is not in the stock table: type %d not asked", inFlight.code, type);
        return {};
    }
    const NodePath path = MakeSyncPath(label, m_nServiceID, type, 0);
    if (!SyncPathFits(path, label))
        return {};
    const NodeInfo info = StoredInfo(path);
    // Lowers the limit to what the store holds, through the reference, before the request goes
    // out. With last 500 and a stored sequence of 300 it becomes 300. The comparison is unsigned,
    // so a last of -1 counts as the largest value and is lowered as well.
    if (static_cast<std::uint32_t>(info.sequence) < static_cast<std::uint32_t>(inFlight.last))
        inFlight.last = info.sequence;
    RequestNode(path, info.version, info.sequence, 0);
    // An update record carries order and transaction statistics together, so the update path is
    // asked for with one of the two types only. ReplaceStkPush gets the stock's code along with
    // the new path.
    if (type == l2::kTransactStatType) {
        const NodePath update = MakeSyncPath(label, m_nServiceID, l2::kStatUpdateType, 0);
        RequestStored(update, 1);
        ReplaceStkPush(inFlight.code, l2::kStatUpdateType, update);
    }
    return path;
}

void CTWServiceSyncForL2::OnReceiveL2Data(CL2RequestKind& kind, const NodePath& path)
{
    // Must be read before the next request starts, because that start may replace the in-flight
    // record and with it the limit that belongs to this data.
    const std::int32_t last = kind.inFlight.last;
    // Only the answer of the path asked for releases the kind; a late answer is still sent.
    if (kind.Answers(path)) {
        // The kind is told apart by its address, so that the next request goes through its own
        // start method and its own slot.
        if (&kind == &m_bigOrder)
            StartL2BigOrderRequest();
        else if (&kind == &m_orderStat)
            StartL2OrderStatRequest();
        else
            StartL2TransactStatRequest();
    }
    const std::string data = ReadNode(path);
    const std::size_t size = kind.SyncType() == l2::kBigOrderType    ? l2::kBigOrderBytes
                             : kind.SyncType() == l2::kOrderStatType ? l2::kOrderStatBytes
                                                                     : l2::kTransactStatBytes;
    const std::int32_t subType = kind.SyncType() == l2::kBigOrderType    ? l2::kBigOrderSubType
                                 : kind.SyncType() == l2::kOrderStatType ? l2::kOrderStatSubType
                                                                         : l2::kTransactStatSubType;
    // Less than one whole record sends no frame at all. With one record or more a frame is built
    // even if the filter then leaves nothing in it.
    if (data.size() < size)
        return;
    const std::string records = FilterL2Records(data, size, BiasSeconds(), last);
    HostPayload::SendFrame(Context(),
                           BuildL2Frame(subType, size, static_cast<std::uint16_t>(m_nMarket),
                                        GetStkCodeFromSyncPath(path), records),
                           HostPost::Answer("level-2 records"));
}

// Splits each update record into its order part and its transaction part and collects them in two
// bodies. Three update records thus become two frames of three records each.
void CTWServiceSyncForL2::OnReceiveL2UpOTUpdateData(const NodePath& path)
{
    const std::string data = ReadNode(path);
    // Bytes after the last whole record are ignored.
    const std::size_t n = data.size() / l2::kStatUpdateBytes;
    if (n == 0)
        return;
    std::string orders, transactions;
    for (std::size_t i = 0; i < n; ++i) {
        std::string record = data.substr(i * l2::kStatUpdateBytes, l2::kStatUpdateBytes);
        // Each half starts with a time of its own, so the bias is added at two different offsets,
        // once to each.
        AddToTime(record.data(), BiasSeconds());
        AddToTime(record.data() + l2::kOrderStatBytes, BiasSeconds());
        orders += record.substr(0, l2::kOrderStatBytes);
        transactions += record.substr(l2::kOrderStatBytes);
    }
    const auto market = static_cast<std::uint16_t>(m_nMarket);
    const std::int32_t code = GetStkCodeFromSyncPath(path);
    HostPayload::SendFrame(Context(),
                           BuildL2Frame(l2::kOrderStatSubType, l2::kOrderStatBytes, market, code, orders),
                           HostPost::Other());
    HostPayload::SendFrame(
        Context(), BuildL2Frame(l2::kTransactStatSubType, l2::kTransactStatBytes, market, code, transactions),
        HostPost::Other());
}

// ---- order-by-order data ----------------------------------------------------------------------

void CTWServiceSyncForL2::AddZbwtRequest(std::int32_t code, std::int32_t time)
{
    // "添加逐笔委托请求, 股票代码:%d\r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::AddZbwtRequest",
                "\xCC\xED\xBC\xD3\xD6\xF0\xB1\xCA\xCE\xAF\xCD\xD0\xC7\xEB\xC7\xF3, "
                "\xB9\xC9\xC6\xB1\xB4\xFA\xC2\xEB:%d\r\n",
                code);
    // There is one waiting place: a newer request overwrites one that has not started yet.
    m_zbwt.pending.code = code;
    m_zbwt.pending.last = time;
    if (!m_zbwt.busy)
        StartZbwtRequest();
}

std::int32_t CTWServiceSyncForL2::StartZbwtRequest()
{
    // With nothing waiting the method leaves before the push path is touched, so the stock asked
    // for last goes on being pushed.
    if (m_zbwt.pending.code <= 0)
        return 0;
    // One stock is followed at a time: the push path of the earlier one is removed before the next
    // is asked for. The path is rebuilt from the code, and a stock without a label is skipped, as
    // SendZbwt adds no path for one.
    if (m_zbwt.inFlight.code > 0) {
        const std::string& label = LabelOf(m_zbwt.inFlight.code);
        const NodePath earlier = MakeSyncPath(label, m_nServiceID, kZbwtType, 0);
        if (!label.empty() && earlier.size() <= FixedNodePath::kMaxComponents)
            RemovePush(earlier);
    }
    const std::int32_t started =
        m_zbwt.Start(NowMs(), [this](L2Request& inFlight) { return SendZbwt(inFlight); });
    if (started && m_zbwt.InFlightPath().empty())
        Release(m_zbwt);
    return started;
}

NodePath CTWServiceSyncForL2::SendZbwt(L2Request& inFlight)
{
    const std::string& label = LabelOf(inFlight.code);
    if (label.empty()) {
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::SendZbwtRequest",
                    "stock %d is not in the stock table: order-by-order data not asked", inFlight.code);
        return {};
    }
    const NodePath path = MakeSyncPath(label, m_nServiceID, kZbwtType, 0);
    if (!SyncPathFits(path, label))
        return {};
    RequestStored(path, 1);
    // Keeps later records of this stock coming after the first answer. StartZbwtRequest takes the
    // path out again when another stock follows.
    m_vecPushPaths.push_back(path);
    return path;
}

void CTWServiceSyncForL2::OnReceiveL2Zbwt(const NodePath& path)
{
    const char* where = "CTWServiceSyncForL2::OnReceiveL2Zbwt";
    // Saved first, since StartZbwtRequest may put another stock's request in its place.
    const std::int32_t last = m_zbwt.inFlight.last;
    if (m_zbwt.Answers(path))
        StartZbwtRequest();
    const std::string data = ReadNode(path);
    if (data.empty()) {
        // "收到逐笔委托数据为空\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, where,
                    "\xCA\xD5\xB5\xBD\xD6\xF0\xB1\xCA\xCE\xAF\xCD\xD0\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n");
        return;
    }
    // A size that is not a whole number of records rejects the entire node, whereas a statistics
    // update only loses its tail.
    if (data.size() % kZbwtBytes != 0) {
        // "逐笔委托数据有误\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, where,
                    "\xD6\xF0\xB1\xCA\xCE\xAF\xCD\xD0\xCA\xFD\xBE\xDD\xD3\xD0\xCE\xF3\r\n");
        return;
    }
    const std::size_t n = data.size() / kZbwtBytes;
    const std::string label = GetLabelFromSyncPath(path);
    const std::int32_t code = GetStkCodeFromSyncPath(path);
    // "股票代码 = %s, 收到逐笔委托数据记录数 = %d \r\n" in GBK.
    RegionalLog(
        LOG_TYPE_LOG, where,
        "\xB9\xC9\xC6\xB1\xB4\xFA\xC2\xEB = %s, "
        "\xCA\xD5\xB5\xBD\xD6\xF0\xB1\xCA\xCE\xAF\xCD\xD0\xCA\xFD\xBE\xDD\xBC\xC7\xC2\xBC\xCA\xFD = %d \r\n",
        label.c_str(), static_cast<int>(n));
    // The field at byte 4 of a record is compared with the limit. Sending starts at the first
    // record above it, and those behind it are not compared. With values 10, 20, 30 and a limit of
    // 10, first is 1 and k is 2.
    std::size_t first = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (I32(data.data() + i * kZbwtBytes + 4) > last) {
            first = i;
            break;
        }
    const std::size_t k = n - first;
    // "股票代码 = %s, 经过过滤后逐笔委托数据记录数 = %d \r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, where,
                "\xB9\xC9\xC6\xB1\xB4\xFA\xC2\xEB = %s, "
                "\xBE\xAD\xB9\xFD\xB9\xFD\xC2\xCB\xBA\xF3\xD6\xF0\xB1\xCA\xCE\xAF\xCD\xD0\xCA\xFD\xBE\xDD\xBC"
                "\xC7\xC2\xBC\xCA\xFD = %d \r\n",
                label.c_str(), static_cast<int>(k));
    if (k == 0)
        return;
    auto frame = FrameRoom::BeginRecordFrame(kSubTypeZbwt, kItemBytes, k, "order-by-order records", label);
    if (!frame)
        return;
    for (std::size_t i = 0; i < k; ++i) {
        std::uint8_t* item = frame->AddItem();
        if (i == 0) {
            // Item 0 carries the identity item under its record.
            std::string identity;
            HostFrame::AppendIdentityItem(identity, static_cast<std::uint16_t>(m_nMarket), code, kItemBytes);
            std::memcpy(item, identity.data(), kItemBytes);
        }
        // Must come after the identity copy: the record covers the first kZbwtBytes of item 0 and
        // leaves the rest of the identity showing. In the reverse order the identity would wipe
        // out the first record.
        std::memcpy(item, data.data() + (first + i) * kZbwtBytes, kZbwtBytes);
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::Other());
}

// ---- open interest ------------------------------------------------------------------------------

void CTWServiceSyncForL2::AddCCLRequest(std::int32_t code, std::int32_t date)
{
    // A request that has run out of time is cleared up here too, not only by the timer. Otherwise
    // the check below could take it for one still in flight and drop a renewed request for the
    // same stock.
    if (m_ccl.TimedOut(NowMs()))
        StartCCLRequest();
    // The same stock waiting, or asked for and not yet answered: nothing to add.
    // The in-flight record keeps its stock after the answer: only a busy kind's counts.
    if ((m_ccl.pending.code > 0 && code == m_ccl.pending.code) ||
        (m_ccl.Busy() && code == m_ccl.inFlight.code))
        return;
    // "添加持仓量数据请求, 股票代码:%d\r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::AddCCLRequest",
                "\xCC\xED\xBC\xD3\xB3\xD6\xB2\xD6\xC1\xBF\xCA\xFD\xBE\xDD\xC7\xEB\xC7\xF3, "
                "\xB9\xC9\xC6\xB1\xB4\xFA\xC2\xEB:%d\r\n",
                code);
    m_ccl.SetPending({0, code, 0, date});
    if (!m_ccl.Busy())
        StartCCLRequest();
}

std::int32_t CTWServiceSyncForL2::StartCCLRequest()
{
    // SendCCL always returns a path, so no release for an empty one is needed here as it is in the
    // other start methods.
    return m_ccl.Start(NowMs(), [this](L2Request& inFlight) { return SendCCL(inFlight); });
}

NodePath CTWServiceSyncForL2::SendCCL(L2Request& inFlight)
{
    // The label part of this path is the stock code in decimal, not a label from the stock table,
    // so a stock missing from that table can still be asked for. The path does not join the push
    // paths.
    const NodePath path = MakeSyncPath(std::to_string(inFlight.code), m_nServiceID, l2::kOpenInterestType, 0);
    RequestStored(path, 0);
    return path;
}

void CTWServiceSyncForL2::OnReceiveCCL(const NodePath& path)
{
    const char* where = "CTWServiceSyncForL2::OnReceiveCCL";
    // Saved before StartCCLRequest can replace the in-flight record.
    const std::int32_t last = m_ccl.inFlight.last;
    if (m_ccl.Answers(path))
        StartCCLRequest();
    const std::string data = ReadNode(path);
    if (data.empty()) {
        // "收到持仓量数据为空\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, where,
                    "\xCA\xD5\xB5\xBD\xB3\xD6\xB2\xD6\xC1\xBF\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n");
        return;
    }
    if (data.size() % l2::kOpenInterestBytes != 0) {
        // "持仓量数据有误\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, where, "\xB3\xD6\xB2\xD6\xC1\xBF\xCA\xFD\xBE\xDD\xD3\xD0\xCE\xF3\r\n");
        return;
    }
    const std::string label = GetLabelFromSyncPath(path);
    // SendCCL wrote the code itself into the path, so the number is read back directly without a
    // lookup.
    const std::int32_t code = std::atoi(label.c_str());
    // "股票代码 = %s, 收到持仓量数据记录数 = %d \r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, where,
                "\xB9\xC9\xC6\xB1\xB4\xFA\xC2\xEB = %s, "
                "\xCA\xD5\xB5\xBD\xB3\xD6\xB2\xD6\xC1\xBF\xCA\xFD\xBE\xDD\xBC\xC7\xC2\xBC\xCA\xFD = %d \r\n",
                label.c_str(), static_cast<int>(data.size() / l2::kOpenInterestBytes));
    // Collects the dates that were turned down, so that each can be logged as an error while the
    // remaining items still go out.
    std::vector<std::int32_t> refused;
    const std::string items = OpenInterestItems(data, last, Calendar(), &refused);
    for (std::int32_t date : refused)
        RegionalLog(LOG_TYPE_ERROR, where, "stock %s: open interest of date %d dropped", label.c_str(), date);
    // "股票代码 = %s, 经过过滤后持仓量数据记录数 = %d \r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, where,
                "\xB9\xC9\xC6\xB1\xB4\xFA\xC2\xEB = %s, "
                "\xBE\xAD\xB9\xFD\xB9\xFD\xC2\xCB\xBA\xF3\xB3\xD6\xB2\xD6\xC1\xBF\xCA\xFD\xBE\xDD\xBC\xC7\xC2"
                "\xBC\xCA\xFD = %d \r\n",
                label.c_str(), static_cast<int>(items.size() / l2::kOpenInterestItemBytes));
    HostPayload::SendFrame(Context(),
                           BuildL2Frame(l2::kOpenInterestSubType, l2::kOpenInterestItemBytes,
                                        static_cast<std::uint16_t>(m_nMarket), code, items),
                           HostPost::Answer("open interest"));
}

// ---- stock table --------------------------------------------------------------------------------

void CTWServiceSyncForL2::RequestStockTable()
{
    const auto svc = static_cast<std::uint16_t>(m_nServiceID);
    // The update node, 2, is asked for before the base, 1, because the base is not read until an
    // update node has been seen.
    for (std::uint16_t kind : {2, 1}) {
        const NodePath path{svc, kFamilyStockTable, kind};
        RequestStored(path, kind == 2 ? 1 : 0);
        m_vecPushPaths.push_back(path);
    }
}

// Each packed row is stored XORed with the row before it, key included. Working from the front,
// row i - 1 is already plain when row i needs it: a, a^b, b^c become a, b, c. From the back, rows
// would be combined with ones still encoded.
std::string CTWServiceSyncForL2::UnpackStockTableNode(std::string_view data)
{
    std::string rows = CCompressManage::UnCompressData(data, true);
    const std::size_t n = rows.size() / kTableRowBytes;
    // Drops an incomplete row at the end, so callers get whole rows or an empty string.
    rows.resize(n * kTableRowBytes);
    for (std::size_t i = 1; i < n; ++i)
        XorBlock(static_cast<int>(kTableRowBytes), rows.data() + (i - 1) * kTableRowBytes,
                 rows.data() + i * kTableRowBytes);
    return rows;
}

void CTWServiceSyncForL2::OnReceiveStockTableBase()
{
    // Read once per start, and only after an update node came: the updates
    // that follow the base are applied in order.
    if (m_bTableBaseDone || !m_bTableUpdateSeen)
        return;
    LoadStockTableBase();
    ApplyStockTableUpdates();
}

void CTWServiceSyncForL2::OnReceiveStockTableUpdate()
{
    m_bTableUpdateSeen = 1;
    if (!m_bTableBaseDone) {
        // A base node that came before any update is read now.
        const NodePath base{static_cast<std::uint16_t>(m_nServiceID), kFamilyStockTable, 1};
        // With no base stored yet there is nothing to apply updates to. The flag set above lets
        // OnReceiveStockTableBase load the base when it comes and then apply the stored updates.
        if (Store().getSizeByPath(base, 0, 0, 0) <= 0)
            return;
        LoadStockTableBase();
    }
    ApplyStockTableUpdates();
}

void CTWServiceSyncForL2::LoadStockTableBase()
{
    // Set before reading, so even a base that unpacks to no rows counts as loaded and updates can
    // build on it.
    m_bTableBaseDone = 1;
    NodeInfo info{};
    const std::string data =
        ReadNode(NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilyStockTable, 1}, &info);
    // Updates continue from here: the next one must have this version and the following sequence.
    m_nTableVersion = info.version;
    m_nTableSequence = info.sequence;
    const std::string rows = UnpackStockTableNode(data);
    // The table holds the rows one frame of it takes, as its updates do: the
    // rows of the base past them are left out.
    const std::size_t n = rows.size() / kTableRowBytes;
    const std::size_t kept = std::min(n, MaxTableRows());
    m_bTableCut = kept < n ? 1 : 0;
    m_bTableHeld = 0;
    if (m_bTableCut)
        RegionalLog(
            LOG_TYPE_LOG, "CTWServiceSyncForL2::LoadStockTableBase",
            "stock table of service %d: %zu of the %zu rows of its base left out: they would pass the "
            "%zu rows one frame takes",
            m_nServiceID, n - kept, n, MaxTableRows());
    std::vector<Row> list;
    list.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const char* at = rows.data() + i * kTableRowBytes;
        Row row{I32(at), {}};
        std::memcpy(row.second.data(), at + 4, kTableValueBytes);
        // A base row replaces the value, where an update row is XORed into it. If a key occurs
        // twice the later row stays in the table, though both are in the frame.
        m_mapTableRows[row.first] = row.second;
        list.push_back(row);
    }
    SendStockTable(list);
}

std::size_t CTWServiceSyncForL2::MaxTableRows()
{
    // One item of the frame goes to the identity that SendStockTable puts first. With room for
    // 1000 items the table may hold 999 rows.
    return FrameRoom::MaxItems(kItemBytes) - 1;
}

void CTWServiceSyncForL2::ApplyStockTableUpdates()
{
    const NodePath path{static_cast<std::uint16_t>(m_nServiceID), kFamilyStockTable, 2};
    NodeInfo reader{};
    Store().getSequence(Store().GetNode(path), reader);
    if (m_bTableHeld) {
        // The table stands as its cut base and updates left it; only a new
        // version of it is asked for.
        if (reader.version != m_nTableVersion)
            ResetStockTable();
        return;
    }
    // The newest sequence is kept for the log, then the reader is set back to the last sequence
    // applied, so reading resumes right behind it.
    const std::int32_t newest = reader.sequence;
    reader.sequence = m_nTableSequence;
    // The rows of every update read now go to the host in one frame: the
    // update that would take them (or the table) past what a frame takes and
    // every one after it are left out, and the table, out of step without
    // them, is asked again; but not when its base already passed what a frame
    // takes, as it would again: the table then stands as it is until its
    // version changes. A real table, a row a stock, is far smaller: only a
    // broken or hostile server's updates are left out.
    std::vector<Row> changed;
    // The bound ends the loop even if the store never stops reporting more data.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        std::string data;
        const int answer = Store().getDataByPath(path, reader, data, -1, 0);
        if (reader.version != m_nTableVersion) {
            ResetStockTable();
            return;
        }
        if (static_cast<std::uint32_t>(reader.sequence) > static_cast<std::uint32_t>(m_nTableSequence)) {
            // An XOR update is only right on top of the one before it, so none may be skipped.
            // With the table at 7, sequence 8 is applied, but 9 or 10 restarts the table. Rows
            // collected so far are not sent then, as the whole table follows with the new base.
            if (static_cast<std::uint32_t>(reader.sequence) !=
                static_cast<std::uint32_t>(m_nTableSequence) + 1) {
                ResetStockTable();
                return;
            }
            if (!data.empty() && !ApplyStockTableUpdate(data, changed)) {
                // Updates applied before the refused one are in the table already, so their rows
                // must still reach the host.
                SendStockTable(changed);
                RefuseStockTableUpdates(reader.sequence, newest);
                return;
            }
            // Also advances for an update without data; otherwise the following one would look
            // like a gap.
            m_nTableSequence = reader.sequence;
        }
        if (answer != 1)
            break;
    }
    SendStockTable(changed);
}

void CTWServiceSyncForL2::RefuseStockTableUpdates(std::int32_t from, std::int32_t to)
{
    if (m_bTableCut) {
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::ApplyStockTableUpdates",
                    "stock table of service %d: updates %d-%d left out: their rows would pass the "
                    "%zu rows one frame takes, as its base did; the table is not asked again and "
                    "its updates are left out until its version changes",
                    m_nServiceID, from, to, MaxTableRows());
        m_bTableHeld = 1;
        return;
    }
    RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::ApplyStockTableUpdates",
                "stock table of service %d: updates %d-%d left out: their rows would pass the "
                "%zu rows one frame takes; the table is asked again",
                m_nServiceID, from, to, MaxTableRows());
    AskStockTableAgain();
}

// Works in two passes: the first only counts, so a refused update returns false with the table and
// the list untouched. The second applies the rows and records each one's full new value.
bool CTWServiceSyncForL2::ApplyStockTableUpdate(std::string_view data, std::vector<Row>& changed)
{
    // Three bytes or fewer count as an update without rows; the caller then moves on to the next
    // sequence.
    if (data.size() <= 3)
        return true;
    const std::string rows = UnpackStockTableNode(data);
    const std::size_t n = rows.size() / kTableRowBytes;
    std::size_t added = 0;
    // A new key that occurs twice in one update is counted twice, so the estimate can be too high
    // but never too low.
    for (std::size_t at = 0; at + kTableRowBytes <= rows.size(); at += kTableRowBytes)
        added += m_mapTableRows.count(I32(rows.data() + at)) == 0 ? 1 : 0;
    // Two limits apply: the changed rows must fit one frame now, and the whole table must fit one
    // when ResendStates sends it. With a limit of 999, 990 changed rows and an update of 10 are
    // refused.
    if (changed.size() + n > MaxTableRows() || m_mapTableRows.size() + added > MaxTableRows())
        return false;
    changed.reserve(changed.size() + n);
    if (m_mapTableRows.bucket_count() < n)
        m_mapTableRows.reserve(n);
    for (std::size_t at = 0; at + kTableRowBytes <= rows.size(); at += kTableRowBytes) {
        const std::int32_t key = I32(rows.data() + at);
        // A key not yet in the table starts as all zero bytes, so XORing the row in stores the
        // row's own value.
        TableValue& value = m_mapTableRows[key];
        XorValue(rows.data() + at + 4, value.data());
        // The host gets the resulting value, not the XOR difference. A key changed by two updates
        // is listed twice, the later value last.
        changed.emplace_back(key, value);
    }
    return true;
}

void CTWServiceSyncForL2::ResetStockTable()
{
    RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::ResetStockTable",
                "stock table version %d sequence %d out of step: asked again", m_nTableVersion,
                m_nTableSequence);
    AskStockTableAgain();
}

void CTWServiceSyncForL2::AskStockTableAgain()
{
    m_bTableBaseDone = m_bTableUpdateSeen = m_bTableCut = m_bTableHeld = 0;
    const auto svc = static_cast<std::uint16_t>(m_nServiceID);
    // Update before base, in the same order as the first request and for the same reason.
    RequestFresh(NodePath{svc, kFamilyStockTable, 2}, 1);
    RequestFresh(NodePath{svc, kFamilyStockTable, 1}, 0);
    // Until a new base is loaded the table is empty, so ResendStates sends no rows of the old one.
    m_mapTableRows.clear();
}

void CTWServiceSyncForL2::ResendStates(int target)
{
    CTWServiceSync::ResendStates(target);
    // Every row the table holds went to the host (the base whole, then each
    // changed row): the table as it stands now, in the order of the keys.
    if (m_mapTableRows.empty())
        return;
    std::vector<Row> rows(m_mapTableRows.begin(), m_mapTableRows.end());
    // The hash map yields its rows in no useful order. Sorting them also lets SendStockTable find
    // most neighbouring labels without a full search.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
    SendStockTable(rows, target);
}

void CTWServiceSyncForL2::SendStockTable(const std::vector<Row>& rows, int target)
{
    if (rows.empty())
        return;
    auto frame = FrameRoom::BeginRecordFrame(kSubTypeStockTable, kItemBytes, rows.size() + 1,
                                             "level-2 stock table", m_strLabel);
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(m_nMarket), 0);
    // Rows usually come in rising order of keys of one length, and so of their
    // labels: each lookup tries the entry after the last one found first.
    auto nextLabel = m_mapLabelCode.end();
    auto nextStock = m_mapStkInfo.end();
    // One buffer serves all rows: each row overwrites the first 72 bytes, and the 8 behind them
    // keep their zeros.
    std::uint8_t item[kItemBytes] = {};
    for (const auto& [key, value] : rows) {
        // The stock whose label is the key in decimal (0 when none is).
        auto found = nextLabel != m_mapLabelCode.end() && IsDecimalOf(nextLabel->first, key)
                         ? nextLabel
                         : m_mapLabelCode.find(std::to_string(key));
        // After a miss there is no neighbour to try, so the next row does a full search.
        nextLabel = found != m_mapLabelCode.end() ? std::next(found) : m_mapLabelCode.end();
        // A code counts only if the label is known and the stock is in m_mapStkInfo as well. If
        // either is missing the row is still sent, with code 0, so the number of items does not
        // change.
        std::int32_t code = 0;
        if (found != m_mapLabelCode.end()) {
            const std::int32_t candidate = found->second;
            auto stock = nextStock != m_mapStkInfo.end() && nextStock->first == candidate
                             ? nextStock
                             : m_mapStkInfo.find(candidate);
            nextStock = stock != m_mapStkInfo.end() ? std::next(stock) : m_mapStkInfo.end();
            if (stock != m_mapStkInfo.end())
                code = candidate;
        }
        std::memcpy(item, &code, 4);
        std::memcpy(item + 4, value.data(), kTableValueBytes);
        frame->AddItemBytes(item);
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::State(), target);
}

// ---- notices ------------------------------------------------------------------------------------

void CTWServiceSyncForL2::AddNoticeRequest(std::int32_t number)
{
    // "添加新闻公告请求, 序列号:%d\r\n" in GBK.
    RegionalLog(
        LOG_TYPE_LOG, "CTWServiceSyncForL2::AddNoticeRequest",
        "\xCC\xED\xBC\xD3\xD0\xC2\xCE\xC5\xB9\xAB\xB8\xE6\xC7\xEB\xC7\xF3, \xD0\xF2\xC1\xD0\xBA\xC5:%d\r\n",
        number);
    // A negative number is logged but not requested; -1 is the mark for no notice waiting.
    if (number < 0)
        return;
    // Only the latest number waits. If 6 and then 7 are asked for while 5 is in flight, 7 follows
    // 5 and 6 is never sent.
    m_nNoticePending = number;
    if (m_bNoticeBusy)
        return;
    m_nNoticeCurrent = number;
    m_nNoticePending = -1;
    m_bNoticeBusy = 1;
    SendNoticeRequest();
}

// Called on an answer, an invalid node and a timeout. It cannot tell which number was answered,
// because all notices of the service share one path.
void CTWServiceSyncForL2::NoticeDone()
{
    m_bNoticeBusy = 0;
    // A waiting number 0 is not started (the number the driver always kept).
    if (m_nNoticePending > 0) {
        m_nNoticeCurrent = m_nNoticePending;
        m_nNoticePending = -1;
        m_bNoticeBusy = 1;
        SendNoticeRequest();
    }
}

void CTWServiceSyncForL2::SendNoticeRequest()
{
    m_noticeStartedMs = NowMs();
    // The notice number travels in the sequence argument, and the answer brings it back as the
    // node's sequence.
    RequestNode(NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilyNotice, 2}, 1, m_nNoticeCurrent, 0);
}

void CTWServiceSyncForL2::OnReceiveNoticeIndex(const NodePath& path)
{
    const char* where = "CTWServiceSyncForL2::OnReceiveNoticeIndex";
    const std::string data = ReadNode(path);
    if (data.empty()) {
        // "收到公告索引数据为空\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, where,
                    "\xCA\xD5\xB5\xBD\xB9\xAB\xB8\xE6\xCB\xF7\xD2\xFD\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n");
        return;
    }
    // Only whole index records are counted and sent; a remainder at the end is left out.
    const std::size_t n = data.size() / kNoticeIndexBytes;
    if (n == 0)
        return;
    // "收到公告索引数据条数:%d\r\n" in GBK.
    RegionalLog(LOG_TYPE_LOG, where,
                "\xCA\xD5\xB5\xBD\xB9\xAB\xB8\xE6\xCB\xF7\xD2\xFD\xCA\xFD\xBE\xDD\xCC\xF5\xCA\xFD:%d\r\n",
                static_cast<int>(n));
    std::string& frame =
        HostPayload::BeginFrame(kHostFrameRecords, kSubTypeNoticeIndex, n * kNoticeIndexBytes);
    HostPayload::SetFrameCount(frame, static_cast<std::int32_t>(n));
    frame.append(data, 0, n * kNoticeIndexBytes);
    HostPayload::SendFrame(Context(), frame, HostPost::Answer("notice index"));
    for (std::size_t i = 0; i < n && i < kMaxNoticeLines; ++i) {
        // A record holds the number at byte 0, the time at byte 4 and the title from byte 8 to its
        // end.
        const char* record = data.data() + i * kNoticeIndexBytes;
        // The title ends at its zero byte or at the end of its field; at most 120 bytes are logged.
        const std::size_t titleBytes = strnlen(record + 8, kNoticeIndexBytes - 8);
        const std::string title(record + 8, std::min<std::size_t>(titleBytes, 120));
        LocalDateTime local;
        std::string when;
        // If the time cannot be converted, the text stays empty and the notice is logged without
        // it.
        if (Calendar().ToLocal(I32(record + 4), local))
            when = FormatString("%04d/%02d/%02d %02d:%02d:%02d", local.year, local.month, local.day,
                                local.hour, local.minute, local.second);
        // "序列号:%d,时间:%s,公告标题:%s\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, where,
                    "\xD0\xF2\xC1\xD0\xBA\xC5:%d,\xCA\xB1\xBC\xE4:%s,\xB9\xAB\xB8\xE6\xB1\xEA\xCC\xE2:%s\r\n",
                    I32(record), when.c_str(), title.c_str());
    }
    if (n > kMaxNoticeLines)
        RegionalLog(LOG_TYPE_LOG, where, "%d further notices not logged\r\n",
                    static_cast<int>(n - kMaxNoticeLines));
}

void CTWServiceSyncForL2::OnReceiveNotice(const NodePath& path, std::int32_t number)
{
    const std::string data = ReadNode(path);
    // An empty notice is only logged here. The frame below still goes out without a body, so the
    // host gets an answer for that number.
    if (data.empty())
        // "收到序列号为%d的公告内容为空\r\n" in GBK.
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSyncForL2::OnReceiveNotice",
                    "\xCA\xD5\xB5\xBD\xD0\xF2\xC1\xD0\xBA\xC5\xCE\xAA%"
                    "d\xB5\xC4\xB9\xAB\xB8\xE6\xC4\xDA\xC8\xDD\xCE\xAA\xBF\xD5\r\n",
                    number);
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, kSubTypeNotice, data.size());
    // The count field carries the notice number here, not a number of records as in the index
    // frame.
    HostPayload::SetFrameCount(frame, number);
    frame += data;
    HostPayload::SendFrame(Context(), frame, HostPost::Answer("notice"));
}
