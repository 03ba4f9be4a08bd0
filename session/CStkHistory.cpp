#include "session/CStkHistory.h"

#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/PackedDecimal.h"
#include "platform/LocalTime.h"
#include "session/CBaseService.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace HostPayload;

constexpr std::int32_t kKindMin1 = 61441;
constexpr std::int32_t kKindMin5 = 61442;
constexpr std::int32_t kKindDay = 61443;
constexpr std::size_t kHistoryRecordBytes = 32; // the record as the services knew it
constexpr double kPriceTolerance = 0.01;

// "发送历史数据 nMarketID=%d, nStkCode=%d, nType=%d, nSize=%d \r\n" in GBK.
constexpr const char kTextSending[] =
    "\xb7\xa2\xcb\xcd\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd nMarketID=%d, nStkCode=%d, "
    "nType=%d, nSize=%d \r\n";
// "已过滤错误数据\r\n"
constexpr const char kTextFiltered[] = "\xd2\xd1\xb9\xfd\xc2\xcb\xb4\xed\xce\xf3\xca\xfd\xbe\xdd\r\n";

const char* KindName(std::int32_t kind)
{
    switch (kind) {
    case kKindMin1:
        return "MIN1";
    case kKindMin5:
        return "MIN5";
    case kKindDay:
        return "DAY";
    default:
        return "";
    }
}

// The request a frame of bars answers, for the log line of its loss.
std::string HistoryRequest(const CBaseService& service, std::int32_t code, std::int32_t kind)
{
    const char* name = KindName(kind);
    return "history of " + service.m_strLabel + " " + service.GetStkInfo(code).label + " " +
           (*name != 0 ? name : "other") + " bars";
}

bool InPriceRange(float value)
{
    return value >= 1e-7f && value <= 9999999.0f;
}

// A bar is plausible when its time is positive, its prices lie in the range a
// PackedDecimal holds and open, close and low do not lie above high (nor low
// above open or close) by more than 0.01.
bool Plausible(const HistoryRecord& bar)
{
    if (bar.time < 1 || !InPriceRange(bar.open) || !InPriceRange(bar.high) || !InPriceRange(bar.low) ||
        !InPriceRange(bar.close))
        return false;
    const double open = bar.open, high = bar.high, low = bar.low, close = bar.close;
    return open - high <= kPriceTolerance && close - high <= kPriceTolerance &&
           low - high <= kPriceTolerance && low - open <= kPriceTolerance && low - close <= kPriceTolerance;
}

// The PackedDecimal codes of the prices met in one frame: a stock's bars
// repeat a small set of prices, and the encoding's step-by-step scaling is the
// dearest part of a bar item. An open-addressed table keyed by the float's
// bits (an entry answers only for the very bits it was made from; code 0,
// which no price encodes to, marks a free slot); a price that finds no room
// near its place is encoded directly. Frames of few bars encode every price
// directly (clearing the table would cost more than it saves).
class CPriceCodes
{
public:
    explicit CPriceCodes(std::size_t bars)
    {
        if (bars < kCachedFrom)
            return;
        m_slots.resize(std::bit_ceil(std::min(2 * bars, kMostSlots)));
        m_shift = 32 - std::countr_zero(m_slots.size());
    }

    void Put(std::uint8_t* item, std::size_t offset, float value)
    {
        const std::uint32_t code = CodeOf(value);
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(item + offset, &code, sizeof code);
        else
            PutInt32(item, offset, static_cast<std::int32_t>(code));
    }

private:
    static constexpr std::size_t kCachedFrom = 64;
    static constexpr std::size_t kMostSlots = 4096;
    static constexpr std::size_t kProbes = 8;
    struct Slot
    {
        std::uint32_t key = 0;
        std::uint32_t code = 0;
    };

    std::uint32_t CodeOf(float value)
    {
        if (m_slots.empty())
            return PackedDecimal::OfFloat(value).bits;
        const auto key = std::bit_cast<std::uint32_t>(value);
        const std::size_t mask = m_slots.size() - 1;
        // The product's high bits: they depend on every bit of the key.
        std::size_t at = (key * std::uint32_t{0x9E3779B1}) >> m_shift;
        for (std::size_t probe = 0; probe < kProbes; ++probe, at = (at + 1) & mask) {
            Slot& slot = m_slots[at];
            if (slot.code == 0) {
                slot = Slot{key, PackedDecimal::OfFloat(value).bits};
                return slot.code;
            }
            if (slot.key == key)
                return slot.code;
        }
        return PackedDecimal::OfFloat(value).bits;
    }

    std::vector<Slot> m_slots;
    int m_shift = 0;
};

// The bars' local dates and clocks, with the date's 32 item bytes kept: the
// bars of a frame mostly share their day.
class CBarDates
{
public:
    void Put(std::uint8_t* item, std::int32_t time)
    {
        const DateClock local = m_dates.Get(time);
        if (!m_valid || local.date != m_date) {
            PutM32(m_dateBytes.data(), 0, local.date);
            m_date = local.date;
            m_valid = true;
        }
        std::memcpy(item, m_dateBytes.data(), m_dateBytes.size());
        PutM32(item, 32, local.clock);
    }

private:
    CDateClockCache m_dates;
    std::array<std::uint8_t, 32> m_dateBytes{};
    std::int32_t m_date = 0;
    bool m_valid = false;
};

// The item is zero-filled, and a split integer of 0 is all zero bytes: zero
// values need no writing.
template <class Bar> void PutBar(std::uint8_t* item, const Bar& bar, CBarDates& dates, CPriceCodes& prices)
{
    dates.Put(item, bar.time);
    prices.Put(item, 64, bar.open);
    prices.Put(item, 68, bar.high);
    prices.Put(item, 72, bar.low);
    prices.Put(item, 76, bar.close);
    if (const std::int32_t volume = Low32(bar.volume); volume != 0)
        PutM32(item, 80, volume);
    if (const std::int64_t amount = SaturatingInt64(bar.amount); amount != 0)
        PutM64(item, 112, amount);
}

template <class Bar> bool EarlierBar(const Bar& a, const Bar& b)
{
    return a.time < b.time;
}

// The bars by time: the given ones when they already are (the usual case, a
// stored node's bars), else a sorted copy in `sorted`.
template <class Bar> std::span<const Bar> InTimeOrder(std::span<const Bar> bars, std::vector<Bar>& sorted)
{
    if (std::is_sorted(bars.begin(), bars.end(), EarlierBar<Bar>))
        return bars;
    sorted.assign(bars.begin(), bars.end());
    std::sort(sorted.begin(), sorted.end(), EarlierBar<Bar>);
    return sorted;
}

// Whether the filter drops any of the bars (in time order): one with the time
// of the bar before it, or one that is not plausible.
bool AnyToDrop(std::span<const HistoryRecord> bars)
{
    for (std::size_t i = 0; i < bars.size(); ++i)
        if ((i > 0 && bars[i].time == bars[i - 1].time) || !Plausible(bars[i]))
            return true;
    return false;
}

} // namespace

std::int32_t CStkHistory::SubTypeOf(std::int32_t kind, std::int32_t sync)
{
    std::int32_t subType = 0;
    if (kind == kKindMin1)
        subType = 257;
    else if (kind == kKindMin5)
        subType = 258;
    else if (kind == kKindDay)
        subType = 259;
    if (sync != 0 && subType != 0)
        subType += 1039 - 257;
    return subType;
}

void CStkHistory::SendHistoryData(const CBaseService& service, std::span<const HistoryRecord28> records,
                                  std::int32_t code, std::int32_t kind)
{
    if (records.empty() || !FrameRoom::Fits(records.size() + 1, kBarItemBytes, "bars", std::to_string(code)))
        return;
    std::vector<HistoryRecord28> sorted;
    const auto bars = InTimeOrder(records, sorted);
    auto frame = FrameRoom::BeginRecordFrame(SubTypeOf(kind, 0), kBarItemBytes, bars.size() + 1, "bars",
                                             std::to_string(code));
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(service.m_nMarket), code);
    CBarDates dates;
    CPriceCodes prices(bars.size());
    for (const auto& bar : bars)
        if (bar.time != 0)
            PutBar(frame->AddItem(), bar, dates, prices);
    SendFrame(service.Context(), frame->Finish(), HostPost::Answer(HistoryRequest(service, code, kind)));
}

void CStkHistory::SendHistoryDataEx(CBaseService& service, std::int32_t code, std::int32_t kind,
                                    std::span<const HistoryRecord> records, std::int32_t sync,
                                    std::int32_t filter)
{
    WritePlainLogLine(LOG_TYPE_LOG, "CStkHistory::SendHistoryDataEx", __LINE__, kTextSending,
                      service.m_nServiceID, code, kind,
                      static_cast<int>(records.size() * kHistoryRecordBytes));
    if (records.empty() || !FrameRoom::Fits(records.size() + 1, kBarItemBytes, "bars", std::to_string(code)))
        return;
    std::vector<HistoryRecord> owned;
    std::span<const HistoryRecord> bars = InTimeOrder(records, owned);
    const std::string stockLabel = service.GetStkInfo(code).label;

    const bool removed = filter != 0 && AnyToDrop(bars);
    if (removed) {
        if (owned.empty())
            owned.assign(bars.begin(), bars.end());
        for (std::size_t i = owned.size(); i-- > 0;) {
            const HistoryRecord& bar = owned[i];
            if (i > 0 && bar.time == owned[i - 1].time) {
                LOG_ERROR("history data %d is duplicate. market=%s, stock=%s, time=%d\r\n", kind,
                          LogHead(service.m_strLabel).c_str(), LogHead(stockLabel).c_str(), bar.time);
            } else if (!Plausible(bar)) {
                LOG_ERROR("history data %d is incorrect. market=%s, stock=%s, time=%d, open=%.2f, high=%.2f, "
                          "low=%.2f, close=%.2f\r\n",
                          kind, LogHead(service.m_strLabel).c_str(), LogHead(stockLabel).c_str(), bar.time,
                          static_cast<double>(bar.open), static_cast<double>(bar.high),
                          static_cast<double>(bar.low), static_cast<double>(bar.close));
            } else {
                continue;
            }
            owned.erase(owned.begin() + static_cast<std::ptrdiff_t>(i));
        }
        bars = owned;
        WritePlainLogLine(LOG_TYPE_LOG, "CStkHistory::SendHistoryDataEx", __LINE__, "%s", kTextFiltered);
        LOG_ERROR("clear the history %d node data. market=%s, stock=%s", kind,
                  LogHead(service.m_strLabel).c_str(), LogHead(stockLabel).c_str());
        if (sync == 0)
            service.ClearHistoryData(code, kind);
        if (bars.empty())
            return;
    }

    const bool traced =
        service.Context().settings->IsTrackSpot(static_cast<std::uint16_t>(service.m_nServiceID), stockLabel);
    auto frame = FrameRoom::BeginRecordFrame(SubTypeOf(kind, sync), kBarItemBytes, bars.size() + 1, "bars",
                                             std::to_string(code));
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(service.m_nMarket), code);
    CBarDates dates;
    CPriceCodes prices(bars.size());
    std::int32_t lastTime = 0;
    for (const auto& bar : bars) {
        if (bar.time == 0)
            continue;
        std::uint8_t* item = frame->AddItem();
        PutBar(item, bar, dates, prices);
        if (bar.extra1 != 0)
            PutM16(item, 176, bar.extra1);
        if (bar.extra2 != 0)
            PutM16(item, 192, bar.extra2);
        lastTime = bar.time;
        if (traced)
            LOG_LINE("SEND-%s: label=%s%s; time:%s; open=%.3f; high=%.3f, low=%.3f, close=%.3f, vol=%.3f, "
                     "amt=%.3f\r\n",
                     KindName(kind), LogHead(service.m_strLabel).c_str(), LogHead(stockLabel).c_str(),
                     platform::FormatLocalTime("%Y-%m-%d %H:%M:%S", bar.time).c_str(),
                     static_cast<double>(bar.open), static_cast<double>(bar.high),
                     static_cast<double>(bar.low), static_cast<double>(bar.close), bar.volume, bar.amount);
    }
    if (sync != 0) {
        if (removed)
            service.m_nHisTime = -1;
        if (service.m_nHisTime >= 0 && frame->Count() > 1 && lastTime > service.m_nHisTime)
            service.m_nHisTime = lastTime;
    }
    SendFrame(service.Context(), frame->Finish(), HostPost::Answer(HistoryRequest(service, code, kind)));
}
