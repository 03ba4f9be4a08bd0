// The level-2 statistics and open-interest requests of the history-
// synchronising mainland service: the router's adders, the starts and node
// requests of each kind, the receipts that forward the records as frames 533,
// 534, 535 and 562, and the kinds' time-out.
#include "foundation/core/Clock.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostPayload.h"
#include "services/mainland/CSHServiceHisSyns.h"
#include "session/HostSend.h"
#include "session/LocalCalendar.h"
#include "session/SyncHistory.h"

#include <limits>
#include <string>

namespace {

// %s, nStkcode = %d, nLastData = %d \r\n
constexpr const char kTextAdd[] = "%s, nStkcode = %d, nLastData = %d \r\n";
// 添加持仓量数据请求, 股票代码:%d\r\n
constexpr const char kTextAddCCL[] = "\xcc\xed\xbc\xd3\xb3\xd6\xb2\xd6\xc1\xbf\xca\xfd\xbe\xdd\xc7\xeb\xc7"
                                     "\xf3, \xb9\xc9\xc6\xb1\xb4\xfa\xc2\xeb:%d\r\n";
// %s,收到数据空\r\n
constexpr const char kTextEmpty[] = "%s,\xca\xd5\xb5\xbd\xca\xfd\xbe\xdd\xbf\xd5\r\n";
// 股票代码 = %s, 收到数据记录数 = %d \r\n
constexpr const char kTextReceived[] = "\xb9\xc9\xc6\xb1\xb4\xfa\xc2\xeb = %s, "
                                       "\xca\xd5\xb5\xbd\xca\xfd\xbe\xdd\xbc\xc7\xc2\xbc\xca\xfd = %d \r\n";
// 股票代码 = %s, 发送数据记录数 = %d \r\n
constexpr const char kTextSent[] = "\xb9\xc9\xc6\xb1\xb4\xfa\xc2\xeb = %s, "
                                   "\xb7\xa2\xcb\xcd\xca\xfd\xbe\xdd\xbc\xc7\xc2\xbc\xca\xfd = %d \r\n";
// 收到持仓量数据为空\r\n
constexpr const char kTextCCLEmpty[] =
    "\xca\xd5\xb5\xbd\xb3\xd6\xb2\xd6\xc1\xbf\xca\xfd\xbe\xdd\xce\xaa\xbf\xd5\r\n";
// 持仓量数据有误\r\n
constexpr const char kTextCCLBad[] = "\xb3\xd6\xb2\xd6\xc1\xbf\xca\xfd\xbe\xdd\xd3\xd0\xce\xf3\r\n";
// 股票代码 = %s, 收到持仓量数据记录数 = %d \r\n
constexpr const char kTextCCLReceived[] =
    "\xb9\xc9\xc6\xb1\xb4\xfa\xc2\xeb = %s, "
    "\xca\xd5\xb5\xbd\xb3\xd6\xb2\xd6\xc1\xbf\xca\xfd\xbe\xdd\xbc\xc7\xc2\xbc"
    "\xca\xfd = %d \r\n";
// 股票代码 = %s, 经过过滤后持仓量数据记录数 = %d \r\n
constexpr const char kTextCCLSent[] =
    "\xb9\xc9\xc6\xb1\xb4\xfa\xc2\xeb = %s, "
    "\xbe\xad\xb9\xfd\xb9\xfd\xc2\xcb\xba\xf3\xb3\xd6\xb2\xd6\xc1\xbf\xca\xfd\xbe"
    "\xdd\xbc\xc7\xc2\xbc\xca\xfd = %d \r\n";

constexpr std::int32_t kBeforeAnyTime = std::numeric_limits<std::int32_t>::min();

} // namespace

// ---------------------------------------------------------------------------
// Adding and starting

void CSHServiceHisSyns::AddL2Request(CL2RequestKind& kind, std::int32_t code, std::int32_t lastTime)
{
    // Logged before the label is checked, so a request that is turned away still shows in the log
    // with its stock and time.
    Log(false, kTextAdd, kind.Name(), code, lastTime);
    const std::string label = GetStkInfo(code).label;
    if (label.empty()) {
        // Without a label the request would name the node of no stock ([svc, 21, type]).
        Log(true, "%s: market %d has no stock %d; not requested", kind.Name(), m_nServiceID, code);
        return;
    }
    // A kind keeps one waiting request, so a newer one takes the place of an older one that has
    // not been sent.
    kind.SetPending({0, code, 0, lastTime});
    // An overdue flight is given up first, so that StartKind can find the kind idle and need not
    // leave the request to the service timer. The result is not needed, because the start is tried
    // either way.
    kind.TimedOut(Clock().TickMs());
    StartKind(kind);
}

void CSHServiceHisSyns::AddL2BigOrderRequest(std::int32_t code, std::int32_t lastTime)
{
    AddL2Request(m_l2BigOrder, code, lastTime);
}

void CSHServiceHisSyns::AddL2OrderStatRequest(std::int32_t code, std::int32_t lastTime)
{
    AddL2Request(m_l2OrderStat, code, lastTime);
}

void CSHServiceHisSyns::AddL2TransactStatRequest(std::int32_t code, std::int32_t lastTime)
{
    AddL2Request(m_l2TransactStat, code, lastTime);
}

void CSHServiceHisSyns::AddCCLRequest(std::int32_t code, std::int32_t date)
{
    // This must come before the test below, or a flight that is already overdue would still count
    // as busy and turn away a repeated request for its stock.
    m_ccl.TimedOut(Clock().TickMs());
    // The same stock waiting, or asked for and not yet answered: nothing to add.
    if ((m_ccl.pending.code > 0 && code == m_ccl.pending.code) ||
        (m_ccl.Busy() && code == m_ccl.inFlight.code))
        return;
    Log(false, kTextAddCCL, code);
    // The date is not part of the duplicate test above: a second request for the same stock with
    // another date is dropped while the first is waiting or in flight. No label is looked up,
    // because SendCCLRequest names the node by the code itself.
    m_ccl.SetPending({0, code, 0, date});
    StartKind(m_ccl);
}

std::int32_t CSHServiceHisSyns::StartKind(CL2RequestKind& kind)
{
    // While a request is in flight the pending one stays where it is. EndFlight and OnServiceTimer
    // come back here once the flight is over.
    return kind.StartIfIdle(Clock().TickMs(), SenderOf(kind));
}

std::int32_t CSHServiceHisSyns::StartL2BigOrderRequest()
{
    return StartKind(m_l2BigOrder);
}

std::int32_t CSHServiceHisSyns::StartL2OrderStatRequest()
{
    return StartKind(m_l2OrderStat);
}

std::int32_t CSHServiceHisSyns::StartL2TransactStatRequest()
{
    return StartKind(m_l2TransactStat);
}

std::int32_t CSHServiceHisSyns::StartCCLRequest()
{
    return StartKind(m_ccl);
}

CL2RequestKind::Sender CSHServiceHisSyns::SenderOf(CL2RequestKind& kind)
{
    // The four kinds share one type, so open interest is told apart by the address of its member.
    // The other sender keeps a reference to the kind, which is a member of this service and lives
    // as long as it does.
    if (&kind == &m_ccl)
        return [this](L2Request& request) { return SendCCLRequest(request); };
    return [this, &kind](L2Request& request) { return SendL2Request(kind, request); };
}

NodePath CSHServiceHisSyns::SendL2Request(CL2RequestKind& kind, L2Request& request)
{
    const std::string label = GetStkInfo(request.code).label;
    const NodePath path = MakeSyncPath(label, m_nServiceID, kind.SyncType(), 0);
    const NodeInfo stored = StoredInfo(path);
    // The request is changed in place, so the receipt filters from the lower value. With a last
    // time of 5000 and a stored sequence of 3000 it becomes 3000, and the records between the two
    // are not lost. Compared as unsigned, -1 counts as the largest value and gives way to any
    // smaller sequence.
    if (static_cast<std::uint32_t>(stored.sequence) < static_cast<std::uint32_t>(request.last))
        request.last = stored.sequence;
    RequestNodeData(path, stored.version, stored.sequence, 0);
    if (&kind == &m_l2TransactStat) {
        // The stock's pushed statistics update, one stock at a time.
        const NodePath update = MakeSyncPath(label, m_nServiceID, l2::kStatUpdateType, 0);
        const NodeInfo pushed = StoredInfo(update);
        RequestNodeData(update, pushed.version, pushed.sequence, 1);
        ReplaceStkPush(request.code, l2::kStatUpdateType, update);
    }
    // The path of the statistics is returned and not that of the update, so a pushed update is
    // never taken for the answer that ends the flight.
    return path;
}

NodePath CSHServiceHisSyns::SendCCLRequest(L2Request& request)
{
    // The node is named by the decimal stock code and not by the label; OnReceiveCCL turns that
    // text back into the number. The requested date is left unchanged, unlike the last time in
    // SendL2Request.
    const NodePath path = MakeSyncPath(std::to_string(request.code), m_nServiceID, l2::kOpenInterestType, 0);
    RequestStoredPlain(path);
    return path;
}

// ---------------------------------------------------------------------------
// The end of a flight

void CSHServiceHisSyns::EndFlight(CL2RequestKind& kind, const NodePath& path)
{
    // A late answer to an earlier request does not match the path in flight, so it neither ends
    // the current flight nor starts the next one.
    if (kind.Answers(path))
        StartKind(kind);
}

// Keeps a lost answer from blocking its kind: when a flight runs out of time, the request waiting
// behind it is started. One clock reading serves all four kinds, so they are judged against the
// same moment.
void CSHServiceHisSyns::OnServiceTimer()
{
    const std::int64_t now = Clock().TickMs();
    for (CL2RequestKind* kind : {&m_l2BigOrder, &m_l2TransactStat, &m_l2OrderStat, &m_ccl})
        if (kind->TimedOut(now))
            StartKind(*kind);
}

// ---------------------------------------------------------------------------
// Receipts

void CSHServiceHisSyns::OnReceiveL2Records(const NodePath& path, CL2RequestKind& kind,
                                           std::size_t recordBytes, std::int32_t subType,
                                           const char* operation)
{
    // The filter takes the last-data value of the request answered; a late
    // answer of an earlier request is forwarded whole.
    const bool answered = kind.Busy() && path == kind.InFlightPath();
    // Copied before EndFlight, which may start the waiting request and put its values in place of
    // these.
    const std::int32_t last = answered ? kind.inFlight.last : 0;
    // The flight ends before the data is looked at, so an empty answer still lets the next request
    // go out.
    EndFlight(kind, path);
    const std::string data = ReadWhole(path);
    if (data.empty()) {
        Log(false, kTextEmpty, operation);
        return;
    }
    const std::string label = GetLabelFromSyncPath(path);
    Log(false, kTextReceived, label.c_str(), static_cast<int>(data.size() / recordBytes));
    const std::string records = FilterL2Records(data, recordBytes, BiasSeconds(), last);
    // Counted again after the filter, which may have dropped records. When none are left, no frame
    // is sent.
    const std::size_t count = records.size() / recordBytes;
    Log(false, kTextSent, label.c_str(), static_cast<int>(count));
    if (count == 0)
        return;
    const std::string frame = BuildL2Frame(subType, recordBytes, static_cast<std::uint16_t>(m_nMarket),
                                           GetStkCodeFromSyncPath(path), records);
    HostPayload::SendFrame(Context(), frame, HostPost::Answer("level-2 records"));
}

// This receipt and the two after it differ only in the kind whose flight they end, the record size
// and the frame's subtype. The three must belong together, since the size also decides how the
// data is cut into records.
void CSHServiceHisSyns::OnReceiveL2OrderStatData(const NodePath& path)
{
    OnReceiveL2Records(path, m_l2OrderStat, l2::kOrderStatBytes, l2::kOrderStatSubType,
                       "CSHServiceHisSyns::OnReceiveL2OrderStatData");
}

void CSHServiceHisSyns::OnReceiveL2TransactStatData(const NodePath& path)
{
    OnReceiveL2Records(path, m_l2TransactStat, l2::kTransactStatBytes, l2::kTransactStatSubType,
                       "CSHServiceHisSyns::OnReceiveL2TransactStatData");
}

void CSHServiceHisSyns::OnReceiveL2BigOrderData(const NodePath& path)
{
    OnReceiveL2Records(path, m_l2BigOrder, l2::kBigOrderBytes, l2::kBigOrderSubType,
                       "CSHServiceHisSyns::OnReceiveL2BigOrderData");
}

// Takes the pushed update that SendL2Request registers along with the transaction statistics. It
// belongs to no flight, so none is ended and no last time is applied. Each update holds an order
// part followed by a transaction part, and these are gathered into two separate frames.
void CSHServiceHisSyns::OnReceiveL2UpOTUpdateData(const NodePath& path)
{
    const std::string data = ReadWhole(path);
    if (data.empty()) {
        Log(false, kTextEmpty, "CSHServiceHisSyns::OnReceiveL2UpOTUpdateData");
        return;
    }
    // The division counts whole updates only; bytes left over at the end are not read.
    const std::size_t count = data.size() / l2::kStatUpdateBytes;
    const std::string label = GetLabelFromSyncPath(path);
    Log(false, kTextReceived, label.c_str(), static_cast<int>(count));
    if (count == 0)
        return;
    const std::int32_t bias = BiasSeconds();
    std::string orders, transactions;
    for (std::size_t i = 0; i < count; ++i) {
        // A view into the data read above, which stays alive for the whole loop, so the update is
        // not copied before it is split.
        const std::string_view record =
            std::string_view(data).substr(i * l2::kStatUpdateBytes, l2::kStatUpdateBytes);
        // Every part of the update is sent: the filter's value is below any time.
        orders +=
            FilterL2Records(record.substr(0, l2::kOrderStatBytes), l2::kOrderStatBytes, bias, kBeforeAnyTime);
        // What follows the order part is taken as the transaction part. After two updates each
        // string holds the parts of the first and then of the second, in the order they were
        // stored.
        transactions +=
            FilterL2Records(record.substr(l2::kOrderStatBytes), l2::kTransactStatBytes, bias, kBeforeAnyTime);
    }
    const std::int32_t code = GetStkCodeFromSyncPath(path);
    const auto market = static_cast<std::uint16_t>(m_nMarket);
    // The order statistics go out first, the transaction statistics second. Both are posted as
    // Other and not as Answer, because they were pushed and do not reply to the request in flight.
    HostPayload::SendFrame(Context(),
                           BuildL2Frame(l2::kOrderStatSubType, l2::kOrderStatBytes, market, code, orders),
                           HostPost::Other());
    HostPayload::SendFrame(
        Context(), BuildL2Frame(l2::kTransactStatSubType, l2::kTransactStatBytes, market, code, transactions),
        HostPost::Other());
}

void CSHServiceHisSyns::OnReceiveCCL(const NodePath& path)
{
    // As with the other kinds, the date must be read before EndFlight can replace the in-flight
    // request. An answer that is not the one awaited is filtered with 0.
    const bool answered = m_ccl.Busy() && path == m_ccl.InFlightPath();
    const std::int32_t lastDate = answered ? m_ccl.inFlight.last : 0;
    EndFlight(m_ccl, path);
    const std::string data = ReadWhole(path);
    if (data.empty()) {
        Log(false, kTextCCLEmpty);
        return;
    }
    // One incomplete record makes the whole answer unusable here, whereas the level-2 receipts
    // only count the whole records.
    if (data.size() % l2::kOpenInterestBytes != 0) {
        Log(false, kTextCCLBad);
        return;
    }
    const std::string label = GetLabelFromSyncPath(path);
    // The node was named by the stock code, so the number is read from the path's text and not
    // looked up as a label.
    const auto code = static_cast<std::int32_t>(LabelNumber(label));
    Log(false, kTextCCLReceived, label.c_str(), static_cast<int>(data.size() / l2::kOpenInterestBytes));
    std::vector<std::int32_t> refused;
    const std::string items = OpenInterestItems(data, lastDate, Calendar(), &refused);
    for (const std::int32_t date : refused)
        Log(true,
            "CSHServiceHisSyns::OnReceiveCCL: stock %s: open interest dated %d is no calendar day of the "
            "host's time; dropped",
            label.c_str(), date);
    // The items have a size of their own, different in name and use from the received records, so
    // the count sent is taken with the item size. It can be below the count received, as items may
    // be filtered out by date or refused by the calendar.
    const std::size_t count = items.size() / l2::kOpenInterestItemBytes;
    Log(false, kTextCCLSent, label.c_str(), static_cast<int>(count));
    if (count == 0)
        return;
    HostPayload::SendFrame(Context(),
                           BuildL2Frame(l2::kOpenInterestSubType, l2::kOpenInterestItemBytes,
                                        static_cast<std::uint16_t>(m_nMarket), code, items),
                           HostPost::Answer("open interest"));
}
