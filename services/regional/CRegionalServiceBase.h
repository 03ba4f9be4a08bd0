// The part both regional service classes share: the market definition's
// trading-hours rules (FindOpenClose), the stock table and references of the
// code-table and reference nodes, the whole-market snapshots of the 0x710A
// nodes, the 520 and 771 messages, and the handlers that both classes'
// dispatchers call. The synchronising service (CTWServiceSync) and the older
// service (CTWService) derive from it; where they differ, the variant's traits
// (chosen at construction) say which value, which record handling and which
// receipt steps the object takes.
//
// The regional quote objects (CTWStkSnapshot, CTWStkSnapshotSync) reach the
// volume divisors and the rules through IRegionalSnapshotSource; the rule's
// open time is the clear time of the market definition.
//
// User-interface thread only; nothing is locked.
#pragma once

#include "services/regional/IRegionalSnapshotSource.h"
#include "services/regional/RegionalPages.h"
#include "services/regional/RegionalStkSnapshotRecord.h"
#include "session/CBaseService.h"
#include "session/CStkFinance.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CFramePages;
class IDownloadResume;
class ILocalTimeProvider;

// One trading-hours rule of the market definition. The base's openTime holds
// the clear time ("clearjob"), closeTime the close time ("closejob").
struct OpenCloseEntry : OpenCloseRule
{
    char kind = 'S'; // 'B' mask rule, 'S' code rule
    std::string key; // the mask (a regular expression) or the stock label
    std::vector<std::pair<std::int32_t, std::int32_t>> periods; // hhmm pairs

    std::int32_t ClearTime() const { return openTime; }
};

class CRegionalServiceBase : public CBaseService, public IRegionalSnapshotSource
{
public:
    enum class Variant
    {
        Sync,  // CTWServiceSync and its subclasses
        Older, // CTWService
    };

    // Basic entries of the whole-market stream: key word, presence, record.
    static constexpr std::size_t kBasicEntryBytes = 8 + RegionalStkSnapshotRecord::kSize;
    static constexpr std::size_t kUpdateEntryBytes = 4 + RegionalStkSnapshotRecord::kSize;
    static constexpr std::size_t kStkRefBytes = 40;
    // Code-table and reference failure lines logged per node before they are only counted.
    static constexpr int kMaxLinesLogged = 20;
    // A market above this cannot be addressed: 0x7000 + market would leave the per-stock families.
    static constexpr std::int32_t kMaxMarket = 0xFF;

    CRegionalServiceBase(SessionContext& context, Variant variant);
    ~CRegionalServiceBase() override;

    Variant GetVariant() const { return m_variant; }

    // What sets the variants apart.
    struct Traits
    {
        const char* className; // the place in the log lines
        // Whole-market requests go under the `Real` partner's id, and the main
        // index waits for the partner's market.
        bool underRealPartner;
        // Services 101 and 102 count volumes as services 1 and 2, and the
        // per-stock objects take m_nLevels levels (the older ones 5).
        bool levelServices;
        // What is dropped or not found is logged (the older variant keeps quiet).
        bool logsDropped;
        // The older code table: 6-digit numbers, a 'D' line deletes at once,
        // no prefixes and no list of deleted stocks.
        bool olderCodeTable;
        // The older references: a record without a close is skipped, services
        // 5 and 6 take 2 decimals, every record replaces the stored one and a
        // new trading date leaves the last volumes alone.
        bool olderReferences;
        // The service whose stocks under the catch-all rule without summer
        // time get trading times (0: none).
        std::int32_t catchAllRuleService;
        // Each update node goes to the host on its own and takes unlabelled
        // stocks; a record is kept only with its reference.
        bool updatesPerNode;
        // The receipts of the code-table and reference nodes.
        void (CRegionalServiceBase::*onCodeTable)(std::int32_t kind, const NodeInfo& before,
                                                  const NodeInfo& after);
        void (CRegionalServiceBase::*onStkRef)(std::int32_t kind, const NodeInfo& before,
                                               const NodeInfo& after);
        // The main index's quote object.
        std::unique_ptr<CStkSnapshot> (*makeQuoteObject)(CBaseService& owner, std::int32_t key,
                                                         std::int32_t levels);
    };

    // ---- IRegionalSnapshotSource ---------------------------------------------
    void GetVolumeUnit(std::int32_t key, std::int32_t& totalDivisor, std::int32_t& levelDivisor) override;
    const OpenCloseRule* FindOpenClose(const std::string& label) override;
    // FindOpenClose with the rule's own type.
    const OpenCloseEntry* FindOpenCloseEntry(const std::string& label);

    // ---- market definition ([svc, 0x7101]) ------------------------------------
    void OnReceiveMarketDefine();
    // Rebuilds the rules, charset and main-index label from m_strMarketDefine.
    // A text that is not XML, or past the reader's bound, leaves no rules, and
    // the text itself is let go (its memory given back): a refused definition
    // leaves nothing behind.
    void ParseMarketDefine();

    // ---- code table ([svc, 0x7102, kind]) --------------------------------------
    void OnReceiveCodeTable(std::int32_t kind, const NodeInfo& before, const NodeInfo& after);
    void ParseCodeTable(std::string_view text, std::int32_t kind);

    // ---- stock references ([svc, 0x7103, kind]) -------------------------------
    void OnReceiveStkRef(std::int32_t kind, const NodeInfo& before, const NodeInfo& after);
    void ParseStkRef(std::string_view data);
    void BuildTradeTimes();
    // Sub-type 520: the referenced stocks' labels.
    void SendRefStockList(int target = kEveryPeer);
    // Sub-type 771: the labels the code table deleted.
    void SendDeletedStocks(int target = kEveryPeer);

    // ---- whole-market snapshots ([svc, 0x710A, kind]) --------------------------
    void OnReceiveMktSnapshot(std::int32_t kind);
    void GetMktBasicSnapshot() override;
    void GetMktUpdateSnapshot() override;
    // Deletes both whole-market nodes and asks for them again from nothing.
    void ResynchroniseSnapshots();

    // ---- per-stock quote nodes ([svc, 0x7000 + market, code, 1|10|12, sub]) ----
    void OnReceiveStkBasic(std::int32_t sub, std::int32_t key);
    void OnReceiveStkSupplement(std::int32_t key, std::int32_t sub);

    // ---- receipts both classes' dispatchers call --------------------------------
    // Market finance [svc, 0xFFFF, 0xF005, 0xFFFF|0xFFFE] merged by label number (261).
    virtual void OnReceiveMktFinance(std::int32_t part);
    // The market's finance as stored, once it came whole, to `target`.
    void SendMktFinance(int target);
    // Splits and finance of one stock by its label number [svc, lo, hi, 0xF004|0xF005].
    virtual void OnReceiveStkSplit(std::int32_t labelNumber);
    virtual void OnReceiveStkFinance(std::int32_t labelNumber);
    virtual void OnReceive710C();
    // Packed texts: 0x710D (769) and 0x7133 (771, count 0). Both are states
    // of the market read from the store: ResendStates sends them again once
    // sent.
    virtual void OnReceive710D();
    virtual void OnReceive7133(const NodePath& path);
    // True when the service noted this version of its 0x7133 node at start:
    // the node holds nothing the host has not had (only the older service notes one).
    virtual bool Is7133VersionNoted(std::int32_t version) const;
    // An agent's stock list [svc, 0x710E, agent] as the XML text "Wren" (770):
    // a state read from the store, sent again by ResendStates for each agent
    // whose list went to the host.
    virtual void OnReceiveAgentStockList(const NodePath& path);
    // A stock's type-4 node [svc, 0x7000 + market, code, 4, 1] (772): a state
    // of the stock read from the store, sent again by ResendStates.
    virtual void OnReceiveStkType4(std::int32_t key);

    // ---- dates and chip frames of both classes -----------------------------------
    // The local midnight of yyyymmdd through the one calendar check of the
    // history services (HostMidnight): false for a date that is no real day
    // (from 1901 on) or whose midnight does not fit the host's int32 time.
    bool LocalMidnight(std::int32_t date, std::int32_t& midnight) const;
    // The older service's chip node of type 31 to 34 in its storage form (see
    // RegionalChip::DecodeOlder) as one chip frame; nothing for no records.
    void SendChipDataOlder(std::int32_t type, std::int32_t key, std::int32_t form, std::string_view data,
                           std::int32_t base);
    // The same for `page` of a chip index whose pages share the room `index`
    // (CFramePages): nothing once they would pass it.
    void SendChipDataOlder(std::int32_t type, std::int32_t key, std::int32_t form, std::string_view data,
                           std::int32_t base, CFramePages& index, std::int32_t page);

    // ---- settings of the object ------------------------------------------------
    // The local calendar (default: the machine's zone); not owned, null: default.
    void SetLocalTimeProvider(const ILocalTimeProvider* provider) { m_localTime = provider; }
    // "CHS" (simplified, GBK) or "CHT" (traditional, Big5): the program's language.
    std::string m_strLanguage = "CHS";
    // The names of the code table are written in the program's language's
    // page (a server's charset other than it is converted as they arrive).
    CodePage StockNamePage() const override
    {
        return m_strLanguage == "CHT" ? CodePage::Big5 : CodePage::Gbk;
    }
    // The download page a restored synchronising service resumes when its
    // changes code table arrives (not owned; null: none).
    IDownloadResume* m_pDownloadResume = nullptr;
    // Test seam: every log line of the regional services also goes here.
    static void SetLogObserver(std::function<void(int type, const std::string& line)> observer);

    // ---- members ------------------------------------------------------------------
    std::string m_strMarketDefine;
    std::string m_strCharset;
    std::string m_strMainIndexLabel;
    std::vector<OpenCloseEntry> m_vecOpenCloseMasks;
    std::map<std::string, OpenCloseEntry, std::less<>> m_mapOpenCloseCode;
    std::unordered_map<std::string, const OpenCloseEntry*> m_mapOpenCloseCache; // by label
    std::map<std::int32_t, RegionalStkSnapshotRecord> m_mapRawQuote;
    std::int32_t m_nBasicVersion = 0;
    std::int32_t m_nLastUpdateSeq = 0;
    std::set<std::string> m_setDeletedStocks;
    std::set<std::int32_t> m_setChangedRef;
    std::set<std::int32_t> m_setTickRequested;
    std::int32_t m_bMktFinanceSent = 0;
    // The finance node last named as past the unpacking budget (named once).
    CStkFinance::PastBudgetNamed m_mktFinancePastBudget;
    std::int32_t m_bBasicArrived = 0; // the basic node came since the last start or resynchronisation
    std::int32_t m_nLevels = 5;       // book depth of the per-stock objects: 10 for services 101 and 102
    std::int32_t m_bResetFlag = 0;    // the host's market reset: RequestTrace resends every snapshot
    bool m_bResumeTried = false;      // the download was resumed (or found not to be) in this start
    // The watch list a restored start re-armed before the code table arrived:
    // without labels nothing of it can be subscribed, so it waits for the table.
    std::vector<std::int32_t> m_vecHeldTrace;
    std::int32_t m_nHeldTraceValue = 0;
    // True once after the host's market reset (m_bResetFlag, or the router's
    // mark m_bResendMarket); clears both.
    bool TakeResetFlag()
    {
        const bool reset = m_bResetFlag != 0 || m_bResendMarket != 0;
        m_bResetFlag = 0;
        m_bResendMarket = 0;
        return reset;
    }

    // Every node request of the regional services goes through here
    // (CBaseService::RequestNodeData); tests record them.
    virtual void RequestNode(const NodePath& path, std::int32_t version, std::int32_t sequence,
                             std::int32_t flag)
    {
        RequestNodeData(path, version, sequence, flag);
    }

    // The remove-push of the regional services (CBaseService::RequestRemovePush); tests record them.
    virtual void RemovePush(const NodePath& path) { RequestRemovePush(path); }

protected:
    // What the references' change sends: the list of stocks with references,
    // the code table, the references, and the market's finance frame once it
    // came whole; then the market's texts, the agents' stock lists and the
    // stocks' type-4 nodes that went to the host.
    void ResendStates(int target) override;
    // A restored start's watch list waits while the code table is not in:
    // true when the current list was set aside (the request is then to end).
    bool HoldTraceUntilCodeTable();
    // The code table is in: the held watch list is asked for again, unless
    // the host has sent a newer one meanwhile.
    void ReleaseHeldTrace();
    // The id the whole-market requests go under (the `Real` service's for the
    // synchronising variant when it has one).
    std::int32_t SnapshotRequestId() const;
    // Logs a line (type 1 error file, 2 log file) through the log and the observer.
    void RegionalLog(int type, const char* where, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    // The node's stored data (empty when none).
    std::string ReadNode(const NodePath& path, NodeInfo* info = nullptr);
    // The node type of a bar DataKind: 16 one-minute, 17 five-minute, 24 day
    // bars; 0 for any other kind.
    static std::int32_t BarTypeOfKind(std::int32_t kind);
    // Inflates "int32 size + zlib"; false on failure (or a size beyond the codec limit).
    static bool InflateSized(std::string_view data, std::string& out);
    std::int32_t LocalDate(std::int64_t utcSeconds) const;
    // The local calendar in use (the installed one, else the machine's).
    const ILocalTimeProvider& LocalTimeProvider() const;
    // The code of a label number: "%06d" first, then the plain number.
    std::int32_t CodeOfLabelNumber(std::int32_t number) const;
    // A stock's split or finance records read from `path` (nothing for a
    // stock of no code or for no whole record): CBaseService::SendStockRecords.
    void SendSplitOrFinance(const NodePath& path, std::string_view data, std::int32_t key, bool finance);
    // A 303 frame of the text from byte 72 with the count field `count`,
    // posted with the word `post` to `target`.
    void SendTextFrame(std::int32_t subType, std::int32_t count, std::string_view text, HostPost post,
                       int target = kEveryPeer);
    // Forgets the states of stocks the service sent (a start: the stock
    // table is read anew).
    void ForgetStockStates() { m_setType4Sent.clear(); }

private:
    struct CompiledMasks;
    struct QuoteSource
    {
        const StkRefEntry* reference = nullptr;
        const OpenCloseEntry* rule = nullptr;
    };

    static const Traits& TraitsOf(Variant variant);
    // The decoded `records` of an older chip node of `bytes` bytes as its
    // frame (dates to host midnights); a line for a node that does not unpack.
    void SendOlderChipRecords(std::int32_t type, std::int32_t key, std::int32_t form, std::size_t bytes,
                              RegionalPages::Decoded decoded, std::string& records);
    // The variants' code-table and reference receipts.
    void OnReceiveCodeTableOlder(std::int32_t kind, const NodeInfo& before, const NodeInfo& after);
    void OnReceiveCodeTableSync(std::int32_t kind, const NodeInfo& before, const NodeInfo& after);
    void OnReceiveStkRefOlder(std::int32_t kind, const NodeInfo& before, const NodeInfo& after);
    void OnReceiveStkRefSync(std::int32_t kind, const NodeInfo& before, const NodeInfo& after);
    // The code table's receipt line and its empty-table line.
    void AnnounceCodeTable();
    // The packed code table (kind 1) read and parsed; false when there is none
    // or it does not unpack.
    bool ParsePackedCodeTable();
    void LogEmptyCodeTable() const;
    // "<class>::<operation>" for the log lines.
    std::string Where(const char* operation) const;
    // Converts one decoded record; false (logged) when the stock has no rule.
    bool ConvertQuote(std::int32_t key, const std::string& label, const RegionalStkSnapshotRecord& record,
                      const StkRefEntry& reference, MktSnapshotEntry& out, const char* where);
    void RaiseDecimals(std::int32_t key, const RegionalStkSnapshotRecord& record, StkRefEntry& reference);
    // Node data -> entry stream; empty optional on failure (logged by the sync variant).
    bool DecodeMarketNode(std::string_view data, std::string& entries, const char* where, bool basic);
    void ResolveMainIndex();
    void LogNotFoundOnce(std::int32_t key, const char* format, const char* where, const std::string& label);
    // The states of the market's texts, an agent's list and a stock's type-4
    // node as the store holds them, to `target`; false when there is nothing
    // to send.
    bool Send710D(int target);
    bool Send7133(std::string_view data, int target);
    bool SendAgentStockList(std::uint16_t agent, int target);
    bool SendStkType4(std::int32_t key, int target);

    Variant m_variant;
    const Traits& m_traits;
    std::unique_ptr<CompiledMasks> m_masks;
    const ILocalTimeProvider* m_localTime = nullptr;
    std::unique_ptr<ILocalTimeProvider> m_ownLocalTime;
    std::set<std::int32_t> m_setNotFoundLogged; // per basic load
    // What of the states above went to the host, for ResendStates: the two
    // texts; the agents whose lists went (at most one per 16-bit agent id);
    // the stocks whose type-4 node went (stocks of the stock table, until the
    // next start).
    bool m_b710DSent = false;
    bool m_b7133Sent = false;
    std::set<std::uint16_t> m_setAgentListsSent;
    std::set<std::int32_t> m_setType4Sent;
};
