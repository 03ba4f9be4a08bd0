// The service's market-level host senders: the whole-market snapshot (with the
// hold logic of service 5 and the day check of the services above 256), the
// code table, the stock references, the history notices, the label notice,
// the deletion of a stock's stored bars and the guarded host request.
#include "foundation/core/Clock.h"
#include "foundation/core/GbkText.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/SnapshotPayload.h"
#include "platform/LocalTime.h"
#include "session/CBaseService.h"
#include "session/CLinkWait.h"
#include "session/CServiceCatalogue.h"
#include "session/CStkFinance.h"
#include "session/CStkSplit.h"
#include "session/CodeValueList.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

namespace {

using namespace HostPayload;

constexpr std::int32_t kHoldService = 5;
// How many stocks ahead of its turn a stock's quote is asked for (a frame's
// quotes lie scattered in the map): far enough for the memory to arrive, near
// enough for it to stay.
constexpr std::size_t kQuoteAhead = 4;
constexpr std::int32_t kSubTypeCodeTable = kHostSubTypeCodeTable;
constexpr std::int32_t kSubTypeHistoryNotice = 1038;
constexpr std::int32_t kSubTypeName = 1042;
constexpr std::size_t kNoticeBytes = 1044;
constexpr std::size_t kNoticeTextOffset = 44;
constexpr std::size_t kNoticeTextBytes = 1000;
// A code-table entry at most (tags, texts and trading periods).
constexpr std::size_t kCodeTableStockBytes = 2 * 8 + 34 + 13 + 33 + 9 + 3 * 10 + 2 + 54;
constexpr std::size_t kStkRefStockBytes = 3 * 34 + 5 * 6 + 34 + 66;

// "历史数据(%d)  stk=%s  发送最新时间=%d\r\n" in GBK.
constexpr const char kTextLastHisTime[] = "\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd(%d)  stk=%s  "
                                          "\xb7\xa2\xcb\xcd\xd7\xee\xd0\xc2\xca\xb1\xbc\xe4=%d\r\n";

static_assert(CLinkWait::PieceFits(SnapshotPayload::kMarketStockBytes, 64),
              "a piece of the market's snapshot within the room the link keeps for it");

// Where each stock's entry of the frame being written begins, reused frame
// after frame (the user-interface thread's).
std::vector<QuoteEntry>& FrameEntries()
{
    thread_local std::vector<QuoteEntry> entries;
    return entries;
}

std::int32_t SnapshotSubType(std::int32_t serviceId)
{
    if (serviceId == 769 || serviceId == 770)
        return kHostSubTypeSnapshotFutures;
    if (serviceId == 101 || serviceId == 102)
        return kHostSubTypeSnapshotIndexFutures;
    return kHostSubTypeSnapshot;
}

bool SameQuote(const MktSnapshotEntry& current, const MktSnapshotEntry& held)
{
    const float difference = current.newPrice - held.newPrice;
    return held.time == current.time && static_cast<double>(std::fabs(difference)) <= 0.0001;
}

std::string TimeText(std::int64_t time)
{
    return platform::FormatLocalTime("%Y-%m-%d %H:%M:%S", static_cast<std::time_t>(time));
}

// The notice code of a bar kind: day, one-minute, five-minute plus `first`.
std::int32_t NoticeCode(std::int32_t kind, std::int32_t first)
{
    switch (kind) {
    case 61443:
        return first;
    case 61441:
        return first + 1;
    case 61442:
        return first + 2;
    default:
        return 0;
    }
}

// Stock `i` of a list of found quotes, with the memory of the quote
// kQuoteAhead stocks later asked for (the quotes lie scattered in the map).
CBaseService::FoundSnapshot FoundAhead(std::span<const CBaseService::FoundSnapshot> stocks, std::size_t i,
                                       CBaseService::SnapshotMap::iterator none)
{
    if (i + kQuoteAhead < stocks.size())
        if (const auto ahead = stocks[i + kQuoteAhead].entry; ahead != none) {
            constexpr std::size_t kLine = 64;
            const auto* at = reinterpret_cast<const char*>(&ahead->second);
            for (std::size_t offset = 0; offset < sizeof ahead->second; offset += kLine)
                __builtin_prefetch(at + offset);
            __builtin_prefetch(at + sizeof ahead->second - 1);
        }
    return stocks[i];
}

} // namespace

template <class Code> bool CBaseService::MarketFrameWaits(std::size_t count, Code code, bool basic)
{
    // The basic snapshot goes as a piece does (its first piece, or the whole
    // of a smaller market): only while the link takes one.
    if (!m_waitingQuotes.MarketMustWait() && (!basic || m_linkWait.TakesPiece()))
        return false;
    // The host falls behind: each stock's newest entry goes once it caught
    // up (the whole basic snapshot as one, of the entries as they are then).
    if (basic)
        m_waitingQuotes.AddMarketBasic();
    else
        for (std::size_t i = 0; i < count; ++i)
            m_waitingQuotes.AddMarketCode(code(i));
    return true;
}

void CBaseService::SendMktSnapshot(const std::vector<std::int32_t>& codes, bool basic)
{
    if (codes.empty() || MarketFrameWaits(
                             codes.size(), [&](std::size_t i) { return codes[i]; }, basic))
        return;
    WriteMktSnapshot(codes, basic);
}

void CBaseService::WriteMktSnapshot(const std::vector<std::int32_t>& codes, bool basic, int target)
{
    // Codes often come in rising order: the entry after the current one is
    // tried first, taken from the map's known order (without a step through
    // the tree) while it has one, otherwise by a step when the next code is
    // above the current one.
    auto next = m_mapSnapshot.end();
    std::size_t following = 0; // in the known order: the entry after the last found
    WriteMktSnapshotOf(
        codes.size(),
        [&](std::size_t i) {
            const std::int32_t code = codes[i];
            if (const auto* order = m_mapSnapshot.KnownOrder())
                return FoundSnapshot{code, FindInOrder(*order, code, following)};
            auto current =
                next != m_mapSnapshot.end() && next->first == code ? next : m_mapSnapshot.find(code);
            const bool rising = i + 1 < codes.size() && codes[i + 1] > code;
            next = current != m_mapSnapshot.end() && rising ? std::next(current) : m_mapSnapshot.end();
            return FoundSnapshot{code, current};
        },
        basic, target);
}

CBaseService::SnapshotMap::iterator CBaseService::FindInOrder(const std::vector<SnapshotMap::iterator>& order,
                                                              std::int32_t code, std::size_t& following)
{
    if (following < order.size() && order[following]->first == code)
        return order[following++];
    const auto at =
        std::lower_bound(order.begin(), order.end(), code,
                         [](SnapshotMap::iterator entry, std::int32_t c) { return entry->first < c; });
    following = static_cast<std::size_t>(at - order.begin());
    if (at == order.end() || (*at)->first != code)
        return m_mapSnapshot.end();
    ++following;
    return *at;
}

void CBaseService::SendFoundSnapshots(std::span<const FoundSnapshot> stocks, bool basic)
{
    if (stocks.empty() || MarketFrameWaits(
                              stocks.size(), [&](std::size_t i) { return stocks[i].code; }, basic))
        return;
    WriteMktSnapshotOf(
        stocks.size(), [&](std::size_t i) { return FoundAhead(stocks, i, m_mapSnapshot.end()); }, basic,
        kEveryPeer);
}

template <class Stock>
void CBaseService::WriteMktSnapshotOf(std::size_t stocks, Stock stock, bool basic, int target)
{
    for (std::size_t from = 0; from < stocks; from += CLinkWait::kPieceStocks) {
        // Updates for every peer go a frame at a time as the link takes them:
        // once the frames before made it congested, the rest's stocks wait
        // (each its newest entry then), so that a delivery of many stocks
        // (one that waited behind a make-good's pieces on a busy machine)
        // never posts more than the link's queue holds after one look at it.
        if (from > 0 && !basic && target == kEveryPeer &&
            MarketFrameWaits(
                stocks - from, [&](std::size_t i) { return stock(from + i).code; }, false))
            return;
        const MarketPiece piece = !basic      ? MarketPiece::kUpdates
                                  : from == 0 ? MarketPiece::kBasicFirst
                                              : MarketPiece::kBasicRest;
        WriteMktFrame(from, std::min(stocks, from + CLinkWait::kPieceStocks), stock, piece, target);
    }
}

template <class Stock>
void CBaseService::WriteMktFrame(std::size_t from, std::size_t to, Stock stock, MarketPiece piece, int target)
{
    if (from >= to)
        return;
    const std::size_t stocks = to - from;
    const bool basic = piece != MarketPiece::kUpdates; // every stock, held or not
    // A frame for one peer carries each stock's newest entry and changes
    // nothing of what is held back: the others' frames decide that.
    const bool alone = target != kEveryPeer;
    const bool holds = m_nServiceID == kHoldService && !alone;
    // The frame is built at one instant: what it holds back is held from now.
    const auto now = holds ? static_cast<std::uint32_t>(Clock().TickMs()) : 0u;
    const bool dayCheck = m_nServiceID > 256;
    const bool withDecimals = m_nServiceID >= 20 && m_nServiceID <= 32;
    const auto market = static_cast<std::uint16_t>(m_nMarket);
    const auto& settings = *m_context.settings;
    const auto service = static_cast<std::uint16_t>(m_nServiceID);
    // Only a followed market can have a followed stock: the labels are looked
    // up for its quotes (and for the rare error line) only.
    const bool traced = settings.IsTrackSpot(service, std::string());

    std::string& frame = BeginFrame(kHostFrameSnapshot, SnapshotSubType(m_nServiceID),
                                    36 + stocks * SnapshotPayload::kMarketStockBytes);
    const QuoteStream stream{kHostFrameSnapshot, SnapshotSubType(m_nServiceID), market, false};
    std::vector<QuoteEntry>& entries = FrameEntries();
    entries.clear();
    AppendM16Tag(frame, 'M', market);
    if (piece == MarketPiece::kBasicFirst)
        AppendM16Tag(frame, 'R', 1);

    CFrameWriter writer(frame);
    CDateClockCache quoteDates;
    CDateClockCache marketDates;
    const std::int32_t today = dayCheck ? LocalDateClock(Clock().NowSeconds()).date : 0;
    std::int32_t count = 0;
    const MktSnapshotEntry none{};
    const bool ownSnapshots = !m_mapStkSnapshot.empty();
    for (std::size_t i = from; i < to; ++i) {
        const FoundSnapshot found = stock(i);
        const std::int32_t code = found.code;
        if (IsFilteredWarrant(code) || (ownSnapshots && m_mapStkSnapshot.count(code)))
            continue;
        const auto current = found.entry;
        const bool hasCurrent = current != m_mapSnapshot.end();
        auto held = holds ? m_mapHeldSnapshot.find(code) : m_mapHeldSnapshot.end();
        const MktSnapshotEntry* sent = &none;
        if (alone && !hasCurrent) {
            if (const auto newest = m_mapHeldSnapshot.find(code); newest != m_mapHeldSnapshot.end())
                sent = &newest->second.entry;
        } else if (!holds || basic) {
            // The whole-market basic snapshot carries every stock, held or not.
            if (hasCurrent)
                sent = &current->second;
        } else {
            if (hasCurrent &&
                (held == m_mapHeldSnapshot.end() || SameQuote(current->second, held->second.entry))) {
                m_mapHeldSnapshot[code] = HeldSnapshot{current->second, now};
                m_mapSnapshot.erase(current);
                continue;
            }
            if (held != m_mapHeldSnapshot.end())
                sent = &held->second.entry;
        }
        const MktSnapshotEntry& entry = *sent;

        if (traced) {
            const std::string& label = LabelOf(code);
            if (settings.IsTrackSpot(service, label))
                LOG_LINE("SEND-MARKETDATA: code=%d; label=%s; time=%s; lastclose=%.3f; open=%.3f; high=%.3f; "
                         "low=%.3f; new=%.3f; volume=%f; amount=%f;\r\n",
                         code, LogHead(label).c_str(), TimeText(entry.time).c_str(),
                         static_cast<double>(entry.lastClose), static_cast<double>(entry.open),
                         static_cast<double>(entry.high), static_cast<double>(entry.low),
                         static_cast<double>(entry.newPrice), entry.volume, entry.amount);
        }

        if (dayCheck) {
            const std::int32_t quoteDate = quoteDates.Get(entry.time).date;
            if (m_nMarketTime < entry.time && quoteDate <= today)
                m_nMarketTime = entry.time;
            if (marketDates.Get(m_nMarketTime).date != quoteDate) {
                if (entry.time != 0)
                    LOG_ERROR("not same day. market:%d; label:%s; market time:%d; stk time:%d;", m_nServiceID,
                              LogHead(LabelOf(code)).c_str(), m_nMarketTime, entry.time);
                continue;
            }
        }

        std::optional<std::int32_t> decimals;
        if (withDecimals)
            if (auto reference = m_mapStkRef.find(code); reference != m_mapStkRef.end())
                decimals = reference->second.decimals;
        entries.push_back({code, static_cast<std::uint32_t>(writer.Position())});
        writer.Wrote(SnapshotPayload::WriteMarketStock(writer.Room(SnapshotPayload::kMarketStockBytes), code,
                                                       entry, decimals, quoteDates));
        ++count;

        if (holds) {
            if (hasCurrent) {
                // After the basic snapshot the stock's quote counts as sent: nothing waits.
                const auto tick = basic ? 0u : now;
                m_mapHeldSnapshot[code] = HeldSnapshot{current->second, tick};
                m_mapSnapshot.erase(current);
            } else if (held != m_mapHeldSnapshot.end()) {
                held->second.tick = 0;
            }
        }
    }
    writer.Finish();
    SetFrameCount(frame, count);
    // The basic snapshot's first piece stands for the market's whole state
    // (its later pieces follow it); an update frame, and a later piece, each
    // stock's newest, replacing its older entries while they wait.
    SendFrame(m_context, frame,
              HostPost::Quote(piece == MarketPiece::kBasicFirst ? HostQuote::Whole(stream)
                                                                : HostQuote::Stocks(stream, entries)),
              target);
    if (!alone)
        if (const std::uint32_t covered =
                m_context.catalogue ? m_context.catalogue->PeersMadeWhole().Covered() : 0)
            m_peerSnapshots.Sent(piece == MarketPiece::kBasicFirst, entries, covered);
}

void CBaseService::SendAllMktSnapshot()
{
    if (m_bBasicLoaded != 0 || !m_bUpdateSeen)
        return;
    m_bBasicLoaded = 1;
    m_mapSnapshot.clear();
    m_waitingQuotes.ForgetMarketCodes(); // the basic snapshot carries every stock
    if (m_nServiceID == 5 || m_nServiceID == 6)
        m_mapHeldSnapshot.clear();
    GetMktBasicSnapshot();
    SendMktBasicSnapshot();
    GetMktUpdateSnapshot();
}

void CBaseService::SendMktBasicSnapshot()
{
    if (m_mapSnapshot.empty() || MarketFrameWaits(
                                     0, [](std::size_t) { return 0; }, true))
        return;
    WriteMktBasicSnapshot();
}

void CBaseService::WriteMktBasicSnapshot()
{
    // After a basic load the map was filled in code order: its order is known
    // and needs no walk through the tree. (Nothing erases an entry while the
    // basic snapshot waits for a congested link: the updates meanwhile wait too.)
    const auto order = m_mapSnapshot.InOrder();
    const std::size_t all = order.size();
    std::vector<FoundSnapshot> stocks;
    stocks.reserve(std::min(all, CLinkWait::kPieceStocks));
    for (std::size_t i = 0; i < all && i < CLinkWait::kPieceStocks; ++i)
        stocks.push_back(FoundSnapshot{order[i]->first, order[i]});
    if (stocks.empty())
        return;
    const std::int32_t last = stocks.back().code;
    WriteMktFrame(
        0, stocks.size(), [&](std::size_t i) { return FoundAhead(stocks, i, m_mapSnapshot.end()); },
        MarketPiece::kBasicFirst, kEveryPeer);
    if (all > stocks.size())
        m_waitingQuotes.AddMarketBasicRest(last, all);
}

std::optional<std::int32_t> CBaseService::WriteMktBasicPiece(std::optional<std::int32_t> after, int target)
{
    std::vector<FoundSnapshot> stocks;
    auto entry = after ? m_mapSnapshot.upper_bound(*after) : m_mapSnapshot.begin();
    for (; entry != m_mapSnapshot.end() && stocks.size() < CLinkWait::kPieceStocks; ++entry)
        stocks.push_back(FoundSnapshot{entry->first, entry});
    if (stocks.empty())
        return std::nullopt;
    // Told before the frame is written: service 5 moves what it sends to its held quotes.
    const bool more = entry != m_mapSnapshot.end();
    const std::int32_t last = stocks.back().code;
    WriteMktFrame(
        0, stocks.size(), [&](std::size_t i) { return FoundAhead(stocks, i, m_mapSnapshot.end()); },
        after ? MarketPiece::kBasicRest : MarketPiece::kBasicFirst, target);
    return more ? std::optional<std::int32_t>(last) : std::nullopt;
}

void CBaseService::MakeWhole(int target, link_loss::PeerLoss lost)
{
    TP_CHECK_UI_THREAD();
    try {
        if (!ResendOwing(target, lost))
            return;
        // Its make-good sends them as the peer takes them.
        if (CServiceCatalogue* catalogue = m_context.catalogue)
            catalogue->PeersMadeWhole().Owed(m_context, target);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: the host was not made whole: %s", m_nServiceID, e.what());
    }
}

bool CBaseService::ResendOwing(int target, link_loss::PeerLoss lost)
{
    const bool states = (lost & link_loss::kLostStates) != 0;
    if (states)
        ResendStates(target);
    // References share the quote frame: the newest quotes follow them.
    if ((lost & link_loss::kLostQuotes) == 0 && !(states && !m_mapStkRef.empty()))
        return false;
    if (target == kEveryPeer) {
        WaitWhole();
        return false;
    }
    OweQuotesTo(target);
    return true;
}

void CBaseService::SendStatesTo(int slot)
{
    TP_CHECK_UI_THREAD();
    try {
        // The make-good that asked sends the quotes owed after the states:
        // nothing is told back to it (its one owner drives every step).
        ResendOwing(slot, link_loss::kLostStates);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: the host was not made whole: %s", m_nServiceID, e.what());
    }
}

void CBaseService::OweQuotesTo(int slot)
{
    TP_CHECK_UI_THREAD();
    if (m_bBasicLoaded != 0)
        HeldIntoSnapshot();
    const CServiceCatalogue* catalogue = m_context.catalogue;
    const std::uint32_t covered = catalogue ? catalogue->PeersMadeWhole().Covered() : 0;
    m_peerSnapshots.Begin(slot, ((covered >> (static_cast<unsigned>(slot) & 31u)) & 1u) != 0);
}

void CBaseService::SendPieceTo(int slot)
{
    TP_CHECK_UI_THREAD();
    if (!m_mktFinancePieces.SendPieceTo(slot))
        m_peerSnapshots.SendPiece(slot);
}

void CBaseService::ForgetPeer(int slot)
{
    TP_CHECK_UI_THREAD();
    m_peerSnapshots.Forget(slot);
    m_mktFinancePieces.Forget(slot);
}

void CBaseService::ResendStates(int target)
{
    if (!m_mapStkRef.empty())
        SendStkRef({}, target);
    ResendStockRecords(target);
}

void CBaseService::SendStockRecords(StockRecords kind, std::int32_t code, const NodePath& path,
                                    std::string_view records)
{
    m_mapStockRecordNodes[{kind, code}] = path;
    PostStockRecords(kind, code, records, kEveryPeer);
}

void CBaseService::PostStockRecords(StockRecords kind, std::int32_t code, std::string_view records,
                                    int target)
{
    if (kind == StockRecords::kSplit)
        CStkSplit::SendSplitData(*this, records, code, target);
    else
        CStkFinance::SendFinaData(*this, records, code, target);
}

void CBaseService::ResendStockRecords(int target)
{
    auto& store = Store();
    for (const auto& [stock, path] : m_mapStockRecordNodes) {
        NodeInfo reader;
        std::string records;
        store.getDataByPath(path, reader, records, -1, 0);
        PostStockRecords(stock.first, stock.second, records, target);
    }
}

void CBaseService::WaitWhole()
{
    const CWaitingQuotes::CMakingWhole making(m_waitingQuotes);
    for (const auto& [code, stock] : m_mapStkSnapshot)
        if (stock)
            stock->WaitWhole();
    if (m_bBasicLoaded == 0)
        return;
    // The basic snapshot carries the held entries (and so leaves them held as sent).
    HeldIntoSnapshot();
    if (!m_mapSnapshot.empty())
        m_waitingQuotes.AddMarketBasic();
}

void CBaseService::SendTracedTo(int slot)
{
    for (const auto& [code, stock] : m_mapStkSnapshot)
        if (stock)
            stock->SendNewestTo(slot);
}

void CBaseService::HeldIntoSnapshot()
{
    for (const auto& [code, held] : m_mapHeldSnapshot)
        if (!m_mapSnapshot.contains(code))
            m_mapSnapshot[code] = held.entry;
}

void CBaseService::SendStkInfoEx2(const std::vector<std::int32_t>& codes, int target)
{
    std::vector<std::int32_t> list = codes;
    if (list.empty())
        for (const auto& [code, info] : m_mapStkInfo)
            list.push_back(code);
    if (list.empty())
        return;
    const bool traced = m_context.settings->IsTrackSpot(static_cast<std::uint16_t>(m_nServiceID), "");
    std::string& frame =
        BeginFrame(kHostFrameRecords, kSubTypeCodeTable, 18 + list.size() * kCodeTableStockBytes);
    AppendM16Tag(frame, 'M', static_cast<std::uint16_t>(m_nMarket));
    for (const std::int32_t code : list) {
        const StkInfo info = GetStkInfo(code);
        AppendTextTag(frame, 'L', info.label, StkInfo::kMaxLabel);
        AppendM32Tag(frame, 'F', code);
        AppendTextTag(frame, 'N', info.name, StkInfo::kMaxName);
        if (!info.prefix.empty())
            AppendTextTag(frame, 'P', info.prefix, StkInfo::kMaxPrefix);
        if (auto found = m_mapStkTradeTime.find(code); found != m_mapStkTradeTime.end()) {
            const StkTradeTimeEntry& trade = found->second;
            AppendM8Tag(frame, 'D', static_cast<std::uint8_t>(trade.decimals));
            std::string periods;
            const auto count = static_cast<std::size_t>(
                std::clamp(trade.periodCount, 0, static_cast<int>(trade.periods.size())));
            for (std::size_t i = 0; i < count; ++i)
                periods += FormatString("%04d-%04d", trade.periods[i].start, trade.periods[i].end);
            AppendTextTag(frame, 'T', periods, 255);
            AppendM8Tag(frame, 'C', static_cast<std::uint8_t>(trade.tradeTimeFlag));
            AppendM8Tag(frame, 'Z', static_cast<std::uint8_t>(trade.timeZone));
        }
        if (traced)
            LOG_LINE("SEND-CODETABLE: code=%d; label=%s; name=%s; prefix=%s;\r\n", code,
                     LogHead(info.label).c_str(), LogHead(info.name).c_str(), LogHead(info.prefix).c_str());
    }
    SetFrameCount(frame, static_cast<std::int32_t>(list.size()));
    SendFrame(m_context, frame, HostPost::State(), target);
}

void CBaseService::SendStkRef(const std::vector<std::int32_t>& codes, int target)
{
    std::vector<std::int32_t> list = codes;
    if (list.empty())
        for (const auto& [code, reference] : m_mapStkRef)
            list.push_back(code);
    if (list.empty())
        return;
    const bool traced = m_context.settings->IsTrackSpot(static_cast<std::uint16_t>(m_nServiceID), "");
    std::string& frame =
        BeginFrame(kHostFrameSnapshot, SnapshotSubType(m_nServiceID), 18 + list.size() * kStkRefStockBytes);
    AppendM16Tag(frame, 'M', static_cast<std::uint16_t>(m_nMarket));
    std::vector<CodeValuePair> volumes;
    CDateClockCache dates;
    for (const std::int32_t code : list) {
        StkRefEntry reference;
        if (auto found = m_mapStkRef.find(code); found != m_mapStkRef.end())
            reference = found->second;
        const std::int64_t opening =
            static_cast<std::int64_t>(reference.openingTime / 100 * 60 + reference.openingTime % 100) * 60;
        const std::int64_t time = reference.baseTime + opening;
        const DateClock local = dates.Get(time);
        AppendM32Tag(frame, 'F', code);
        AppendM32Tag(frame, 'D', local.date);
        AppendM32Tag(frame, 'T', local.clock);
        AppendPriceTag(frame, 'Y', reference.lastClose);
        AppendPriceTag(frame, 'O', 0.0f);
        AppendPriceTag(frame, 'H', reference.high);
        AppendPriceTag(frame, 'L', reference.low);
        AppendPriceTag(frame, 'N', 0.0f);
        AppendM32Tag(frame, 'V', Low32(reference.volume));
        AppendM64Tag(frame, 'A', SaturatingInt64(reference.amount));
        if (reference.volume > 0)
            volumes.push_back({code, static_cast<float>(reference.volume)});
        if (traced)
            LOG_LINE("SEND-REF: code=%d; label=%s; time=%s; lastclose=%.3f; high=%.3f; low=%.3f; volume=%f; "
                     "amount=%f;\r\n",
                     code, LogHead(GetStkInfo(code).label).c_str(), TimeText(time).c_str(),
                     static_cast<double>(reference.lastClose), static_cast<double>(reference.high),
                     static_cast<double>(reference.low), reference.volume, reference.amount);
    }
    SetFrameCount(frame, static_cast<std::int32_t>(list.size()));
    SendFrame(m_context, frame, HostPost::State(), target);
    if (!volumes.empty())
        SendMktCodeValueList(*this, volumes, target);
}

void CBaseService::ClearHistoryData(std::int32_t code, std::int32_t kind)
{
    std::int32_t type = 0;
    if (kind == 61441)
        type = 16;
    else if (kind == 61442)
        type = 17;
    else if (kind == 61443)
        type = 24;
    else
        return;
    const std::string label = GetStkInfo(code).label;
    const NodePath path = MakeSyncPath(label, m_nServiceID, type, 3000);
    FixedNodePath fixed;
    if (!CopyNodePathFixed(path, fixed)) {
        LOG_LINE("the history of stock %d (label %s) has a path of %d components: nothing cleared", code,
                 LogHead(label).c_str(), static_cast<int>(path.size()));
        return;
    }
    Store().delData(path);
    NodeInfo info;
    Store().getSequence(Store().GetNode(path), info);
    LOG_LINE("path=%s, ver=%d, seq=%d\r\n", path.ToString().c_str(), info.version, info.sequence);
}

void CBaseService::SendHistoryNotice(std::int32_t code, std::int32_t time, const std::string& text)
{
    std::string full = m_strLabel + text;
    if (full.size() >= kNoticeTextBytes) {
        LOG_LINE("history notice text of %d bytes cut to fit %d", static_cast<int>(full.size()),
                 static_cast<int>(kNoticeTextBytes - 1));
        full = std::string(GbkHead(full, kNoticeTextBytes - 1));
    }
    std::string& frame = BeginFrame(kHostFrameRecords, kSubTypeHistoryNotice, kNoticeBytes);
    SetFrameCount(frame, 1);
    const std::size_t at = frame.size();
    frame.resize(at + kNoticeBytes, '\0');
    auto* notice = reinterpret_cast<std::uint8_t*>(frame.data() + at);
    PutInt32(notice, 0, code);
    PutInt32(notice, 4, time);
    std::memcpy(notice + kNoticeTextOffset, full.data(), full.size());
    SendFrame(m_context, frame, HostPost::Other());
}

void CBaseService::SendHisFileMsg(std::int32_t kind, const std::string& text)
{
    if (text.empty())
        return;
    if (const std::int32_t code = NoticeCode(kind, 1))
        SendHistoryNotice(code, 0, text);
}

void CBaseService::SendLastHisTimeMsg(const std::string& text, std::int32_t kind)
{
    if (text.empty() || m_nHisTime <= 0)
        return;
    const std::int32_t code = NoticeCode(kind, 4);
    if (code == 0)
        return;
    const std::int32_t time = m_nHisTime;
    m_nHisTime = 0;
    WritePlainLogLine(LOG_TYPE_LOG, "CBaseService::SendLastHisTimeMsg", __LINE__, kTextLastHisTime, kind,
                      text.c_str(), time);
    SendHistoryNotice(code, time, text);
}

void CBaseService::SendNameMsg()
{
    std::string& frame = BeginFrame(kHostFrameRecords, kSubTypeName, m_strLabel.size());
    SetFrameCount(frame, static_cast<std::int32_t>(m_strLabel.size()));
    frame += m_strLabel;
    // Sent when the service stops: a notice that nothing sends again.
    SendFrame(m_context, frame, HostPost::Other());
}

void CBaseService::CallProcessHostRequest(std::int32_t kind, std::int32_t value)
{
    TP_CHECK_UI_THREAD();
    if (m_bRunning)
        ProcessHostRequest(kind, value);
}
