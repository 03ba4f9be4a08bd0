// The base class of every market and content service: the identity the
// catalogue fills, the per-stock tables the service kinds fill, the lifecycle
// (Start, Stop, the 300 ms timer), the request queue that serves the host's and
// the download page's requests one at a time, node requests to the quote
// server and the receipt of its answers into the node store. User-interface
// thread only (its entry points check it, TP_CHECK_UI_THREAD); nothing is
// locked.
//
// Adding a service: derive a small class, take the constructor
// (`using CBaseService::CBaseService;`) and override only what it serves:
//   - OnStart: ask for its first nodes (RequestNodeData(path, version, sequence, 1)
//     with the stored version and sequence; record a pushed path in m_vecPushPaths);
//   - OnReceiveNodeData / OnReceiveInvalidNode: the answer is already stored;
//     read it back from Store() by path;
//   - the request operations it serves (RequestHist, RequestTick, ...): read the
//     current fields (m_hist, m_nTick, ...), send the node requests, record the
//     path with SetRequestPath, and FinishRequest when the answer is handled (a
//     segmented answer on that path finishes a history request by itself).
// Storing, logging, push bookkeeping, the queue and its time-out stay here;
// CCommonService is the smallest complete example. Owners stop a service
// before destroying it: the destructor calls nothing out.
#pragma once

#include "foundation/core/CodedText.h"
#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodePath.h"
#include "foundation/thread/CTimer.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/PeerLoss.h"
#include "session/CLinkWait.h"
#include "session/CMktFinancePieces.h"
#include "session/CPeerSnapshots.h"
#include "session/CSnapshotMap.h"
#include "session/CStkSnapshot.h"
#include "session/CWaitingQuotes.h"
#include "session/SegmentBudget.h"
#include "session/ServicePaths.h"
#include "session/ServiceTables.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

class CNodeManager;
class CServiceType;
class IClock;
struct NodeDataAnswer;
struct NodeDataSegAnswer;
struct SessionContext;

class CBaseService
{
public:
    // The service's 300 ms timer: flushes held snapshots, ends a request that
    // waited too long for its answer and issues waiting requests while idle.
    class CCutTimer : public CTimer
    {
    public:
        static constexpr int kPeriodMs = 300;
        CBaseService* m_pService = nullptr;

    protected:
        void OnTimer() override;
    };

    // Request states (m_nRequestState).
    enum RequestState : std::int32_t
    {
        kNoRequest = 0,
        kTraceRequest = 1,
        kMinTickRequest = 2,
        kHistRequest = 3,
        kTickRequest = 4,
        kMultiHistRequest = 5,
        kListRequest = 6,
        kLinkedHistRequest = 7,
        kLinkedMinTickRequest = 8,
        kDownRequest = 9,
    };

    struct HistRequest
    {
        std::int32_t word = 0; // free for the service kind while the request is outstanding
        std::int32_t code = 0;
        std::int32_t kind = 0;
        std::int32_t from = 0;
    };
    struct LinkedHistRequest
    {
        std::int32_t code = 0;
        std::int32_t kind = 0;
        std::int32_t value = 0;
    };
    using MultiHistMap = std::map<std::int32_t, std::int32_t>;
    using SnapshotMap = CSnapshotMap;

    // A request outstanding this long is logged and finished; each segment of
    // its answer starts the wait again.
    static constexpr std::int64_t kRequestTimeoutMs = 30'000;
    // The answers a service collects at once, each until its last segment
    // (their bytes within their session's SegmentBudget).
    static constexpr std::size_t kSegmentPathLimit = 64;
    // A held snapshot waits this long before the timer sends it.
    static constexpr std::uint32_t kHeldSnapshotMs = 1000;

    // The context's settings, store and clock are used from here on; the
    // context outlives the service.
    explicit CBaseService(SessionContext& context);
    CBaseService(const CBaseService&) = delete;
    CBaseService& operator=(const CBaseService&) = delete;

    // ---- the virtual operations, in slot order -----------------------------

    virtual ~CBaseService();
    // The host's push list: warrants are removed from `codes` in place.
    virtual void SetTraceList(std::vector<std::int32_t>& codes, std::int32_t value);
    virtual void AddHistRequest(std::int32_t code, std::int32_t kind, std::int32_t from);
    virtual void AddLinkedHistRequest(std::int32_t code, std::int32_t kind, std::int32_t value);
    virtual void SetTickRequest(std::int32_t code);
    virtual void SetMultiHistRequest(MultiHistMap codes, std::int32_t kind);
    virtual void SetListRequest(std::vector<std::int32_t> values, std::int32_t code);
    // Deletes the locally stored data of one stock and DataKind.
    virtual void ClearLocalData(std::int32_t /*code*/, std::int32_t /*kind*/) {}
    // Start, after the timer runs: reset the kind's state, send the first requests.
    virtual void OnStart() {}
    // The end of Stop.
    virtual void OnStop() {}
    // While running: the server declared a requested node invalid (its stored data is gone).
    virtual void OnReceiveInvalidNode(const NodePath& /*path*/) {}
    // After an answer is stored: `before` as stored before it, `after` as it carried.
    virtual void OnReceiveNodeData(const NodePath& /*path*/, const NodeInfo& /*before*/,
                                   const NodeInfo& /*after*/)
    {}
    // Each segment of the outstanding history request's answer, then once more
    // with an empty segment after its last.
    virtual void OnReceiveNodeDataSeg(const NodePath& /*path*/, const NodeInfo& /*info*/,
                                      std::string_view /*segment*/)
    {}
    virtual void ProcessHostRequest(std::int32_t /*kind*/, std::int32_t /*value*/) {}
    // The nine request operations: the request is in the current fields.
    virtual void RequestTrace() {}
    virtual void RequestMinTick() {}
    virtual void RequestLinkedMinTick(std::int32_t /*code*/) {}
    virtual void RequestHist() {}
    virtual void RequestLinkedHist(std::int32_t /*code*/, std::int32_t /*kind*/) {}
    virtual void RequestTick() {}
    virtual void RequestDown() {}
    virtual void RequestMultiHist() {}
    virtual void RequestList() {}
    // Fills in the pushed paths of the stock (for RequestRemoveStkPush(code)).
    virtual void OnRemoveStkPush(std::int32_t /*code*/, std::vector<NodePath>& /*paths*/) {}
    // Fill m_mapSnapshot from the market's basic snapshot node / apply its update node.
    virtual void GetMktBasicSnapshot() {}
    virtual void GetMktUpdateSnapshot() {}
    // The last segment of a history answer is stored: reports the newest
    // synchronised bar time to the host, or clears the stored bars after bad ones.
    virtual void OnHisNodeFinished(const NodePath& path, const NodeInfo& info);

    // ---- lifecycle ----------------------------------------------------------
    // Virtual only so that the sessions' tests can watch them: service kinds
    // override OnStart and OnStop instead.

    // Starts the service (stopping it first when it runs).
    virtual void Start();
    // Stops the service; a stopped service only reports its stop to the start manager.
    virtual void Stop();
    // The partner clean-up when a companion service stops.
    void OnCompanionStop();
    // Cancels every traced stock's push and the last recorded push path.
    void CancelLastPush();
    // Cancels the pushes of data kinds 31, 32 and 33 of the current stock.
    void CancelChipPushes();
    // Sends the held snapshots that waited kHeldSnapshotMs or more.
    void SendStaleSnapshots();
    // The codes SendStaleSnapshots sends now, in ascending order.
    std::vector<std::int32_t> StaleSnapshotCodes() const;
    // The timer's work (public so that time can be played in tests).
    void OnCutTimer();

    // ---- the request queue --------------------------------------------------

    void SetMinTickRequest(std::int32_t code);
    void AddLinkedMinTickRequest(std::int32_t code);
    void AddDownRequest(std::int32_t code, std::int32_t kind);
    void AddMultiHistRequest(MultiHistMap codes, std::int32_t kind);
    // Issues the next waiting request; 1 when one was issued.
    std::int32_t DispatchRequest();
    // Ends the outstanding request and issues the next.
    void FinishRequest();
    bool IsRealMktReady() const;
    bool IsChipMktRunning() const;
    bool IsFilteredWarrant(std::int32_t code) const;
    // Records the outstanding request's path; false (nothing recorded) for a
    // path of more than 9 components.
    bool SetRequestPath(const NodePath& path) { return CopyNodePathFixed(path, m_requestPath) == 1; }

    // ---- node requests and receipts -----------------------------------------

    // 103 (flag != 0: the server pushes later changes) or 102, while running.
    void RequestNodeData(const NodePath& path, std::int32_t version, std::int32_t sequence,
                         std::int32_t flag);
    // 105, while running.
    void RequestNodeDataSeg(const NodePath& path, std::int32_t version, std::int32_t sequence,
                            std::int32_t segment);
    // 104, running or not.
    void RequestRemovePush(const NodePath& path);
    void RequestRemoveStkPush(std::int32_t code);
    void RequestRemoveStkPush(std::int32_t code, const std::vector<NodePath>& paths);
    // Records a push of the current stock, cancelling another stock's first.
    void ReplaceStkPush(std::int32_t code, std::int32_t kind, const NodePath& path);
    // code > 0: that traced stock; 0: every traced stock but the main index; below 0: every one.
    void RemoveStkPush(std::int32_t code);

    // The paths asked for with 102, 103 or 105 (in this service's life): only
    // answers on them (or, for a companion's paths, on its main service's
    // path) are stored. Others are dropped, counted and logged at counts 1,
    // 10, 100, ...
    bool IsAskedPath(const NodePath& path) const { return m_setAskedPaths.contains(path); }
    // Takes answers on `path` as if it had been asked for (tests that hand
    // answers to a service without its request).
    void AcceptAnswersOn(const NodePath& path) { m_setAskedPaths.insert(path); }
    std::size_t UnaskedAnswers() const { return m_nUnaskedAnswers; }

    // The session's receipts of this service: the path of a 101, and the
    // answers of 102 and 105 as the session parsed them, their path already
    // this service's (a companion's answer carries its main service's id).
    // The segments of an answer are collected within the budget of the
    // session that delivered its first one.
    virtual void ReceiveInvalidNode(const NodePath& path);
    virtual void ReceiveNodeData(const NodeDataAnswer& answer);
    virtual void ReceiveNodeDataSeg(const NodeDataSegAnswer& answer,
                                    const std::shared_ptr<SegmentBudget>& session);

    // ---- lookups --------------------------------------------------------------

    StkInfo GetStkInfo(std::int32_t code) const;
    // The code page of its stocks' names (StkInfo::name): GBK as the servers
    // send them, unless the service writes them in the program's language.
    virtual CodePage StockNamePage() const { return CodePage::Gbk; }
    // The stock's label without a copy; empty for an unknown code.
    const std::string& LabelOf(std::int32_t code) const;
    StkInfo GetStkInfoByLabel(const std::string& label) const;
    // The stock code a path names in this service's node dialect; 0 for none.
    std::int32_t GetStkCodeFromPath(const NodePath& path) const;
    std::int32_t GetStkCodeFromSyncPath(const NodePath& path) const;
    // Sets the label and the market code (its first two bytes, little-endian).
    void SetLabel(std::string label);

    // ---- market-level host senders ----------------------------------------------

    // A market's snapshot frames carry CLinkWait::kPieceStocks stocks at most
    // (at most 678 bytes each: about 4 MB). A larger market's frames go in
    // pieces, its basic snapshot too: the first piece with tag R (which
    // replaces every older frame of the market while it waits for a peer),
    // the rest as frames of its stocks, a piece at a time as the link takes
    // them (CWaitingQuotes), so that a market of any size reaches the host
    // whole within the link's bounds.

    // Snapshot frames (kind 302) of the codes' m_mapSnapshot entries, in list
    // order, CLinkWait::kPieceStocks at most in each; `basic` marks the whole-market
    // basic snapshot (tag R in its first frame). Stocks with
    // their own CStkSnapshot and filtered warrants are left out; service 5 holds
    // quotes back (but not in the basic snapshot), the services above 256 leave
    // out quotes of another day than the market's.
    void SendMktSnapshot(const std::vector<std::int32_t>& codes, bool basic);
    // The same frame of stocks whose m_mapSnapshot entries the caller holds
    // already (`entry` end() for a stock without one): nothing is looked up again.
    struct FoundSnapshot
    {
        std::int32_t code = 0;
        SnapshotMap::iterator entry;
    };
    void SendFoundSnapshots(std::span<const FoundSnapshot> stocks, bool basic);
    // The whole-market basic snapshot, once after each reset of m_bBasicLoaded
    // and only after an update node was seen; then the update is applied.
    void SendAllMktSnapshot();
    // The whole-market basic snapshot (tag R) of every entry of m_mapSnapshot,
    // its pieces after the first as the link takes them.
    void SendMktBasicSnapshot();
    // The code table of the codes (empty: every stock of m_mapStkInfo).
    void SendStkInfoEx2(const std::vector<std::int32_t>& codes, int target = kEveryPeer);
    // The references of the codes (empty: every stock of m_mapStkRef), then
    // their volumes as a code and value list.
    void SendStkRef(const std::vector<std::int32_t>& codes, int target = kEveryPeer);
    // A stock's split records (CStkSplit) or finance records (CStkFinance),
    // read from the store's node `path`, to every peer. The node is kept by
    // stock and kind (until the stock tables are forgotten), so that
    // ResendStates sends what it then holds again.
    enum class StockRecords : std::uint8_t
    {
        kSplit,
        kFinance,
    };
    void SendStockRecords(StockRecords kind, std::int32_t code, const NodePath& path,
                          std::string_view records);
    // Deletes the stock's stored synchronised bars of the DataKind.
    void ClearHistoryData(std::int32_t code, std::int32_t kind);
    // The history-file notice (sub-type 1038, codes 1-3) of a stock label.
    void SendHisFileMsg(std::int32_t kind, const std::string& text);
    // The newest synchronised bar time (codes 4-6), then m_nHisTime is 0.
    void SendLastHisTimeMsg(const std::string& text, std::int32_t kind);
    // The service label (sub-type 1042, count = its length).
    void SendNameMsg();
    // ProcessHostRequest while the service runs.
    void CallProcessHostRequest(std::int32_t kind, std::int32_t value);

    // ---- making the host whole ------------------------------------------------

    // After a peer of the host link lost quote records or states (`lost`)
    // while it could not take them, or joined the link: every peer's
    // (`target` -1) or one peer's (a slot: within its make-good, which
    // CServiceCatalogue::PeersMadeWhole drives). States: every state the
    // service holds for the host (ResendStates) goes again at once to
    // `target`. Quotes, and states when the service holds references (they
    // share the quote frame): every traced stock's newest records (each depth
    // it sends) and, once the service has sent its market's basic snapshot,
    // that whole snapshot of the entries as they are then. For every peer
    // they wait as during a congestion (a stock already waiting stays once)
    // and go with the drain once the link is not congested (the drain is the
    // market's flush, which addresses no single peer); for one peer they are
    // owed to it (OweQuotesTo), and its make-good sends them through the
    // event loop as it takes them. User-interface thread; every failure is
    // logged.
    void MakeWhole(int target, link_loss::PeerLoss lost);

    // ---- one peer made whole alone ----------------------------------------------
    // The service's part of a peer's make-good, which CPeersMadeWhole owns and
    // drives: it asks for each step as the peer (`slot`) takes it, and
    // nothing here calls it back.

    std::int32_t Id() const { return m_nServiceID; }
    bool Runs() const { return m_bRunning != 0; }
    // Its states (as MakeWhole with lost states) to the peer, at once; its
    // market finance among them waits to go in pieces (SendPieceTo), and the
    // quotes they carry (the references share the quote frame) are owed to
    // the peer (OweQuotesTo), which the make-good that asked sends after them.
    // (`slot` may be every peer's, -1: the states go to all, the quotes wait
    // as MakeWhole's do.)
    void SendStatesTo(int slot);
    // Its quotes are owed to the peer, from the first piece: the market's
    // basic snapshot in pieces, then the traced stocks' newest records (the
    // snapshot's first piece starts the market afresh at the peer), and,
    // while the link covers the peer, the stocks updated meanwhile after
    // them (CPeerSnapshots).
    void OweQuotesTo(int slot);
    // Whether it owes the peer a piece of its market finance; a piece of anything.
    bool OwesFinanceTo(int slot) const { return m_mktFinancePieces.WaitsFor(slot); }
    bool OwesPiecesTo(int slot) const { return OwesFinanceTo(slot) || m_peerSnapshots.Owes(slot); }
    // Its next piece to the peer written and sent, its finance's before its quotes'.
    void SendPieceTo(int slot);
    // Nothing more goes to the peer (it is whole, or gone).
    void ForgetPeer(int slot);
    // The stocks updated meanwhile that wait for the peer (for tests).
    std::size_t StocksWaitingFor(int slot) const { return m_peerSnapshots.Waiting(slot); }

    // ---- members ------------------------------------------------------------------

    CCutTimer m_timer;
    std::int32_t m_nServiceID = 0;
    std::string m_strLabel; // catalogue "L"
    std::int16_t m_nMarket = 0;
    std::string m_strName;           // catalogue "N"
    std::int32_t m_nTypeID = 0;      // the owning service type; node requests go through it
    CServiceType* m_pType = nullptr; // that type itself (CServiceType::AddService); null: none
    std::int32_t m_nMainIndex = 0;
    std::string m_strExtra; // for the service kinds
    std::int32_t m_bRunning = 0;
    std::int32_t m_nStartOrder = 0; // catalogue "F"
    std::int32_t m_nAccess = 0;     // 0 none, 1 requested, 2 refused, 3 granted
    std::int32_t m_nMarketTime = 0;
    std::uint8_t m_bBasicLoaded = 0;
    std::uint8_t m_bUpdateSeen = 0;
    std::map<std::int32_t, StkInfo> m_mapStkInfo;
    std::map<std::string, std::int32_t> m_mapLabelCode;
    std::map<std::int32_t, StkRefEntry> m_mapStkRef;
    std::map<std::int32_t, StkTradeTimeEntry> m_mapStkTradeTime;
    // The one wait for the host link of what follows (declared before them:
    // they ask it to wait until they go).
    CLinkWait m_linkWait{*this};
    // The traced stocks whose quote records wait for a congested host link
    // (declared before the stocks' map: the stocks leave it as they go).
    CWaitingQuotes m_waitingQuotes{*this};
    // The pieces of a large market's finance that wait for the host link.
    CMktFinancePieces m_mktFinancePieces{*this};
    std::map<std::int32_t, std::unique_ptr<CStkSnapshot>> m_mapStkSnapshot; // traced stocks
    SnapshotMap m_mapSnapshot;

    // The request record and queues.
    std::int32_t m_nRequestState = kNoRequest;
    FixedNodePath m_requestPath;
    std::vector<std::int32_t> m_vecTraceNew;
    std::int32_t m_nTraceValueNew = 0;
    std::vector<std::int32_t> m_vecTrace;
    std::int32_t m_nTraceValue = 0;
    std::int32_t m_nMinTickNew = 0;
    std::int32_t m_nMinTick = 0;
    HistRequest m_histNew;
    HistRequest m_hist;
    std::vector<LinkedHistRequest> m_vecLinkedHist;
    std::int32_t m_nLinkedHistValue = 0;
    std::vector<std::int32_t> m_vecLinkedMinTick;
    std::int32_t m_nTickNew = 0;
    std::int32_t m_nTick = 0;
    std::int32_t m_nDownCodeNew = 0;
    std::int32_t m_nDownKindNew = 0;
    std::int32_t m_nDownCode = 0;
    std::int32_t m_nDownKind = 0;
    MultiHistMap m_mapMultiHistNew;
    std::int32_t m_nMultiHistKindNew = 0;
    MultiHistMap m_mapMultiHist;
    std::int32_t m_nMultiHistKind = 0;
    std::int32_t m_nListCodeNew = 0;
    std::vector<std::int32_t> m_vecListNew;
    std::int32_t m_nListCode = 0;
    std::vector<std::int32_t> m_vecList;
    std::vector<std::pair<MultiHistMap, std::int32_t>> m_vecMultiHistQueue;
    // How long the outstanding request may wait for its answer (ms).
    std::int64_t m_nRequestTimeoutMs = kRequestTimeoutMs;

    std::map<std::int32_t, HeldSnapshot> m_mapHeldSnapshot;
    std::int32_t m_nRealMarket = 0; // partner markets ("Real", "Chip"; 0 none)
    std::int32_t m_nChipMarket = 0;
    std::int32_t m_bNoStartManager = 0; // companion services: Stop tells the start manager nothing
    std::int32_t m_restore = 0;         // 1: the next Start re-arms the last run's requests
    // Reserved to the service kinds: the host's market reset (command 11) sets
    // the flag and empties the set; a kind that finds the flag set sends the
    // snapshots of every stock of its market once and clears it, and adds a
    // stock to the set when it has served that stock's tick request.
    std::uint8_t m_bResendMarket = 0;
    std::set<std::int32_t> m_setTickServed;
    std::uint8_t m_bCodeTableLoaded = 0;
    std::int32_t m_nHisTime = 0; // newest synchronised bar time of the history request (-1: bad bars)
    std::vector<NodePath> m_vecPushPaths;          // paths asked for with 103
    std::map<std::int32_t, float> m_mapLastVolume; // last volume of a stock whose trace ended
    std::map<std::int32_t, std::map<std::int32_t, NodePath>> m_mapStkPush; // current stock: kind -> path

    // Answers collected at once, each until its last segment.
    std::size_t m_nSegmentPathLimit = kSegmentPathLimit;

    // The neighbours this service shares with its sessions (the senders reach
    // the host link and the settings through it).
    SessionContext& Context() const { return m_context; }
    // The service type that holds this service; null for a service of no type.
    CServiceType* Type() const { return m_pType; }

protected:
    // Each round of the 300 ms timer, after the request queue's own time-out:
    // the service kinds' own time-outs.
    virtual void OnServiceTimer() {}
    // Every state the service holds for the host (each frame it posts as
    // HostPost::State()), sent again at once to `target` (a slot, or -1 every
    // peer) by MakeWhole. The base sends the stock references it holds and
    // the stocks' split and finance records (SendStockRecords); a
    // service with more states sends them too, in the order it sends them.
    virtual void ResendStates(int target);
    CNodeManager& Store() const;
    IClock& Clock() const;
    // True when the answer asked for at `askedMs` is late at `nowMs` after
    // `waitMs`: the wait runs from the later of the request and the last
    // progress of a slow packet on the type's current session.
    bool IsAnswerLate(std::int64_t askedMs, std::int64_t nowMs, std::int64_t waitMs) const;
    // The same for an answer in segments on `answer` (the path asked for),
    // whose own segments also put it off while more of them follow.
    bool IsAnswerLate(std::int64_t askedMs, const NodePath& answer, std::int64_t nowMs,
                      std::int64_t waitMs) const;
    // Restarts a whole-market snapshot pair after a gap: neither node loaded,
    // both deleted and asked for from nothing, the update node (pushed) first.
    void RestartSnapshots(const NodePath& update, const NodePath& basic);

private:
    struct SegmentCollection
    {
        std::vector<std::string> pieces; // in arrival order
        SegmentCharge charge;            // their bytes in the session's budget
        bool overflowed = false;         // dropped: the rest of the answer is ignored
    };

    // What a start and a stop both forget: the stock tables, the snapshots,
    // the collected segments and the loaded-market flags.
    void ClearMarketState();
    void ResetRequestQueue();
    void DropRequests();
    void RearmRequests();
    void IssueRequest(std::int32_t state);
    void CheckRequestTimeOut();
    // Appends a segment to its path's collection; false when it was dropped
    // (the collection overflowed now or before, or too many answers are open).
    bool CollectSegment(const NodePath& path, std::string_view data,
                        const std::shared_ptr<SegmentBudget>& session);
    // Takes the path's collection out; false when nothing of it may be stored.
    bool TakeSegments(const NodePath& path, std::vector<std::string>& pieces);
    void SendToServer(const std::string& packet);
    // Notes a path asked for, with the service that will receive its answers.
    void RecordAskedPath(const NodePath& path);
    // True for an answer on an asked path; otherwise counts and logs it.
    bool TakesAnswerOn(const NodePath& path);
    // One history notice: code, time, the label followed by `text`.
    void SendHistoryNotice(std::int32_t code, std::int32_t time, const std::string& text);
    std::int32_t CurrentServerId() const;
    // The market's snapshot frames: whether they wait for the link (the
    // senders above), and their writers, which build and send a frame at once
    // (the senders while nothing waits, and the drain of m_waitingQuotes).
    friend class CWaitingQuotes;
    friend class CPeerSnapshots;
    // The one rule of whether a market frame of `count` stocks (`code(i)` the
    // i-th one's code) waits for the link: when it must, its stocks (the basic
    // snapshot as one) join the waiting list and the answer is true.
    template <class Code> bool MarketFrameWaits(std::size_t count, Code code, bool basic);
    // What a frame of the market's snapshot is: updates of its stocks, the
    // first piece of the basic snapshot (tag R: it replaces every older frame
    // of the market while it waits for a peer) or a later piece (every stock
    // as the basic snapshot carries it, read by the host as a frame of
    // updates and replacing the older entries of its stocks).
    enum class MarketPiece : std::uint8_t
    {
        kUpdates,
        kBasicFirst,
        kBasicRest,
    };
    // The frames of `count` stocks written and sent, CLinkWait::kPieceStocks in
    // each; `stock(i)` gives the i-th FoundSnapshot. Nothing for none. Updates
    // for every peer after the first frame go only while they need not wait
    // (MarketFrameWaits): the rest's stocks wait then.
    template <class Stock> void WriteMktSnapshotOf(std::size_t count, Stock stock, bool basic, int target);
    // One frame of the stocks `from` to `to` (below CLinkWait::kPieceStocks
    // apart) for `target`. A frame for one peer (made whole alone) carries
    // each stock's newest entry (a held one too) and leaves what the service
    // holds back and counts as sent as it is; a frame for every peer is told
    // to m_peerSnapshots, for the peers the link does not send it to.
    template <class Stock>
    void WriteMktFrame(std::size_t from, std::size_t to, Stock stock, MarketPiece piece, int target);
    // The frame of the codes' entries (SendMktSnapshot's finding), written and
    // sent to `target`.
    void WriteMktSnapshot(const std::vector<std::int32_t>& codes, bool basic, int target = kEveryPeer);
    // The whole-market basic snapshot of every entry: its first piece written
    // and sent, the rest left to m_waitingQuotes, which sends it through
    // WriteMktBasicPiece as the link takes it.
    void WriteMktBasicSnapshot();
    // The basic snapshot's next piece for `target`, of the entries above
    // `after` (none: its first piece, of the first entries), written and
    // sent: the last code it carried while more follow, else none.
    std::optional<std::int32_t> WriteMktBasicPiece(std::optional<std::int32_t> after,
                                                   int target = kEveryPeer);
    // MakeWhole's quotes for every peer: the traced stocks and the basic
    // snapshot wait.
    void WaitWhole();
    // The states resent to `target` when `lost` holds them, and the quotes
    // owed (one peer) or waited for (every peer) when it holds them or the
    // states carry references (MakeWhole's rule): true when quotes are owed
    // to one peer, whose make-good is then to send them.
    bool ResendOwing(int target, link_loss::PeerLoss lost);
    // The traced stocks' newest records (each depth it sends) to the peer in `slot`.
    void SendTracedTo(int slot);
    // A held stock's newest entry is its held one: the basic snapshot of
    // every peer or a single one carries it.
    void HeldIntoSnapshot();
    // The stocks' split and finance records to `target`.
    void PostStockRecords(StockRecords kind, std::int32_t code, std::string_view records, int target);
    // Every stock's split and finance records sent before, as the store now holds them, to `target`.
    void ResendStockRecords(int target);
    // The entry of `code` in m_mapSnapshot's known `order` (end() when it has
    // none): `order[following]` first, otherwise searched; `following` becomes
    // the position after it (or where the code would stand).
    SnapshotMap::iterator FindInOrder(const std::vector<SnapshotMap::iterator>& order, std::int32_t code,
                                      std::size_t& following);

    SessionContext& m_context;
    // The market's whole state for each peer made whole alone.
    CPeerSnapshots m_peerSnapshots{*this};
    std::map<NodePath, SegmentCollection> m_mapSegments;
    // The node of each stock's split and finance records sent to the host.
    std::map<std::pair<StockRecords, std::int32_t>, NodePath> m_mapStockRecordNodes;
    std::unordered_set<NodePath, NodePathHash> m_setAskedPaths; // looked up for every answer
    std::size_t m_nUnaskedAnswers = 0;
    std::int64_t m_nRequestTick = 0; // when the outstanding request was issued or last heard of
    bool m_bRequestTickSet = false;
};
