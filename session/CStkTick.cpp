/*
 * Builds tick frames along one shared path. SendTicks opens the frame, adds the identity item,
 * passes each record to a function supplied by the sender, and sends the finished frame. That
 * function decides whether the record gets an item and writes its layout, using PutTickHead and
 * PutLevel3 for the parts the forms have in common. The tracing senders look up the trace setting
 * at the first tick they write and reuse it until the call ends.
 */
#include "session/CStkTick.h"

#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "hostlink/wire/HostPayload.h"
#include "platform/LocalTime.h"
#include "session/CBaseService.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"

#include <optional>
#include <string>

namespace {

using namespace HostPayload;

constexpr double kLowestPrice = 0.001;

// The comparison is made in double. The float nearest to 0.001 lies slightly above the double
// 0.001, so a tick priced at exactly 0.001 is kept, while one at 0.0005 is skipped when priceTest
// is set.
bool Skipped(std::int32_t time, float price, bool priceTest)
{
    return time <= 0 || (priceTest && static_cast<double>(price) < kLowestPrice);
}

// Bytes 0-163 of every tick item: date, clock, price, volume, amount.
void PutTickHead(std::uint8_t* item, std::int32_t time, float price, double volume, double amount,
                 CDateClockCache& dates)
{
    const DateClock local = dates.Get(time);
    PutM32(item, 0, local.date);
    PutM32(item, 32, local.clock);
    PutPrice(item, 64, price);
    PutM32(item, 68, Low32(volume));
    PutM64(item, 100, SaturatingInt64(amount));
}

// Follows the head with three levels a side: buy prices at 164, 168 and 172, buy volumes at 176,
// 208 and 240, sell prices at 272, 276 and 280, sell volumes at 284, 316 and 348. The last volume
// field ends at 380, which is the whole of a kLevel3ItemBytes item.
void PutLevel3(std::uint8_t* item, const Level3TickRecord& tick, CDateClockCache& dates)
{
    PutTickHead(item, tick.time, tick.price, tick.volume, tick.amount, dates);
    for (std::size_t level = 0; level < 3; ++level) {
        PutPrice(item, 164 + 4 * level, tick.buyPrice[level]);
        PutM32(item, 176 + 32 * level, static_cast<std::int32_t>(tick.buyVolume[level]));
        PutPrice(item, 272 + 4 * level, tick.sellPrice[level]);
        PutM32(item, 284 + 32 * level, static_cast<std::int32_t>(tick.sellVolume[level]));
    }
}

// Whether the followed stock's trace lines are due, and its label.
struct Trace
{
    bool on = false;
    std::string label;
};

// The label is fetched first because the setting is looked up by service id and label together.
Trace TraceOf(const CBaseService& service, std::int32_t code)
{
    Trace trace;
    trace.label = service.GetStkInfo(code).label;
    trace.on = service.Context().settings->IsTrackSpot(static_cast<std::uint16_t>(service.m_nServiceID),
                                                       trace.label);
    return trace;
}

std::string TimeText(std::int32_t time)
{
    return platform::FormatLocalTime("%Y-%m-%d %H:%M:%S", time);
}

// putItem gets the frame rather than a ready item, so that it can return without adding one for a
// skipped record. It runs synchronously and in list order, which lets the senders capture their
// locals by reference.
template <class Record, class PutItem>
void SendTicks(const CBaseService& service, std::int32_t code, std::span<const Record> records,
               std::int32_t subType, std::size_t itemBytes, PutItem putItem)
{
    if (records.empty())
        return;
    auto frame =
        FrameRoom::BeginRecordFrame(subType, itemBytes, records.size() + 1, "ticks", std::to_string(code));
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(service.m_nMarket), code);
    // One cache serves the whole call, so ticks of the same day share the date work.
    CDateClockCache dates;
    for (const auto& record : records)
        putItem(*frame, record, dates);
    SendFrame(service.Context(), frame->Finish(),
              HostPost::Other()); // a stream: nothing newer replaces a tick
}

} // namespace

void CStkTick::SendTickData(const CBaseService& service, std::span<const TickRecord> records,
                            std::int32_t code)
{
    // Filled at the first tick that passes the skip test, so the lookup happens at most once per
    // call and not at all when every tick is skipped.
    std::optional<Trace> trace;
    SendTicks(service, code, records, kSubTypeTick, kTickItemBytes,
              [&](CRecordFrame& frame, const TickRecord& tick, CDateClockCache& dates) {
                  if (Skipped(tick.time, tick.price, true))
                      return;
                  std::uint8_t* item = frame.AddItem();
                  PutTickHead(item, tick.time, tick.price, tick.volume, tick.amount, dates);
                  PutPrice(item, 164, tick.buyPrice);
                  PutPrice(item, 168, tick.sellPrice);
                  if (!trace)
                      trace = TraceOf(service, code);
                  // The prices are read back from the item, and the volume goes through the same
                  // Low32 as in PutTickHead, so the line shows what the frame carries and not the
                  // raw record.
                  if (trace->on)
                      LOG_LINE("SEND-TICK: code=%d; label=%s; time:%s; price:%.3f; amount=%u; buy=%.3f; "
                               "sell=%.3f;\r\n",
                               code, LogHead(trace->label).c_str(), TimeText(tick.time).c_str(),
                               static_cast<double>(ReadPrice(item, 64)),
                               static_cast<unsigned>(Low32(tick.volume)),
                               static_cast<double>(ReadPrice(item, 164)),
                               static_cast<double>(ReadPrice(item, 168)));
              });
}

void CStkTick::SendTickDataForTW(const CBaseService& service, std::span<const TickRecord> records,
                                 std::int32_t code)
{
    // Shares sub-type and item layout with SendTickData, so a change to the fields of one has to
    // be made in the other too.
    SendTicks(service, code, records, kSubTypeTick, kTickItemBytes,
              [](CRecordFrame& frame, const TickRecord& tick, CDateClockCache& dates) {
                  if (Skipped(tick.time, tick.price, true))
                      return;
                  std::uint8_t* item = frame.AddItem();
                  PutTickHead(item, tick.time, tick.price, tick.volume, tick.amount, dates);
                  PutPrice(item, 164, tick.buyPrice);
                  PutPrice(item, 168, tick.sellPrice);
              });
}

void CStkTick::SendTickDataExForLvl3(const CBaseService& service, std::span<const Level3TickRecord> records,
                                     std::int32_t code)
{
    // The service id changes only the sub-type; item size and layout are the same for both.
    const bool futures = service.m_nServiceID == 769 || service.m_nServiceID == 770;
    std::optional<Trace> trace;
    SendTicks(service, code, records, futures ? kSubTypeLevel3Futures : kSubTypeLevel3, kLevel3ItemBytes,
              [&](CRecordFrame& frame, const Level3TickRecord& tick, CDateClockCache& dates) {
                  if (Skipped(tick.time, tick.price, true))
                      return;
                  std::uint8_t* item = frame.AddItem();
                  PutLevel3(item, tick, dates);
                  if (!trace)
                      trace = TraceOf(service, code);
                  if (trace->on)
                      LOG_LINE("SEND-TICK: code=%d; label=%s; time:%s; price:%.3f; amount=%u; buy1=%.3f; "
                               "sell1=%.3f;\r\n",
                               code, LogHead(trace->label).c_str(), TimeText(tick.time).c_str(),
                               static_cast<double>(ReadPrice(item, 64)),
                               static_cast<unsigned>(Low32(tick.volume)),
                               static_cast<double>(ReadPrice(item, 164)),
                               static_cast<double>(ReadPrice(item, 272)));
              });
}

void CStkTick::SendTickDataForTWKPQvl3(const CBaseService& service, std::int32_t code,
                                       std::span<const KPQLevel3TickRecord> records,
                                       std::int32_t firstLevelCompact)
{
    std::optional<Trace> trace;
    // Counted inside the function passed to SendTicks, which returns nothing, for the closing
    // trace line.
    int written = 0;
    SendTicks(service, code, records, kSubTypePartnerLevel3, kPartnerItemBytes,
              [&](CRecordFrame& frame, const KPQLevel3TickRecord& record, CDateClockCache& dates) {
                  const Level3TickRecord& tick = record.tick;
                  // The price test is off here, so a tick priced 0 still gets an item; only its
                  // time can drop it.
                  if (Skipped(tick.time, tick.price, false))
                      return;
                  std::uint8_t* item = frame.AddItem();
                  PutLevel3(item, tick, dates);
                  // Sits directly behind the three-level part and fills the item up to its 384
                  // bytes.
                  PutInt32(item, 380, record.tailValue);
                  // Has to come after PutLevel3, since it overwrites the three buy prices and most
                  // of the first buy volume field (176-207). Any value other than 1 leaves the
                  // normal layout.
                  if (firstLevelCompact == 1) {
                      // Bytes 204 onward keep what the three-level part wrote.
                      PutM16(item, 164, Saturating16(tick.buyVolume[0]));
                      PutM16(item, 180, Saturating16(tick.sellVolume[0]));
                      PutPrice(item, 196, tick.buyPrice[0]);
                      PutPrice(item, 200, tick.sellPrice[0]);
                  }
                  ++written;
                  if (!trace)
                      trace = TraceOf(service, code);
                  if (trace->on)
                      LOG_LINE("SEND-TICKDATA: code=%d; label=%s; time=%s; price=%.3f; volume=%f;\r\n", code,
                               LogHead(trace->label).c_str(), TimeText(tick.time).c_str(),
                               static_cast<double>(tick.price), tick.volume);
              });
    // The trace is still empty when no tick was written or no frame could be opened, so the total
    // is logged only after at least one item.
    if (trace && trace->on)
        LOG_LINE("SEND-TICKDATA code=%d; label=%s; record=%d\r\n", code, LogHead(trace->label).c_str(),
                 written);
}
