// The per-stock statistics requests of the synchronising regional service:
// the one-deep request blocks (chip batches, best ask/bid, historical ticks,
// trade statistics, the level-2 order queue, the futures institutional
// investors), their receipts, and the per-stock nodes of types 4, 13 and 22.
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/SyncRecordIO.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"
#include "session/ProductIds.h"
#include "session/ServicePaths.h"
#include "session/SessionPeers.h"

#include <algorithm>
#include <cstring>

using namespace syncio;

namespace {

// Keeps the low 16 bits, the width of one path component.
std::uint16_t U16(std::int32_t value)
{
    return static_cast<std::uint16_t>(value);
}

// Bytes of one stored record in each node type. The receipts divide the node's size by these, so a
// trailing partial record is ignored: 400 bytes of trade statistics hold 400 / 176 = 2 records.
constexpr std::size_t kTradeDetailBytes = 28;
constexpr std::size_t kTradeStatBytes = 176;
constexpr std::size_t kHisTickBytes = 16;
constexpr std::size_t kOrderQueueBytes = 20;
constexpr std::size_t kType4Bytes = 16;
constexpr std::size_t kType22Bytes = 128;
// One frame item: 100 bytes of leading fields plus 50 value slots of 32 bytes, 100 + 50 * 32 =
// 1700. It must change together with kMaxBestAskBidValues, or the last slots would be written
// beyond the item.
constexpr std::size_t kBestAskBidItem = 1700;
constexpr std::int32_t kMaxBestAskBidValues = 50;

void PutPd(std::uint8_t* item, std::size_t offset, double value)
{
    PackedDecimal pd;
    PackedDecimal::FromDouble(&value, &pd);
    PutLe32(item + offset, pd.bits);
}

} // namespace

void CTWServiceSync::OnServiceTimer()
{
    CheckBlockTimeOuts();
}

// The key carries the market in its high 16 bits and the code in its low 16. Key 0x00020BB8 with
// tail {54} gives [service, 0x7002, 0x0BB8, 54].
NodePath CTWServiceSync::StockPath(std::int32_t key, std::initializer_list<std::uint16_t> tail) const
{
    std::vector<std::uint16_t> ids{U16(m_nServiceID), U16(0x7000 + (key >> 16)), U16(key & 0xFFFF)};
    ids.insert(ids.end(), tail.begin(), tail.end());
    return NodePath(std::span<const std::uint16_t>(ids));
}

// Callers have to test the result for empty before they request it, because no answer would come
// to release their block.
NodePath CTWServiceSync::SyncPathOf(std::int32_t key, std::int32_t type, std::int32_t sub) const
{
    const std::string& label = LabelOf(key);
    NodePath path = MakeSyncPath(label, m_nServiceID, type, sub);
    if (!SyncPathFits(path, label))
        return NodePath{};
    return path;
}

// Asks for the node with flag 1, where the one-time requests of these blocks pass 0, and enters
// the path as the stock's push for the type. The type is the entry's label and may differ from the
// path's own: chips enter path type 131 under 31.
void CTWServiceSync::RequestPushed(const NodePath& path, std::int32_t key, std::int32_t type)
{
    RequestStored(path, 1);
    ReplaceStkPush(key, type, path);
}

// ---- blocks ---------------------------------------------------------------------------------

void CTWServiceSync::SetBusy(RequestBlock& block, std::int32_t busy)
{
    // Writes the flag to both places, so the router, which sees just the pending slot, knows
    // whether a request is out. The send time is left alone on release, as it has meaning only
    // while the block is busy.
    block.busy = busy;
    block.pending.inFlight = busy;
    if (busy)
        block.sentMs = Clock().TickMs();
}

// Moves the pending request in flight and sends it. The busy flag is not tested here: a call
// replaces whatever is in flight, so the caller must know that the block is idle or has just been
// released.
bool CTWServiceSync::StartBlock(RequestBlock& block, bool skipSameKey, void (CTWServiceSync::*send)())
{
    // A code below 1 means that nothing waits. With skipSameKey, a pending request for the stock
    // still noted in inFlight stays in its slot unsent, which is why it matters whether a release
    // clears inFlight.
    if (block.pending.code < 1 || (skipSameKey && block.pending.code == block.inFlight.code))
        return false;
    block.inFlight = block.pending;
    block.pending = RegionalRequestSlot{};
    // Has to follow the reset of the pending slot, which would otherwise wipe the busy mark just
    // written into it.
    SetBusy(block, 1);
    // The copy was taken before the block became busy, so its own mark is set here. The send comes
    // last, since it may release the block and start it again before it returns.
    block.inFlight.inFlight = 1;
    (this->*send)();
    return true;
}

// Ends the request in flight and starts the pending one. With zeroInFlight the finished code is
// forgotten and the same stock can be asked for again; without it, a block started with
// skipSameKey holds back a repeat. After stock 2330 is released uncleared, a pending 2330 waits
// while a pending 2317 starts.
void CTWServiceSync::ReleaseBlock(RequestBlock& block, bool zeroInFlight, void (CTWServiceSync::*start)())
{
    // The flag is dropped before the start: in the other order it would erase the busy mark of the
    // request that the start has just sent.
    SetBusy(block, 0);
    if (zeroInFlight)
        block.inFlight = RegionalRequestSlot{};
    (this->*start)();
}

void CTWServiceSync::StartBestAskBidRequest()
{
    StartBlock(m_bestAskBid, true, &CTWServiceSync::SendBestAskBidRequest);
}
void CTWServiceSync::StartHisTickRequest()
{
    StartBlock(m_hisTick, true, &CTWServiceSync::SendHisTickRequest);
}
void CTWServiceSync::StartTradeStatRequest()
{
    StartBlock(m_tradeStat, true, &CTWServiceSync::SendTradeStatRequest);
}
// Passes false for skipSameKey, unlike the other three blocks: an order queue request for the
// stock last asked for is sent again.
void CTWServiceSync::StartL2OrderQueueRequest()
{
    StartBlock(m_orderQueue, false, &CTWServiceSync::SendL2OrderQueueRequest);
}

// One request covers two nodes. The block counts as answered when type 55, the second one asked
// for, arrives for this stock.
void CTWServiceSync::SendBestAskBidRequest()
{
    const std::int32_t key = m_bestAskBid.inFlight.code;
    RequestPushed(StockPath(key, {54}), key, 54);
    RequestPushed(StockPath(key, {55}), key, 55);
}

// Two nodes again; the arrival of type 57, asked for last, releases the block.
void CTWServiceSync::SendTradeStatRequest()
{
    const std::int32_t key = m_tradeStat.inFlight.code;
    RequestPushed(StockPath(key, {56}), key, 56);
    RequestPushed(StockPath(key, {57}), key, 57);
}

void CTWServiceSync::SendHisTickRequest()
{
    const NodePath path = SyncPathOf(m_hisTick.inFlight.code, 52, 0);
    // No request goes out without a path, so the block is released at once instead of staying busy
    // until the time-out. The nested start ends quickly, because StartBlock emptied the pending
    // slot before it called this method.
    if (path.empty()) {
        ReleaseBlock(m_hisTick, true, &CTWServiceSync::StartHisTickRequest);
        return;
    }
    RequestStored(path, 0);
}

void CTWServiceSync::SendL2OrderQueueRequest()
{
    const std::int32_t key = m_orderQueue.inFlight.code;
    const NodePath path = SyncPathOf(key, 53, 0);
    if (path.empty()) {
        ReleaseBlock(m_orderQueue, false, &CTWServiceSync::StartL2OrderQueueRequest);
        return;
    }
    RequestPushed(path, key, 53);
}

// Goes through the six blocks and frees those whose answer is overdue, so that one lost answer
// does not hold up the requests behind it. Every release here clears the request in flight, so the
// same stock can be tried again.
void CTWServiceSync::CheckBlockTimeOuts()
{
    const std::int64_t now = Clock().TickMs();
    auto expired = [&](std::int32_t busy, std::int64_t sent, const char* what) {
        // An idle block never expires, whatever its old send time. The limit itself counts as
        // expired: a request sent at 100,000 ms is released by the first timer round at 130,000 ms
        // or later.
        if (busy == 0 || now - sent < kBlockTimeoutMs)
            return false;
        RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::CheckBlockTimeOuts",
                    "service %d: no answer to the %s request for %lld ms: released, the next one starts",
                    m_nServiceID, what, static_cast<long long>(now - sent));
        return true;
    };
    if (expired(m_chip.busy, m_chip.sentMs, "chip")) {
        m_chip.busy = 0;
        // SendChipRequest appends to this list, so types left over from the expired batch would be
        // asked for under the next batch's stock.
        m_chip.types.clear();
        m_chip.inFlightKey = 0;
        m_chip.inFlight.clear();
        StartNextChipRequest();
    }
    if (expired(m_bestAskBid.busy, m_bestAskBid.sentMs, "best ask/bid"))
        ReleaseBlock(m_bestAskBid, true, &CTWServiceSync::StartBestAskBidRequest);
    if (expired(m_hisTick.busy, m_hisTick.sentMs, "historical tick"))
        ReleaseBlock(m_hisTick, true, &CTWServiceSync::StartHisTickRequest);
    if (expired(m_tradeStat.busy, m_tradeStat.sentMs, "trade statistics"))
        ReleaseBlock(m_tradeStat, true, &CTWServiceSync::StartTradeStatRequest);
    if (expired(m_orderQueue.busy, m_orderQueue.sentMs, "order queue"))
        ReleaseBlock(m_orderQueue, true, &CTWServiceSync::StartL2OrderQueueRequest);
    if (expired(m_tfInst.busy, m_tfInst.sentMs, "futures institutional")) {
        m_tfInst.busy = 0;
        m_tfInst.inFlight = TFInstRequest{};
        StartTFInstRequest();
    }
}

// ---- chips -----------------------------------------------------------------------------------

void CTWServiceSync::AddChipRequest(const ChipRequestList& requests, std::int32_t key)
{
    // Requests for filtered warrants are dropped here and leave a batch that already waits
    // untouched.
    if (IsFilteredWarrant(key))
        return;
    ChipRequestList chosen;
    if (IsChipMktRunning()) {
        chosen = requests;
    } else {
        // While the chip market is not running, type 34 is the one type still asked for. A list of
        // 31, 32 and 34 shrinks to 34; a list without 34 is dropped, and the earlier pending batch
        // stays.
        for (const auto& entry : requests)
            if (entry.first == 34)
                chosen.push_back(entry);
        if (chosen.empty())
            return;
    }
    // There is one pending place and no queue: a newer batch replaces the one that waits, even for
    // another stock.
    m_chip.pending = std::move(chosen);
    m_chip.pendingKey = key;
    if (m_chip.busy == 0)
        StartNextChipRequest();
}

// Moves the waiting batch in flight. An empty pending list is the sign that nothing waits, so it
// is cleared explicitly after the move. The busy flag is not tested or lowered here; callers do
// that first.
void CTWServiceSync::StartNextChipRequest()
{
    if (m_chip.pending.empty())
        return;
    m_chip.inFlightKey = m_chip.pendingKey;
    m_chip.inFlight = std::move(m_chip.pending);
    m_chip.pending.clear();
    m_chip.pendingKey = 0;
    m_chip.busy = 1;
    SendChipRequest();
}

void CTWServiceSync::SendChipRequest()
{
    for (const auto& entry : m_chip.inFlight)
        m_chip.types.push_back(entry.first);
    SendNextChipRequest();
}

// Asks for the next sync type of the batch, one type at a time, and returns false when none is
// left to send. Each type has a one-time node and a pushed node numbered 100 higher: type 31
// requests 31 and then 131.
bool CTWServiceSync::SendNextChipRequest()
{
    while (!m_chip.types.empty()) {
        const std::int32_t type = m_chip.types.front();
        m_chip.types.pop_front();
        const NodePath once = SyncPathOf(m_chip.inFlightKey, type, 0);
        const NodePath pushed = SyncPathOf(m_chip.inFlightKey, type + 100, 0);
        if (once.empty() || pushed.empty())
            continue; // logged; no answer would come for it
        // Renewed for each type, so the time-out measures the wait for the current type and not
        // for the whole batch.
        m_chip.sentMs = Clock().TickMs();
        RequestStored(once, 0);
        RequestPushed(pushed, m_chip.inFlightKey, type);
        return true;
    }
    return false;
}

void CTWServiceSync::OnReceiveChipData(const NodePath& path, bool unchanged)
{
    const std::int32_t type = GetSyncPathType(path);
    const std::int32_t key = GetStkCodeFromSyncPath(path);
    const std::string data = ReadNode(path);
    // The start time must be looked up before the block advances below, because
    // StartNextChipRequest overwrites the batch that holds it. Changed data uses 0. For unchanged
    // data, a type below 100 takes the start time of its entry in the batch, and a pushed type, or
    // one without an entry, uses -1.
    std::int32_t start = 0;
    if (unchanged) {
        start = -1;
        if (type < 100)
            for (const auto& entry : m_chip.inFlight)
                if (entry.first == type) {
                    start = entry.second;
                    break;
                }
    }
    // During a download the receipt does not advance the chip block; a pushed type from 131 to 134
    // finishes the download request instead. Otherwise the next type is asked for, and when none
    // is left the block becomes idle and the pending batch starts.
    if (m_nRequestState == kDownRequest) {
        if (type >= 131 && type <= 134)
            FinishRequest();
    } else if (!SendNextChipRequest()) {
        m_chip.busy = 0;
        StartNextChipRequest();
    }
    // The remainder brings both nodes of a type to the same converter: 31 and 131 are both sent as
    // 31.
    switch (type % 100) {
    case 31:
    case 32:
    case 33:
    case 34:
        if (type != 143)
            SendChipData(key, data, start, type % 100);
        break;
    default:
        break;
    }
}

// ---- best ask/bid, historical ticks, trade statistics, order queue -----------------------------

void CTWServiceSync::OnReceiveStkTickBestAskBid(std::int32_t key, std::int32_t type)
{
    // Updates of type 54 or of another stock are sent on but do not release the block. The
    // finished code is kept, so StartBlock holds back a repeat for the same stock.
    if (type == 55 && key == m_bestAskBid.inFlight.code)
        ReleaseBlock(m_bestAskBid, false, &CTWServiceSync::StartBestAskBidRequest);
    const std::string data = ReadNode(StockPath(key, {U16(type)}));
    std::string& frame =
        HostPayload::BeginFrame(kHostFrameRecords, type == 54 ? 273 : 274, 2 * kBestAskBidItem);
    // Two items of equal size: the first identifies the stock by market and key, the second holds
    // the values. Both start zeroed, so a stock without data still yields a frame, with an empty
    // second item.
    frame.resize(HostFrame::kHeadSize + 2 * kBestAskBidItem, '\0');
    auto* item = reinterpret_cast<std::uint8_t*>(frame.data() + HostFrame::kHeadSize);
    HostPayload::PutM32(item, 0, -1);
    HostPayload::PutM16(item, 32, static_cast<std::uint16_t>(m_nMarket));
    HostPayload::PutM32(item, 48, key);
    if (data.empty()) {
        RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::OnReceiveStkTickBestAskBid",
                    "ASKBID  nCode=%d, nLabel=%s\r\n", key, LabelOf(key).c_str());
    } else {
        std::uint8_t* values = item + kBestAskBidItem;
        HostPayload::CDateClockCache cache;
        const auto when = FrameDateClock(cache, I32(data, 0));
        HostPayload::PutM32(values, 0, when.date);
        HostPayload::PutM32(values, 32, when.clock);
        HostPayload::PutM32(values, 64, I32(data, 4));
        PackedDecimal price;
        price.bits = U32(data, 8);
        // The price is decoded and encoded again, not copied as bits, so the frame carries the
        // form that FromFloat produces.
        if (data.size() >= 12) {
            const float decoded = PackedDecimal::ToFloat(&price);
            PackedDecimal again;
            PackedDecimal::FromFloat(&decoded, &again);
            PutLe32(values + 96, again.bits);
        }
        // The values follow a 12-byte head. A node of 52 bytes has (52 - 12) / 4 = 10 of them, and
        // one of 252 bytes has 60, cut to 50. The size test comes first because the unsigned
        // subtraction would wrap for a shorter node.
        const std::int32_t n =
            data.size() < 12
                ? 0
                : std::clamp(static_cast<std::int32_t>((data.size() - 12) / 4), 0, kMaxBestAskBidValues);
        for (std::int32_t i = 0; i < n; ++i)
            HostPayload::PutM32(values, 100 + 32 * static_cast<std::size_t>(i), I32(data, 12 + 4 * i));
    }
    HostPayload::SetFrameCount(frame, 1);
    HostPayload::SendFrame(Context(), frame, HostPost::Other());
}

void CTWServiceSync::OnReceiveTradeStat(std::int32_t key, std::int32_t type)
{
    if (type == 57)
        ReleaseBlock(m_tradeStat, false, &CTWServiceSync::StartTradeStatRequest);
    const std::string data = ReadNode(StockPath(key, {U16(type)}));
    const std::size_t n = data.size() / kTradeStatBytes;
    if (n == 0)
        return;
    // Room for the records and one leading identity item. An item is 1408 bytes because each of
    // the 44 stored integers takes a 32-byte slot: the third integer of the second record is read
    // at 176 + 8 = 184 and written at 64 of its item.
    auto frame =
        FrameRoom::BeginRecordFrame(type == 56 ? 277 : 278, 1408, n + 1, "trade statistics", LabelOf(key));
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(m_nMarket), key);
    for (std::size_t r = 0; r < n; ++r) {
        std::uint8_t* item = frame->AddItem();
        for (std::size_t i = 0; i < 44; ++i)
            HostPayload::PutM32(item, 32 * i, I32(data, r * kTradeStatBytes + 4 * i));
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::Other());
}

// An invalid-node answer is final too, so the block is released without waiting for the time-out,
// and the same stock may be asked for again.
void CTWServiceSync::OnHisTickInvalid()
{
    ReleaseBlock(m_hisTick, true, &CTWServiceSync::StartHisTickRequest);
}

void CTWServiceSync::OnReceiveHisTick(const NodePath& path, const NodeInfo& before)
{
    ReleaseBlock(m_hisTick, true, &CTWServiceSync::StartHisTickRequest);
    const std::int32_t type = GetSyncPathType(path);
    const std::int32_t key = GetStkCodeFromSyncPath(path);
    // Type 51 is read with the node information from before this receipt, the other types with a
    // blank one.
    NodeInfo reader = type == 51 ? before : NodeInfo{};
    std::string data;
    Store().getDataByPath(path, reader, data, -1, 0);
    const std::size_t n = data.size() / kHisTickBytes;
    if (n == 0)
        return;
    std::int32_t divisor = 1, levelDivisor = 1;
    GetVolumeUnit(key, divisor, levelDivisor);
    // A unit of 0 would make the volume division below a division by zero; 1 leaves the volume as
    // stored.
    if (divisor == 0)
        divisor = 1;
    auto frame =
        FrameRoom::BeginRecordFrame(type == 52 ? 280 : 275, 80, n + 1, "history ticks", LabelOf(key));
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(m_nMarket), key);
    HostPayload::CDateClockCache cache;
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t at = r * kHisTickBytes;
        std::uint8_t* item = frame->AddItem();
        const auto when = FrameDateClock(cache, I32(data, at + 4));
        HostPayload::PutM32(item, 0, when.date);
        HostPayload::PutM32(item, 32, when.clock);
        HostPayload::PutPrice(item, 64, F32(data, at + 8));
        PutLe32(item + 68, U32(data, at + 12));
        // The division is done in floating point to keep parts of a unit: with a divisor of 1000,
        // a stored 2500 becomes 2.5.
        PutFloat(item + 76, static_cast<float>(I32(data, at)) / static_cast<float>(divisor));
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::Answer("history ticks"));
}

void CTWServiceSync::OnReceiveL2OrderQueue(const NodePath& path)
{
    ReleaseBlock(m_orderQueue, false, &CTWServiceSync::StartL2OrderQueueRequest);
    const std::int32_t key = GetStkCodeFromSyncPath(path);
    const std::string data = ReadNode(path);
    const std::size_t n = data.size() / kOrderQueueBytes;
    if (n == 0)
        return;
    auto frame = FrameRoom::BeginRecordFrame(279, 104, n + 1, "order queue", LabelOf(key));
    if (!frame)
        return;
    frame->AddIdentity(static_cast<std::uint16_t>(m_nMarket), key);
    // Three integers take 32-byte slots and two 4-byte values are copied as they are, which gives
    // the item size 3 * 32 + 2 * 4 = 104.
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t at = r * kOrderQueueBytes;
        std::uint8_t* item = frame->AddItem();
        HostPayload::PutM32(item, 0, I32(data, at));
        PutLe32(item + 32, U32(data, at + 4));
        HostPayload::PutM32(item, 36, I32(data, at + 8));
        PutLe32(item + 68, U32(data, at + 12));
        HostPayload::PutM32(item, 72, I32(data, at + 16));
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::Other());
}

// ---- trade detail, types 4 and 22 ------------------------------------------------------------------

bool CTWServiceSync::SendTradeDetailFrame(std::int32_t key, std::string_view data, std::int32_t subType,
                                          int target)
{
    const std::size_t n = data.size() / kTradeDetailBytes;
    if (n == 0)
        return false;
    auto frame = FrameRoom::BeginRecordFrame(subType, 88, n + 1, "trade detail", LabelOf(key));
    if (!frame)
        return false;
    frame->AddIdentity(static_cast<std::uint16_t>(m_nMarket), key);
    HostPayload::CDateClockCache cache;
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t at = r * kTradeDetailBytes;
        std::uint8_t* item = frame->AddItem();
        const auto when = FrameDateClock(cache, I32(data, at));
        HostPayload::PutM32(item, 0, when.date);
        HostPayload::PutM32(item, 32, when.clock);
        // nBuyShares, nSellShares, nTradingVolume, nBuyOrders, nSellOrders, nTransaction
        static constexpr std::size_t kOrder[] = {12, 16, 20, 4, 8, 24};
        // The frame's order differs from the stored one. The value at stored offset 12 goes to 64
        // and the one at offset 4 goes to 64 + 4 * 3 = 76. All six are converted to float.
        for (std::size_t i = 0; i < 6; ++i)
            PutFloat(item + 64 + 4 * i, static_cast<float>(I32(data, at + kOrder[i])));
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::State(), target);
    return true;
}

void CTWServiceSync::OnReceiveStkTradeDetail(std::int32_t key, std::int32_t sub)
{
    // The node is noted only after a frame went out, so a stock without records is not entered for
    // a later resend. Further receipts leave the one entry in the set.
    if (SendStkTradeDetail(key, sub, kEveryPeer))
        m_setTradeDetailSent.emplace(key, U16(sub));
}

bool CTWServiceSync::SendStkTradeDetail(std::int32_t key, std::int32_t sub, int target)
{
    const std::string data = ReadNode(StockPath(key, {13, U16(sub)}));
    return SendTradeDetailFrame(key, data, (sub == 1 || sub == 3) ? 272 : 266, target);
}

void CRegionalServiceBase::OnReceiveStkType4(std::int32_t key)
{
    if (SendStkType4(key, kEveryPeer))
        m_setType4Sent.insert(key);
}

bool CRegionalServiceBase::SendStkType4(std::int32_t key, int target)
{
    const std::string data =
        ReadNode(NodePath{U16(m_nServiceID), U16(0x7000 + (key >> 16)), U16(key & 0xFFFF), 4, 1});
    // Accepts 16 to 31 bytes, which is one whole record; an empty or short node and one with two
    // or more records send nothing.
    if (data.size() / kType4Bytes != 1)
        return false;
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, 772, 24);
    frame.resize(HostFrame::kHeadSize + 24, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(frame.data() + HostFrame::kHeadSize);
    // A name shorter than 4 characters leaves zeros behind it from the resize; a longer one is cut
    // and has no terminator.
    std::memcpy(out, m_strName.data(), std::min<std::size_t>(4, m_strName.size()));
    PutLe32(out + 4, static_cast<std::uint32_t>(key));
    // The stored 64-bit integers travel as doubles, which are exact up to 2^53.
    PutDouble(out + 8, static_cast<double>(I64(data, 0)));
    PutDouble(out + 16, static_cast<double>(I64(data, 8)));
    HostPayload::SetFrameCount(frame, 1);
    HostPayload::SendFrame(Context(), frame, HostPost::State(), target);
    return true;
}

void CTWServiceSync::OnReceiveStkType22(std::int32_t key)
{
    if (SendStkType22(key, kEveryPeer))
        m_setType22Sent.insert(key);
}

bool CTWServiceSync::SendStkType22(std::int32_t key, int target)
{
    const std::string data = ReadNode(StockPath(key, {22}));
    const std::size_t n = data.size() / kType22Bytes;
    if (n == 0)
        return false;
    // The record fields fill the first 764 bytes of an item and the identity the last 80. The
    // first item carries just the identity, and the record items leave that area unwritten.
    constexpr std::size_t kItem = 844;
    constexpr std::size_t kIdentityArea = 764;
    auto frame = FrameRoom::BeginRecordFrame(1026, kItem, n + 1, "type-22 records", LabelOf(key));
    if (!frame)
        return false;
    std::uint8_t* identity = frame->AddItem();
    HostPayload::PutM32(identity, kIdentityArea, -1);
    HostPayload::PutM16(identity, kIdentityArea + 32, static_cast<std::uint16_t>(m_nMarket));
    HostPayload::PutM32(identity, kIdentityArea + 48, key);
    for (std::size_t r = 0; r < n; ++r) {
        const std::string_view record = std::string_view(data).substr(r * kType22Bytes, kType22Bytes);
        // A record with 0 in this field is left out, so n + 1 is the most items the frame can
        // hold. If every record is left out, the identity still goes out and the method returns
        // true.
        if (I32(record, 12) == 0)
            continue;
        std::uint8_t* item = frame->AddItem();
        PutLe32(item, U32(record, 0));
        PutLe32(item + 4, U32(record, 4));
        HostPayload::PutM32(item, 8, I32(record, 8));
        HostPayload::PutM32(item, 40, I32(record, 12));
        HostPayload::PutM32(item, 72, I32(record, 16));
        PutPd(item, 104, F64(record, 20));
        for (std::size_t i = 0; i < 10; ++i)
            HostPayload::PutM32(item, 108 + 32 * i, I32(record, 28 + 4 * i));
        PutPd(item, 428, F64(record, 68));
        for (std::size_t i = 0; i < 10; ++i)
            HostPayload::PutM32(item, 432 + 32 * i, I32(record, 76 + 4 * i));
        // The last 12 bytes of the 128-byte record are copied unchanged and end at 752 + 12 = 764,
        // where the identity area begins.
        std::memcpy(item + 752, record.data() + 116, 12);
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::State(), target);
    return true;
}

// ---- futures institutional investors ------------------------------------------------------------------

void CTWServiceSync::AddTFInstRequest(std::int32_t kind, std::int32_t start, const std::string& name)
{
    // Replaces a request that still waits; one in flight is not disturbed.
    m_tfInst.pending = TFInstRequest{name, kind, start};
    if (m_tfInst.busy == 0)
        StartTFInstRequest();
}

void CTWServiceSync::StartTFInstRequest()
{
    // An empty name means that nothing waits. The loop normally ends by sending and returning; a
    // name whose path does not fit falls through to the next pass, which finds the emptied pending
    // request and leaves the block idle.
    while (!m_tfInst.pending.name.empty()) {
        m_tfInst.inFlight = std::move(m_tfInst.pending);
        m_tfInst.pending = TFInstRequest{};
        m_tfInst.busy = 1;
        m_tfInst.sentMs = Clock().TickMs();
        const NodePath path =
            MakeSyncPath(m_tfInst.inFlight.name, m_nServiceID, m_tfInst.inFlight.kind == 1 ? 118 : 119, 0);
        if (SyncPathFits(path, m_tfInst.inFlight.name)) {
            RequestStored(path, 0);
            return;
        }
        // Refused (logged): the block is released for the next one.
    }
    m_tfInst.busy = 0;
}

void CTWServiceSync::OnReceiveTFInst(const NodePath& path)
{
    NodeInfo info{};
    const std::string data = ReadNode(path, &info);
    // Sending comes before the next start, since both the start time here and the kind inside
    // SendTFInstData are read from the request in flight, which StartTFInstRequest overwrites.
    if (!data.empty())
        SendTFInstData(data, GetLabelFromSyncPath(path), m_tfInst.inFlight.start, info.datasize);
    StartTFInstRequest();
}

void CTWServiceSync::SendTFInstData(std::string_view data, const std::string& label, std::int32_t start,
                                    std::int32_t storedRecordSize)
{
    const std::int32_t kind = m_tfInst.inFlight.kind;
    // For any other kind a frame of sub-type 0 without records goes out, so the host still
    // receives a frame.
    if (kind != 1 && kind != 2) {
        std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, 0, 0);
        HostPayload::SetFrameCount(frame, 1);
        HostPayload::SendFrame(Context(), frame, HostPost::Other());
        return;
    }
    const std::int32_t product = Context().settings->GetProductID();
    // The expected size follows from the kind and, for kind 2, the product. A stored size of 52 or
    // 92 overrides the product's choice for kind 2, while a known size that differs otherwise
    // drops the data, since it would be cut at the wrong places. A stored size of 0 leaves the
    // expected one in force.
    std::size_t size = kind == 1 ? 156 : (product == kProductRegional ? 92 : 52);
    if (kind == 2 && (storedRecordSize == 52 || storedRecordSize == 92))
        size = static_cast<std::size_t>(storedRecordSize);
    else if (storedRecordSize > 0 && static_cast<std::size_t>(storedRecordSize) != size) {
        RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::SendTFInstData",
                    "futures institutional records of %d bytes where %d are read: dropped", storedRecordSize,
                    static_cast<int>(size));
        return;
    }
    const std::size_t n = data.size() / size;
    if (n == 0)
        return;
    auto frame = FrameRoom::BeginRecordFrame(kind == 1 ? 1028 : 1029, size, n + 1,
                                             "futures institutional records", label);
    if (!frame)
        return;
    std::uint8_t* identity = frame->AddItem();
    PutLe32(identity, 0xFFFFFFFFu);
    PutLe16(identity + 4, static_cast<std::uint16_t>(m_nMarket));
    std::memcpy(identity + 6, label.data(), std::min<std::size_t>(4, label.size()));
    for (std::size_t r = 0; r < n; ++r) {
        const std::string_view record = data.substr(r * size, size);
        std::int32_t midnight = 0;
        // Records whose date gives no local midnight are skipped, as are days before the start.
        // The comparison is strict, so a day whose midnight equals the start is kept.
        if (!LocalMidnight(I32(record, 0), midnight) || midnight < start)
            continue;
        std::uint8_t* item = frame->AddItem();
        // The whole record is copied first, and then its leading date is overwritten with the
        // local midnight; the other order would bring the stored date back.
        std::memcpy(item, record.data(), size);
        PutLe32(item, static_cast<std::uint32_t>(midnight));
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::Other());
}
