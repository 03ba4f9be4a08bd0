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

#include "services/regional/CRegionalServiceBase.h"

#include <functional>
#include <string>
#include <vector>

class CTWServiceSync : public CRegionalServiceBase
{
public:
    // One request block of the per-stock statistics requests: one pending, one in flight.
    struct RequestBlock
    {
        std::int32_t busy = 0;
        std::array<std::int32_t, 4> pending{};
        std::array<std::int32_t, 4> inFlight{};
    };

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

    // The market request chain of OnStart.
    void RequestMarketData();
    void OnReceive710C();

    // ---- handlers served elsewhere (logged here) --------------------------------
    virtual void OnReceiveMktFinance(std::int32_t part);
    virtual void OnReceiveStkSplit(std::int32_t labelNumber);
    virtual void OnReceiveStkFinance(std::int32_t labelNumber);
    virtual void OnReceiveIndexWave(std::int32_t kind);
    virtual void OnReceive710D();
    virtual void OnReceiveAgentStockList(const NodePath& path);
    virtual void OnReceiveWaveryRateForOP();
    virtual void OnReceive7133(const NodePath& path);
    virtual void OnReceiveTFCompTable();
    virtual void ReceiveZJLData();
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
    virtual void OnReceiveStkTradeDetail(std::int32_t key, std::int32_t sub);
    virtual void OnReceiveStkType4(std::int32_t key);
    virtual void OnReceiveStkType22(std::int32_t key);
    virtual void OnReceiveStkTickBestAskBid(std::int32_t key, std::int32_t type);
    virtual void OnReceiveTradeStat(std::int32_t key, std::int32_t type);
    // The decoded records of a history segment, to be converted and sent.
    virtual void SendSyncHistory(std::int32_t code, std::int32_t kind, std::string_view records,
                                 std::int32_t recordSize, std::int32_t lastDate, bool negativeLastDate);
    // The request blocks' next requests.
    virtual void StartNextChipRequest();
    virtual void OnHisTickInvalid();
    virtual void StartL2OrderQueueRequest();
    virtual void StartTFInstRequest();
    virtual void StartBestAskBidRequest();
    virtual void StartTradeStatRequest();

    // ---- members --------------------------------------------------------------------
    std::int32_t m_nChipBusy = 0;
    std::int32_t m_nChipPendingKey = 0;
    std::int32_t m_nChipInFlightKey = 0;
    std::int32_t m_nMultiHistLastKey = 0;
    std::int32_t m_nMultiHistLastKind = 0;
    std::int32_t m_nListKey = 0;
    std::int32_t m_nListKind = 0;
    RequestBlock m_tfInst;
    RequestBlock m_bestAskBid;
    RequestBlock m_hisTick;
    RequestBlock m_tradeStat;
    RequestBlock m_orderQueue;
    std::int32_t m_bZJLRequested = 0;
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
};
