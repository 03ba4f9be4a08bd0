/*
 * Serves one market from the quote library behind CDRQuoteLink: host requests go in through a
 * queue, and the library's answers come out as host frames. The front of m_queue is the request in
 * progress. The request methods append to the queue and call RequestData only if it was empty
 * before; FinishDllRequest or CheckRequestTimeOut then moves on to the next entry. The OnRecv
 * methods build and send frames without touching the queue. The code table among them assigns the
 * stock codes and sets the time zone that OnRecvHisData needs for bar times.
 */
#include "services/content/CKelvanorService.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/Clock.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/content/CDRQuoteLink.h"
#include "services/content/DRBlocks.h"
#include "services/content/KelvanorAbi.h"
#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"

#include <array>
#include <cmath>
#include <exception>
#include <limits>

namespace {

constexpr std::int32_t kSubTypeCodeTable = kHostSubTypeCodeTable;
constexpr std::int32_t kSubTypeQuotes = kHostSubTypeSnapshot;
constexpr std::int32_t kSubTypeTicks = kHostSubTypeTick;
// Bytes OnRecvTickData appends for one tick: date 32, time 32, price 4, volume 32, amount 64 and
// 32 zero bytes make 196. Change this together with the appends there, because the identity item
// is given the same size.
constexpr std::size_t kTickItemSize = 196;
// Bytes OnRecvHisData appends for one bar: date 32, time 32, four prices 16, volume 32, amount 64
// and two 16-byte extras make 208.
constexpr std::size_t kBarItemSize = 208;
// Cannot be 0, because 0 is the period of day bars.
constexpr std::int32_t kNoPeriod = -1;

std::int32_t PeriodOf(std::int32_t kind)
{
    switch (kind) {
    case CKelvanorService::kKindTick:
        return 3;
    case CKelvanorService::kKindMin1:
        return 2;
    case CKelvanorService::kKindMin5:
        return 1;
    case CKelvanorService::kKindDay:
        return 0;
    default:
        return kNoPeriod;
    }
}

// Inverse of PeriodOf, so 2 gives kKindMin1. An unknown period gives 0, which is free as a marker
// because the four kinds start at 0xF000; FinishDllRequest tests for it.
std::int32_t KindOf(std::int32_t period)
{
    switch (period) {
    case 3:
        return CKelvanorService::kKindTick;
    case 2:
        return CKelvanorService::kKindMin1;
    case 1:
        return CKelvanorService::kKindMin5;
    case 0:
        return CKelvanorService::kKindDay;
    default:
        return 0;
    }
}

// Truncation toward zero that cannot overflow: a value that is not finite
// counts as not a number (0), one beyond the range takes the nearest end.
std::int32_t SaturatedInt32(float value)
{
    // Infinity also ends here and gives 0, not an end of the range; only finite values saturate.
    // So 2.7 gives 2, -2.7 gives -2 and 3e9 gives 2147483647.
    if (!std::isfinite(value))
        return 0;
    // The bound is 2^31, which a float holds exactly, while 2147483647 would be rounded. Casting a
    // float outside the integer's range is undefined behaviour, so both ends must be tested before
    // the cast.
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int64_t SaturatedInt64(float value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= 9223372036854775808.0f)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0f)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The view points into the array. A temporary passed in, as in View(NibbleSplitData(code)), lives
// only to the end of the full expression, so use the view inside that same call and do not store
// it.
template <std::size_t N> std::string_view View(const std::array<std::uint8_t, N>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

template <std::size_t N> void Append(std::string& out, const std::array<std::uint8_t, N>& bytes)
{
    out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

void AppendDecimal(std::string& out, float value)
{
    PackedDecimal decimal;
    PackedDecimal::FromFloat(&value, &decimal);
    decimal.AppendTo(out);
}

// Cuts a fixed-width field at its first NUL; a field filled to its full width has none and is
// returned whole. The result points into the input buffer.
std::string_view TextIn(std::string_view field)
{
    auto end = field.find('\0');
    return end == std::string_view::npos ? field : field.substr(0, end);
}

// Only `text` is folded to upper case, and only for ASCII letters, so `two` must be given in
// capitals. Text shorter than two characters never matches.
bool SameLetters(std::string_view text, const char* two)
{
    if (text.size() < 2)
        return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return upper(text[0]) == two[0] && upper(text[1]) == two[1];
}

// A frame whose count is known only after its items: the head is rewritten.
void SetFrameHead(std::string& frame, std::int32_t subType, std::int32_t count)
{
    // Overwrites the old head in place, which requires the head to have the same length for the
    // provisional count 0 and for the final count.
    auto head = HostFrame::Head(kHostFrameRecords, subType, count);
    frame.replace(0, head.size(), head);
}

} // namespace

CKelvanorService::CKelvanorService(SessionContext& context, CDRQuoteLink* link, const ILocalZone* zone)
    : CBaseService(context), m_injectedLink(link), m_zone(zone ? zone : &m_machineZone)
{}

// A service destroyed without its stop leaves no pointer to it in the link
// (the process's link may be gone already at exit).
CKelvanorService::~CKelvanorService()
{
    // Existing() may return null, which is why the pointer is tested here instead of going through
    // Link(), which dereferences its result. The market noted in OnStart is used, as that is the
    // one this service was registered under.
    auto* link = m_injectedLink ? m_injectedLink : CDRQuoteLink::Existing();
    if (m_bRegistered && link)
        link->Forget(m_nRegisteredMarket, this);
}

CDRQuoteLink& CKelvanorService::Link() const
{
    return m_injectedLink ? *m_injectedLink : CDRQuoteLink::GetInstance();
}

// ---------------------------------------------------------------------------
// The host's requests

bool CKelvanorService::Queue(const KelvanorRequest& request)
{
    // Refusing unknown kinds here keeps RequestData from casting kNoPeriod to an unsigned 16-bit
    // period, which would send 65535 to the library.
    if (PeriodOf(request.kind) == kNoPeriod) {
        LOG_LINE(
            "[Kelvanor ForEx] request of kind 0x%x for %s dropped: the library serves ticks and bars only",
            request.kind, LabelOf(request.code).c_str());
        return false;
    }
    m_queue.push_back(request);
    return true;
}

// Compares code and kind but not the start time, so a request for the same series from another
// start also counts as the one in progress.
bool CKelvanorService::HeadIs(std::int32_t code, std::int32_t kind) const
{
    return !m_queue.empty() && m_queue.front().code == code && m_queue.front().kind == kind;
}

void CKelvanorService::SetTraceList(std::vector<std::int32_t>& codes, std::int32_t /*value*/)
{
    TP_CHECK_UI_THREAD();
    // Only a list of exactly one code asks for ticks; an empty or longer list is ignored.
    if (codes.size() != 1)
        return;
    // Must be read before Queue appends. If the queue already had an entry, that one is in
    // progress, and calling RequestData would send it to the library a second time.
    const bool wasEmpty = m_queue.empty();
    if (Queue({codes.front(), kKindTick, 1, 0}) && wasEmpty)
        RequestData();
}

void CKelvanorService::AddHistRequest(std::int32_t code, std::int32_t kind, std::int32_t from)
{
    TP_CHECK_UI_THREAD();
    // A start of 0 is allowed and means no start time. Only the head is checked for a repeat;
    // duplicates further back stay queued until CleanBehindHead runs.
    if (from < 0 || HeadIs(code, kind))
        return;
    const bool wasEmpty = m_queue.empty();
    if (Queue({code, kind, 1, from}) && wasEmpty)
        RequestData();
}

void CKelvanorService::AddLinkedHistRequest(std::int32_t code, std::int32_t kind, std::int32_t value)
{
    AddHistRequest(code, kind, value);
}

void CKelvanorService::SetMultiHistRequest(MultiHistMap codes, std::int32_t kind)
{
    TP_CHECK_UI_THREAD();
    const bool wasEmpty = m_queue.empty();
    bool queued = false;
    // Queue stands on the left of || so that it runs for each code that is not the head; the other
    // way round, the first success would short-circuit the rest. The entries carry single = 0,
    // which keeps CleanBehindHead from collapsing them into one another.
    for (const auto& [code, start] : codes)
        if (!HeadIs(code, kind))
            queued = Queue({code, kind, 0, start}) || queued;
    if (queued && wasEmpty)
        RequestData();
}

void CKelvanorService::SetListRequest(std::vector<std::int32_t> values, std::int32_t code)
{
    TP_CHECK_UI_THREAD();
    if (values.size() != 3)
        return;
    const bool wasEmpty = m_queue.empty();
    // The three values are the start times of the one-minute, five-minute and day bars in that
    // order; ticks go first and without a start. A negative value is not refused here, but
    // RequestData treats it as no start.
    const KelvanorRequest requests[] = {{code, kKindTick, 0, 0},
                                        {code, kKindMin1, 0, values[0]},
                                        {code, kKindMin5, 0, values[1]},
                                        {code, kKindDay, 0, values[2]}};
    bool queued = false;
    for (const auto& request : requests)
        if (!HeadIs(request.code, request.kind))
            queued = Queue(request) || queued;
    if (queued && wasEmpty)
        RequestData();
}

// ---------------------------------------------------------------------------
// Start and stop

void CKelvanorService::OnStart()
{
    m_queue.clear();
    m_bHeadSent = false;
    auto& settings = *Context().settings;
    auto& catalogue = *Context().catalogue;
    if (!Link().Context())
        Link().SetContext(&Context());
    auto* type = Type();
    // A missing type or a server id of 0 or less counts as no server. The method then reports the
    // failed sign-in and returns before connecting or registering.
    const std::int32_t serverId = type ? type->m_nCurServer : 0;
    auto* server = serverId > 0 ? catalogue.FindServer(serverId) : nullptr;
    if (!server) {
        LOG_LINE("service %d: type %d has no known current server (%d); the quote library is not connected",
                 m_nServiceID, m_nTypeID, serverId);
        settings.ShowServerState(m_nTypeID, 0, settings.LngText("Server", "SignInFailed1"), "");
        return;
    }
    Link().Connect(MarketCode(), server->m_nServerID, server->m_strAddress, server->m_nPort);
    Link().Register(MarketCode(), this);
    m_bRegistered = true;
    // Kept for the destructor, which must name the market to Forget if OnStop did not run first.
    m_nRegisteredMarket = MarketCode();
    settings.ShowServerState(m_nTypeID, 0, settings.LngText("Server", "SignIning"), "");
}

void CKelvanorService::OnStop()
{
    // With the queue empty, an answer that still arrives matches no head, so FinishDllRequest
    // sends nothing further.
    m_queue.clear();
    m_bHeadSent = false;
    Link().Release(MarketCode());
    // Makes the destructor skip Forget after a regular stop.
    m_bRegistered = false;
}

// ---------------------------------------------------------------------------
// The request queue

void CKelvanorService::RequestData()
{
    while (!m_queue.empty()) {
        // A copy, because the entry is still compared with the queue's front after AskData has
        // returned.
        const auto head = m_queue.front();
        // Unsigned, so that a code with its top bit set shifts without sign extension. Code
        // 0x00054321 splits into market 0x4321 and index 5, the reverse of how OnRecvCodeTable
        // composes it.
        const auto code = static_cast<std::uint32_t>(head.code);
        DRAskBlock block;
        block.market = static_cast<std::uint16_t>(code & 0xFFFF);
        block.index = static_cast<std::uint16_t>(code >> 16);
        block.period = static_cast<std::uint16_t>(PeriodOf(head.kind));
        CivilTime start;
        // Without a start, or if the conversion to local time fails, block.start keeps its default
        // and the request still goes out.
        if (head.start > 0 && m_zone->ToLocal(head.start, start))
            block.start = DRDateTimeOf(start);
        LOG_LINE("[Kelvanor ForEx] Request label=%s, type=%d\r\n", LabelOf(head.code).c_str(), block.period);
        // Time and flag are set before the call: should an answer be handled inside AskData,
        // FinishHead clears the flag, and setting it afterwards would overwrite that.
        m_nHeadSentMs = Clock().TickMs();
        m_bHeadSent = true;
        if (Link().AskData(block.Bytes()))
            return;
        LOG_LINE("[Kelvanor ForEx] the quote library takes no requests; label=%s, type=%d finished",
                 LabelOf(head.code).c_str(), block.period);
        // A refused request counts as finished and the loop tries the next one, so a link that
        // refuses them all empties the queue in a single call. The comparison keeps an entry other
        // than the refused one from being removed.
        m_bHeadSent = false;
        if (!m_queue.empty() && m_queue.front() == head)
            m_queue.pop_front();
    }
}

void CKelvanorService::FinishDllRequest(std::int32_t period, std::int32_t code)
{
    const auto kind = KindOf(period);
    if (kind == 0)
        return;
    if (!HeadIs(code, kind)) {
        LOG_LINE("[Kelvanor ForEx] answer label=%s, type=%d is not the outstanding request; the queue waits",
                 LabelOf(code).c_str(), period);
        return;
    }
    // The clean-up compares entries with the head, so it must run while the answered request is
    // still at the front; FinishHead then removes it and sends the next.
    CleanBehindHead();
    FinishHead();
}

// Shared by the answer and the time-out. The time-out does not clean the queue first, so a
// duplicate of the timed-out request stays and is asked again.
void CKelvanorService::FinishHead()
{
    if (!m_queue.empty())
        m_queue.pop_front();
    m_bHeadSent = false;
    RequestData();
}

// Walks the entries behind the head from the last back to the second:
// duplicates of the head and of the second entry vanish, and a single second
// entry is replaced by the newest single entry of its kind (list entries, the
// parts of a multi-stock or list request, are never collapsed).
void CKelvanorService::CleanBehindHead()
{
    if (m_queue.size() < 2)
        return;
    const auto head = m_queue.front();
    bool replaced = false;
    // Example with single tick requests for stocks A, B, C and D, A being the head: at i = 3, D
    // overwrites B and its own slot is erased; at i = 2, C is only erased because `replaced` is
    // set; A and D remain. Going backwards keeps the indexes still to be visited valid after an
    // erase.
    for (std::size_t i = m_queue.size() - 1; i >= 1; --i) {
        const auto entry = m_queue[i];
        // Fetched anew in each round, since erasing from a deque can invalidate references and an
        // earlier round may have put another request into slot 1.
        const auto& second = m_queue[1];
        if (entry.code == head.code && entry.kind == head.kind) {
            m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (i != 1 && entry.code == second.code && entry.kind == second.kind) {
            m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (i != 1 && second.single && entry.single && entry.kind == second.kind) {
            if (!replaced) {
                m_queue[1] = entry;
                replaced = true;
            }
            m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (i == 1)
            break;
    }
}

void CKelvanorService::CheckRequestTimeOut()
{
    // Without a sent head, m_nHeadSentMs belongs to an earlier request and must not be measured
    // against.
    if (m_queue.empty() || !m_bHeadSent)
        return;
    const auto waited = Clock().TickMs() - m_nHeadSentMs;
    if (waited < kDllRequestTimeoutMs)
        return;
    // A reference into the queue, so the log line has to come before FinishHead removes the entry.
    const auto& head = m_queue.front();
    LOG_LINE("[Kelvanor ForEx] no answer for label=%s, type=%d after %lld ms; request finished",
             LabelOf(head.code).c_str(), PeriodOf(head.kind), static_cast<long long>(waited));
    FinishHead();
}

// The library's frames (its code table, quotes and ticks) are none of the
// market's states: nothing sends them again when a peer lost them.
void CKelvanorService::SendToHost(const std::string& frame)
{
    HostPayload::SendFrame(Context(), frame, HostPost::Other());
}

// ---------------------------------------------------------------------------
// Answers

void CKelvanorService::OnRecvCodeTable(std::string_view body, std::int32_t count)
{
    ByteReader reader(body);
    const auto market = reader.U16();
    // The market's first bytes are used twice: as a number in the stock codes and as text in the
    // label keys and prefixes.
    const std::string marketText(TextIn(body.substr(0, KELVANOR_TABLE_MARKET_WIDTH)));
    reader.Seek(KELVANOR_TABLE_AT_ZONE);
    const auto zone = reader.I32();
    reader.Seek(KELVANOR_TABLE_AT_SESSIONS);
    auto sessions = static_cast<int>(reader.I16());
    // More sessions than the arrays have room for would read past the opening and closing times
    // into other fields. A negative count simply runs no round.
    if (sessions > KELVANOR_TABLE_SESSION_ROOM) {
        LOG_LINE("code table of market 0x%04x: %d sessions cut to %d", market, sessions,
                 static_cast<int>(KELVANOR_TABLE_SESSION_ROOM));
        sessions = KELVANOR_TABLE_SESSION_ROOM;
    }
    std::string hours;
    for (int i = 0; i < sessions; ++i) {
        reader.Seek(KELVANOR_TABLE_AT_OPENS + 2 * static_cast<std::size_t>(i));
        const int open = reader.I16();
        reader.Seek(KELVANOR_TABLE_AT_CLOSES + 2 * static_cast<std::size_t>(i));
        const int close = reader.I16();
        // Sessions are joined without a separator, nine characters each: 930 to 1130 and 1300 to
        // 1500 become "0930-11301300-1500".
        hours += FormatString("%04d-%04d", open, close);
    }
    // Checked before the first member is changed, so a truncated or empty table leaves the zone,
    // the maps and the loaded flag as they were.
    if (!reader.Ok() || count <= 0 ||
        body.size() < KELVANOR_TABLE_HEAD_SIZE + static_cast<std::size_t>(count) * KELVANOR_STOCK_SIZE)
        return;
    m_nTimeZone = zone;
    const auto zoneBits = BitSplit8(static_cast<std::uint8_t>(zone & 0xFF));

    std::string frame = HostFrame::Head(kHostFrameRecords, kSubTypeCodeTable, count);
    frame.reserve(frame.size() + 18 +
                  static_cast<std::size_t>(count) * (2 + 9 + 34 + 2 + 31 + 10 + 2 + 45 + 10));
    SnapTag::Append(frame, 'M', View(BitPairSplit16(market)));
    for (std::int32_t i = 0; i < count; ++i) {
        const auto record =
            body.substr(KELVANOR_TABLE_HEAD_SIZE + static_cast<std::size_t>(i) * KELVANOR_STOCK_SIZE,
                        KELVANOR_STOCK_SIZE);
        const auto label = TextIn(record.substr(0, KELVANOR_STOCK_LABEL_WIDTH));
        const auto name = TextIn(record.substr(KELVANOR_STOCK_AT_NAME, KELVANOR_STOCK_NAME_WIDTH));
        // A stock's position in the table becomes the upper half of its code, so the third stock
        // of market 0x4321 is 0x00024321. RequestData sends that position back to the library as
        // the index.
        const auto code = static_cast<std::int32_t>((static_cast<std::uint32_t>(i) << 16) | market);
        SnapTag::Append(frame, 'L', label.substr(0, 9));
        SnapTag::Append(frame, 'F', View(NibbleSplitData(code)));
        SnapTag::Append(frame, 'N', name.substr(0, 31));
        SnapTag::Append(frame, 'D', View(BitSplit8(static_cast<std::uint8_t>(GetPriceDecimals(label)))));
        SnapTag::Append(frame, 'T', std::string_view(hours).substr(0, hours.size() & 0xFF));
        SnapTag::Append(frame, 'Z', View(zoneBits));

        StkInfo info;
        info.code = code;
        info.name = std::string(name.substr(0, StkInfo::kMaxName));
        info.label = std::string(label.substr(0, StkInfo::kMaxLabel));
        info.prefix = marketText.substr(0, StkInfo::kMaxPrefix);
        m_mapStkInfo[code] = info;
        // The key holds the full label, while the frame and StkInfo hold shortened ones.
        m_mapLabelCode[marketText + std::string(label)] = code;
    }
    m_bCodeTableLoaded = 1;
    SendToHost(frame);
}

void CKelvanorService::OnRecvQuotes(std::string_view block, std::int32_t count)
{
    if (count <= 0 || block.size() < 2 + static_cast<std::size_t>(count) * KELVANOR_QUOTE_SIZE)
        return;
    ByteReader reader(block);
    const auto market = reader.U16();
    std::string frame = HostFrame::Head(kHostFrameSnapshot, kSubTypeQuotes, count);
    // F, D, T, 5 prices, V, A, b, B, s, S with their tag heads.
    constexpr std::size_t kPerRecord = 3 * 34 + 5 * 6 + 34 + 66 + 2 * (22 + 162);
    frame.reserve(frame.size() + 18 + static_cast<std::size_t>(count) * kPerRecord);
    SnapTag::Append(frame, 'M', View(BitPairSplit16(market)));
    std::string levels;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto index = reader.U16();
        const auto time = reader.I32();
        // Layout of the 28 values: 0 to 4 prices, 5 volume, 6 amount, 8 to 12 and 13 to 17 the
        // prices and volumes of the b/B levels, 18 to 22 and 23 to 27 those of s/S. Value 7 is
        // read but not sent.
        std::array<float, 28> f{};
        for (auto& value : f)
            value = reader.F32();
        // The loop reads on without seeking, so these two bytes must be consumed or the following
        // records would be read out of step.
        reader.Skip(2);
        // Drops the whole frame, because its head already announces `count` records.
        if (!reader.Ok())
            return;
        const auto code = static_cast<std::int32_t>((static_cast<std::uint32_t>(index) << 16) | market);
        const auto when = LocalDateAndTime(*m_zone, time);
        SnapTag::Append(frame, 'F', View(NibbleSplitData(code)));
        SnapTag::Append(frame, 'D', View(NibbleSplitData(when.date)));
        SnapTag::Append(frame, 'T', View(NibbleSplitData(when.time)));
        const char priceTags[] = {'Y', 'O', 'H', 'L', 'N'};
        for (int k = 0; k < 5; ++k) {
            frame.push_back(priceTags[k]);
            // Length byte of the tag; it has to match the four bytes AppendDecimal adds.
            frame.push_back(4);
            AppendDecimal(frame, f[static_cast<std::size_t>(k)]);
        }
        // A volume or amount that is not finite leaves its tag out, whereas a level volume that is
        // not finite is sent as 0, because the five level slots are positional.
        if (std::isfinite(f[5]))
            SnapTag::Append(frame, 'V', View(NibbleSplitData(SaturatedInt32(f[5]))));
        if (std::isfinite(f[6]))
            SnapTag::Append(frame, 'A', View(ByteSplit64(SaturatedInt64(f[6]))));
        auto appendLevels = [&](char priceTag, char volumeTag, std::size_t first) {
            levels.clear();
            for (std::size_t k = 0; k < 5; ++k)
                AppendDecimal(levels, f[first + k]);
            SnapTag::Append(frame, priceTag, levels);
            levels.clear();
            for (std::size_t k = 0; k < 5; ++k)
                Append(levels, NibbleSplitData(SaturatedInt32(f[first + 5 + k])));
            SnapTag::Append(frame, volumeTag, levels);
        };
        appendLevels('b', 'B', 8);
        appendLevels('s', 'S', 18);
    }
    SendToHost(frame);
}

void CKelvanorService::OnRecvTickData(std::string_view records, std::int32_t code, std::int32_t count)
{
    LOG_LINE("[Kelvanor ForEx] Receive label=%s, type=%d\r\n", LabelOf(code).c_str(), 3);
    if (count <= 0 || records.size() < static_cast<std::size_t>(count) * KELVANOR_TICK_SIZE)
        return;
    const auto market = static_cast<std::uint16_t>(static_cast<std::uint32_t>(code) & 0xFFFF);
    // The count 0 is provisional: skipped ticks make the real number known only after the loop,
    // where SetFrameHead fills it in.
    std::string frame = HostFrame::Head(kHostFrameRecords, kSubTypeTicks, 0);
    frame.reserve(frame.size() + (1 + static_cast<std::size_t>(count)) * kTickItemSize);
    HostFrame::AppendIdentityItem(frame, market, code, kTickItemSize);
    ByteReader reader(records);
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto time = reader.I32();
        const auto price = reader.F32();
        const auto volume = reader.F32();
        const auto amount = reader.F32();
        // A price that is not finite is no price (NaN is not below 0.001 either).
        if (time <= 0 || !std::isfinite(price) || price < 0.001f)
            continue;
        const auto when = LocalDateAndTime(*m_zone, time);
        Append(frame, NibbleSplitData(when.date));
        Append(frame, NibbleSplitData(when.time));
        AppendDecimal(frame, price);
        // A volume or amount that is not finite becomes 0 and the tick is kept.
        Append(frame, NibbleSplitData(SaturatedInt32(volume)));
        Append(frame, ByteSplit64(SaturatedInt64(amount)));
        frame.append(32, '\0');
        ++written;
    }
    if (written < count)
        LOG_LINE("[Kelvanor ForEx] label=%s: %d of %d ticks left out (no time, or no usable price)",
                 LabelOf(code).c_str(), count - written, count);
    // The identity item counts as one. Of three ticks with one priced 0, two are written and the
    // head says 3; if none is usable, the frame still goes out with the identity item alone.
    SetFrameHead(frame, kSubTypeTicks, 1 + written);
    SendToHost(frame);
}

void CKelvanorService::OnRecvHisData(std::int32_t period, std::string_view records, std::int32_t code,
                                     std::int32_t count)
{
    LOG_LINE("[Kelvanor ForEx] Receive label=%s, type=%d\r\n", LabelOf(code).c_str(), period);
    // Period 3 is refused because ticks have their own item layout and go through OnRecvTickData.
    if (count <= 0 || period < 0 || period > 2 ||
        records.size() < static_cast<std::size_t>(count) * KELVANOR_BAR_SIZE)
        return;
    // Maps day bars (0) to 259, five-minute (1) to 258 and one-minute (2) to 257.
    const std::int32_t subType = 259 - period;
    const auto market = static_cast<std::uint16_t>(static_cast<std::uint32_t>(code) & 0xFFFF);
    std::string frame = HostFrame::Head(kHostFrameRecords, subType, 0);
    frame.reserve(frame.size() + (1 + static_cast<std::size_t>(count)) * kBarItemSize);
    HostFrame::AppendIdentityItem(frame, market, code, kBarItemSize);
    // The library's bar times are the market's local time counted as if it
    // were UTC+8: moved by the market's zone they give the host's wall time.
    const std::int64_t shift = static_cast<std::int64_t>(m_nTimeZone) * 3600;
    ByteReader reader(records);
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto time = reader.I32();
        std::array<float, 6> f{};
        for (auto& value : f)
            value = reader.F32();
        const auto extra1 = reader.U16();
        const auto extra2 = reader.U16();
        if (time == 0 || std::isnan(f[0]) || std::isnan(f[1]) || std::isnan(f[2]) || std::isnan(f[3]))
            continue;
        CivilTime civil;
        // If the conversion fails, the bar is still written, with a default date and time.
        const auto when = UtcCivil(time + shift, civil) ? DateAndTimeOf(civil) : DateAndTime{};
        Append(frame, NibbleSplitData(when.date));
        Append(frame, NibbleSplitData(when.time));
        for (std::size_t k = 0; k < 4; ++k)
            AppendDecimal(frame, f[k]);
        Append(frame, NibbleSplitData(SaturatedInt32(f[4])));
        Append(frame, ByteSplit64(SaturatedInt64(f[5])));
        Append(frame, BitPairSplit16(extra1));
        Append(frame, BitPairSplit16(extra2));
        ++written;
    }
    if (written < count)
        LOG_LINE("[Kelvanor ForEx] label=%s: %d of %d bars left out (no time, or a price not a number)",
                 LabelOf(code).c_str(), count - written, count);
    SetFrameHead(frame, subType, 1 + written);
    SendToHost(frame);
}

// m_strLabel selects the market and the stock's label the exception within it: in "SQ", labels
// starting with "AU" have 2 decimals and the others 0. A market matching no case, or with a label
// shorter than two characters, gets 2.
int CKelvanorService::GetPriceDecimals(std::string_view label) const
{
    const std::string_view market = m_strLabel;
    if (SameLetters(market, "WH"))
        return 5;
    if (SameLetters(market, "SQ"))
        return SameLetters(label, "AU") ? 2 : 0;
    if (SameLetters(market, "ZJ"))
        return SameLetters(label, "TF") ? 3 : 1;
    if (SameLetters(market, "DL") || SameLetters(market, "DY"))
        return SameLetters(label, "BB") || SameLetters(label, "FB") ? 2 : 0;
    if (SameLetters(market, "ZZ"))
        return SameLetters(label, "TC") ? 2 : 0;
    if (SameLetters(market, "SY") || SameLetters(market, "JH"))
        return 0;
    return 2;
}
