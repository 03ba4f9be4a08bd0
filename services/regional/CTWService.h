// The older regional service: every service id that the factory gives to no
// other class. It speaks the regional market-level families and the per-stock
// node form [svc, 0x7000 + market, code, type, sub], never the synchronising
// subtree: ticks, bars and chip data arrive as an index node that lists pages
// with their versions, and the service asks only for the pages it does not
// hold in the listed version (CTWServicePages.cpp). The futures history of
// the family 0x77, the trade detail of type 13 and the chip and futures
// request queues are in CTWServiceFutures.cpp.
//
// User-interface thread only; nothing is locked.
#pragma once

#include "hostlink/wire/HostRecords.h"
#include "services/regional/CFramePages.h"
#include "services/regional/CRegionalServiceBase.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CTWService : public CRegionalServiceBase
{
public:
    // The tick page synchronisation in progress.
    struct TickSync
    {
        std::int32_t nStkCode = 0; // stock key
        std::int32_t awaited = 0;
        std::vector<std::int32_t> queued;
        std::vector<std::int32_t> requested;
        // Pages asked for whose answers have not come yet.
        std::set<std::int32_t> outstanding;
    };
    // The bar (or chip) page synchronisation in progress.
    struct HisSync
    {
        std::int32_t nStkCode = 0;
        std::int32_t nType = 0;
        std::int32_t start = 0;
        std::int32_t base = 0;
        std::int32_t awaited = 0;
        std::map<std::int32_t, std::int32_t> forms; // page -> storage form
        std::vector<std::int32_t> queued;
    };
    // One request of the chip or futures queue: {reserved, stock key or group, DataKind, reserved}.
    using QueuedRequest = std::array<std::int32_t, 4>;
    struct ChipQueue
    {
        std::int32_t busy = 0;
        QueuedRequest pending{};
        QueuedRequest inFlight{};
        std::vector<std::int32_t> types; // chip types still to ask
    };
    struct FuturesHistory
    {
        std::int32_t group = 0;
        std::int32_t awaited = 0;
        std::vector<std::int32_t> queue;
        CFramePages pages; // the index's pages, a frame each, within one frame's room
    };
    // Bars gathered from an index's pages for one frame: the pages' records
    // come from one room (CFramePages), so they never pass what it takes.
    struct GatheredBars
    {
        std::vector<HistoryRecord28> bars;
        CFramePages pages;
    };
    struct FuturesQueue
    {
        std::int32_t busy = 0;
        QueuedRequest pending{};
        QueuedRequest inFlight{};
    };

    static constexpr std::size_t kTickRecordBytes = 44;
    static constexpr std::size_t kBarRecordBytes = 40;
    static constexpr std::size_t kTickIndexEntryBytes = 8;
    static constexpr std::size_t kBarIndexEntryBytes = 12;
    static constexpr std::int32_t kVoidTickMark = 42;
    // The pages a synchronisation asks for at once; while downloading: all.
    static constexpr std::int32_t kPageLimit = 2;
    static constexpr std::int32_t kDownloadPageLimit = 100000;

    explicit CTWService(SessionContext& context);
    ~CTWService() override;

    // ---- slots of CBaseService (core and requests) -----------------------------
    void ClearLocalData(std::int32_t key, std::int32_t kind) override;
    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info, std::string_view segment) override;
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override;
    void RequestTrace() override;
    void RequestMinTick() override;
    void RequestLinkedMinTick(std::int32_t key) override;
    void RequestHist() override;
    void RequestLinkedHist(std::int32_t key, std::int32_t kind) override;
    void RequestTick() override;
    void RequestDown() override;
    void RequestMultiHist() override;
    void OnRemoveStkPush(std::int32_t key, std::vector<NodePath>& paths) override;
    bool Is7133VersionNoted(std::int32_t version) const override;

    void RequestMarketData();
    // The rates (sub-type 777): a state read from the store, sent again by
    // ResendStates once sent.
    void OnReceiveWaveryRateForOP();
    void ResendStates(int target) override;
    void SendRates(int target);
    // The segment requests of the service (CBaseService::RequestNodeDataSeg); tests record them.
    virtual void RequestSegment(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                std::int32_t segment)
    {
        RequestNodeDataSeg(path, version, sequence, segment);
    }

    // ---- tick, bar and chip pages (CTWServicePages.cpp) ---------------------------
    void OnReceiveStkTick(std::int32_t key, std::int32_t sub, std::int32_t limit);
    std::vector<TickRecord> ConvertTickPage(std::int32_t key, std::string_view data);
    void OnReceiveStkHis(std::int32_t key, std::int32_t type, std::int32_t sub, std::int32_t limit);
    std::vector<HistoryRecord28> ConvertHistoryPage(std::int32_t key, std::int32_t kind, std::int32_t form,
                                                    std::int32_t base, std::int32_t start,
                                                    std::string_view data);
    void OnReceiveStkHisEx(std::int32_t key, std::int32_t type, std::int32_t sub);
    std::vector<HistoryRecord28> ConvertHistoryForSeg(std::int32_t key, std::int32_t type,
                                                      std::string_view data, std::int32_t start);
    void OnReceiveSplitRecords(std::int32_t key);
    void OnReceiveFinanceRecords(std::int32_t key);
    // A bar index node decoded: the base and the n entries {page, version, form}.
    struct BarIndex
    {
        std::int32_t base = 0;
        std::vector<std::array<std::int32_t, 3>> entries;
    };
    // False (logged) when the stream is malformed or shorter than its n entries.
    bool DecodeBarIndex(std::string_view data, BarIndex& index) const;
    // The 40-byte records of a bar page in its storage form, the chain undone
    // and the first words raised by `raise` (RegionalPages::DecodePage, at
    // most what one bar frame takes); empty when nothing decodes or the page
    // is refused (its line names `what`).
    static std::string DecodeBarPage(std::string_view data, std::int32_t form, std::int32_t raise,
                                     const char* what = "bar page");

    // ---- futures history, trade detail, chip and futures queues (CTWServiceFutures.cpp)
    void OnReceiveHisTFEx(std::int32_t group, std::int32_t page);
    // One futures history page as its frame (773), at most what one frame
    // takes of its records (with its line past that).
    void SendHisTFData(std::string_view data, std::int32_t group);
    // The same for `page` of an index whose pages share the room `index`.
    void SendHisTFData(std::string_view data, std::int32_t group, CFramePages& index, std::int32_t page);
    // A stock's trade detail of the day (type 13, sub 1) as 266: a state of
    // the stock read from the store, sent again by ResendStates.
    void OnReceiveStkTradeDetail(std::int32_t key, std::int32_t sub);
    // The trade detail records (28 bytes) of `key` as 266 to `target`, every
    // item dated the local day of the main index's reference zero time; false
    // for no whole record.
    bool SendTradeDetailOfDay(std::int32_t key, std::string_view data, int target);
    std::int32_t StartChipRequest();
    void SendChipRequest();
    std::int32_t RequestNextChipType();
    std::int32_t StartHisTFRequest();
    void SendHisTFRequest();

    // ---- receipts (those shared with the synchronising service are the base's) ----
    // The main index's minutes [svc, 0x710B, 2] (kind 2 only) as 266: a state
    // read from the store, as a stock's trade detail is.
    virtual void OnReceiveIndexWave(std::int32_t kind);
    // The chip page sender of the chip types 31 to 34 (the base's older chip
    // frames): `page` of a chip index whose pages share the room `index`.
    virtual void SendChipData(std::int32_t type, std::int32_t key, std::int32_t form, std::string_view data,
                              std::int32_t base, CFramePages& index, std::int32_t page);

    // ---- members ----------------------------------------------------------------------
    std::map<std::int32_t, std::set<std::int32_t>> m_mapTickPagesSent;
    TickSync m_lastTick;
    HisSync m_lastHis;
    HisSync m_lastHisEx;
    CFramePages m_chipPages; // the chip index's pages, a frame each, within one frame's room
    ChipQueue m_chip;
    std::int32_t m_nNewestBarPage = 0;
    std::int32_t m_nSecondBarPage = 0;
    GatheredBars m_frontBars; // the newest and the second page
    GatheredBars m_olderBars; // every older page
    std::int32_t m_bAllPagesAsked = 0;
    FuturesHistory m_hisTF;
    FuturesQueue m_tfQueue;
    std::set<std::int32_t> m_setTickComplete;
    std::int32_t m_n7133Version = 0;

protected:
    NodeInfo StoredInfo(const NodePath& path);
    void RequestStored(const NodePath& path, std::int32_t flag);
    void RequestFresh(const NodePath& path, std::int32_t flag);
    NodePath StockPath(std::int32_t key, std::int32_t type, std::int32_t sub) const;
    NodePath StockPath4(std::int32_t key, std::int32_t type) const;
    // The folder the stock's stored sub-kinds of a type would lie in.
    std::string LocalDataFolder(std::int32_t key, std::int32_t type) const;

private:
    // Tick page synchronisation helpers.
    void SendRequestedTickPages(std::int32_t key);
    // The ticks of decoded tick records; none without the stock's rule.
    std::vector<TickRecord> TicksOfRecords(std::int32_t key, const std::string& records);
    void SendTicks(std::int32_t key, const std::vector<TickRecord>& records);
    // The stored tick pages `newestFirst` as one frame, oldest first: the
    // newest within one frame's room, the rest left out with one line.
    void SendTickPages(std::int32_t key, const std::vector<std::int32_t>& newestFirst);
    // The bars of decoded bar records (see ConvertHistoryPage).
    std::vector<HistoryRecord28> BarsOfRecords(std::int32_t key, std::int32_t kind, std::int32_t base,
                                               std::int32_t start, const std::string& records);
    // The bars of the stored `page` of the bar index in progress into `into`,
    // within its room.
    void GatherBarPage(GatheredBars& into, std::int32_t key, std::int32_t type, std::int32_t kind,
                       std::int32_t page);
    // The bar index of `type` of the stock as the lines of its pages name it.
    std::string BarIndexName(std::int32_t key, std::int32_t type) const;
    // The gathered bars as one frame, then `into` empty with its room whole.
    void SendBars(std::int32_t key, GatheredBars& into, std::int32_t kind);
    void BarIndexReceived(std::int32_t key, std::int32_t type, std::int32_t limit);
    void BarPageReceived(std::int32_t key, std::int32_t type, std::int32_t page);
    void ChipIndexReceived(std::int32_t key, std::int32_t type);
    void ChipPageReceived(std::int32_t key, std::int32_t type, std::int32_t page);
    void ChipNodeDone();
    std::int32_t RaiseOf(std::int32_t kind, std::int32_t base) const;
    std::int32_t LocalMidnight(std::int32_t date, bool& ok) const;

    // The main index's minutes and a stock's trade detail read from the store.
    std::string IndexWaveData();
    std::string TradeDetailData(std::int32_t key);

    // The rates went to the host: ResendStates sends them again.
    bool m_bRatesSent = false;
    // The trade detail that went to the host, for ResendStates: the main
    // index's, and the stocks' (stocks of the stock table, until the next start).
    bool m_bIndexWaveSent = false;
    std::set<std::int32_t> m_setTradeDetailSent;
};
