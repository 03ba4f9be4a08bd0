// The older regional service's page synchronisation: an index node lists a
// stock's tick, bar or chip pages with their versions; only the pages the
// store does not hold in the listed version are asked for, at most `limit`
// at a time, and the pages are converted and sent as they arrive.
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/regional/CDstCalendar.h"
#include "services/regional/CFramePages.h"
#include "services/regional/CTWService.h"
#include "services/regional/RegionalChipFrames.h"
#include "services/regional/RegionalPages.h"
#include "services/regional/RegionalTime.h"
#include "services/regional/RegionalWords.h"
#include "services/regional/SyncRecordIO.h"
#include "session/CStkHistory.h"
#include "session/CStkTick.h"
#include "session/FrameRoom.h"
#include "session/LocalCalendar.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr std::size_t kSplitBytes = 20;
constexpr std::size_t kFinanceBytes = 228;

std::int32_t I32(const char* at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return static_cast<std::int32_t>(v);
}

std::int64_t I64(const char* at)
{
    std::uint64_t v = 0;
    std::memcpy(&v, at, 8);
    return static_cast<std::int64_t>(v);
}

void PutI32(char* at, std::int32_t value)
{
    std::memcpy(at, &value, 4);
}

// Compared as a packed decimal against the type's own zero constant, not as a plain integer word.
// ConvertBars uses it to recognise a bar without an open price.
bool IsPackedZero(const char* at)
{
    PackedDecimal pd;
    std::memcpy(&pd.bits, at, 4);
    const PackedDecimal zero{PackedDecimal::kZero};
    return PackedDecimal::Equals(&pd, &zero);
}

// The most bytes of records of a tick or bar page: what one host frame takes
// of their items.
constexpr std::size_t kTickPageBytes =
    FrameRoom::RecordBytes(CTWService::kTickRecordBytes, CStkTick::kTickItemBytes);
constexpr std::size_t kBarPageBytes =
    FrameRoom::RecordBytes(CTWService::kBarRecordBytes, CStkHistory::kBarItemBytes);

} // namespace

// ---- ticks --------------------------------------------------------------------------------

std::vector<TickRecord> CTWService::ConvertTickPage(std::int32_t key, std::string_view data)
{
    // Any result other than kRecords gives an empty vector, so a caller cannot tell a damaged page
    // from an empty one; the name in `what` goes to DecodePage for that purpose.
    const std::string what = "tick page of stock " + LabelOf(key);
    std::string records;
    if (RegionalPages::DecodePage(data, 1, kTickRecordBytes, 0, kTickPageBytes, what.c_str(), records) !=
        RegionalPages::Decoded::kRecords)
        return {};
    return TicksOfRecords(key, records);
}

std::vector<TickRecord> CTWService::TicksOfRecords(std::int32_t key, const std::string& records)
{
    if (records.empty())
        return {};
    std::int32_t volumeDivisor = 1, levelDivisor = 1;
    GetVolumeUnit(key, volumeDivisor, levelDivisor);
    // The divisor is used in an integer division below, where 0 would be undefined behaviour.
    if (volumeDivisor == 0)
        volumeDivisor = 1;
    const OpenCloseEntry* rule = FindOpenCloseEntry(GetStkInfo(key).label);
    if (!rule)
        return {};
    const std::int32_t date = LocalDate(m_mapStkRef[key].baseTime);
    // One daylight offset serves the whole page. It is taken from the date of the stock's
    // reference time, not from each tick, and is 3600 only when the rule has a daylight rule, the
    // date is known and that date lies in the period.
    const std::int32_t dst =
        rule->dstRule != 0 && date != 0 && CDstCalendar::GetInstance().IsInDst(rule->dstRule, date) ? 3600
                                                                                                    : 0;
    const std::size_t n = records.size() / kTickRecordBytes;
    std::vector<TickRecord> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char* r = records.data() + i * kTickRecordBytes;
        const std::string_view record(r, kTickRecordBytes);
        // A void record keeps its default-constructed slot instead of being removed, so the result
        // has as many ticks as the page has records and the positions stay the same.
        if (I32(r + 40) == kVoidTickMark)
            continue;
        TickRecord& tick = out[i];
        // A peer's time and a market definition's zone may take any value.
        tick.time = regional_words::ZoneTimeToUtc(I32(r), rule->timeZone, dst);
        tick.price = syncio::Price(record, 4);
        // The division is done in integers before the conversion, so a part unit is dropped: 1999
        // with a divisor of 1000 gives 1, not 1.999.
        tick.volume = static_cast<float>(I64(r + 8) / volumeDivisor);
        tick.amount = static_cast<float>(I64(r + 16));
        // The buy price comes from the later offset, 32, and the sell price from 28; swapping them
        // would exchange the two sides.
        tick.buyPrice = syncio::Price(record, 32);
        tick.sellPrice = syncio::Price(record, 28);
    }
    return out;
}

void CTWService::SendTicks(std::int32_t key, const std::vector<TickRecord>& records)
{
    CStkTick::SendTickDataForTW(*this, records, key);
}

void CTWService::SendTickPages(std::int32_t key, const std::vector<std::int32_t>& newestFirst)
{
    if (newestFirst.empty())
        return;
    // The newest pages are kept when the index holds more than one frame
    // takes; the frame carries them oldest first.
    CFramePages frame("tick index of stock " + LabelOf(key), kTickPageBytes);
    // Pages are decoded newest first so that the newest claim the shared room, and are kept apart
    // until the end so that their order can be turned round. Ticks inside a page keep their own
    // order.
    std::vector<std::vector<TickRecord>> pages;
    std::size_t count = 0;
    for (const std::int32_t page : newestFirst) {
        std::string records;
        const auto read = [&] { return ReadNode(StockPath(key, 8, page)); };
        // The read is handed over as a callable, which leaves it to Decode when the node is read.
        // A page that gives no records is skipped and the others still go out.
        if (frame.Decode(page, read, 1, kTickRecordBytes, 0, records) != RegionalPages::Decoded::kRecords)
            continue;
        pages.push_back(TicksOfRecords(key, records));
        count += pages.back().size();
    }
    frame.Finish();
    // The frame holds what it takes of the pages: the store need not keep
    // them at hand, those left out neither.
    for (const std::int32_t page : newestFirst)
        Store().LetGo(StockPath(key, 8, page));
    std::vector<TickRecord> out;
    out.reserve(count);
    // Walking backwards restores time order between pages: for newestFirst {9, 8, 7} the frame
    // holds the ticks of 7, then 8, then 9.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it)
        out.insert(out.end(), it->begin(), it->end());
    SendTicks(key, out);
}

void CTWService::SendRequestedTickPages(std::int32_t key)
{
    // Requested newest first; a page left out for the frame's room counts as
    // sent too: it is fetched again only in a newer version.
    std::vector<std::int32_t> pages;
    // This set outlives a single index. OnReceiveStkTick takes a page out of it when the held
    // version differs from the listed one, and otherwise does not send the page twice.
    auto& sent = m_mapTickPagesSent[key];
    for (const std::int32_t page : m_lastTick.requested) {
        if (m_lastTick.outstanding.count(page) != 0)
            continue; // its answer has not come: nothing current to send
        pages.push_back(page);
        sent.insert(page);
    }
    SendTickPages(key, pages);
}

void CTWService::OnReceiveStkTick(std::int32_t key, std::int32_t sub, std::int32_t limit)
{
    // A trace of one stock with value 0 counts as a fresh start: the completion mark goes, and the
    // index branch also forgets which pages were sent, so the whole set goes out again.
    const bool freshTicks = m_nRequestState == kTraceRequest && m_vecTrace.size() == 1 && m_nTraceValue == 0;
    if (freshTicks)
        m_setTickComplete.erase(key);
    // Once a stock's pages are all in, later tick nodes just end the request. A download goes
    // through regardless, because it has to compare every listed page with the store.
    if (m_setTickComplete.count(key) != 0 && m_nRequestState != kDownRequest) {
        FinishRequest();
        return;
    }
    if (sub == 1000) {
        // Replacing the whole structure drops what an earlier index left behind. An answer to one
        // of its pages is then ignored below, unless this index asks for that page too.
        m_lastTick = TickSync{};
        const std::string index = ReadNode(StockPath(key, 8, 1000));
        if (index.size() < kTickIndexEntryBytes) {
            FinishRequest();
            return;
        }
        const std::size_t n = index.size() / kTickIndexEntryBytes;
        if (freshTicks || m_nRequestState == kDownRequest)
            m_mapTickPagesSent.erase(key);
        auto& sent = m_mapTickPagesSent[key];
        m_lastTick.nStkCode = key;
        auto entry = [&](std::size_t i) {
            const char* at = index.data() + i * kTickIndexEntryBytes;
            return std::pair<std::int32_t, std::int32_t>{I32(at), I32(at + 4)};
        };
        const auto [newest, newestVersion] = entry(n - 1);
        const NodePath newestPath = StockPath(key, 8, newest);
        const NodeInfo newestInfo = StoredInfo(newestPath);
        // The newest page, the last entry, is requested even when the store seems current, with
        // the held version and sequence passed along. It is therefore always outstanding and
        // completion waits for its answer.
        RequestNode(newestPath, newestInfo.version, newestInfo.sequence, 0);
        if (newestInfo.version != 0 && newestInfo.version != newestVersion)
            sent.erase(newest);
        m_lastTick.requested.push_back(newest);
        m_lastTick.outstanding.insert(newest);
        m_lastTick.awaited = newest;
        // The newest page already counts against the limit. For pages 1 to 5 with only 4 current
        // and a limit of 2, pages 5 and 3 are asked for, 2 and 1 are queued, and 4 is sent at
        // once.
        std::int32_t asked = 1;
        std::vector<std::int32_t> current;
        for (std::size_t i = n - 1; i-- > 0;) {
            const auto [page, version] = entry(i);
            const NodeInfo info = StoredInfo(StockPath(key, 8, page));
            if (info.version != 0 && info.version != version)
                sent.erase(page);
            if (info.version == version) {
                current.push_back(page);
            } else if (asked < limit) {
                RequestFresh(StockPath(key, 8, page), 0);
                m_lastTick.requested.push_back(page);
                m_lastTick.outstanding.insert(page);
                ++asked;
                m_lastTick.awaited = page;
            } else if (m_nRequestState != kTraceRequest) {
                m_lastTick.queued.push_back(page);
            }
        }
        std::vector<std::int32_t> pages; // newest first
        for (const std::int32_t page : current)
            if (sent.insert(page).second)
                pages.push_back(page);
        SendTickPages(key, pages);
        return;
    }
    // This node is sent as a single page by itself. It takes no part in the index's bookkeeping:
    // m_lastTick and the completion mark set at the end of a synchronisation are not touched.
    if (sub == 1001) {
        if (freshTicks) {
            m_mapTickPagesSent.erase(key);
            SetTickRequest(key);
        }
        FinishRequest();
        SendTickPages(key, {1001});
        return;
    }
    // A tick page.
    if (key != m_lastTick.nStkCode) {
        RegionalLog(LOG_TYPE_LOG, "CTWService::OnReceiveStkTick", "nStkCode=%d; LastTickInfo.nStkCode=%d\r\n",
                    key, m_lastTick.nStkCode);
        return;
    }
    // Every page asked for counts, in whatever order the answers come; a page
    // this synchronisation did not ask for (or asked and had) changes nothing.
    if (m_lastTick.outstanding.erase(sub) == 0)
        return;
    if (m_lastTick.awaited == sub)
        m_lastTick.awaited = 0;
    if (m_lastTick.queued.empty()) {
        // The queue being empty is not enough, since answers may come in any order. With pages 5
        // and 3 outstanding, the arrival of 3 sends nothing; 5 then completes the set and both go
        // out in one frame.
        if (!m_lastTick.outstanding.empty())
            return;
        FinishRequest();
        SendRequestedTickPages(key);
        m_setTickComplete.insert(key);
        return;
    }
    if (DispatchRequest() != 0) {
        // Interrupted: the pages already answered go out; the queued ones wait
        // for the next index, so the stock is not complete.
        SendRequestedTickPages(key);
        // With the stock key reset as well, late answers for this stock fail the key test above
        // and are dropped until a new index arrives.
        m_lastTick = TickSync{};
        return;
    }
    const std::int32_t next = m_lastTick.queued.front();
    m_lastTick.queued.erase(m_lastTick.queued.begin());
    // Each answer releases one queued page, so the number of requests under way stays level until
    // the queue runs dry.
    RequestFresh(StockPath(key, 8, next), 0);
    m_lastTick.requested.push_back(next);
    m_lastTick.outstanding.insert(next);
}

// ---- bars ----------------------------------------------------------------------------------

bool CTWService::DecodeBarIndex(std::string_view data, BarIndex& index) const
{
    // The node holds a plain 32-bit entry count, then a compressed block with the base and the
    // 12-byte entries. Three entries need 4 + 3 x 12 = 40 decoded bytes. A longer block is
    // accepted and its surplus ignored; a shorter one is refused before an entry is read.
    index = BarIndex{};
    if (data.size() < 4)
        return false;
    const std::int32_t n = I32(data.data());
    if (n <= 0)
        return false;
    auto decoded = NS_COMPRESS::UnZeroCompress(data.substr(4));
    const std::size_t need = 4 + static_cast<std::size_t>(n) * kBarIndexEntryBytes;
    if (!decoded || decoded->size() < need) {
        RegionalLog(LOG_TYPE_ERROR, "CTWService::DecodeBarIndex",
                    "index of %d entries decodes to %d bytes, %d needed: dropped", n,
                    decoded ? static_cast<int>(decoded->size()) : -1, static_cast<int>(need));
        return false;
    }
    std::string& d = *decoded;
    index.base = I32(d.data());
    for (std::int32_t i = 0; i < n; ++i) {
        char* at = d.data() + 4 + static_cast<std::size_t>(i) * kBarIndexEntryBytes;
        // Entries are chained, each restored from the one before, so the loop must run forwards.
        // The stepped page number has to be written back into the buffer, because the next entry
        // is restored from it.
        if (i > 0) {
            XorBlock(static_cast<int>(kBarIndexEntryBytes), at - kBarIndexEntryBytes, at);
            // A page may be 2147483647.
            PutI32(at, regional_words::NextInChain(I32(at)));
        }
        index.entries.push_back({I32(at), I32(at + 4), I32(at + 8)});
    }
    return true;
}

std::string CTWService::DecodeBarPage(std::string_view data, std::int32_t form, std::int32_t raise,
                                      const char* what)
{
    std::string records;
    if (RegionalPages::DecodePage(data, form, kBarRecordBytes, raise, kBarPageBytes, what, records) !=
        RegionalPages::Decoded::kRecords)
        return {};
    return records;
}

std::int32_t CTWService::RaiseOf(std::int32_t kind, std::int32_t base) const
{
    // This has to agree with BarsOfRecords on kind 0xF003: a base up to 1 raises by 1 and the
    // words are dates, while a larger base is itself the raise and the words are seconds.
    if (kind == 0xF001 || kind == 0xF002)
        return base;
    if (kind == 0xF003)
        return base > 1 ? base : 1;
    return 0;
}

std::int32_t CTWService::LocalMidnight(std::int32_t date, bool& ok) const
{
    std::int64_t utc = 0;
    // When the conversion fails, ok is false and the returned 0 is no real time, so the caller
    // must look at ok first.
    ok = LocalTimeProvider().LocalToUtc(date, 0, utc);
    return static_cast<std::int32_t>(utc);
}

namespace {

// Converts decoded 40-byte bar records; `dayTime` turns a date word into the
// bar time (false: the record stays zero), null for times in seconds.
template <class DayTime>
std::vector<HistoryRecord28> ConvertBars(const std::string& records, bool dates, std::int32_t bias,
                                         std::int32_t start, std::int32_t volumeDivisor, DayTime dayTime)
{
    const std::size_t n = records.size() / CTWService::kBarRecordBytes;
    std::vector<HistoryRecord28> out(n);
    // Finds the first bar later than `start` and drops those before it. With start 100 and times
    // 50, 100, 150 and 200, first becomes 2 and the result is 150 and 200: a bar exactly at
    // `start` is dropped too.
    std::ptrdiff_t first = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const char* r = records.data() + i * CTWService::kBarRecordBytes;
        const std::string_view record(r, CTWService::kBarRecordBytes);
        HistoryRecord28& bar = out[i];
        std::int32_t time = 0;
        if (dates) {
            // The flag `dates` alone decides whether dayTime is called. A refused date leaves its
            // slot untouched and cannot become the first bar, but inside the kept range that slot
            // stays in the result.
            if (!dayTime(I32(r), time))
                continue;
        } else {
            time = regional_words::ShiftTime(I32(r), bias); // any time a peer sends
        }
        bar.time = time;
        if (first == -1 && time > start)
            first = static_cast<std::ptrdiff_t>(i);
        // The close is read first because a bar with no open price takes it for open, high and
        // low, which makes the bar flat.
        bar.close = syncio::Price(record, 16);
        if (IsPackedZero(r + 4)) {
            bar.open = bar.high = bar.low = bar.close;
        } else {
            bar.open = syncio::Price(record, 4);
            bar.high = syncio::Price(record, 8);
            bar.low = syncio::Price(record, 12);
        }
        bar.volume = static_cast<float>(I64(r + 20) / volumeDivisor);
        bar.amount = static_cast<float>(I64(r + 28));
    }
    // When no bar is later than `start`, nothing is returned; the erase below would otherwise work
    // with an offset of -1.
    if (first == -1)
        return {};
    out.erase(out.begin(), out.begin() + first);
    return out;
}

bool PlausibleDate(std::int32_t date, std::int32_t firstYear, std::int32_t lastYear)
{
    // 20240131 splits into 2024, 131 / 100 = 1 and 31. The length of the month is not checked, so
    // 20240230 passes here and is left to the conversion that follows.
    const std::int32_t y = date / 10000, m = date % 10000 / 100, d = date % 100;
    return y >= firstYear && y <= lastYear && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

} // namespace

std::vector<HistoryRecord28> CTWService::ConvertHistoryPage(std::int32_t key, std::int32_t kind,
                                                            std::int32_t form, std::int32_t base,
                                                            std::int32_t start, std::string_view data)
{
    if (data.empty())
        return {};
    const std::string what = "bar page of stock " + LabelOf(key);
    return BarsOfRecords(key, kind, base, start,
                         DecodeBarPage(data, form, RaiseOf(kind, base), what.c_str()));
}

std::vector<HistoryRecord28> CTWService::BarsOfRecords(std::int32_t key, std::int32_t kind, std::int32_t base,
                                                       std::int32_t start, const std::string& records)
{
    if (records.size() < kBarRecordBytes)
        return {};
    std::int32_t volumeDivisor = 1, levelDivisor = 1;
    GetVolumeUnit(key, volumeDivisor, levelDivisor);
    if (volumeDivisor == 0)
        volumeDivisor = 1;
    // The bias is the negated standard offset, without daylight time: eight hours ahead of UTC
    // gives -28800, which turns local seconds into UTC.
    const std::int32_t bias = -LocalTimeProvider().StandardOffsetSeconds();
    // Only kind 0xF003 can carry date words, and only with a base of 1 or less; with a larger base
    // its words are times in seconds and take the bias.
    const bool dates = kind == 0xF003 && base <= 1;
    return ConvertBars(records, dates, bias, start, volumeDivisor,
                       [&](std::int32_t date, std::int32_t& time) {
                           if (!PlausibleDate(date, 1900, 9999))
                               return false;
                           bool ok = false;
                           time = LocalMidnight(date, ok);
                           return ok;
                       });
}

std::vector<HistoryRecord28> CTWService::ConvertHistoryForSeg(std::int32_t key, std::int32_t type,
                                                              std::string_view data, std::int32_t start)
{
    // A segment is taken as plain records, with no page decoding or raise. The tail is cut to
    // whole records: 100 bytes keep 80, which is 2 bars.
    const std::string records(data.substr(0, data.size() / kBarRecordBytes * kBarRecordBytes));
    if (records.empty())
        return {};
    std::int32_t volumeDivisor = 1, levelDivisor = 1;
    GetVolumeUnit(key, volumeDivisor, levelDivisor);
    if (volumeDivisor == 0)
        volumeDivisor = 1;
    const std::int32_t bias = -LocalTimeProvider().StandardOffsetSeconds();
    // Day dates pass the one calendar check of received dates; a midnight
    // beyond the host's 32-bit time stays zero as well.
    return ConvertBars(
        records, type == 24, bias, start, volumeDivisor, [&](std::int32_t date, std::int32_t& time) {
            if (!IsCalendarDate(date))
                return false;
            std::int64_t utc = 0;
            if (!LocalTimeProvider().LocalToUtc(date, 0, utc) || utc < INT32_MIN || utc > INT32_MAX)
                return false;
            time = static_cast<std::int32_t>(utc);
            return true;
        });
}

void CTWService::GatherBarPage(GatheredBars& into, std::int32_t key, std::int32_t type, std::int32_t kind,
                               std::int32_t page)
{
    std::string records;
    const auto read = [&] { return ReadNode(StockPath(key, type, page)); };
    // The form, base and start come from the index in progress, so that index must have been
    // decoded first. Looking up a page it did not list adds that page with form 0.
    const auto decoded = into.pages.Decode(page, read, m_lastHis.forms[page], kBarRecordBytes,
                                           RaiseOf(kind, m_lastHis.base), records);
    // The frame's bars hold what it takes of the page, left out or not.
    Store().LetGo(StockPath(key, type, page));
    if (decoded != RegionalPages::Decoded::kRecords)
        return;
    const auto bars = BarsOfRecords(key, kind, m_lastHis.base, m_lastHis.start, records);
    into.bars.insert(into.bars.end(), bars.begin(), bars.end());
}

std::string CTWService::BarIndexName(std::int32_t key, std::int32_t type) const
{
    return "bar index of type " + std::to_string(type) + " of stock " + LabelOf(key);
}

void CTWService::SendBars(std::int32_t key, GatheredBars& into, std::int32_t kind)
{
    CStkHistory::SendHistoryData(*this, into.bars, key, kind);
    // Swapping with an empty vector also gives the memory back, which clear() would not do. The
    // room is finished only after the bars have gone out.
    std::vector<HistoryRecord28>().swap(into.bars);
    into.pages.Finish();
}

void CTWService::OnReceiveStkHis(std::int32_t key, std::int32_t type, std::int32_t sub, std::int32_t limit)
{
    if (sub == 1)
        BarIndexReceived(key, type, limit);
    else
        BarPageReceived(key, type, sub);
}

void CTWService::BarIndexReceived(std::int32_t key, std::int32_t type, std::int32_t limit)
{
    // Types 16 and 17 have kinds of their own and every other type is treated as 0xF003.
    // BarPageReceived repeats this mapping, so the two must be changed together.
    const std::int32_t kind = type == 16 ? 0xF001 : type == 17 ? 0xF002 : 0xF003;
    m_lastHis = HisSync{};
    m_lastHis.nType = type;
    // Only a history request limits the bars by time; for other requests 0 keeps each bar with a
    // time above 0.
    m_lastHis.start = m_nRequestState == kHistRequest ? m_hist.from : 0;
    RegionalLog(LOG_TYPE_LOG, "CTWService::OnReceiveStkHis", "lasttime = %d\r\n", m_hist.from);
    // Bars of an index given up before they went out: the pages they left
    // out are named, and the new index starts with whole rooms.
    for (GatheredBars* gathered : {&m_frontBars, &m_olderBars}) {
        gathered->pages.Restart(BarIndexName(key, type), kBarPageBytes);
        std::vector<HistoryRecord28>().swap(gathered->bars);
    }
    m_nNewestBarPage = m_nSecondBarPage = 0;
    m_bAllPagesAsked = 0;
    BarIndex index;
    if (!DecodeBarIndex(ReadNode(StockPath(key, type, 1)), index)) {
        FinishRequest();
        return;
    }
    m_lastHis.base = index.base;
    for (const auto& entry : index.entries)
        m_lastHis.forms[entry[0]] = entry[2];
    const std::size_t n = index.entries.size();
    // Set only after the index has decoded. After a failed index the key stays 0, so pages that
    // arrive for the stock are turned away by BarPageReceived.
    m_lastHis.nStkCode = key;
    const std::int32_t newest = index.entries[n - 1][0];
    m_nNewestBarPage = newest;
    const NodeInfo newestInfo = StoredInfo(StockPath(key, type, newest));
    // As with ticks, the newest page is requested even if it is held, and its bars go out only
    // when the answer comes.
    RequestNode(StockPath(key, type, newest), newestInfo.version, newestInfo.sequence, 0);
    bool seen = newestInfo.version != 0;
    // Counts the newest pages in a row that the store does not hold, up to the first one it does.
    // With 9 and 8 absent and 7 held, missing is 2; with only 9 absent it is 1 and page 8 gets the
    // ordinary version test.
    std::int32_t missing = seen ? 0 : 1;
    m_lastHis.awaited = newest;
    // This kind has an extra page 2 that is asked for whatever the index lists. It takes over as
    // the awaited page, and its form is set to 0 for decoding.
    if (kind == 0xF003) {
        RequestStored(StockPath(key, type, 2), 0);
        m_lastHis.awaited = 2;
        m_lastHis.forms[2] = 0;
    }
    std::int32_t asked = 1;
    if (n >= 2)
        m_nSecondBarPage = index.entries[n - 2][0];
    for (std::size_t i = n - 1; i-- > 0;) {
        const std::int32_t page = index.entries[i][0];
        const std::int32_t version = index.entries[i][1];
        const NodePath path = StockPath(key, type, page);
        const NodeInfo info = StoredInfo(path);
        if (!seen) {
            if (info.version == 0) {
                ++missing;
            } else {
                seen = true;
                if (missing >= 2 && (info.flags & NodeFlagGrowing) != 0) {
                    // The stored page grew under an older index: it is fetched again whole.
                    if (asked < limit) {
                        RequestFresh(path, 0);
                        m_lastHis.awaited = page;
                        // The count is already 1 for the newest page, so asking for an older page
                        // resets start to 0: pages converted from then on are no longer cut at the
                        // requested time.
                        if (++asked > 1)
                            m_lastHis.start = 0;
                    } else {
                        m_lastHis.queued.push_back(page);
                    }
                    continue;
                }
            }
        }
        if (info.version == version) {
            // The second page joins the front bars at once when it is current. Setting its number
            // to 0 tells BarPageReceived that only the newest page is still missing from that
            // frame.
            if (page == m_nSecondBarPage) {
                GatherBarPage(m_frontBars, key, type, kind, page);
                m_nSecondBarPage = 0;
            } else {
                GatherBarPage(m_olderBars, key, type, kind, page);
            }
        } else if (asked < limit) {
            RequestNode(path, info.version, info.sequence, 0);
            m_lastHis.awaited = page;
            if (++asked > 1)
                m_lastHis.start = 0;
        } else {
            m_lastHis.queued.push_back(page);
        }
    }
}

void CTWService::BarPageReceived(std::int32_t key, std::int32_t type, std::int32_t page)
{
    const std::int32_t kind = type == 16 ? 0xF001 : type == 17 ? 0xF002 : 0xF003;
    if (key != m_lastHis.nStkCode || type != m_lastHis.nType) {
        RegionalLog(LOG_TYPE_LOG, "CTWService::OnReceiveStkHis",
                    "nStkCode=%d; nType=%d; LastHisInfo.nStkCode=%d; LastHisInfo.nType=%d\r\n", key, type,
                    m_lastHis.nStkCode, m_lastHis.nType);
        return;
    }
    // While a page is awaited, others are gathered without moving the queue. A queued page is
    // requested without being noted as awaited, so after the first step each arrival takes the
    // next one.
    if (m_lastHis.awaited == 0 || m_lastHis.awaited == page) {
        m_lastHis.awaited = 0;
        if (m_lastHis.queued.empty()) {
            m_bAllPagesAsked = 1;
            FinishRequest();
        } else if (DispatchRequest() != 0) {
            // Another request took over and the queue is given up; the flag still lets the older
            // bars gathered so far go out below.
            m_bAllPagesAsked = 1;
        } else {
            const std::int32_t next = m_lastHis.queued.front();
            m_lastHis.queued.erase(m_lastHis.queued.begin());
            RequestStored(StockPath(key, type, next), 0);
        }
    }
    // Take 9 as the newest page and 8 as the second. If 8 was stale, 9 is gathered here and held,
    // and the arrival of 8 sends both in one frame. If 8 was current, it was gathered with the
    // index and 9 sends the frame at once.
    if (page == m_nNewestBarPage && m_nSecondBarPage != 0) {
        GatherBarPage(m_frontBars, key, type, kind, page);
    } else if (page == m_nNewestBarPage || page == m_nSecondBarPage) {
        GatherBarPage(m_frontBars, key, type, kind, page);
        SendBars(key, m_frontBars, kind);
        m_nNewestBarPage = m_nSecondBarPage = 0;
    } else if (page == 2) {
        // The extra page goes in a frame of its own, within a room of its own.
        GatheredBars extra{{}, CFramePages(BarIndexName(key, type), kBarPageBytes)};
        GatherBarPage(extra, key, type, kind, page);
        SendBars(key, extra, kind);
    } else {
        GatherBarPage(m_olderBars, key, type, kind, page);
    }
    // Stands after the gathering so that the page just received is included. Clearing the flag
    // keeps later pages from sending the older bars again.
    if (m_lastHis.awaited == 0 && m_bAllPagesAsked) {
        SendBars(key, m_olderBars, kind);
        m_bAllPagesAsked = 0;
    }
}

// ---- chip pages ------------------------------------------------------------------------------

void CTWService::OnReceiveStkHisEx(std::int32_t key, std::int32_t type, std::int32_t sub)
{
    if (sub == 1)
        ChipIndexReceived(key, type);
    else
        ChipPageReceived(key, type, sub);
}

void CTWService::ChipIndexReceived(std::int32_t key, std::int32_t type)
{
    // Follows the same plan as BarIndexReceived, with three differences: a current page is sent
    // straight away in its own frame, the limit is always kPageLimit, and page 2 is requested for
    // every chip type.
    m_lastHisEx = HisSync{};
    m_lastHisEx.nType = type;
    m_chipPages.Restart("chip index of type " + std::to_string(type) + " of stock " + LabelOf(key),
                        RegionalChip::MaxRecordBytes(type));
    BarIndex index;
    if (!DecodeBarIndex(ReadNode(StockPath(key, type, 1)), index)) {
        // An index that does not decode counts as done, so the remaining chip types and the next
        // stock still get their turn.
        ChipNodeDone();
        return;
    }
    m_lastHisEx.base = index.base;
    for (const auto& entry : index.entries)
        m_lastHisEx.forms[entry[0]] = entry[2];
    const std::size_t n = index.entries.size();
    m_lastHisEx.nStkCode = key;
    const std::int32_t newest = index.entries[n - 1][0];
    const NodeInfo newestInfo = StoredInfo(StockPath(key, type, newest));
    RequestNode(StockPath(key, type, newest), newestInfo.version, newestInfo.sequence, 0);
    bool seen = newestInfo.version != 0;
    std::int32_t missing = seen ? 0 : 1;
    m_lastHisEx.awaited = newest;
    RequestStored(StockPath(key, type, 2), 0);
    m_lastHisEx.awaited = 2;
    m_lastHisEx.forms[2] = 0;
    std::int32_t asked = 1;
    for (std::size_t i = n - 1; i-- > 0;) {
        const std::int32_t page = index.entries[i][0];
        const std::int32_t version = index.entries[i][1];
        const NodePath path = StockPath(key, type, page);
        const NodeInfo info = StoredInfo(path);
        if (!seen) {
            if (info.version == 0) {
                ++missing;
            } else {
                seen = true;
                // A growing page below two or more absent ones is fetched whole whatever version
                // the index lists, as for bars; over the limit it waits in the queue.
                if (missing >= 2 && (info.flags & NodeFlagGrowing) != 0) {
                    if (asked < kPageLimit) {
                        RequestFresh(path, 0);
                        m_lastHisEx.awaited = page;
                        ++asked;
                    } else {
                        m_lastHisEx.queued.push_back(page);
                    }
                    continue;
                }
            }
        }
        if (info.version == version) {
            SendChipData(type, key, m_lastHisEx.forms[page], ReadNode(path), m_lastHisEx.base, m_chipPages,
                         page);
            Store().LetGo(path); // its frame went out, or it was left out
        } else if (asked < kPageLimit) {
            RequestNode(path, info.version, info.sequence, 0);
            m_lastHisEx.awaited = page;
            ++asked;
        } else {
            m_lastHisEx.queued.push_back(page);
        }
    }
}

void CTWService::ChipPageReceived(std::int32_t key, std::int32_t type, std::int32_t page)
{
    if (key != m_lastHisEx.nStkCode || type != m_lastHisEx.nType) {
        RegionalLog(LOG_TYPE_LOG, "CTWService::OnReceiveStkHisEx",
                    "nStkCode=%d; nType=%d; LastHisInfo.nStkCode=%d; LastHisInfo.nType=%d\r\n", key, type,
                    m_lastHisEx.nStkCode, m_lastHisEx.nType);
        return;
    }
    if (m_lastHisEx.awaited == 0 || m_lastHisEx.awaited == page) {
        m_lastHisEx.awaited = 0;
        // The next request leaves before this page is sent. With nothing queued, that is the next
        // chip type or, after the last type, the next pending stock.
        if (m_lastHisEx.queued.empty()) {
            ChipNodeDone();
        } else {
            const std::int32_t next = m_lastHisEx.queued.front();
            m_lastHisEx.queued.erase(m_lastHisEx.queued.begin());
            RequestStored(StockPath(key, type, next), 0);
        }
    }
    // The page is read and sent even when it is not the awaited one; awaiting only governs when
    // the queue moves on.
    SendChipData(type, key, m_lastHisEx.forms[page], ReadNode(StockPath(key, type, page)), m_lastHisEx.base,
                 m_chipPages, page);
    Store().LetGo(StockPath(key, type, page)); // its frame went out, or it was left out
    if (m_lastHisEx.awaited == 0 && m_lastHisEx.queued.empty())
        m_chipPages.Finish(); // the index's last page went out
}

void CTWService::ChipNodeDone()
{
    // For a stock with four types, the first three calls request 32, 33 and 34. The fourth finds
    // the list empty, clears the busy flag and starts the pending stock, if there is one.
    if (RequestNextChipType() != 0)
        return;
    m_chip.busy = 0;
    StartChipRequest();
}

// ---- splits and finance ------------------------------------------------------------------------

void CTWService::OnReceiveSplitRecords(std::int32_t key)
{
    // The download step ends before the data is examined, so a stock without splits does not hold
    // up the rest of the download.
    if (m_nRequestState == kDownRequest)
        FinishRequest();
    const NodePath path = StockPath4(key, 42);
    const std::string data = ReadNode(path);
    if (data.size() < kSplitBytes)
        return;
    const std::int32_t code = GetStkInfo(key).code;
    // Without a stock code the records cannot be addressed, so nothing is sent.
    if (code != 0)
        SendStockRecords(StockRecords::kSplit, code, path, data);
}

void CTWService::OnReceiveFinanceRecords(std::int32_t key)
{
    if (m_nRequestState == kDownRequest)
        FinishRequest();
    const NodePath path = StockPath4(key, 41);
    const std::string data = ReadNode(path);
    // Works as the split records do, but needs at least one whole finance record of 228 bytes; a
    // shorter node sends nothing, although the download step has already been finished.
    if (data.size() < kFinanceBytes)
        return;
    const std::int32_t code = GetStkInfo(key).code;
    if (code != 0)
        SendStockRecords(StockRecords::kFinance, code, path, data);
}
