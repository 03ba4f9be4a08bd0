// The SF service (service 517): a mainland-dialect market whose stock codes
// fit 16 bits and whose prices come in hundredths. It keeps the code table and
// every stock's quote from a basic and numbered update whole-market snapshots
// (152-byte records whose bytes after the time are XOR deltas of the stock's
// previous raw record), and serves the host's tick, history and download
// requests of single stocks. No splits, finance, level-2 or push lists.
// User-interface thread only.
//
// A request records the path of the node it asked for; only that node's
// answer (or invalid answer) finishes it. The request kinds it does not serve
// finish at once.
#pragma once

#include "hostlink/wire/HostRecords.h"
#include "session/CBaseService.h"

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

class ILocalCalendar;
class CNodeManager;

class CSFService : public CBaseService
{
public:
    static constexpr std::int32_t kServiceId = 517;
    static constexpr std::size_t kSnapshotBytes = 152;
    static constexpr std::size_t kTickBytes = 16;
    static constexpr std::size_t kHistoryBytes = 28;
    using RawRecord = std::array<std::uint8_t, kSnapshotBytes>;

    using CBaseService::CBaseService;

    // ---- the virtual operations ----------------------------------------------
    void ClearLocalData(std::int32_t code, std::int32_t kind) override;
    void OnStart() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info, std::string_view segment) override;
    void RequestTrace() override;
    void RequestHist() override;
    void RequestDown() override;
    void GetMktBasicSnapshot() override;
    void GetMktUpdateSnapshot() override;
    // Not served here: each finishes at once.
    void RequestMinTick() override;
    void RequestLinkedMinTick(std::int32_t code) override;
    void RequestLinkedHist(std::int32_t code, std::int32_t kind) override;
    void RequestTick() override;
    void RequestMultiHist() override;
    void RequestList() override;

    void OnReceiveCodeTable();
    void OnReceiveStkTick(const NodePath& path, std::int32_t code, std::int32_t kind);
    void OnReceiveStkHis(const NodePath& path, std::int32_t code, std::int32_t kind);
    static std::vector<HistoryRecord28> ConvertHistory(std::string_view records);
    // A decoded record (prices XORed back) as the snapshot map keeps it.
    static MktSnapshotEntry ConvertSnapshot(const RawRecord& decoded);

    void SetLocalCalendar(const ILocalCalendar* calendar) { m_pCalendar = calendar; }

    // The last raw record of each stock: code and time decoded, the rest as received.
    std::map<std::int32_t, RawRecord> m_mapRawSnapshot;
    std::int32_t m_nSnapshotSeq = 0;
    const ILocalCalendar* m_pCalendar = nullptr;

private:
    // The answer (or invalid answer) of the outstanding request's path ends it.
    void FinishIfOutstanding(const NodePath& path);
    void Await(const NodePath& path);
    // Fills the snapshot entry and reference of one raw record; true when the
    // reference entry was created or changed.
    bool ApplyRaw(std::int32_t code, const RawRecord& raw, bool compareReference);
};

// The code-table receipt the smaller mainland services share: the merged
// whole and update tables of [svc, 0xFFFF] and [svc, 0xFFFE] into the stock
// and label maps, the arrived flag, the log lines, the download page.
void LoadSmallMarketCodeTable(CBaseService& service, CNodeManager& store, SessionContext& context);
