// The synchronising regional service (service ids 1-6, 8, 11-15, 17, 18,
// 20-30, 32, 34-40, 47, 49, 50, 53, 144, 301-304, 306): the market request
// chain of its start, the dispatch of the regional node dialect to its
// handlers, invalid-node answers, history segments, the clearing of a stock's
// stored data and the push subscription of the host's watched stocks.
//
// The handlers of ticks, history, chips, statistics and the other receipts
// are virtual and log that they are not served yet; the services that serve
// them override them. User-interface thread only.
#pragma once

#include "hostlink/wire/HostRecords.h"
#include "services/regional/CRegionalServiceBase.h"
#include "session/ServiceKinds.h"

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CTWServiceSync : public CRegionalServiceBase, public ITWServiceSync
{
public:
    // One request block of the per-stock statistics requests: one pending
    // request (written by the host's request router), one in flight. The
    // pending slot's inFlight mirrors the busy flag for the router.
    struct RequestBlock
    {
        std::int32_t busy = 0;
        RegionalRequestSlot pending;
        RegionalRequestSlot inFlight;
        std::int64_t sentMs = 0; // when the in-flight request went out
    };
    // The chip batch block: a stock and its {sync type, start time} entries.
    struct ChipBlock
    {
        std::int32_t busy = 0;
        std::int32_t pendingKey = 0;
        ChipRequestList pending;
        std::int32_t inFlightKey = 0;
        ChipRequestList inFlight;
        std::deque<std::int32_t> types; // sync types of the in-flight batch still to ask for
        std::int64_t sentMs = 0;
    };
    // The futures institutional-investor block.
    struct TFInstRequest
    {
        std::string name;
        std::int32_t kind = 0;
        std::int32_t start = 0;
    };
    struct TFInstBlock
    {
        std::int32_t busy = 0;
        TFInstRequest pending;
        TFInstRequest inFlight;
        std::int64_t sentMs = 0;
    };
    // A request of a block without its answer this long is logged and
    // released, and the block's pending request starts.
    static constexpr std::int64_t kBlockTimeoutMs = 30'000;

    explicit CTWServiceSync(SessionContext& context);
    ~CTWServiceSync() override;

    // The host's build number as text (the host-information record); the
    // start-up installs the source. Empty without one.
    static void SetHostBuildSource(std::function<std::string()> source);
    static std::string HostBuildText();

    // ---- slots of CBaseService ------------------------------------------------
    void ClearLocalData(std::int32_t key, std::int32_t kind) override;
    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info, std::string_view segment) override;
    void RequestTrace() override;
    // Kind 1: an agent's stock list [svc, 0x710E, value] from nothing (CTWServiceSyncHost.cpp).
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override;
    // Each round of the service's timer: the request blocks' time-outs. A
    // subclass with time-outs of its own calls this one too.
    void OnServiceTimer() override;

    // ---- host requests (slots 15-23) ----------------------------------------------
    void RequestMinTick() override;
    void RequestLinkedMinTick(std::int32_t key) override;
    void RequestHist() override;
    void RequestLinkedHist(std::int32_t key, std::int32_t kind) override;
    void RequestTick() override;
    void RequestDown() override;
    void RequestMultiHist() override;
    void RequestList() override;
    void OnRemoveStkPush(std::int32_t key, std::vector<NodePath>& paths) override;

    // Every segmented node request (CBaseService::RequestNodeDataSeg); tests record them.
    virtual void RequestSegmented(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                  std::int32_t segment);

    // ---- ITWServiceSync (the host's request router) --------------------------------
    RegionalRequestSlot& BestAskBidSlot() override { return m_bestAskBid.pending; }
    RegionalRequestSlot& HisTickSlot() override { return m_hisTick.pending; }
    RegionalRequestSlot& TradeStatSlot() override { return m_tradeStat.pending; }
    RegionalRequestSlot& L2OrderQueueSlot() override { return m_orderQueue.pending; }
    void AddChipRequest(const ChipRequestList& requests, std::int32_t key) override;
    void AddTFInstRequest(std::int32_t kind, std::int32_t start, const std::string& name) override;
    void RequestZJLData() override;
    std::int32_t CompanionServiceId() const override { return m_nChipMarket; }

    // ---- conversions (7.107) ------------------------------------------------------------
    // The sync tick records of the node as host ticks: `partner` receives the
    // partner form (host products 61 and 66), `plain` every other; empty when
    // the stock has no trading-hours rule.
    void ConvertTickForSync(std::int32_t key, std::string_view data, std::vector<Level3TickRecord>* plain,
                            std::vector<KPQLevel3TickRecord>* partner);
    // The sync history records (type 16, 17 or 24) from the first one after `start`.
    std::vector<HistoryRecord> ConvertHistoryForSync(std::string_view data, std::int32_t key,
                                                     std::int32_t type, std::int32_t start);
    // The chip frames of the sync types 31 to 34 (records not after `start` dropped from the front).
    void SendChipData31(std::int32_t key, std::string_view data, std::int32_t start);
    void SendChipData32(std::int32_t key, std::string_view data, std::int32_t start);
    void SendChipData33(std::int32_t key, std::string_view data, std::int32_t start);
    void SendChipData34(std::int32_t key, std::string_view data, std::int32_t start);

    // ---- request blocks (7.108) ----------------------------------------------------------
    // Releases the requests of the blocks that waited kBlockTimeoutMs for their
    // answers and starts the pending ones; the service's timer runs it.
    void CheckBlockTimeOuts();
    // `storedRecordSize`: the node's record size (0: none).
    void SendTFInstData(std::string_view data, const std::string& label, std::int32_t start,
                        std::int32_t storedRecordSize = 0);

    // The market request chain of OnStart.
    void RequestMarketData();

    // ---- receipts of this class (those both regional classes share are the base's)
    // The main index's trade detail (0x710B; 266, 272 for kind 3): a state read
    // from the store, as a stock's trade detail and type-22 records are.
    virtual void OnReceiveIndexWave(std::int32_t kind);
    // The rates (sub-type 777, with their file) and the futures month table
    // (1033): states read from the store, sent again by ResendStates.
    virtual void OnReceiveWaveryRateForOP();
    virtual void OnReceiveTFCompTable();
    void ResendStates(int target) override;
    virtual void ReceiveZJLData();
    // The 561 frame of unpacked money-flow records (whole 112-byte records;
    // each logged while the log is on).
    void SendZJLFrame(std::string_view records);
    virtual void OnReceiveHistory(const NodePath& path);
    virtual void OnReceiveMultiHistory(const NodePath& path);
    virtual void OnReceiveListHistory(const NodePath& path);
    virtual void OnReceiveStkTickForSync(const NodePath& path, std::int32_t flag);
    virtual void OnReceiveChipData(const NodePath& path, bool unchanged);
    virtual void OnReceiveSyncFinance(const NodePath& path);
    virtual void OnReceiveSyncSplit(const NodePath& path);
    virtual void OnReceiveHisTick(const NodePath& path, const NodeInfo& before);
    virtual void OnReceiveL2OrderQueue(const NodePath& path);
    virtual void OnReceiveTFInst(const NodePath& path);
    // A stock's trade detail (type 13; 272 for subs 1 and 3, else 266) and its
    // type-22 records (1026): the stock's states read from the store, sent
    // again by ResendStates.
    virtual void OnReceiveStkTradeDetail(std::int32_t key, std::int32_t sub);
    virtual void OnReceiveStkType22(std::int32_t key);
    virtual void OnReceiveStkTickBestAskBid(std::int32_t key, std::int32_t type);
    virtual void OnReceiveTradeStat(std::int32_t key, std::int32_t type);
    // The decoded records of a history segment, to be converted and sent.
    virtual void SendSyncHistory(std::int32_t code, std::int32_t kind, std::string_view records,
                                 std::int32_t recordSize, std::int32_t lastDate, bool negativeLastDate);
    // The request blocks' next requests (each starts the block's pending request
    // when one waits; the Start* of the router start it only while the block is idle).
    virtual void StartNextChipRequest();
    virtual void OnHisTickInvalid();
    void StartL2OrderQueueRequest() override;
    virtual void StartTFInstRequest();
    void StartBestAskBidRequest() override;
    void StartTradeStatRequest() override;
    void StartHisTickRequest() override;

    // ---- members --------------------------------------------------------------------
    std::int32_t m_nMultiHistLastKey = 0;
    std::int32_t m_nMultiHistLastKind = 0;
    std::int32_t m_nListKey = 0;
    std::int32_t m_nListKind = 0;
    ChipBlock m_chip;
    TFInstBlock m_tfInst;
    RequestBlock m_bestAskBid;
    RequestBlock m_hisTick;
    RequestBlock m_tradeStat;
    RequestBlock m_orderQueue;
    std::int32_t m_bZJLRequested = 0;
    // The host's "DATA" folder gets the rates file; the start-up installs the
    // host program's folder (empty: the file is not written, logged).
    std::string m_strHostFolder;
    // The `Real` service's update push that this service relies on (noted at
    // start); cancelled at stop only when that service is not running.
    std::int32_t m_bRealPushNoted = 0;

protected:
    // A path the request would send; false (logged) when the label makes it
    // longer than 9 components.
    bool SyncPathFits(const NodePath& path, const std::string& label) const;
    // The stored version and sequence of the path.
    NodeInfo StoredInfo(const NodePath& path);
    // Requests with the stored version; `target` replaces component 0 when not 0.
    void RequestStored(const NodePath& path, std::int32_t flag, std::int32_t target = 0);
    // Deletes the stored node and requests it from nothing.
    void RequestFresh(const NodePath& path, std::int32_t flag, std::int32_t target = 0);
    void NotServed(const char* where, const NodePath& path) const;
    // The path of a stock's per-stock node [n, svc, 0x7000 + market, code, ...].
    NodePath StockPath(std::int32_t key, std::initializer_list<std::uint16_t> tail) const;
    // The sync path of the stock's label; empty (logged) when it does not fit 9 components.
    NodePath SyncPathOf(std::int32_t key, std::int32_t type, std::int32_t sub) const;
    // The stored day date of a sync history node as a local time: true with 0
    // for no date; false (logged) for a date that is no real day.
    bool StoredDayTime(const NodePath& path, std::int32_t& time);
    // Local standard time minus UTC, in seconds (the negative of the system's bias).
    std::int32_t UtcOffsetNow() const;
    // The history path of the kind (0xF001-0xF003); empty for another kind or a label too long.
    NodePath HistoryPathOf(std::int32_t key, std::int32_t kind) const;
    // Requests the path with its stored version as the outstanding request's
    // path (component 0 replaced by `target` when not 0).
    void RequestOutstanding(const NodePath& path, std::int32_t target);
    // The local time from which a history request is answered plainly, not in segments.
    std::int32_t HistoryThreshold(std::int32_t kind) const;
    // The tick node answers the outstanding request (a trace: a tick of one of its stocks).
    bool TickAnswersRequest(const NodePath& path, std::int32_t key) const;
    // A bar node answers the outstanding history, linked-history or download
    // request only when it is that request's path.
    bool HistoryAnswersRequest(const NodePath& path) const;
    // The linked history request's noted version and low mark.
    std::int32_t m_nLinkedVersion = 0;
    std::uint32_t m_nLinkedLow = 0;

private:
    void ResetBlocks();
    void SetBusy(RequestBlock& block, std::int32_t busy);
    bool StartBlock(RequestBlock& block, bool skipSameKey, void (CTWServiceSync::*send)());
    void ReleaseBlock(RequestBlock& block, bool zeroInFlight, void (CTWServiceSync::*start)());
    void SendBestAskBidRequest();
    void SendHisTickRequest();
    void SendTradeStatRequest();
    void SendL2OrderQueueRequest();
    void SendChipRequest();
    bool SendNextChipRequest();
    void SendChipTypeRequests(std::int32_t type);
    void RequestPushed(const NodePath& path, std::int32_t key, std::int32_t type);
    void SendChipData(std::int32_t key, std::string_view data, std::int32_t start, std::int32_t type);
    // The trade detail frame of the records to `target`; false for no whole record.
    bool SendTradeDetailFrame(std::int32_t key, std::string_view data, std::int32_t subType, int target);
    // The states above as the store holds them, to `target`; false when there
    // is nothing to send.
    bool SendIndexWave(std::int32_t kind, int target);
    bool SendStkTradeDetail(std::int32_t key, std::int32_t sub, int target);
    bool SendStkType22(std::int32_t key, int target);
    // The rates of node 0x710F unpacked; false when there are none.
    bool ReadRates(std::string& text);

    // The rates and the futures month table went to the host: ResendStates
    // sends them again.
    bool m_bRatesSent = false;
    bool m_bTFCompTableSent = false;
    // The trade detail nodes and type-22 nodes that went to the host, for
    // ResendStates: the main index's by the 0x710B kind; a stock's by its key
    // (and type-13 sub), stocks of the stock table until the next start.
    std::set<std::uint16_t> m_setIndexWaveSent;
    std::set<std::pair<std::int32_t, std::uint16_t>> m_setTradeDetailSent;
    std::set<std::int32_t> m_setType22Sent;
};
