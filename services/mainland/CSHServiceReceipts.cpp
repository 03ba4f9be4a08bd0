// The per-stock receipts of a mainland service: ticks, splits, finance
// records and bars read back from the node store and sent to the host.
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "services/mainland/CSHService.h"
#include "session/CStkHistory.h"
#include "session/CStkTick.h"

using namespace mainland;

namespace {

// 发送给客户端tick数据请求市场id=%d, 代码=%d, lab=%s, 名称=%s, 类型=%d, 字符个数=%d, \r\n
constexpr const char kTextTick[] = "\xb7\xa2\xcb\xcd\xb8\xf8\xbf\xcd\xbb\xa7\xb6\xcbtick\xca\xfd\xbe\xdd\xc7"
                                   "\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, "
                                   "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xc0\xe0\xd0\xcd=%d, "
                                   "\xd7\xd6\xb7\xfb\xb8\xf6\xca\xfd=%d, \r\n";
// 发送给客户端三档tick数据请求市场id=%d, 代码=%d, lab=%s, 名称=%s, 类型=%d, 字符个数=%d, \r\n
constexpr const char kTextLevel3Tick[] =
    "\xb7\xa2\xcb\xcd\xb8\xf8\xbf\xcd\xbb\xa7\xb6\xcb\xc8\xfd\xb5\xb5tick\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca"
    "\xd0"
    "\xb3\xa1id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xc0\xe0\xd0\xcd=%d, "
    "\xd7\xd6\xb7\xfb\xb8\xf6\xca\xfd=%d, \r\n";
// 发送给客户端除权数据请求市场id=%d, 代码=%d, lab=%s, 名称=%s, 个数:%d\r\n
constexpr const char kTextSplit[] =
    "\xb7\xa2\xcb\xcd\xb8\xf8\xbf\xcd\xbb\xa7\xb6\xcb\xb3\xfd\xc8\xa8\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0"
    "\xb3"
    "\xa1id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xb8\xf6\xca\xfd:%d\r\n";
// 发送给客户端财务数据请求市场id=%d, 代码=%d, lab=%s, 名称=%s个数=%d, \r\n
constexpr const char kTextFinance[] =
    "\xb7\xa2\xcb\xcd\xb8\xf8\xbf\xcd\xbb\xa7\xb6\xcb\xb2\xc6\xce\xf1\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0"
    "\xb3"
    "\xa1id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\xb8\xf6\xca\xfd=%d, \r\n";
// 发送给客户端历史数据请求市场id=%d, 代码=%d, lab=%s, 名称=%s, 类型=%d, 字符个数=%d, \r\n
constexpr const char kTextHistory[] =
    "\xb7\xa2\xcb\xcd\xb8\xf8\xbf\xcd\xbb\xa7\xb6\xcb\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0"
    "\xb3"
    "\xa1id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xc0\xe0\xd0\xcd=%d, "
    "\xd7\xd6\xb7\xfb\xb8\xf6\xca\xfd=%d, \r\n";

} // namespace

// Handles an answered tick node: reads all of it back from the store, converts it record by record
// and sends the ticks to the host in one batch. Exchange services and the others store records of
// different sizes, so each has its own branch.
void CSHService::OnReceiveStkTick(std::int32_t code, std::int32_t kind)
{
    // Once a stock is in the set, further tick answers for it are dropped, whatever their kind. A
    // download is let through, since it asks for the data again on purpose.
    if (m_setTickDelivered.contains(code) && m_nRequestState != kDownRequest)
        return;
    // Only kTick marks the stock as delivered; the kTick7 and kTick8 nodes asked for by
    // RequestTrace leave it open. The mark is set before the read, so a stock whose node turns out
    // to hold no records is marked too. GetMktBasicSnapshot empties the set.
    if (kind == kTick)
        m_setTickDelivered.insert(code);
    const NodePath path = StockPath(m_nServiceID, code, static_cast<std::uint16_t>(kind));
    const std::string data = ReadWhole(path);
    const StkInfo info = GetStkInfo(code);
    if (IsExchange(m_nServiceID)) {
        // Everything below counts in whole records; with none, nothing is sent or logged.
        const std::size_t count = WholeRecords(data, kTickRecordSize, "CSHService::OnReceiveStkTick", path);
        if (count == 0)
            return;
        std::vector<TickRecord> ticks(count);
        const std::string_view view(data);
        for (std::size_t i = 0; i < count; ++i)
            ticks[i] = ConvertTick(view.substr(i * kTickRecordSize, kTickRecordSize));
        CStkTick::SendTickData(*this, ticks, code);
        // The logged size is 32 for each tick sent, so 10 ticks are logged as 320, whatever the
        // stored record size is.
        LOG_LINE(kTextTick, m_nServiceID, info.code, LogHead(info.label).c_str(), LogHead(info.name).c_str(),
                 kind, static_cast<int>(count * 32));
        return;
    }
    const std::size_t count = WholeRecords(data, kLevel3TickRecordSize, "CSHService::OnReceiveStkTick", path);
    if (count == 0)
        return;
    std::vector<Level3TickRecord> ticks(count);
    const std::string_view view(data);
    // One flag serves the whole batch: a single record that ConvertLevel3Tick cannot place
    // withholds all the ticks of this answer, not just that record.
    bool known = true;
    for (std::size_t i = 0; i < count; ++i)
        ticks[i] = ConvertLevel3Tick(view.substr(i * kLevel3TickRecordSize, kLevel3TickRecordSize),
                                     m_nServiceID, kind, &known);
    if (!known) {
        // The order of the first three words is not settled for this service
        // and kind: such ticks stay out.
        LOG_LINE("market %d: three-level ticks of kind %d (%s) are not sent", m_nServiceID, kind,
                 path.ToString().c_str());
        return;
    }
    CStkTick::SendTickDataExForLvl3(*this, ticks, code);
    LOG_LINE(kTextLevel3Tick, m_nServiceID, info.code, LogHead(info.label).c_str(),
             LogHead(info.name).c_str(), kind, static_cast<int>(count * 56));
}

// The split records go on as stored, together with their path; the count only decides whether
// there is anything to send and feeds the log line.
void CSHService::OnReceiveStkSplit(std::int32_t code)
{
    const NodePath path = StockPath(m_nServiceID, code, kSplit);
    const std::string data = ReadWhole(path);
    const std::size_t count =
        WholeRecords(data, StoredRecordSize::kSplit, "CSHService::OnReceiveStkSplit", path);
    if (count == 0)
        return;
    SendStockRecords(StockRecords::kSplit, code, path, data);
    const StkInfo info = GetStkInfo(code);
    LOG_LINE(kTextSplit, m_nServiceID, info.code, LogHead(info.label).c_str(), LogHead(info.name).c_str(),
             static_cast<int>(count));
}

// Works like OnReceiveStkSplit, on the finance node and with the finance record size.
void CSHService::OnReceiveStkFina(std::int32_t code)
{
    const NodePath path = StockPath(m_nServiceID, code, kFinance);
    const std::string data = ReadWhole(path);
    const std::size_t count =
        WholeRecords(data, StoredRecordSize::kFinance, "CSHService::OnReceiveStkFina", path);
    if (count == 0)
        return;
    SendStockRecords(StockRecords::kFinance, code, path, data);
    const StkInfo info = GetStkInfo(code);
    LOG_LINE(kTextFinance, m_nServiceID, info.code, LogHead(info.label).c_str(), LogHead(info.name).c_str(),
             static_cast<int>(count));
}

// 'previousVersion' is the node version to compare with the one now stored; 'from' is the sequence
// after which bars are wanted.
void CSHService::OnReceiveStkHis(std::int32_t code, std::int32_t kind, std::int32_t previousVersion,
                                 std::int32_t from)
{
    const NodePath path = StockPath(m_nServiceID, code, static_cast<std::uint16_t>(kind));
    auto& store = Store();
    NodeInfo info;
    // Fetches the version the node has now, which decides below whether the read may start at
    // 'from'.
    store.getSequence(store.GetNode(path), info);
    // An answer that kept the version brought only what follows 'from'; a new
    // version is read whole.
    info.sequence = (info.version == previousVersion && from > 0) ? from : 0;
    std::string data;
    store.getDataByPath(path, info, data, -1, 0);
    // The filter matters most after a whole read: with a new version and from = 100, the read
    // starts at 0, and the leading bars keyed up to 100 are dropped here.
    const auto bars = ConvertHistory(data, from);
    // Unlike the other receipts this one has no check for an empty result, so SendHistoryData is
    // also called with no bars.
    CStkHistory::SendHistoryData(*this, bars, code, kind);
    const StkInfo stock = GetStkInfo(code);
    LOG_LINE(kTextHistory, m_nServiceID, stock.code, LogHead(stock.label).c_str(),
             LogHead(stock.name).c_str(), kind, static_cast<int>(bars.size() * kHistoryRecordSize));
}

// Returns the bars that follow 'from'. The first word of a record is its key, and the records must
// be in ascending key order, because only the first match is searched for and all after it is
// copied unchecked.
std::vector<HistoryRecord28> CSHService::ConvertHistory(std::string_view records, std::int32_t from)
{
    // The division rounds down, so an incomplete record at the end is ignored.
    const std::size_t count = records.size() / kHistoryRecordSize;
    // Starting at 'count' makes the result empty when no key lies above 'from'.
    std::size_t first = count;
    for (std::size_t i = 0; i < count; ++i)
        if (I32At(records, i * kHistoryRecordSize) > from) {
            // The comparison is strict: with keys 10, 20, 30 and from = 20, 'first' becomes 2 and
            // only the bar keyed 30 is returned.
            first = i;
            break;
        }
    std::vector<HistoryRecord28> bars;
    bars.reserve(count - first);
    for (std::size_t i = first; i < count; ++i)
        bars.push_back(ConvertHistoryRecord(records.substr(i * kHistoryRecordSize, kHistoryRecordSize)));
    return bars;
}
