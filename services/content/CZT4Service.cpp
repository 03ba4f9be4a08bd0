/*
 * Feeds the host a per-stock indicator through a queue of two maps with the same 12-byte keys:
 * stocks wait in m_waiting and enter m_requested once asked for. RequestSorrel4 asks for the first
 * waiting key; an answer, an invalid-node notice or the time-out takes that head off and asks for
 * the next. When nothing waits, NextRequest takes up the pending current stock, whose push is kept
 * in m_savedPath unless m_requested already holds the stock. The two market-wide series come in
 * through the same callbacks but leave the queue alone.
 */
#include "services/content/CZT4Service.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/HostMessages.h"
#include "services/content/ContentFrames.h"
#include "services/content/ContentText.h"

#include <atomic>
#include <exception>

namespace {

// Numbers the stock answers in the log, process-wide.
std::atomic<std::int32_t> g_answerCount{0};

// The log texts (GBK).
constexpr const char* kAddedStock = "***-2063-\xD0\xC2\xD4\xF6\xB9\xC9\xC6\xB1 %s  \r\n";
constexpr const char* kAskIndicator =
    "***\xC7\xEB\xC7\xF3\xC3\xF9\xB4\xA8\xD6\xB8\xB1\xEA\xA3\xBA\xCA\xD0\xB3\xA1\xA3\xBA%d, "
    "\xB4\xFA\xC2\xEB=%d \r\n";
// Takes the market, the code and the running answer number, in that order.
constexpr const char* kAnswered =
    "***2063\xCA\xD5\xB5\xBD\xBA\xCD\xB7\xA2\xCB\xCD\xC3\xF9\xB4\xA8\xD6\xB8\xB1\xEA\xA3"
    "\xBA\xCA\xD0\xB3\xA1\xA3\xBA%d, \xB4\xFA\xC2\xEB=%d , \xB8\xF6\xCA\xFD\xA3\xBA%d\r\n";
constexpr const char* kMoneyFlowEmpty =
    "\xC3\xF9\xB4\xA8\xC5\xCC\xC3\xE6\xD7\xCA\xBD\xF0\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n";
constexpr const char* kStrengthEmpty =
    "\xC3\xF9\xB4\xA8\xCA\xD0\xB3\xA1\xC7\xBF\xC8\xF5\xCA\xFD\xBE\xDD\xCE\xAA\xBF\xD5\r\n";

// The least content that counts as data for a market-wide series; bytes after the eighth are
// ignored.
constexpr std::size_t kMarketDataSize = 8;

std::string KeyLabel(const std::string& key)
{
    // Keys are padded with zero bytes, so the log text ends at the first one; a key that fills its
    // 12 bytes has none and is returned whole.
    return key.substr(0, key.find('\0'));
}

// 530/531: the identity item of market 0 and code 0, then A and B as stored.
std::string MarketFrame(std::int32_t subType, std::string_view data)
{
    // The count of 2 covers the identity item and the value item.
    std::string frame = HostFrame::Head(kHostFrameRecords, subType, 2);
    HostFrame::AppendIdentityItem(frame, 0, 0, HostFrame::kIdentityItemSize);
    std::string item(HostFrame::kIdentityItemSize, '\0');
    // The caller must have checked for 8 bytes: a shorter piece would shrink the item and break
    // its fixed size.
    item.replace(0, kMarketDataSize, data.substr(0, kMarketDataSize));
    frame += item;
    return frame;
}

} // namespace

// The timer only gets its callback here; OnStart sets it running. It is the last member, so it is
// destroyed before the maps the callback works on.
CZT4Service::CZT4Service(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps)), m_checkTimer([this] { CheckTimeOut(); })
{}

CZT4Service::~CZT4Service() = default;

std::int64_t CZT4Service::Now() const
{
    // m_askedAt and the time-out check both read this clock, so their difference is meaningful
    // whether the clock is supplied or the default one.
    return m_deps.clock ? m_deps.clock->TickMs() : Clock().TickMs();
}

NodePath CZT4Service::StockPath(std::int32_t market, std::int32_t code, std::uint16_t last)
{
    // A path part holds 16 bits, so the code is split in two: 600000 (0x927C0) gives 10176
    // (0x27C0) and 9. CodeOf puts them together again.
    const auto value = static_cast<std::uint32_t>(code);
    return NodePath{2063, static_cast<std::uint16_t>(market), static_cast<std::uint16_t>(value & 0xFFFF),
                    static_cast<std::uint16_t>(value >> 16), last};
}

void CZT4Service::Ask(const NodePath& path, bool push)
{
    // The request carries the version and sequence recorded in the store for this node.
    const auto info = StoredNodeInfo(Store(), path);
    RequestNodeData(path, info.version, info.sequence, push ? 1 : 0);
}

void CZT4Service::OnStart()
{
    // The two stock maps are not touched here; OnStop is what empties them.
    m_current = {};
    m_pending = {};
    m_savedPath = NodePath();
    m_nState = 0;
    m_askedKey.clear();
    m_bStartData = false;
    const auto id = static_cast<std::uint16_t>(m_nServiceID);
    for (const std::uint16_t node : {kMoneyFlow, kStrength}) {
        const NodePath path{id, node, 0xFFFF};
        Ask(path, true);
        // Only these two paths enter the push list. Stock pushes are not in it, which is why
        // OnStop cancels them one by one.
        AddPushPath(m_vecPushPaths, path);
    }
    m_checkTimer.Start(kCheckPeriodMs);
}

void CZT4Service::OnStop()
{
    m_checkTimer.Stop();
    // Each stock's push is cancelled once, not once per set: a stock asked
    // for and not yet answered is in both, and its one subscription takes one
    // cancel (a second would only ask the server to end what has ended).
    for (const auto& [key, stock] : m_requested)
        RequestRemovePush(StockPath(stock.market, stock.code, kPushNode));
    for (const auto& [key, stock] : m_waiting)
        if (!m_requested.contains(key))
            RequestRemovePush(StockPath(stock.market, stock.code, kPushNode));
    // The current stock's own push would outlive the stop otherwise.
    if (IsSavedPathOwn())
        RequestRemovePush(m_savedPath);
    m_savedPath = NodePath();
    // The maps may be emptied only now, because IsSavedPathOwn above looks into m_requested; with
    // an empty map it would cancel a shared push a second time.
    m_requested.clear();
    m_waiting.clear();
    m_askedKey.clear();
    m_nState = 0;
    m_bStartData = false;
}

void CZT4Service::AddSorrel4(const StockMap& stocks)
{
    try {
        for (const auto& [label, stock] : stocks) {
            // Each key is brought to exactly 12 bytes, by cutting or zero padding, so that lookups
            // in both maps agree. Labels with the same first 12 bytes share one entry, and the
            // last one stored wins.
            std::string key = label.substr(0, kKeySize);
            key.resize(kKeySize, '\0');
            // A stock stays in m_requested until the stop, so naming it again neither queues it
            // nor asks for a second push.
            if (!m_requested.contains(key))
                m_waiting[key] = stock;
        }
        for (const auto& [key, stock] : m_waiting)
            LOG_LINE(kAddedStock, KeyLabel(key).c_str());
        RequestSorrel4();
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_nServiceID, e.what());
    }
}

int CZT4Service::RequestSorrel4()
{
    // Clearing the asked key also disarms CheckTimeOut. The 0 tells the caller that the current
    // stock may have its turn.
    if (m_waiting.empty()) {
        m_nState = 0;
        m_askedKey.clear();
        return 0;
    }
    // The head stays in m_waiting while it is outstanding. Keys sort as strings, so a newly added
    // smaller key becomes the head and is asked for at once.
    const auto& [key, stock] = *m_waiting.begin();
    m_nState = 2;
    // The head is asked for once; its answer (or its time-out) moves on.
    if (m_askedKey == key)
        return 1;
    Ask(StockPath(stock.market, stock.code, kPushNode), true);
    LOG_LINE(kAskIndicator, stock.market, stock.code);
    // Entered on asking, not on the answer: from here on OnStop cancels the push, and the current
    // stock can share it instead of asking for its own.
    m_requested[key] = stock;
    m_askedKey = key;
    m_askedAt = Now();
    return 1;
}

void CZT4Service::SetCurrentStock(std::int32_t code, std::int32_t market)
{
    try {
        if (code == m_current.code && market == m_current.market)
            return;
        // Only the latest choice is kept: a second change made while the queue is busy replaces
        // the first. If stocks are waiting, OnStockAnswer or CheckTimeOut takes it up later.
        m_pending = {market, code};
        if (RequestSorrel4() == 0)
            NextRequest();
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_nServiceID, e.what());
    }
}

bool CZT4Service::IsRequested(std::int32_t market, std::int32_t code) const
{
    // The map is keyed by label, so finding a market and code means walking through it.
    for (const auto& [key, stock] : m_requested)
        if (stock.market == market && stock.code == code)
            return true;
    return false;
}

std::int32_t CZT4Service::CodeOf(const NodePath& path)
{
    // The high part is widened to unsigned before the shift, so a set top bit does not overflow a
    // signed int. The path must have at least four parts, which callers check first.
    return static_cast<std::int32_t>(path[2] | (static_cast<std::uint32_t>(path[3]) << 16));
}

bool CZT4Service::IsSavedPathOwn() const
{
    // The size test has to come first, as CodeOf reads parts 2 and 3; a blank saved path stops
    // there.
    return m_savedPath.size() == 5 && !IsRequested(m_savedPath[1], CodeOf(m_savedPath));
}

void CZT4Service::NextRequest()
{
    // A code of 0 or less means nothing is pending, so the present stock and its push stay as they
    // are.
    if (m_pending.code <= 0)
        return;
    // The set may want the same push: it is cancelled only for a stock outside it.
    if (IsSavedPathOwn())
        RequestRemovePush(m_savedPath);
    // Blanked because RequestCurrentStock sets it only for a stock outside the set; a leftover
    // path would be cancelled again at the next change.
    m_savedPath = NodePath();
    m_current = m_pending;
    m_pending = {};
    RequestCurrentStock();
}

void CZT4Service::RequestCurrentStock()
{
    // The single answer is asked for in either case; the push below is added only when the set
    // does not already have one.
    Ask(StockPath(m_current.market, m_current.code, kOnceNode), false);
    if (IsRequested(m_current.market, m_current.code))
        return;
    // If the host later adds this stock to the set, IsSavedPathOwn turns false and the push is
    // cancelled through m_requested instead.
    m_savedPath = StockPath(m_current.market, m_current.code, kPushNode);
    Ask(m_savedPath, true);
}

CZT4Service::PathKind CZT4Service::KindOf(const NodePath& path) const
{
    // Sizes are tested before parts are read. {2063, 1, 0xFFFF} is MoneyFlow, and {2063, 769,
    // 10176, 9, 0xFFFE} is a Stock.
    if (path.size() == 3 && path[2] == 0xFFFF) {
        if (path[1] == kMoneyFlow)
            return PathKind::MoneyFlow;
        if (path[1] == kStrength)
            return PathKind::Strength;
    }
    if (path.size() == 5 && (path[4] == kPushNode || path[4] == kOnceNode))
        return PathKind::Stock;
    return PathKind::Other;
}

void CZT4Service::OnStockAnswer(std::int32_t market, std::int32_t code)
{
    // Only an answer for the head moves the queue; a later push of another stock changes nothing.
    // With A and B waiting, A's answer removes A and asks for B; B's answer empties the map,
    // RequestSorrel4 returns 0 and the pending current stock follows.
    if (m_nState == 2 && !m_waiting.empty()) {
        const auto& [key, head] = *m_waiting.begin();
        if (head.market == market && head.code == code) {
            m_waiting.erase(m_waiting.begin());
            m_askedKey.clear();
        }
    }
    if (RequestSorrel4() == 0)
        NextRequest();
}

void CZT4Service::OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&)
{
    try {
        const auto kind = KindOf(path);
        // Only the service's own node shapes are read. A path of another
        // shape holds no market and code where a stock's path has them (a
        // shorter one none at all), so it is not taken for a stock's answer:
        // it is dropped with a line and moves neither set.
        if (kind == PathKind::Other) {
            LOG_LINE("service %d: an answer on %s, none of its nodes: dropped", m_nServiceID,
                     path.ToString().c_str());
            return;
        }
        const auto data = ReadNode(Store(), path);
        if (kind == PathKind::MoneyFlow) {
            SendPMZJData(data);
            return;
        }
        if (kind == PathKind::Strength) {
            SendSCQRData(data);
            // Reported once per start, on the first strength answer, even if its content is empty.
            if (!m_bStartData) {
                m_bStartData = true;
                ReportStartData(Context(), m_nServiceID);
            }
            return;
        }
        // The data goes out before the queue moves. If sending throws, the head stays outstanding
        // until CheckTimeOut removes it.
        SendSorrel4Data(path[1], CodeOf(path), data);
        OnStockAnswer(path[1], CodeOf(path));
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_nServiceID, e.what());
    }
}

void CZT4Service::OnReceiveInvalidNode(const NodePath& path)
{
    try {
        const auto kind = KindOf(path);
        if (kind == PathKind::MoneyFlow || kind == PathKind::Strength)
            return;
        if (kind == PathKind::Other) {
            LOG_LINE("service %d: an invalid-node notice on %s, none of its nodes: dropped", m_nServiceID,
                     path.ToString().c_str());
            return;
        }
        // An invalid stock counts as answered, so it does not hold up those behind it until the
        // time-out; the host is sent nothing for it.
        OnStockAnswer(path[1], CodeOf(path));
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_nServiceID, e.what());
    }
}

void CZT4Service::CheckTimeOut()
{
    if (m_askedKey.empty() || !IsAnswerLate(m_askedAt, Now(), kHeadTimeoutMs))
        return;
    LOG_LINE("service %d: the indicator of %s was not answered in %lld ms; it counts as answered",
             m_nServiceID, KeyLabel(m_askedKey).c_str(), static_cast<long long>(kHeadTimeoutMs));
    auto it = m_waiting.find(m_askedKey);
    // Only the waiting entry goes. The stock stays in m_requested, so its push remains and a late
    // answer is still forwarded.
    m_askedKey.clear();
    if (it != m_waiting.end())
        m_waiting.erase(it);
    if (RequestSorrel4() == 0)
        NextRequest();
}

void CZT4Service::SendPMZJData(std::string_view data)
{
    // Content that is too short is treated like none: the host gets an empty frame rather than
    // silence, and MarketFrame is never given fewer than 8 bytes.
    if (data.size() < kMarketDataSize) {
        SendToHost(Context(), EmptyFrame(530), HostPost::Answer("limit-up indicator"));
        LOG_LINE("%s", kMoneyFlowEmpty);
        return;
    }
    SendToHost(Context(), MarketFrame(530, data), HostPost::Answer("limit-up indicator"));
}

void CZT4Service::SendSCQRData(std::string_view data)
{
    if (data.size() < kMarketDataSize) {
        SendToHost(Context(), EmptyFrame(531), HostPost::Answer("limit-up indicator"));
        LOG_LINE("%s", kStrengthEmpty);
        return;
    }
    SendToHost(Context(), MarketFrame(531, data), HostPost::Answer("limit-up indicator"));
}

void CZT4Service::SendSorrel4Data(std::int32_t market, std::int32_t code, std::string_view data)
{
    const auto count = ++g_answerCount;
    LOG_LINE(kAnswered, market, code, count);
    // Only whole 20-byte records count: 47 bytes give 2, and the last 7 are dropped. Without a
    // record no frame is sent, though the answer is numbered and logged.
    const auto m = data.size() / kRecordSize;
    if (m == 0)
        return;
    // One more than the records, for the identity item in front: 2 records give a count of 3.
    std::string frame = HostFrame::Head(kHostFrameRecords, 532, static_cast<std::int32_t>(m + 1));
    const std::uint16_t letters = market == kMarketSH ? 0x4853 : 0x5A53;
    HostFrame::AppendIdentityItem(frame, letters, code, HostFrame::kIdentityItemSize);
    for (std::size_t i = 0; i < m; ++i) {
        const auto record = data.substr(i * kRecordSize, kRecordSize);
        std::string item(HostFrame::kIdentityItemSize, '\0');
        item.replace(0, 4, record.substr(0, 4));
        item.replace(4, 4, record.substr(4, 4));
        // The item's order differs from the record's: record offsets 0, 4, 8, 12 and 16 go to item
        // offsets 0, 4, 16, 8 and 12. Bytes are copied undecoded, and the rest of the item stays
        // zero.
        item.replace(16, 4, record.substr(8, 4));
        item.replace(8, 4, record.substr(12, 4));
        item.replace(12, 4, record.substr(16, 4));
        frame += item;
    }
    SendToHost(Context(), frame, HostPost::Answer("limit-up indicator"));
}
