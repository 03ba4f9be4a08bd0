#include "session/CStkHistory.h"

#include "foundation/log/Log.h"
#include "platform/LocalTime.h"
#include "session/CBaseService.h"
#include "session/HostPayload.h"
#include "session/SessionPeers.h"

#include <algorithm>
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

template <class Bar> void PutBar(std::uint8_t* item, const Bar& bar, CDateClockCache& dates)
{
    const DateClock local = dates.Get(bar.time);
    PutM32(item, 0, local.date);
    PutM32(item, 32, local.clock);
    PutPrice(item, 64, bar.open);
    PutPrice(item, 68, bar.high);
    PutPrice(item, 72, bar.low);
    PutPrice(item, 76, bar.close);
    PutM32(item, 80, Low32(bar.volume));
    PutM64(item, 112, SaturatingInt64(bar.amount));
}

template <class Bar> bool EarlierBar(const Bar& a, const Bar& b)
{
    return a.time < b.time;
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

void CStkHistory::SendHistoryData(SessionContext& context, std::int32_t serviceId,
                                  std::span<const HistoryRecord28> records, std::int32_t code,
                                  std::int32_t kind)
{
    if (records.empty())
        return;
    CBaseService* service = context.settings ? context.settings->GetService(serviceId) : nullptr;
    if (!service)
        return;
    std::vector<HistoryRecord28> bars(records.begin(), records.end());
    std::sort(bars.begin(), bars.end(), EarlierBar<HistoryRecord28>);
    CRecordFrame frame(SubTypeOf(kind, 0), kBarItemBytes, bars.size() + 1);
    frame.AddIdentity(static_cast<std::uint16_t>(service->m_nMarket), code);
    CDateClockCache dates;
    for (const auto& bar : bars)
        if (bar.time != 0)
            PutBar(frame.AddItem(), bar, dates);
    SendFrame(context, frame.Finish());
}

void CStkHistory::SendHistoryDataEx(SessionContext& context, std::int32_t serviceId, std::int32_t code,
                                    std::int32_t kind, std::span<const HistoryRecord> records,
                                    std::int32_t sync, std::int32_t filter)
{
    WritePlainLogLine(LOG_TYPE_LOG, "CStkHistory::SendHistoryDataEx", __LINE__, kTextSending, serviceId, code,
                      kind, static_cast<int>(records.size() * kHistoryRecordBytes));
    if (records.empty())
        return;
    CBaseService* service = context.settings ? context.settings->GetService(serviceId) : nullptr;
    if (!service)
        return;
    std::vector<HistoryRecord> bars(records.begin(), records.end());
    std::sort(bars.begin(), bars.end(), EarlierBar<HistoryRecord>);
    const std::string stockLabel = service->GetStkInfo(code).label;

    bool removed = false;
    if (filter != 0) {
        for (std::size_t i = bars.size(); i-- > 0;) {
            const HistoryRecord& bar = bars[i];
            if (i > 0 && bar.time == bars[i - 1].time) {
                LOG_ERROR("history data %d is duplicate. market=%s, stock=%s, time=%d\r\n", kind,
                          service->m_strLabel.c_str(), stockLabel.c_str(), bar.time);
            } else if (!Plausible(bar)) {
                LOG_ERROR("history data %d is incorrect. market=%s, stock=%s, time=%d, open=%.2f, high=%.2f, "
                          "low=%.2f, close=%.2f\r\n",
                          kind, service->m_strLabel.c_str(), stockLabel.c_str(), bar.time,
                          static_cast<double>(bar.open), static_cast<double>(bar.high),
                          static_cast<double>(bar.low), static_cast<double>(bar.close));
            } else {
                continue;
            }
            bars.erase(bars.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    if (removed) {
        WritePlainLogLine(LOG_TYPE_LOG, "CStkHistory::SendHistoryDataEx", __LINE__, "%s", kTextFiltered);
        LOG_ERROR("clear the history %d node data. market=%s, stock=%s", kind, service->m_strLabel.c_str(),
                  stockLabel.c_str());
        if (sync == 0)
            service->ClearHistoryData(code, kind);
        if (bars.empty())
            return;
    }

    const bool traced = context.settings->IsTrackSpot(static_cast<std::uint16_t>(serviceId), stockLabel);
    CRecordFrame frame(SubTypeOf(kind, sync), kBarItemBytes, bars.size() + 1);
    frame.AddIdentity(static_cast<std::uint16_t>(service->m_nMarket), code);
    CDateClockCache dates;
    std::int32_t lastTime = 0;
    for (const auto& bar : bars) {
        if (bar.time == 0)
            continue;
        std::uint8_t* item = frame.AddItem();
        PutBar(item, bar, dates);
        PutM16(item, 176, bar.extra1);
        PutM16(item, 192, bar.extra2);
        lastTime = bar.time;
        if (traced)
            LOG_LINE("SEND-%s: label=%s%s; time:%s; open=%.3f; high=%.3f, low=%.3f, close=%.3f, vol=%.3f, "
                     "amt=%.3f\r\n",
                     KindName(kind), service->m_strLabel.c_str(), stockLabel.c_str(),
                     platform::FormatLocalTime("%Y-%m-%d %H:%M:%S", bar.time).c_str(),
                     static_cast<double>(bar.open), static_cast<double>(bar.high),
                     static_cast<double>(bar.low), static_cast<double>(bar.close), bar.volume, bar.amount);
    }
    if (sync != 0) {
        if (removed)
            service->m_nHisTime = -1;
        if (service->m_nHisTime >= 0 && frame.Count() > 1 && lastTime > service->m_nHisTime)
            service->m_nHisTime = lastTime;
    }
    SendFrame(context, frame.Finish());
}
