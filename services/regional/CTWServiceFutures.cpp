// The older regional service's futures history (family 0x77: an index per
// group listing page nodes), the trade detail of a stock (type 13) and the
// one-stock-at-a-time chip and futures request queues.
#include "foundation/codec/CCompressManage.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "services/regional/CTWService.h"
#include "services/regional/RegionalPages.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"

#include <cstring>

namespace {

constexpr std::uint16_t kFamilyFuturesHistory = 0x77;
constexpr std::size_t kIndexEntryBytes = 20;
constexpr std::size_t kTradeDetailBytes = 28;
constexpr std::size_t kTradeDetailItemBytes = 88;
constexpr std::int32_t kSubTypeFuturesHistory = 773;
constexpr std::int32_t kSubTypeTradeDetail = 266;
constexpr std::int32_t kChipKind = 0xF00B;

// Copied with memcpy because a record can start at any byte of a page, where a direct 32-bit read
// could be misaligned.
std::int32_t I32(const char* at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return static_cast<std::int32_t>(v);
}

std::uint16_t U16(std::int32_t value)
{
    return static_cast<std::uint16_t>(value);
}

// The record size of a futures group's history; 0 outside the groups served.
std::size_t FuturesRecordBytes(std::int32_t group)
{
    // Group 99 gives 156 and group 100 gives 52, while 0 and 200 give 0. A caller must test for 0
    // before dividing by the size.
    if (group >= 1 && group <= 99)
        return 156;
    if (group >= 100 && group <= 199)
        return 52;
    return 0;
}

// The most bytes of records of `size` bytes one futures frame takes after
// its head and the group.
std::size_t FuturesPageBytes(std::size_t size)
{
    // Rounds down to whole records: with 1000 bytes left and records of 156, 1000 / 156 = 6
    // records, or 936 bytes. The test for size 0 prevents a division by zero.
    return size == 0 ? 0 : (FrameRoom::kBytes - HostFrame::kHeadSize - 4) / size * size;
}

} // namespace

// ---- futures history -----------------------------------------------------------------------

void CTWService::OnReceiveHisTFEx(std::int32_t group, std::int32_t page)
{
    // Page 1 is the group's index and begins a new pass over its pages; another page number is an
    // answer within the pass held in m_hisTF. The group of that pass must match, since the queue
    // and the shared room belong to it.
    const auto svc = U16(m_nServiceID);
    auto pagePath = [&](std::int32_t p) { return NodePath{svc, kFamilyFuturesHistory, U16(group), U16(p)}; };
    if (page != 1) {
        if (group != m_hisTF.group) {
            RegionalLog(LOG_TYPE_LOG, "CTWService::OnReceiveHisTFEx",
                        "page %d of group %d while the index is of group %d: dropped", page, group,
                        m_hisTF.group);
            return;
        }
        // Must be worked out before the block below takes a page off the queue. With page 5 still
        // queued when the awaited page 7 arrives, the queue is empty afterwards, yet page 5 is
        // still to come.
        const bool last = (m_hisTF.awaited == 0 || m_hisTF.awaited == page) && m_hisTF.queue.empty();
        if (m_hisTF.awaited == 0 || m_hisTF.awaited == page) {
            m_hisTF.awaited = 0;
            if (m_hisTF.queue.empty()) {
                // The flag is cleared first because StartHisTFRequest sets it again when another
                // group is pending.
                m_tfQueue.busy = 0;
                StartHisTFRequest();
            } else if (StartHisTFRequest() == 0) {
                // Reached only when no other group is pending. The page is not noted as awaited,
                // so the next page of this group to arrive moves the queue on, whatever its
                // number.
                const std::int32_t next = m_hisTF.queue.front();
                m_hisTF.queue.erase(m_hisTF.queue.begin());
                RequestStored(pagePath(next), 0);
            }
        }
        SendHisTFData(ReadNode(pagePath(page)), group, m_hisTF.pages, page);
        Store().LetGo(pagePath(page)); // its frame went out, or it was left out
        if (last)
            m_hisTF.pages.Finish(); // the index's last page went out
        return;
    }
    m_hisTF.group = group;
    m_hisTF.queue.clear();
    // The pages of an index share one frame's room, however many it lists.
    m_hisTF.pages.Restart("futures history index of group " + std::to_string(group),
                          FuturesPageBytes(FuturesRecordBytes(group)));
    const std::string index = ReadNode(pagePath(1));
    // Without one whole entry there is nothing to wait for, so the queue is released here; no page
    // answer would do it later.
    if (index.size() < kIndexEntryBytes) {
        m_tfQueue.busy = 0;
        StartHisTFRequest();
        return;
    }
    const std::size_t n = index.size() / kIndexEntryBytes;
    // The page number is cut to 16 bits to fit a node path. The two words after it are the listed
    // version and sequence; the rest of the 20 bytes is not read.
    auto entry = [&](std::size_t i) {
        const char* at = index.data() + i * kIndexEntryBytes;
        return std::array<std::int32_t, 3>{I32(at) & 0xFFFF, I32(at + 4), I32(at + 8)};
    };
    // Sends the page when the store holds it in the listed version; false when it is stale.
    auto sendIfCurrent = [&](const std::array<std::int32_t, 3>& e) {
        NodeInfo info{};
        const std::string data = ReadNode(pagePath(e[0]), &info);
        // Both words must match. A page that matches but is empty still counts as current: it
        // sends no frame and is not asked for again.
        if (info.version != e[1] || info.sequence != e[2])
            return false;
        if (!data.empty())
            SendHisTFData(data, group, m_hisTF.pages, e[0]);
        Store().LetGo(pagePath(e[0]));
        return true;
    };
    bool current = true;
    // Visits just the two newest entries, newest first: with n = 5, i is 4 and then 3, and 2 + 2
    // >= 5 ends the loop. With n = 1 only entry 0 is visited. If both are stale, awaited ends on
    // the older one.
    for (std::size_t i = n; i-- > 0 && i + 2 >= n;) {
        const auto e = entry(i);
        if (sendIfCurrent(e))
            continue;
        RequestStored(pagePath(e[0]), 0);
        m_hisTF.awaited = e[0];
        current = false;
    }
    // The older pages are compared only when the newest two were current and no other group was
    // waiting.
    if (!current || StartHisTFRequest() != 0)
        return;
    // The test for n < 2 keeps the unsigned n - 2 from wrapping. With n = 5 this visits 2, 1 and
    // 0, so stale pages are queued newest first.
    for (std::size_t i = n < 2 ? 0 : n - 2; i-- > 0;) {
        const auto e = entry(i);
        if (!sendIfCurrent(e))
            m_hisTF.queue.push_back(e[0]);
    }
    if (m_hisTF.queue.empty()) {
        m_hisTF.pages.Finish(); // every page was current
        return;
    }
    const std::int32_t next = m_hisTF.queue.front();
    m_hisTF.queue.erase(m_hisTF.queue.begin());
    RequestStored(pagePath(next), 0);
}

void CTWService::SendHisTFData(std::string_view data, std::int32_t group)
{
    // A page sent outside an index gets a room of its own, so it takes nothing from the pass in
    // m_hisTF.
    CFramePages page("futures history page of group " + std::to_string(group),
                     FuturesPageBytes(FuturesRecordBytes(group)));
    SendHisTFData(data, group, page, 0);
    page.Finish();
}

void CTWService::SendHisTFData(std::string_view data, std::int32_t group, CFramePages& index,
                               std::int32_t page)
{
    // A page opens with a 32-bit length; one that is missing, zero or negative means there is
    // nothing to send.
    if (data.size() < 4)
        return;
    const std::int32_t length = I32(data.data());
    if (length <= 0)
        return;
    const std::size_t size = FuturesRecordBytes(group);
    std::string records;
    if (size != 0) {
        const auto decoded = index.Decode(page, data, 3, size, 0, records);
        if (decoded == RegionalPages::Decoded::kDamaged)
            RegionalLog(LOG_TYPE_ERROR, "CTWService::SendHisTFData",
                        "page of group %d (%d bytes) does not unpack", group, length);
        if (decoded != RegionalPages::Decoded::kRecords || records.empty())
            return;
    } else {
        // A group outside those served: its page, when it inflates, goes with no records.
        std::string inflated;
        if (!InflateSized(data, inflated)) {
            RegionalLog(LOG_TYPE_ERROR, "CTWService::SendHisTFData",
                        "page of group %d (%d bytes) does not unpack", group, length);
            return;
        }
    }
    const std::size_t n = size == 0 ? 0 : records.size() / size;
    // Header, the group and the records packed: 76 + size x n bytes.
    std::string& frame =
        HostPayload::BeginFrame(kHostFrameRecords, kSubTypeFuturesHistory, 4 + records.size());
    HostPayload::SetFrameCount(frame, static_cast<std::int32_t>(n));
    const auto g = static_cast<std::uint32_t>(group);
    // Written byte by byte, low byte first, whatever the machine's own order: group 100 becomes 64
    // 00 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((g >> (8 * i)) & 0xFF));
    frame += records;
    HostPayload::SendFrame(Context(), frame, HostPost::Answer("futures history"));
}

// ---- trade detail ----------------------------------------------------------------------------

std::string CTWService::TradeDetailData(std::int32_t key)
{
    return ReadNode(StockPath(key, 13, 1));
}

std::string CTWService::IndexWaveData()
{
    return ReadNode(NodePath{static_cast<std::uint16_t>(m_nServiceID), 0x710B, 2});
}

void CTWService::OnReceiveStkTradeDetail(std::int32_t key, std::int32_t sub)
{
    // The stock is remembered only when a frame was really built, so a stock without records is
    // not listed for resending.
    if (sub == 1 && SendTradeDetailOfDay(key, TradeDetailData(key), kEveryPeer))
        m_setTradeDetailSent.insert(key);
}

void CTWService::OnReceiveIndexWave(std::int32_t kind)
{
    if (kind == 2 && SendTradeDetailOfDay(m_nMainIndex, IndexWaveData(), kEveryPeer))
        m_bIndexWaveSent = true;
}

bool CTWService::SendTradeDetailOfDay(std::int32_t key, std::string_view data, int target)
{
    // A partial record at the end is ignored: 60 bytes give 2 records and 4 bytes are left unread.
    const std::size_t n = data.size() / kTradeDetailBytes;
    if (n == 0)
        return false;
    const std::int32_t date = LocalDate(m_mapStkRef[m_nMainIndex].baseTime);
    // Begun for n + 1 items: the identity added first, then one for each record. If no frame can
    // be begun, the false result keeps the caller from noting the data as sent.
    auto frame = FrameRoom::BeginRecordFrame(kSubTypeTradeDetail, kTradeDetailItemBytes, n + 1,
                                             "trade detail", LabelOf(key));
    if (!frame)
        return false;
    frame->AddIdentity(static_cast<std::uint16_t>(m_nMarket), key);
    for (std::size_t i = 0; i < n; ++i) {
        const char* r = data.data() + i * kTradeDetailBytes;
        std::uint8_t* item = frame->AddItem();
        HostPayload::PutM32(item, 0, date);
        HostPayload::PutM32(item, 32, I32(r));
        // nBuyShares, nSellShares, nTradingVolume, nBuyOrders, nSellOrders, nTransaction.
        const float values[] = {static_cast<float>(I32(r + 12)), static_cast<float>(I32(r + 16)),
                                static_cast<float>(I32(r + 20)), static_cast<float>(I32(r + 4)),
                                static_cast<float>(I32(r + 8)),  static_cast<float>(I32(r + 24))};
        // Six floats fill bytes 64 to 87, exactly to the end of the 88-byte item, so a seventh
        // would overrun it. As floats, counts above 16777216 may lose their last digits.
        std::memcpy(item + 64, values, sizeof values);
    }
    HostPayload::SendFrame(Context(), frame->Finish(), HostPost::State(), target);
    return true;
}

// ---- chip request queue ---------------------------------------------------------------------
// Nothing of the service fills the pending chip or futures request: the
// queues run only for what a caller puts there.

std::int32_t CTWService::StartChipRequest()
{
    // A stock key of 0 or less means that nothing is pending. The request is moved to inFlight and
    // the pending slot emptied before sending, so one request is not started twice.
    if (m_chip.pending[1] <= 0)
        return 0;
    m_chip.inFlight = m_chip.pending;
    m_chip.pending = QueuedRequest{};
    m_chip.busy = 1;
    SendChipRequest();
    return 1;
}

void CTWService::SendChipRequest()
{
    const std::int32_t key = m_chip.inFlight[1];
    // This kind covers four types: the index of 31 is asked for now, and 32 to 34 wait in
    // m_chip.types until RequestNextChipType takes them one by one. Other kinds need type 24
    // alone.
    if (m_chip.inFlight[2] == kChipKind) {
        RequestStored(StockPath(key, 31, 1), 0);
        m_chip.types.insert(m_chip.types.end(), {32, 33, 34});
    } else {
        RequestStored(StockPath(key, 24, 1), 0);
    }
}

std::int32_t CTWService::RequestNextChipType()
{
    // The result tells ChipNodeDone whether the stock in flight still has a type to fetch; 0 lets
    // it go on to the next stock.
    if (m_chip.types.empty())
        return 0;
    const std::int32_t type = m_chip.types.front();
    m_chip.types.erase(m_chip.types.begin());
    RequestStored(StockPath(m_chip.inFlight[1], type, 1), 0);
    return 1;
}

// ---- futures request queue ------------------------------------------------------------------

std::int32_t CTWService::StartHisTFRequest()
{
    if (m_tfQueue.pending[1] <= 0)
        return 0;
    m_tfQueue.inFlight = m_tfQueue.pending;
    m_tfQueue.pending = QueuedRequest{};
    m_tfQueue.busy = 1;
    SendHisTFRequest();
    return 1;
}

void CTWService::SendHisTFRequest()
{
    // Asks for the group's index; its answer reaches OnReceiveHisTFEx as page 1, which then works
    // out the pages to fetch.
    RequestStored(NodePath{U16(m_nServiceID), kFamilyFuturesHistory, U16(m_tfQueue.inFlight[1]), 1}, 0);
}
