// The service's request queue: the guards of the setters, one request at a
// time in the dispatcher's order, the reset at Start, the partner-market and
// warrant checks, and the time-out of a request that gets no answer.
#include "testsupport/ServiceTestSupport.h"

namespace {

using Codes = std::vector<std::int32_t>;

// One row of the queue table: the script drives a fresh service, and the calls it causes must
// match the expected list exactly, so a missing, an extra and a misplaced call all fail.
struct QueueCase
{
    const char* name;
    std::int32_t serviceId;
    std::function<void(CRecordingKind&, CServiceHarness&)> script;
    std::vector<std::string> expected; // the kind's OnStart and Request* calls, in order
};

// Takes the codes by value because SetTraceList edits the list it is given; the copy lets scripts
// pass a braced list and hides the edit from them.
void Trace(CRecordingKind& k, Codes codes, std::int32_t value = 0)
{
    k.SetTraceList(codes, value);
}

// The regional edition with the warrant filter on; stock 1 is a warrant of
// service 3 ("03001"), 2 is not ("01234"), 3 is a warrant of service 4 ("70001").
void RegionalWarrants(CRecordingKind& k, CServiceHarness& s, bool filterOn = true)
{
    // Product 61 is what makes the edition regional for these checks. The settings take effect on
    // the next request, so scripts may call this after Start.
    s.h.settings.productId = 61;
    s.h.settings.warrantFilter = filterOn;
    k.m_mapStkInfo[1] = StkInfo{1, "", "03001", ""};
    k.m_mapStkInfo[2] = StkInfo{2, "", "01234", ""};
    k.m_mapStkInfo[3] = StkInfo{3, "", "70001", ""};
    // Stock 4 begins with 03 as stock 1 does but is one character shorter, which separates the
    // length rule from the prefix rule.
    k.m_mapStkInfo[4] = StkInfo{4, "", "0300", ""};
}

// Each row runs in a harness of its own, so rows can be added or reordered freely. In the expected
// texts a push list shows its codes and then the value, while a list request shows the value
// first: SetListRequest({1, 2}, 7) gives "RequestList 7 1,2".
const std::vector<QueueCase> kCases = {
    {"a push list equal to the current one is ignored, another order replaces it",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         Trace(k, {1, 2}, 5);
         // With nothing outstanding, the repeat that follows can only be ignored for being equal
         // to the current list, not because it waits, and 2,1 then goes out at once.
         k.FinishRequest();
         Trace(k, {1, 2}, 5);
         Trace(k, {2, 1}, 6);
     },
     {"OnStart", "RequestTrace 1,2 5", "RequestTrace 2,1 6"}},

    {"a push list reaching a stopped service is ignored",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         Trace(k, {1});
         k.Start();
         Trace(k, {2});
     },
     {"OnStart", "RequestTrace 2 0"}},

    {"a push list of filtered warrants only is ignored; warrants leave the caller's list",
     3,
     [](CRecordingKind& k, CServiceHarness& s) {
         k.Start();
         RegionalWarrants(k, s);
         // Both entries are warrants, so the list ends up empty and no request is made, not even
         // an empty one.
         Trace(k, {1, 1});
         // A named list, since the setter's removal has to be visible here: both 1s go and only 2
         // is left.
         Codes mixed{1, 2, 1};
         k.SetTraceList(mixed, 0);
         EXPECT_EQ(mixed, Codes{2});
     },
     {"OnStart", "RequestTrace 2 0"}},

    {"a history request like the outstanding one with a later from is ignored, an earlier from waits",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         k.AddHistRequest(600, 61443, 100);
         k.AddHistRequest(600, 61443, 100);
         // The outstanding request from 100 already covers everything from 200 on, so this one
         // adds nothing.
         k.AddHistRequest(600, 61443, 200);
         k.FinishRequest();
         k.AddHistRequest(600, 61443, 100);
         // From 50 reaches further back than the outstanding 100, so it is kept and goes out at
         // the next finish.
         k.AddHistRequest(600, 61443, 50);
         k.FinishRequest();
         k.FinishRequest();
     },
     {"OnStart", "RequestHist 600 61443 100", "RequestHist 600 61443 100", "RequestHist 600 61443 50"}},

    // A host that asks again once the answer is in is answered again; only a
    // request still outstanding covers an equal one.
    {"repeated one-minute-tick and tick requests are served once finished",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         k.SetMinTickRequest(7);
         k.SetMinTickRequest(7);
         // Had the repeat been queued, this finish would issue it and a third RequestMinTick 7
         // would show up.
         k.FinishRequest();
         k.SetMinTickRequest(7);
         k.FinishRequest();
         k.SetTickRequest(8);
         k.SetTickRequest(8);
         k.FinishRequest();
         k.SetTickRequest(8);
     },
     {"OnStart", "RequestMinTick 7", "RequestMinTick 7", "RequestTick 8", "RequestTick 8"}},

    {"two linked history requests of one code and kind queue one entry with the first value",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         // The push list keeps the dispatcher busy, so the linked requests below meet in the queue
         // instead of going out one by one.
         Trace(k, {1});
         k.AddLinkedHistRequest(5, 61443, 10);
         // Same code and kind as the waiting entry, so the value 10 stays and 20 is lost.
         k.AddLinkedHistRequest(5, 61443, 20);
         k.AddLinkedHistRequest(6, 61443, 30);
         k.FinishRequest();
         k.FinishRequest();
         k.FinishRequest();
     },
     {"OnStart", "RequestTrace 1 0", "RequestLinkedHist 5 61443 10", "RequestLinkedHist 6 61443 30"}},

    {"while a request is outstanding none is issued; then one per finish in the dispatcher's order",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         Trace(k, {1});
         // The eight requests from here on are made in exactly the reverse of the order they are
         // expected in, so a queue that merely kept the order of arrival would fail.
         k.AddDownRequest(9, 61443);
         k.AddLinkedMinTickRequest(8);
         k.SetListRequest({1, 2}, 7);
         k.AddMultiHistRequest({{6, 0}}, 61441);
         k.SetTickRequest(5);
         k.AddLinkedHistRequest(4, 61442, 0);
         k.AddHistRequest(3, 61443, 0);
         k.SetMinTickRequest(2);
         EXPECT_EQ(k.Calls("Request").size(), 1u);
         // Nine finishes: one for the push list and one for each of the eight requests that waited
         // behind it.
         for (int i = 0; i < 9; ++i)
             k.FinishRequest();
     },
     {"OnStart", "RequestTrace 1 0", "RequestMinTick 2", "RequestHist 3 61443 0",
      "RequestLinkedHist 4 61442 0", "RequestTick 5", "RequestMultiHist 6 61441", "RequestList 7 1,2",
      "RequestLinkedMinTick 8", "RequestDown 9 61443"}},

    {"a new push list drops the waiting and the current tick request",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         k.SetTickRequest(5);
         k.SetTickRequest(6);
         // Request 5 is still outstanding, so the push list has to wait for its finish, but the
         // waiting 6 is dropped.
         Trace(k, {1});
         k.FinishRequest();
         EXPECT_EQ(k.m_nTick, 0);
         // If tick request 6 had survived, this finish would issue it.
         k.FinishRequest();
     },
     {"OnStart", "RequestTick 5", "RequestTrace 1 0"}},

    {"the replacing multi-stock request goes before the queued ones, which keep their order",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         Trace(k, {1});
         k.AddMultiHistRequest({{10, 0}}, 61441);
         k.AddMultiHistRequest({{11, 0}}, 61442);
         // Set puts its request ahead of the two that Add queued: after the push list come 12,13,
         // then 10, then 11.
         k.SetMultiHistRequest({{12, 0}, {13, 0}}, 61443);
         for (int i = 0; i < 4; ++i)
             k.FinishRequest();
     },
     {"OnStart", "RequestTrace 1 0", "RequestMultiHist 12,13 61443", "RequestMultiHist 10 61441",
      "RequestMultiHist 11 61442"}},

    // The re-issued push list drops the tick request as every new push list does.
    {"after the store reset the next Start re-issues the last requests but no download",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         Trace(k, {1, 2}, 3);
         k.FinishRequest();
         k.SetMinTickRequest(4);
         k.FinishRequest();
         k.AddHistRequest(5, 61443, 6);
         k.FinishRequest();
         k.SetTickRequest(7);
         k.FinishRequest();
         k.SetMultiHistRequest({{8, 0}}, 61441);
         k.FinishRequest();
         k.SetListRequest({9}, 10);
         k.FinishRequest();
         k.AddDownRequest(11, 61443);
         k.FinishRequest();
         // Forget the calls made so far, so that the expected list holds only what the restart
         // issues.
         k.calls.clear();
         k.Stop();
         // Set after Stop and before Start, because the flag is read by the Start that follows and
         // does not outlive a Stop.
         k.m_restore = 1;
         k.Start();
         // Five requests are re-issued, and the finish of the fifth would bring out a leftover
         // tick or download request. The sixth finds nothing outstanding.
         for (int i = 0; i < 6; ++i)
             k.FinishRequest();
         EXPECT_EQ(k.m_restore, 1) << "kept until Stop";
     },
     {"OnStart", "RequestTrace 1,2 3", "RequestMinTick 4", "RequestHist 5 61443 6",
      "RequestMultiHist 8 61441", "RequestList 10 9"}},

    {"after the store reset a tick request is re-issued when no push list was current",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         // Unlike the case before, no push list was ever set, so its re-issue cannot drop this
         // tick request.
         k.SetTickRequest(7);
         k.FinishRequest();
         k.Stop();
         k.m_restore = 1;
         k.Start();
     },
     {"OnStart", "RequestTick 7", "OnStart", "RequestTick 7"}},

    {"Start without the reset drops every waiting and current request",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         Trace(k, {1});
         k.SetMinTickRequest(2);
         k.AddHistRequest(3, 61443, 0);
         k.AddLinkedHistRequest(4, 61443, 0);
         k.AddLinkedMinTickRequest(5);
         k.AddMultiHistRequest({{6, 0}}, 61441);
         k.SetListRequest({7}, 7);
         k.AddDownRequest(8, 61443);
         // RequestMinTick 2 is expected before the second OnStart: one waiting request still goes
         // out during the stop and restart. The other six must be gone afterwards.
         k.Stop();
         k.Start();
         // Nothing is outstanding here, so this call only gives the dispatcher a chance to issue
         // an entry that Start failed to drop.
         k.FinishRequest();
         EXPECT_EQ(k.m_vecTrace.size() + k.m_nMinTickNew + k.m_histNew.code + k.m_nDownCodeNew, 0u);
     },
     {"OnStart", "RequestTrace 1 0", "RequestMinTick 2", "OnStart"}},

    // Only the push list looks at the running flag: an idle stopped service
    // issues the request (its node requests are not sent); Start resets it.
    {"a request reaching an idle stopped service is issued and dropped by the next Start",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.AddHistRequest(5, 61443, 0);
         k.Start();
         // State 0 means that the request issued while stopped no longer blocks the queue, so the
         // next one goes out without a finish.
         EXPECT_EQ(k.m_nRequestState, 0);
         k.SetMinTickRequest(6);
     },
     {"RequestHist 5 61443 0", "OnStart", "RequestMinTick 6"}},

    {"in the regional edition with the filter on, service 3's warrant 03001 is dropped, 01234 is not",
     3,
     [](CRecordingKind& k, CServiceHarness& s) {
         k.Start();
         RegionalWarrants(k, s);
         // A dropped request leaves nothing outstanding, which is why the next one goes out
         // without a finish in between.
         k.AddHistRequest(1, 61443, 0);
         k.AddHistRequest(4, 61443, 0); // four characters: no warrant
         k.FinishRequest();
         k.AddHistRequest(2, 61443, 0);
     },
     {"OnStart", "RequestHist 4 61443 0", "RequestHist 2 61443 0"}},

    {"service 4's warrant 70001 is dropped",
     4,
     [](CRecordingKind& k, CServiceHarness& s) {
         k.Start();
         RegionalWarrants(k, s);
         k.AddHistRequest(3, 61443, 0);
         k.AddDownRequest(3, 61443);
         // The code list is empty, so it is the second argument, stock 3, that gets this request
         // dropped.
         k.SetListRequest({}, 3);
         // 03001 is a warrant for service 3 but not for service 4, so the prefix that counts
         // depends on the service.
         k.AddHistRequest(1, 61443, 0);
     },
     {"OnStart", "RequestHist 1 61443 0"}},

    {"with the filter off nothing is dropped",
     3,
     [](CRecordingKind& k, CServiceHarness& s) {
         k.Start();
         RegionalWarrants(k, s, false);
         k.AddHistRequest(1, 61443, 0);
     },
     {"OnStart", "RequestHist 1 61443 0"}},

    {"the warrant filter belongs to the regional edition only",
     3,
     [](CRecordingKind& k, CServiceHarness& s) {
         k.Start();
         RegionalWarrants(k, s);
         // Overrides the product set by the helper and leaves the filter on, so the edition alone
         // decides.
         s.h.settings.productId = 60;
         k.AddHistRequest(1, 61443, 0);
     },
     {"OnStart", "RequestHist 1 61443 0"}},

    {"multi-stock requests lose their warrants, also to an empty map",
     3,
     [](CRecordingKind& k, CServiceHarness& s) {
         k.Start();
         RegionalWarrants(k, s);
         Trace(k, {2});
         k.SetMultiHistRequest({{1, 0}, {2, 0}}, 61443);
         // Only a warrant is in the map, yet the request is still queued, with no codes; hence the
         // two spaces in the expected text. A push list emptied the same way is ignored.
         k.AddMultiHistRequest({{1, 0}}, 61441);
         k.FinishRequest();
         k.FinishRequest();
     },
     {"OnStart", "RequestTrace 2 0", "RequestMultiHist 2 61443", "RequestMultiHist  61441"}},

    {"service 5 whose Real partner has no access drops push lists and ticks but queues history",
     5,
     [](CRecordingKind& k, CServiceHarness& s) {
         auto& real = s.Kind(55);
         real.m_nAccess = 1;
         k.m_nRealMarket = 55;
         k.Start();
         Trace(k, {1});
         k.SetMinTickRequest(2);
         k.SetTickRequest(3);
         k.AddLinkedMinTickRequest(4);
         k.AddHistRequest(5, 61443, 0);
         // The push list and the ticks were dropped, not parked: this finish issues none of them.
         k.FinishRequest();
         // The partner's access is looked up at each request, so raising it from 1 to 3 lets the
         // next tick request through without a restart.
         real.m_nAccess = 3;
         k.SetTickRequest(3);
     },
     {"OnStart", "RequestHist 5 61443 0", "RequestTick 3"}},

    {"a Real partner that does not exist keeps the market not ready",
     8,
     [](CRecordingKind& k, CServiceHarness&) {
         // No service 88 was created in the harness, unlike partner 55 in the case before. Setting
         // the partner back to 0 below means that none is needed, and the same request passes.
         k.m_nRealMarket = 88;
         k.Start();
         k.SetMinTickRequest(2);
         k.m_nRealMarket = 0;
         k.SetMinTickRequest(2);
     },
     {"OnStart", "RequestMinTick 2"}},

    // A queued entry leaves its queue before its request goes out, so a
    // request operation that finishes at once does not get it twice.
    {"a request operation that finishes at once gets each queued entry once",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         Trace(k, {1});
         k.AddLinkedHistRequest(5, 61443, 1);
         k.AddLinkedHistRequest(6, 61443, 2);
         k.AddMultiHistRequest({{7, 0}}, 61441);
         k.AddLinkedMinTickRequest(8);
         // Finishes each request from inside its own Request call, so the dispatcher is entered
         // again before the outer call has returned.
         k.onCall = [&k](const std::string& call) {
             if (call.rfind("Request", 0) == 0)
                 k.FinishRequest();
         };
         // This one finish empties the whole queue: each request it issues finishes at once and
         // brings out the next.
         k.FinishRequest();
         k.onCall = nullptr;
         EXPECT_EQ(k.m_nRequestState, 0);
     },
     {"OnStart", "RequestTrace 1 0", "RequestLinkedHist 5 61443 1", "RequestLinkedHist 6 61443 2",
      "RequestMultiHist 7 61441", "RequestLinkedMinTick 8"}},

    {"a download equal to the waiting one is dropped; the waiting one is replaced",
     513,
     [](CRecordingKind& k, CServiceHarness&) {
         k.Start();
         Trace(k, {1});
         k.AddDownRequest(9, 61443);
         k.AddDownRequest(9, 61443);
         // Only one download can wait, so the same code with another kind takes the place of
         // 61443, which is never requested.
         k.AddDownRequest(9, 61441);
         k.FinishRequest();
         k.FinishRequest();
     },
     {"OnStart", "RequestTrace 1 0", "RequestDown 9 61441"}},
};

} // namespace

// Runs every row in a new harness, keeps only OnStart and the Request calls of what the kind
// recorded, and compares them as one sequence.
TEST(CBaseService, RequestQueueEdgeCases)
{
    for (const auto& c : kCases) {
        // Names the row in each failure, also in those of the checks inside its script.
        SCOPED_TRACE(c.name);
        CServiceHarness s;
        auto& kind = s.Kind(c.serviceId);
        c.script(kind, s);
        std::vector<std::string> got;
        for (const auto& call : kind.calls)
            if (call.rfind("Request", 0) == 0 || call == "OnStart")
                got.push_back(call);
        EXPECT_EQ(got, c.expected);
    }
}

// Gives stocks 1 and 2 a push each and then sets a push list with neither. For product 60 only the
// main index, stock 1, keeps its push; for product 61 both stay.
TEST(CBaseService, NewPushListCancelsThePushesButTheMainIndexOutsideTheRegionalEdition)
{
    for (std::int32_t product : {60, 61}) {
        CServiceHarness s;
        s.h.settings.productId = product;
        auto& kind = s.Kind(513);
        kind.Start();
        kind.m_nMainIndex = 1;
        kind.m_mapStkSnapshot[1] = std::make_unique<CStkSnapshot>(kind, 1, 5, 0.0f);
        kind.m_mapStkSnapshot[2] = std::make_unique<CStkSnapshot>(kind, 2, 5, 0.0f);
        Codes codes{3};
        kind.SetTraceList(codes, 0);
        EXPECT_EQ(kind.m_mapStkSnapshot.size(), product == 61 ? 2u : 1u) << product;
        EXPECT_EQ(kind.m_mapStkSnapshot.count(1), 1u) << product;
    }
}

// Takes the chip partner through its states: none set, set but not existing, existing but stopped,
// and running. Only the first and the last count as running for service 3.
TEST(CBaseService, ChipMarketRunsWhenItsServiceRuns)
{
    CServiceHarness s;
    auto& three = s.Kind(3);
    auto& other = s.Kind(7);
    EXPECT_TRUE(three.IsChipMktRunning()) << "no chip partner";
    three.m_nChipMarket = 203;
    other.m_nChipMarket = 203;
    EXPECT_FALSE(three.IsChipMktRunning()) << "the partner does not exist";
    // Service 7 names the same missing partner and still gets true, so the partner is not
    // consulted for it.
    EXPECT_TRUE(other.IsChipMktRunning()) << "only services 3 and 4 have chip partners";
    auto& chip = s.Kind(203);
    EXPECT_FALSE(three.IsChipMktRunning());
    chip.Start();
    EXPECT_TRUE(three.IsChipMktRunning());
}

// A request whose answer never comes is given up after 30 s on the service's
// clock, and the next waiting request goes out.
TEST(CBaseService, RequestWithoutAnswerIsFinishedAfterItsTimeOut)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    kind.AddHistRequest(600, 61443, 0);
    // Waits behind the history request and serves as the sign that the time-out moves the queue
    // on.
    kind.SetTickRequest(601);
    kind.OnCutTimer();
    s.h.clock.Advance(29'999);
    kind.OnCutTimer();
    EXPECT_EQ(kind.m_nRequestState, CBaseService::kHistRequest);
    // Exactly 30,000 ms after the issue is already too late; at 29,999 the request was still
    // outstanding.
    s.h.clock.Advance(1);
    kind.OnCutTimer();
    EXPECT_EQ(kind.Calls("Request"),
              (std::vector<std::string>{"RequestHist 600 61443 0", "RequestTick 601"}));
    EXPECT_EQ(kind.m_nRequestState, CBaseService::kTickRequest);
    // The tick request went out at 30 s and has a full wait of its own, so it ends at 60 s.
    // Nothing waits behind it and the state falls to 0.
    s.h.clock.Advance(30'000);
    kind.OnCutTimer();
    EXPECT_EQ(kind.m_nRequestState, 0);
}

// A state the service kind set itself starts its wait at the next tick.
TEST(CBaseService, RequestStateSetByTheKindTimesOutFromTheNextTick)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    // Written directly, so no request went through the queue and there is no time of issue to
    // count from.
    kind.m_nRequestState = CBaseService::kListRequest;
    kind.OnCutTimer();
    s.h.clock.Advance(29'999);
    kind.OnCutTimer();
    EXPECT_EQ(kind.m_nRequestState, CBaseService::kListRequest);
    s.h.clock.Advance(1);
    kind.OnCutTimer();
    EXPECT_EQ(kind.m_nRequestState, 0);
}

// A history request is answered in part at 20 s, is still alive at 40 s and is given up at 50 s,
// which is 30 s after the last segment of its own path.
TEST(CBaseService, EachSegmentOfTheAnswerRestartsTheRequestTimeOut)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    const NodePath path{513, 5, 1};
    // Plays the part of a service kind: when the history request goes out, it names the node path
    // that will answer and asks for its first segment.
    kind.onCall = [&](const std::string& call) {
        if (call.rfind("RequestHist", 0) == 0) {
            kind.SetRequestPath(path);
            kind.RequestNodeDataSeg(path, 0, 0, 0);
        }
    };
    kind.Start();
    kind.AddHistRequest(600, 61443, 0);
    // A second node is asked for without being named as the request's path, so its answer must not
    // prolong the wait.
    kind.RequestNodeData(NodePath{513, 5, 2}, 0, 0, 1);
    const NodeInfo info{2, 12, NodeFlagGrowing | NodeFlagInMemory, 0, 0};
    s.h.clock.Advance(20'000);
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "IJKL"));
    s.h.clock.Advance(20'000);
    kind.OnCutTimer();
    EXPECT_EQ(kind.m_nRequestState, CBaseService::kHistRequest) << "40 s in, 20 s after a segment";
    DeliverNodeDataSeg(kind, SegmentAnswer(NodePath{513, 5, 2}, info, false, "zz"));
    // Now 50 s in. Had the other path's segment at 40 s restarted the wait, the request would last
    // until 70 s.
    s.h.clock.Advance(10'000);
    kind.OnCutTimer();
    EXPECT_EQ(kind.m_nRequestState, 0) << "another path's segment does not count";
}
