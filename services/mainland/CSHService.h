// The mainland market service (service 515, and the base of the
// history-synchronising mainland services): asks the quote server for its
// market's code table, whole-market snapshots, code-value list and market
// finance, dispatches the answers by path form and kind, keeps every stock's
// quote from the basic snapshot and its numbered update deliveries, and sends
// the host the code table, the quotes and the per-stock ticks, bars, splits
// and finance records. User-interface thread only.
//
// Node dialect: services/mainland/MainlandDialect.h. A node whose bytes do
// not read (a block that does not unpack, a record size of 0 or above its
// data, a truncated record) is logged with the operation and path and
// dropped; the store and the maps keep what they held.
#pragma once

#include "services/mainland/CAddStructedData.h"
#include "services/mainland/CCodeTable.h"
#include "services/mainland/MainlandDialect.h"
#include "services/mainland/MainlandPeers.h"
#include "session/CBaseService.h"
#include "session/CStkFinance.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ILocalCalendar;

class CSHService : public CBaseService
{
public:
    // A stock's quote words: `delta` as received and chain-decoded, before the
    // price words were decoded (the base of the next update's XOR);
    // `levelClose` the word 2 the stored level words were coded with.
    // `changedMark` and `referenceMark` hold the number of the last update
    // call that listed the stock's quote and its reference as changed (each
    // is listed once per call), or of the basic load that wrote the stock.
    // `snapshot` is the stock's m_mapSnapshot entry while the map's erasure
    // count is `snapshotErasures` (see CSnapshotMap).
    struct QuoteRef
    {
        mainland::SnapshotWords delta{};
        std::uint32_t levelClose = 0;
        std::uint32_t changedMark = 0;
        std::uint32_t referenceMark = 0;
        std::uint64_t snapshotErasures = kNoSnapshot;
        SnapshotMap::iterator snapshot;

        static constexpr std::uint64_t kNoSnapshot = ~std::uint64_t{0};
    };

    CSHService(SessionContext& context, MainlandServiceSetup setup = {});
    ~CSHService() override;

    // ---- the virtual operations ----------------------------------------------
    void ClearLocalData(std::int32_t code, std::int32_t kind) override;
    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo& info, std::string_view segment) override;
    void OnRemoveStkPush(std::int32_t code, std::vector<NodePath>& paths) override;
    void GetMktBasicSnapshot() override;
    void GetMktUpdateSnapshot() override;

    // ---- the per-stock requests (one at a time, from the dispatcher) ----------------
    // Each records the path of the last node it asked for as the outstanding
    // request, whose answer finishes it; a request that asks for nothing
    // finishes at once.
    void RequestTrace() override;
    void RequestMinTick() override;
    void RequestLinkedMinTick(std::int32_t code) override;
    void RequestHist() override;
    void RequestLinkedHist(std::int32_t code, std::int32_t kind) override;
    void RequestTick() override;
    void RequestDown() override;
    void RequestMultiHist() override;
    void RequestList() override;

    // The zone of local dates and times (null: the machine's); not owned.
    void SetLocalCalendar(const ILocalCalendar* calendar) { m_pCalendar = calendar; }
    const ILocalCalendar& Calendar() const;

    // ---- the market-level operations -------------------------------------------
    // The start requests.
    void RequestMarketData();
    void OnReceiveCodeTable(std::uint16_t last);
    void OnReceiveMktSnapshot(std::uint16_t last);
    void OnReceiveMktCodeValueList();
    void OnReceiveMktFinance(std::uint16_t last);
    // The market's code-value list and finance as stored, to `target` (a
    // slot, or -1 every peer).
    void SendMktCodeValueListFromStore(int target);
    void SendMktFinance(std::uint16_t last, int target);
    void OnReceiveStkSnapshot(std::int32_t code, std::uint16_t last);

    // ---- the per-stock receipts --------------------------------------------------
    void OnReceiveStkTick(std::int32_t code, std::int32_t kind);
    void OnReceiveStkSplit(std::int32_t code);
    void OnReceiveStkFina(std::int32_t code);
    void OnReceiveStkHis(std::int32_t code, std::int32_t kind, std::int32_t previousVersion,
                         std::int32_t from);
    // The bars of stored history records: the records from the first one whose
    // time is above `from` on.
    static std::vector<HistoryRecord28> ConvertHistory(std::string_view records, std::int32_t from);

    // A decoded record's quote as the snapshot map keeps it (and, for the
    // services with references, the stock's reference entry).
    MktSnapshotEntry ConvertSnapshot(const mainland::SnapshotWords& words, StkRefEntry* reference) const;

    // ---- members ------------------------------------------------------------------
    CCodeTable<QuoteRef> m_mapQuoteRef; // the snapshot and delta references
    std::int32_t m_bMktFinanceWholeSeen = 0;
    // The finance node last named as past the unpacking budget (named once).
    CStkFinance::PastBudgetNamed m_mktFinancePastBudget;
    std::int32_t m_bCodeTableWholeSeen = 0;
    // The stocks whose ticks were delivered: the base's served-tick set, which
    // the host's market reset empties.
    std::set<std::int32_t>& m_setTickDelivered = m_setTickServed;
    std::int32_t m_nSnapshotSeq = 0; // the last applied snapshot sequence
    std::uint32_t m_nUpdateMark = 0; // the last basic load's or update call's number (QuoteRef marks)
    bool m_bResumeTried = false;     // the download was resumed (or found not to be) in this start
    // A code table that would merge into more stocks is refused (the stock map stays).
    std::size_t m_nMaxCodeTableRecords = CAddStructedData::kMaxRecords;
    MainlandServiceSetup m_setup;
    const ILocalCalendar* m_pCalendar = nullptr;

protected:
    // The code table, then the market's code-value list and finance frame
    // where the market has them, as stored.
    void ResendStates(int target) override;
    // The node's stored version and sequence (0 and 0 for a node never stored).
    NodeInfo StoredInfo(const NodePath& path) const;
    // Asks for the node with its stored version and sequence (command 102) and
    // returns what was stored.
    NodeInfo RequestStoredPlain(const NodePath& path);
    // Deletes the stored node and asks for it from version 0 and sequence 0.
    void RequestFromNothing(const NodePath& path, bool pushed);
    // Records the path as the outstanding request's; a path that cannot be
    // recorded finishes the request (logged).
    void AwaitAnswer(const NodePath& path);
    // The host build text (the host record's byte-48 text) the finance gate compares.
    std::string HostBuildText() const;

    // The record size of this service's market snapshot records.
    std::size_t SnapshotRecordSize() const;
    // The stored data of a node read whole, then unpacked; empty (logged) when it does not unpack.
    std::string ReadPacked(const NodePath& path, const char* operation);
    // The stored data of a node read whole.
    std::string ReadWhole(const NodePath& path);

private:
    // Decodes the price words of `words` with word 2 (levels with `levelClose`).
    void DecodePrices(mainland::SnapshotWords& words, std::uint32_t levelClose) const;
    // A 775-777 stock's reference entry; true when created or changed.
    bool UpdateReference(std::int32_t code, const StkRefEntry& fresh, bool compare);
    void LogReference(const mainland::SnapshotWords& words, std::int32_t code) const;
    // The number of a new basic load or update call (every mark is cleared
    // when the count wraps).
    std::uint32_t NextUpdateMark();
    // The references of the stocks of a delivery's `count` records (null for
    // a stock without one), looked up before any record is applied: the
    // lookups do not wait for one another.
    void LookUpAhead(std::string_view view, std::size_t size, std::size_t count,
                     std::vector<QuoteRef*>& known);
    // Asks for the memory of the records after record `i` of `known` ahead of
    // their turn: a record's reference a few records before it is applied,
    // its snapshot entry (found through the reference, by then at hand) a few
    // records later. Asking for all at once would evict the first before use.
    void PrefetchAhead(const std::vector<QuoteRef*>& known, std::size_t i) const;
    // Stores the stock's quote in m_mapSnapshot (through the reference's
    // entry while it is valid) and returns its entry.
    SnapshotMap::iterator StoreSnapshot(std::int32_t code, QuoteRef& ref, const MktSnapshotEntry& entry);
    void ResumeDownload();
    void RequestStored(const NodePath& path, bool pushed);
    // The 'from' value of a history node by the request state.
    std::int32_t HistoryFrom(std::int32_t code, std::int32_t kind);
    void LogStock(const char* format, std::int32_t code, std::int32_t kind, std::size_t bytes) const;
};
