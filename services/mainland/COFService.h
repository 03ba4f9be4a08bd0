// The OF service (service 516): a mainland-dialect market whose instruments
// carry one value per time. Its pushed whole-market snapshot gives each stock
// a current and a previous value (every version is sent as it arrives); its
// history is day bars of single values; it has split records. It serves the
// host's trace (the traced stocks' split lists), day-history and download
// requests. User-interface thread only.
//
// A request records the path of the last node it asked for; only that node's
// answer (or invalid answer) finishes it. The request kinds it does not serve
// finish at once.
#pragma once

#include "hostlink/wire/HostRecords.h"
#include "session/CBaseService.h"

#include <cstdint>
#include <string_view>
#include <vector>

class COFService : public CBaseService
{
public:
    static constexpr std::int32_t kServiceId = 516;
    static constexpr std::size_t kSnapshotBytes = 16;
    static constexpr std::size_t kHistoryBytes = 8;
    static constexpr std::size_t kSplitBytes = 20;

    using CBaseService::CBaseService;

    // ---- the virtual operations ----------------------------------------------
    void ClearLocalData(std::int32_t code, std::int32_t kind) override;
    void OnStart() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void RequestTrace() override;
    void RequestHist() override;
    void RequestDown() override;
    void GetMktBasicSnapshot() override;
    // Not served here: each finishes at once.
    void RequestMinTick() override;
    void RequestLinkedMinTick(std::int32_t code) override;
    void RequestLinkedHist(std::int32_t code, std::int32_t kind) override;
    void RequestTick() override;
    void RequestMultiHist() override;
    void RequestList() override;

    void RequestMarketData();
    void OnReceiveCodeTable();
    void OnReceiveStkHis(const NodePath& path, std::int32_t code);
    void OnReceiveStkSplit(const NodePath& path, std::int32_t code);
    static std::vector<HistoryRecord28> ConvertHistory(std::string_view records);

    std::int32_t m_nSnapshotSeq = 0;

private:
    void FinishIfOutstanding(const NodePath& path);
    void Await(const NodePath& path);
};
