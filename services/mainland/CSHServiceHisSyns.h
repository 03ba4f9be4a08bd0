// The history-synchronising mainland services (513, 514, 769, 770, 775-777):
// the mainland service whose one-minute, five-minute and day bars come from
// the synchronising subtree [svc, 21, label, 16|17|24, 3] as 40-byte records,
// converted here into the host's history records; and the level-2 statistics
// and open-interest requests of the stock ([svc, 21, label, 58|59|60|61|67]),
// each kind one request deep with one in flight, answered by record frames
// 533, 534, 535 and 562. User-interface thread only.
#pragma once

#include "services/mainland/CSHService.h"
#include "session/L2Requests.h"
#include "session/ServiceKinds.h"

#include <functional>
#include <string>

struct SyncHistoryRecord;

class CSHServiceHisSyns : public CSHService, public ISHServiceHisSyns
{
public:
    using CSHService::CSHService;

    // ---- the virtual operations ----------------------------------------------
    // Keeps the factory's main-index code across starts (the base's start zeroes it).
    void Start() override;
    void OnStart() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info, std::string_view segment) override;
    void RequestHist() override;
    void RequestLinkedHist(std::int32_t code, std::int32_t kind) override;
    void RequestDown() override;
    void RequestMultiHist() override;
    void RequestList() override;

    // ---- history ---------------------------------------------------------------
    void OnReceiveSyncHistory(const NodePath& path, std::int32_t from, std::int32_t previousVersion);
    // The records as host records (see ConvertSyncHistoryRecords): day dates
    // through the calendar check (a refused date is logged and stays a zero
    // slot), bar times plus the zone's standard bias, volumes divided by the
    // stock's volume unit, the main index's two counts.
    std::vector<HistoryRecord> ConvertSyncHistory(std::span<const SyncHistoryRecord> records,
                                                  std::int32_t code, std::int32_t type, std::int32_t from);
    std::int32_t GetVolumeUnit(std::int32_t code) const;
    // The synchronising history path of the stock's label and a history kind;
    // empty (logged) for another kind or a label too long for a request path.
    NodePath SyncHistoryPath(std::int32_t code, std::int32_t kind, const char* operation) const;

    // ---- level-2 statistics and open interest (ISHServiceHisSyns) -----------------
    void AddL2BigOrderRequest(std::int32_t code, std::int32_t lastTime) override;
    void AddL2OrderStatRequest(std::int32_t code, std::int32_t lastTime) override;
    void AddL2TransactStatRequest(std::int32_t code, std::int32_t lastTime) override;
    void AddCCLRequest(std::int32_t code, std::int32_t date) override;
    // 1 when a pending request was started, 0 when none was pending.
    std::int32_t StartL2BigOrderRequest();
    std::int32_t StartL2OrderStatRequest();
    std::int32_t StartL2TransactStatRequest();
    std::int32_t StartCCLRequest();
    void OnReceiveL2OrderStatData(const NodePath& path);
    void OnReceiveL2TransactStatData(const NodePath& path);
    void OnReceiveL2BigOrderData(const NodePath& path);
    void OnReceiveL2UpOTUpdateData(const NodePath& path);
    void OnReceiveCCL(const NodePath& path);

    // The zone's standard bias in seconds now (local + bias = UTC).
    std::int32_t BiasSeconds() const;

    // The four kinds: big orders, transaction statistics, order statistics, open interest.
    CL2RequestKind m_l2BigOrder{"CSHServiceHisSyns::AddL2BigOrderRequest", l2::kBigOrderType};
    CL2RequestKind m_l2TransactStat{"CSHServiceHisSyns::AddL2TransactStatRequest", l2::kTransactStatType};
    CL2RequestKind m_l2OrderStat{"CSHServiceHisSyns::AddL2OrderStatRequest", l2::kOrderStatType};
    CL2RequestKind m_ccl{"CSHServiceHisSyns::AddCCLRequest", l2::kOpenInterestType};

    // Log lines of the history and level-2 operations, for tests (null: none).
    static void SetLogObserver(std::function<void(const std::string&)> observer);
    // A line to the log file (`error`: the error file) and the observer.
    static void Log(bool error, const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    void OnServiceTimer() override;

private:
    CL2RequestKind::Sender SenderOf(CL2RequestKind& kind);
    NodePath SendL2Request(CL2RequestKind& kind, L2Request& request);
    NodePath SendCCLRequest(L2Request& request);
    std::int32_t StartKind(CL2RequestKind& kind);
    void AddL2Request(CL2RequestKind& kind, std::int32_t code, std::int32_t lastTime);
    // An answer or invalid answer of a kind's path: ends its flight when it is
    // the in-flight request's, then starts the pending one.
    void EndFlight(CL2RequestKind& kind, const NodePath& path);
    void OnReceiveL2Records(const NodePath& path, CL2RequestKind& kind, std::size_t recordBytes,
                            std::int32_t subType, const char* operation);
    // The 'from' value of a synchronising history node by the request state.
    std::int32_t SyncHistoryFrom(std::int32_t code, std::int32_t type);
    // The stored time of a node's sequence: the sequence itself for minute
    // bars, the day date's local midnight for day bars (0 for 0); false for a
    // day date that fails the calendar check (logged).
    bool StoredTime(std::int32_t kind, std::int32_t sequence, std::int64_t& time,
                    const char* operation) const;

    std::int32_t m_nFactoryMainIndex = 0;
    std::int32_t m_nHistVersion = 0; // the version noted by the history request
};
