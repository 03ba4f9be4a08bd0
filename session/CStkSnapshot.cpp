/*
 * Sends one stock's quotes to the host as snapshot frames, with five or ten price levels. A single
 * quote passes through SendHeld, which for the service kHoldServiceId delays it until a different
 * quote or the cut timer releases it; a span of records skips that delay. While the stock must
 * wait, its newest record is kept and the stock is entered in the owner's m_waitingQuotes, for
 * SendWaiting to send later. The bits of m_nNewest tell which kinds of record there are to send
 * again, the same bits in m_nWaiting which of them still wait.
 */
#include "session/CStkSnapshot.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DebugOutput.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/SnapshotPayload.h"
#include "platform/LocalTime.h"
#include "session/CBaseService.h"
#include "session/CServiceCatalogue.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <cmath>
#include <exception>
#include <type_traits>

namespace {

constexpr std::int32_t kSubTypeSnapshot = kHostSubTypeSnapshot;
constexpr std::int32_t kSubTypeSnapshotFutures = kHostSubTypeSnapshotFutures;
constexpr std::int32_t kSubTypeSnapshot10 = 276;
constexpr double kSamePrice = 0.0001;

std::int32_t SubTypeOf5(const CBaseService& service)
{
    // The frame and its post both take their sub-type from here, so that they name the same
    // stream.
    return service.m_nServiceID == 769 || service.m_nServiceID == 770 ? kSubTypeSnapshotFutures
                                                                      : kSubTypeSnapshot;
}

// Held record and arriving record stand for the same quote: same time and a
// price within 0.0001 (the difference in single precision; NaN is not near).
// What a record of the stock replaces while it waits for a peer: the
// stock's older own record of the same kind.
HostPost OwnRecordPost(const CBaseService& service, std::int32_t subType, std::int32_t code)
{
    // The sub-type is part of the stream, which keeps a stock's five-level and ten-level records
    // apart.
    const QuoteStream stream{kHostFrameSnapshot, subType, static_cast<std::uint16_t>(service.m_nMarket),
                             true};
    return HostPost::Quote(HostQuote::Stock(stream, code));
}

// Decides whether an arrival replaces the held record or releases it. At the same time, 10.00 and
// 10.01 differ by 0.01 and are two quotes; at different times even equal prices are.
template <class Record> bool SameQuote(const Record& current, const Record& held)
{
    const float difference = current.newPrice - held.newPrice;
    return held.time == current.time && static_cast<double>(std::fabs(difference)) <= kSamePrice;
}

// The two overloads let the SendRecord template pick the layout by its record type.
void AppendItems(std::string& out, std::uint16_t market, std::int32_t code, const SnapshotRecord& record,
                 HostPayload::CDateClockCache& dates)
{
    SnapshotPayload::AppendRecord(out, market, code, record, dates);
}

void AppendItems(std::string& out, std::uint16_t market, std::int32_t code, const SnapshotRecord10& record,
                 HostPayload::CDateClockCache& dates)
{
    SnapshotPayload::AppendRecord10(out, market, code, record, dates);
}

} // namespace

void CStkSnapshot::CCutTimer::OnTimer()
{
    if (m_pOwner)
        m_pOwner->OnCutTimer();
}

void CStkSnapshot::CCutTimer10::OnTimer()
{
    if (m_pOwner)
        m_pOwner->OnCutTimer10();
}

// Timers run for kHoldServiceId alone, since SendHeld holds nothing back for other services. One
// timer is started, by the number of levels; any other number starts none.
CStkSnapshot::CStkSnapshot(CBaseService& owner, std::int32_t code, std::int32_t levels, float lastVolume)
    : m_nServiceID(owner.m_nServiceID), m_nStkCode(code), m_nLevels(levels), m_fLastVolume(lastVolume),
      m_owner(owner), m_context(owner.Context())
{
    const std::int32_t serviceId = m_nServiceID;
    if (serviceId != kHoldServiceId)
        return;
    if (levels == 5) {
        // Set before the start, as OnTimer does nothing without an owner.
        m_timer.m_pOwner = this;
        m_timer.Start(kCutTimerMs);
    } else if (levels == 10) {
        m_timer10.m_pOwner = this;
        m_timer10.Start(kCutTimerMs);
    } else {
        return;
    }
    DebugOutput(FormatString("%s: m_timer.Start(%d), MarketID:%d, StkCode:%d.\r\n",
                             "CStkSnapshot::CStkSnapshot", kCutTimerMs, serviceId, code));
}

// The timers end with their members (m_timer10 first); a waiting stock's
// place leaves its service's list unsent.
CStkSnapshot::~CStkSnapshot() = default;

CNodeManager& CStkSnapshot::Store() const
{
    return *m_context.store;
}

CStkSnapshot::CBurst::CBurst(CStkSnapshot& owner) : m_owner(owner), m_frames(owner.m_context)
{
    // While m_pBurst is set, SendHeld takes the burst's date cache instead of making a new one for
    // each record.
    owner.m_pBurst = this;
}

IClock& CStkSnapshot::Clock() const
{
    return SessionClock(m_context);
}

std::uint32_t CStkSnapshot::TickCount() const
{
    return static_cast<std::uint32_t>(Clock().TickMs());
}

void CStkSnapshot::LoadBasicSnapshot()
{
    if (m_bBasicLoaded)
        return;
    // Set before the work, so that a call made from within it returns at once.
    m_bBasicLoaded = 1;
    if (GetBasicSnapshot() != 0) {
        if (m_nLevels == 5)
            SendSnapshot();
        else
            SendSnapshot10();
    }
    // Comes after the basic snapshot was sent, so the host gets the basic quote before the update.
    if (m_bUpdateSeen && m_bBasicLoaded)
        GetUpdateSnapshot();
}

// Called as a record is written into a frame: one that waits leaves no line until it is sent, and
// one sent again to a peer is traced again.
void CStkSnapshot::TraceRecord(CBaseService& service, const char* where, std::int32_t time, double lastClose,
                               double open, double high, double low, double newPrice, double volume,
                               double amount) const
{
    // Only a followed market has a followed stock: the label is looked up for
    // its records only.
    const auto market = static_cast<std::uint16_t>(m_nServiceID);
    if (!m_context.settings->IsTrackSpot(market, std::string()))
        return;
    const std::string& label = service.LabelOf(m_nStkCode);
    if (!m_context.settings->IsTrackSpot(market, label))
        return;
    WriteLogLine(LOG_TYPE_LOG, where, __LINE__,
                 "SEND-STKDATA: code=%d; label=%s; time=%s; lastclose:%.3f; open:%.3f; high:%.3f; low:%.3f; "
                 "new:%.3f; volume:%f; amount:%f;\r\n",
                 m_nStkCode, label.c_str(), platform::FormatLocalTime("%Y-%m-%d %H:%M:%S", time).c_str(),
                 lastClose, open, high, low, newPrice, volume, amount);
}

IHostSender& CStkSnapshot::FramesTo() const
{
    return HostPayload::HostSenderOf(m_context);
}

// A stock that already waits goes on waiting even when the link is free again; a record sent
// directly would overtake the waiting one.
bool CStkSnapshot::MustWait() const
{
    return Waits() || HostPayload::HostSenderOf(m_context).Congested();
}

// SendWaiting and SendNewestTo both read this one copy, so a newer record replaces an older one
// that still waits.
void CStkSnapshot::KeepNewest(const SnapshotRecord& record)
{
    m_newestSnapshot = record;
    m_nNewest = static_cast<std::uint8_t>(m_nNewest | kWaits5);
}

void CStkSnapshot::KeepNewest(const SnapshotRecord10& record)
{
    m_newestSnapshot10 = record;
    m_nNewest = static_cast<std::uint8_t>(m_nNewest | kWaits10);
}

void CStkSnapshot::Wait(const SnapshotRecord& record, bool single)
{
    KeepNewest(record);
    // The single mark follows the newest record: it is cleared first, so a record from a span that
    // replaces a waiting single one does not set m_fLastVolume when it is sent.
    m_nWaiting =
        static_cast<std::uint8_t>((m_nWaiting & ~kWaits5Single) | kWaits5 | (single ? kWaits5Single : 0));
    m_owner.m_waitingQuotes.AddStock(m_waitPlace);
}

void CStkSnapshot::Wait(const SnapshotRecord10& record)
{
    KeepNewest(record);
    m_nWaiting = static_cast<std::uint8_t>(m_nWaiting | kWaits10);
    m_owner.m_waitingQuotes.AddStock(m_waitPlace);
}

void CStkSnapshot::SendOwnRecord()
{
    // Only a bit is kept, no copy: WriteOwnRecord writes the record at the time it is sent.
    m_nNewest = static_cast<std::uint8_t>(m_nNewest | kWaitsOwn);
    if (!MustWait()) {
        WriteOwnRecord(FramesTo(), kEveryPeer);
        return;
    }
    m_nWaiting = static_cast<std::uint8_t>(m_nWaiting | kWaitsOwn);
    m_owner.m_waitingQuotes.AddStock(m_waitPlace);
}

void CStkSnapshot::WaitWhole()
{
    if (m_nNewest == 0)
        return;
    // Each kind there is to send waits again. m_nNewest does not carry kWaits5Single, so this
    // alone does not make the resent record change m_fLastVolume.
    m_nWaiting = static_cast<std::uint8_t>(m_nWaiting | m_nNewest);
    m_owner.m_waitingQuotes.AddStock(m_waitPlace);
}

// Sends to one peer at once, without asking MustWait and without touching m_nWaiting: a record
// that waits for every peer still goes out later.
void CStkSnapshot::SendNewestTo(int slot)
{
    IHostSender& host = FramesTo();
    HostPayload::CDateClockCache dates;
    if ((m_nNewest & kWaits5) != 0)
        SendRecord(m_newestSnapshot, dates, host, slot);
    if ((m_nNewest & kWaits10) != 0)
        SendRecord(m_newestSnapshot10, dates, host, slot);
    if ((m_nNewest & kWaitsOwn) != 0)
        WriteOwnRecord(host, slot);
}

void CStkSnapshot::SendWaiting(IHostSender& host, HostPayload::CDateClockCache& dates)
{
    // Taken and cleared before sending, so a kind that is made to wait again during these sends
    // keeps its new bit.
    const std::uint8_t waiting = m_nWaiting;
    m_nWaiting = 0;
    if ((waiting & kWaits5) != 0) {
        // The direct path in SendHeld sets the last volume as it sends; for a record that waited
        // this is done here.
        if ((waiting & kWaits5Single) != 0)
            m_fLastVolume = static_cast<float>(m_newestSnapshot.volume);
        SendRecord(m_newestSnapshot, dates, host);
    }
    if ((waiting & kWaits10) != 0)
        SendRecord(m_newestSnapshot10, dates, host);
    if ((waiting & kWaitsOwn) != 0)
        WriteOwnRecord(host, kEveryPeer);
}

template <class Record>
void CStkSnapshot::SendRecord(const Record& record, HostPayload::CDateClockCache& dates, IHostSender& host,
                              int target)
{
    constexpr bool tenLevels = std::is_same_v<Record, SnapshotRecord10>;
    const CBaseService& service = m_owner;
    const std::size_t bytes = tenLevels ? SnapshotPayload::kRecord10Bytes : SnapshotPayload::kRecordBytes;
    const std::int32_t subType = tenLevels ? kSubTypeSnapshot10 : SubTypeOf5(service);
    std::string& frame = HostPayload::BeginFrame(kHostFrameSnapshot, subType, bytes);
    AppendItems(frame, static_cast<std::uint16_t>(service.m_nMarket), m_nStkCode, record, dates);
    TraceRecord(m_owner, tenLevels ? "CStkSnapshot::SendSnapshot10" : "CStkSnapshot::SendSnapshot",
                record.time, record.lastClose, record.open, record.high, record.low, record.newPrice,
                record.volume, record.amount);
    HostPayload::SetFrameCount(frame, 1);
    HostPayload::SendFrame(host, frame, OwnRecordPost(service, subType, m_nStkCode), target);
}

// For the holding service, current is the arrival and held the record kept back. With held empty,
// A (time 100, price 10.00) is held; B (time 100, price 10.00) takes its place; C (time 103)
// releases B and is held in turn. When the timer calls, current has time 0 and the held record
// goes out. Other services send current directly.
template <class Record>
void CStkSnapshot::SendHeld(Record& current, Record& held, std::uint32_t& holdTick, bool tenLevels)
{
    const bool holds = m_nServiceID == kHoldServiceId;
    const Record* toSend = &current;
    if (holds) {
        if (current.time > 0 && (held.time == 0 || SameQuote(current, held))) {
            held = current;
            holdTick = TickCount();
            // Marks the arrival as taken; otherwise the timer's next call would take it for a new
            // quote.
            current.time = 0;
            return;
        }
        toSend = &held;
    }
    if (toSend->time <= 0)
        return;

    if (MustWait()) {
        // Chosen at compile time, because only the five-level Wait has the single mark.
        if constexpr (std::is_same_v<Record, SnapshotRecord10>)
            Wait(*toSend);
        else
            Wait(*toSend, true);
    } else {
        if (!tenLevels)
            m_fLastVolume = static_cast<float>(toSend->volume);
        KeepNewest(*toSend);
        HostPayload::CDateClockCache single;
        SendRecord(*toSend, m_pBurst ? m_pBurst->m_dates : single, FramesTo());
    }

    // Must follow the sending: toSend points at held, which is overwritten here.
    if (holds) {
        if (current.time > 0) {
            held = current;
            holdTick = TickCount();
            current.time = 0;
        } else {
            // Zero means nothing is due, so the timer leaves the record alone until another is
            // held.
            holdTick = 0;
        }
    }
}

// Expects the quote in m_snapshot. The cut timer calls it too, with that slot's time at 0, to
// flush the held record.
void CStkSnapshot::SendSnapshot()
{
    SendHeld(m_snapshot, m_holdSnapshot, m_nHoldTick, false);
}

void CStkSnapshot::SendSnapshot10()
{
    SendHeld(m_snapshot10, m_holdSnapshot10, m_nHoldTick10, true);
}

void CStkSnapshot::SendSnapshot(std::span<const SnapshotRecord> records)
{
    SendRecords(m_owner, records);
}

void CStkSnapshot::SendSnapshot10(std::span<const SnapshotRecord10> records)
{
    SendRecords10(m_owner, records);
}

// All or nothing: one undated record drops the whole frame. With times 5, 0, 7 nothing is sent,
// kept or made to wait.
void CStkSnapshot::SendRecords(CBaseService& service, std::span<const SnapshotRecord> records)
{
    if (MustWait()) {
        // What the frame would carry last: nothing when a record is undated.
        for (const auto& record : records)
            if (record.time <= 0)
                return;
        // Only the last record survives a wait. It is not marked single, as the direct path below
        // leaves m_fLastVolume alone too.
        if (!records.empty())
            Wait(records.back(), false);
        return;
    }
    HostPayload::CDateClockCache dates;
    std::string& frame = HostPayload::BeginFrame(kHostFrameSnapshot, SubTypeOf5(service),
                                                 records.size() * SnapshotPayload::kRecordBytes);
    for (const auto& record : records) {
        if (record.time <= 0)
            return;
        AppendItems(frame, static_cast<std::uint16_t>(service.m_nMarket), m_nStkCode, record, dates);
        TraceRecord(service, "CStkSnapshot::SendSnapshot", record.time, record.lastClose, record.open,
                    record.high, record.low, record.newPrice, record.volume, record.amount);
    }
    // Kept only after the loop, so a dropped frame leaves the newest record as it was.
    if (!records.empty())
        KeepNewest(records.back());
    HostPayload::SetFrameCount(frame, 1);
    HostPayload::SendFrame(FramesTo(), frame, OwnRecordPost(service, SubTypeOf5(service), m_nStkCode));
}

// Undated records are skipped here and the others still go: with times 5, 0, 7 the frame carries 5
// and 7, and a waiting stock keeps 7.
void CStkSnapshot::SendRecords10(CBaseService& service, std::span<const SnapshotRecord10> records)
{
    if (MustWait()) {
        // The newest dated record; undated ones are never sent.
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            if (record->time > 0) {
                Wait(*record);
                break;
            }
        }
        return;
    }
    HostPayload::CDateClockCache dates;
    std::string& frame = HostPayload::BeginFrame(kHostFrameSnapshot, kSubTypeSnapshot10,
                                                 records.size() * SnapshotPayload::kRecord10Bytes);
    for (const auto& record : records) {
        if (record.time <= 0)
            continue;
        AppendItems(frame, static_cast<std::uint16_t>(service.m_nMarket), m_nStkCode, record, dates);
        TraceRecord(service, "CStkSnapshot::SendSnapshot10", record.time, record.lastClose, record.open,
                    record.high, record.low, record.newPrice, record.volume, record.amount);
        KeepNewest(record);
    }
    HostPayload::SetFrameCount(frame, 1);
    HostPayload::SendFrame(FramesTo(), frame, OwnRecordPost(service, kSubTypeSnapshot10, m_nStkCode));
}

void CStkSnapshot::OnCutTimer()
{
    try {
        // The unsigned difference holds across the wrap of the 32-bit tick: held at 0xFFFFFFF0 and
        // checked at 0x10, it gives 32.
        const auto waited = static_cast<std::int32_t>(TickCount() - m_nHoldTick);
        if (m_nHoldTick != 0 && waited >= static_cast<std::int32_t>(kHoldFlushMs))
            SendSnapshot();
    } catch (const std::exception& e) {
        LOG_LINE("stock %d of service %d: %s", m_nStkCode, m_nServiceID, e.what());
    }
}

void CStkSnapshot::OnCutTimer10()
{
    try {
        const auto waited = static_cast<std::int32_t>(TickCount() - m_nHoldTick10);
        // The ten-level slot has its own tick, so its flush does not depend on the five-level one.
        if (m_nHoldTick10 != 0 && waited >= static_cast<std::int32_t>(kHoldFlushMs))
            SendSnapshot10();
    } catch (const std::exception& e) {
        LOG_LINE("stock %d of service %d: %s", m_nStkCode, m_nServiceID, e.what());
    }
}
