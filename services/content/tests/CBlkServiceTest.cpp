// The block list service, driven as its creator drives it (service id 2064,
// family 3): the list compared with the stored one, the stock lists of new or
// grown blocks fetched one at a time, and the BKLIST tree sent when done.
#include "services/content/CBlkService.h"

#include "foundation/core/DebugOutput.h"
#include "services/content/tests/ContentTestSupport.h"

using namespace content_test;

namespace {

// ListPath, StockPath and Rig all take the id from here, so the paths expected in requests stay in
// step with the id given to the service.
constexpr std::uint16_t kBlkSid = 2064;

// One block list record in plain form. Parent 0 makes a top block, written as BK; a block under
// another is written as BC. A stock list is fetched for a block of kind 1 with hidden 0, a
// positive id and a parent that is not negative.
struct Blk
{
    std::int32_t parent = 0, id = 0, kind = 0, hidden = 0, version = 1;
    std::string name;
};

// The records are joined in the order given and packed once, with no sorting or checks, so a test
// can send duplicates, odd ids and any order it likes.
std::string ListData(const std::vector<Blk>& blocks)
{
    std::string bytes;
    for (const auto& b : blocks)
        bytes += SimContent::BlkRecord(b.parent, b.id, b.kind, b.hidden, b.version, b.name);
    return SimContent::PackBlock(bytes);
}

std::string BlkStockData(const std::vector<std::string>& names)
{
    std::string bytes;
    for (const auto& name : names)
        bytes += SimContent::BlkStock(name);
    return SimContent::PackBlock(bytes);
}

NodePath ListPath()
{
    return NodePath{kBlkSid, 3, 0};
}

// The id is split over the last two 16-bit parts, low half first: 70000 is 65536 + 4464, so its
// path ends in 4464, 1. The cast to unsigned makes the mask and the shift work on the plain bit
// pattern.
NodePath StockPath(std::int32_t id)
{
    const auto value = static_cast<std::uint32_t>(id);
    return NodePath{kBlkSid, 3, static_cast<std::uint16_t>(value & 0xFFFF),
                    static_cast<std::uint16_t>(value >> 16)};
}

// The creator's part: the service id, the family, the type; start; forward.
struct Rig
{
    // Declared before the service because the service is built from its context; destruction runs
    // the other way round, so the context outlives the service.
    CServiceHarness s;
    CBlkService service{s.h.context};

    // Sets the service up but does not start it, which lets a test seed the store first and then
    // watch what Start asks for.
    Rig()
    {
        service.m_nServiceID = kBlkSid;
        service.m_nFamily = 3;
        service.m_nTypeID = CServiceHarness::kTypeId;
        service.m_pType = &s.h.Type(CServiceHarness::kTypeId);
        EXPECT_TRUE(s.Connect());
    }
    // Returns only the requests caused by the step, by remembering how many there were before it.
    // The step runs once, on the caller's thread.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        step();
        auto all = WaitRequests(s, before + expected);
        // The requests are read again after settling, so one more than expected also lands in the
        // result and breaks the caller's exact comparison. With expected 0 this is what gives an
        // unwanted request time to show up.
        Settle();
        all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    // Gives the payloads of all frames the host holds, not just those since the last call, so
    // tests compare running totals. A frame of another sub type or count fails the calling test.
    std::vector<std::string> Documents() const
    {
        std::vector<std::string> documents;
        for (const auto& frame : Frames(s.h.host)) {
            EXPECT_EQ(frame.subType, 524);
            EXPECT_EQ(frame.count, 1);
            documents.push_back(frame.payload);
        }
        return documents;
    }
};

} // namespace

TEST(CBlkService, FetchesNewBlocksOneAtATimeAndSendsTheTree)
{
    Rig rig;
    auto requests = rig.After([&] { rig.service.Start(); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{103, 0, 0, ListPath()}}));
    EXPECT_EQ(rig.service.m_vecPushPaths, (std::vector<NodePath>{ListPath()}));

    // Thirteen records in no useful order. Id 10 comes twice, 11 is hidden with the visible 12
    // under it, and the last three have a zero id, a negative id and a negative parent.
    const std::vector<Blk> list = {
        {2, 70000, 1, 0, 1, "big"},    {0, 2, 0, 0, 1, "top2"},    {0, 1, 0, 0, 1, "top1"},
        {1, 10, 1, 0, 1, "ten"},       {1, 11, 1, 1, 1, "hid"},    {11, 12, 1, 0, 1, "under"},
        {2, 20, 0, 0, 1, "twenty"},    {20, 200, 1, 0, 1, "deep"}, {0, 3, 1, 0, 1, "top3"},
        {1, 10, 1, 0, 1, "second"},    {0, 0, 1, 0, 1, "zero"},    {0, -5, 1, 0, 1, "neg"},
        {-1, 30, 1, 0, 1, "negparent"}};
    testing::internal::CaptureStderr();
    requests = rig.After([&] { Answer(rig.service, ListPath(), ListData(list)); }, 1);
    const auto log = testing::internal::GetCapturedStderr();
    // The number logged counts the records as received, 13, before the unusable ones and the
    // duplicate are left out.
    EXPECT_NE(log.find(DebugOutputForm("BLK \xb0\xe5\xbf\xe9\xb8\xf6\xca\xfd: 13")), std::string::npos)
        << log;
    // Visible kind-1 blocks, ascending id, new ones from version 0; one at a time, not pushed.
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, StockPath(3)}}));
    std::vector<std::int32_t> pending;
    for (const auto& r : rig.service.m_deqPending)
        pending.push_back(r.blockId);
    // Block 12 is queued although its parent is hidden, since only its own flag counts here; it
    // drops out later, when the tree is written. The block being asked for, 3, stays at the head
    // until its answer comes.
    EXPECT_EQ(pending, (std::vector<std::int32_t>{3, 10, 12, 200, 70000}));

    // Each answer to the head must release exactly one further request and no document. After the
    // last round, requests holds what the answer for 200 set off, which is the request for 70000.
    for (auto id : {3, 10, 12, 200}) {
        requests = rig.After(
            [&] { Answer(rig.service, StockPath(id), BlkStockData({"s" + std::to_string(id)})); }, 1);
        EXPECT_TRUE(rig.Documents().empty());
    }
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, StockPath(70000)}}));
    EXPECT_EQ(StockPath(70000), (NodePath{kBlkSid, 3, 70000 & 0xFFFF, 1}));
    Answer(rig.service, StockPath(70000), BlkStockData({"a", "b"}));

    // Children ascending by id; the hidden block hides its visible child;
    // a top block never lists stocks, not even with kind 1; the first record of an id stays.
    EXPECT_EQ(
        rig.Documents(),
        (std::vector<std::string>{
            "<BKLIST><BK ID=\"1\" Name=\"top1\"><BC ID=\"10\" Name=\"ten\"><nodeinfo "
            "StkName=\"s10\"/></BC></BK>"
            "<BK ID=\"2\" Name=\"top2\"><BC ID=\"20\" Name=\"twenty\"><BC ID=\"200\" Name=\"deep\">"
            "<nodeinfo StkName=\"s200\"/></BC></BC><BC ID=\"70000\" Name=\"big\"><nodeinfo StkName=\"a\"/>"
            "<nodeinfo StkName=\"b\"/></BC></BK><BK ID=\"3\" Name=\"top3\"/></BKLIST>"}));
    // 13 records less the second 10, the zero id, the negative id and the negative parent leave 9.
    // The hidden block is among them.
    EXPECT_EQ(rig.service.m_mapStored.size(), 9u) << "the received list is stored";
}

TEST(CBlkService, OnlyGrownBlocksAreFetchedAgainFromTheStoredPosition)
{
    Rig rig;
    const std::vector<Blk> stored = {{0, 1, 0, 0, 1, "t"},
                                     {1, 10, 1, 0, 5, "same"},
                                     {1, 11, 1, 0, 5, "dropped"},
                                     {1, 12, 1, 0, 5, "grown"}};
    StoreNode(rig.s.store, ListPath(), ListData(stored));
    // The 3 and 8 stored with this node must come back in the request below; a block with nothing
    // stored is asked for with 0 and 0.
    StoreNode(rig.s.store, StockPath(12), BlkStockData({"old"}), 3, 8);
    rig.After([&] { rig.service.Start(); }, 1);
    auto list = stored;
    // Against the stored version 5, block 10 stays at 5, 11 falls to 4 and 12 rises to 6. Only the
    // rise leads to a fetch.
    list[2].version = 4;
    list[3].version = 6;
    auto requests = rig.After([&] { Answer(rig.service, ListPath(), ListData(list), 1, 2); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 3, 8, StockPath(12)}}));
    EXPECT_EQ(rig.service.m_deqPending.size(), 1u);
}

TEST(CBlkService, AStockListOfAnotherBlockDoesNotMoveTheQueue)
{
    Rig rig;
    rig.After([&] { rig.service.Start(); }, 1);
    rig.After(
        [&] {
            Answer(rig.service, ListPath(),
                   ListData({{0, 1, 0, 0, 1, "t"}, {1, 10, 1, 0, 1, ""}, {1, 11, 1, 0, 1, ""}}));
        },
        1);
    // Block 10 is at the head, so the answer for 11 must neither remove an entry nor trigger a
    // request.
    auto requests = rig.After([&] { Answer(rig.service, StockPath(11), BlkStockData({"early"})); }, 0);
    EXPECT_TRUE(requests.empty());
    ASSERT_EQ(rig.service.m_deqPending.size(), 2u);
    EXPECT_EQ(rig.service.m_deqPending.front().blockId, 10);
    EXPECT_TRUE(rig.Documents().empty());
    requests = rig.After([&] { rig.service.ReceiveInvalidNode(StockPath(10)); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, StockPath(11)}}))
        << "an invalid answer of the head moves on";
}

TEST(CBlkService, TheListArrivingAgainStartsTheComparisonAnew)
{
    Rig rig;
    rig.After([&] { rig.service.Start(); }, 1);
    rig.After(
        [&] {
            Answer(rig.service, ListPath(),
                   ListData({{0, 1, 0, 0, 1, "t"}, {1, 10, 1, 0, 1, ""}, {1, 11, 1, 0, 1, ""}}));
        },
        1);
    // The second list comes while block 10 is still unanswered. The queue is rebuilt rather than
    // extended: 10 and 11 vanish and 12 is asked for at once.
    auto requests = rig.After(
        [&] {
            Answer(rig.service, ListPath(), ListData({{0, 1, 0, 0, 1, "t"}, {1, 12, 1, 0, 1, ""}}), 1, 2);
        },
        1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, StockPath(12)}}));
    ASSERT_EQ(rig.service.m_deqPending.size(), 1u);
}

TEST(CBlkService, AnUnansweredStockListIsPassedAfterThirtySeconds)
{
    for (const FeedCase& session : kFeedCases) {
        SCOPED_TRACE(session.name);
        Rig rig;
        auto feed = QuoteFeed(rig.s, session.live);
        rig.After([&] { rig.service.Start(); }, 1);
        rig.After(
            [&] {
                Answer(rig.service, ListPath(), ListData({{0, 1, 0, 0, 1, "t"}, {1, 10, 1, 0, 1, "x"}}));
            },
            1);
        // Stops one millisecond short: at 29999 ms the check must do nothing, and the single
        // millisecond added afterwards reaches the limit, which is enough to pass the block.
        feed.Run(CBlkService::kAnswerTimeoutMs - 1);
        rig.service.CheckTimeOut();
        EXPECT_TRUE(rig.Documents().empty());
        feed.Run(1);
        testing::internal::CaptureStderr();
        rig.service.CheckTimeOut();
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("stock list of block 10: no answer after 30000 ms; passed"), std::string::npos)
            << log;
        // The block passed over keeps its place in the tree, only without stock entries, and as
        // the last one queued it lets the document go out.
        EXPECT_EQ(rig.Documents(),
                  (std::vector<std::string>{
                      "<BKLIST><BK ID=\"1\" Name=\"t\"><BC ID=\"10\" Name=\"x\"/></BK></BKLIST>"}));
    }
}

TEST(CBlkService, LoopsAreLeftOutAndDeepNestingIsCut)
{
    Rig rig;
    rig.After([&] { rig.service.Start(); }, 1);
    // 500 and 501 name each other as parent, so neither can be reached from a top block.
    std::vector<Blk> list = {
        {501, 500, 0, 0, 1, "loop500"}, {500, 501, 0, 0, 1, "loop501"}, {0, 4, 0, 0, 1, "chain"}};
    // Hangs 40 blocks one below the other under block 4, 41 levels with the top one. All are of
    // kind 0, so no stock list is fetched and the document follows directly from the list.
    for (std::int32_t id = 1001; id <= 1040; ++id)
        list.push_back({id == 1001 ? 4 : id - 1, id, 0, 0, 1, "c" + std::to_string(id)});
    testing::internal::CaptureStderr();
    Answer(rig.service, ListPath(), ListData(list));
    const auto log = testing::internal::GetCapturedStderr();
    auto documents = rig.Documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].find("loop"), std::string::npos);
    pugi::xml_document document;
    ASSERT_TRUE(ParseXml(documents[0], document));
    int depth = 0;
    // The BK element counts as level one, so a depth of 32 means one BK and 31 nested BC.
    // Following the first BC is enough because each block in the chain has one child.
    for (auto node = document.child("BKLIST").child("BK"); node; node = node.child("BC"))
        ++depth;
    EXPECT_EQ(depth, CBlkService::kMaxDepth);
    EXPECT_NE(log.find("a parent loop or a nesting deeper than 32 was cut"), std::string::npos) << log;
}

TEST(CBlkService, EveryLaterNoticeSendsTheDocumentAgainAndAMalformedListEmptiesTheStoredList)
{
    Rig rig;
    rig.After([&] { rig.service.Start(); }, 1);
    Answer(rig.service, ListPath(), ListData({{0, 1, 0, 0, 1, "t"}}));
    ASSERT_EQ(rig.Documents().size(), 1u);
    // This path is neither the list nor a queued block, and nothing is pending any more; the
    // notice still sends the document a second time.
    rig.service.AcceptAnswersOn(NodePath{kBlkSid, 999, 1, 0});
    rig.service.ReceiveInvalidNode(NodePath{kBlkSid, 999, 1, 0});
    EXPECT_EQ(rig.Documents().size(), 2u) << "kept: a later notice sends it again";

    // A list that is no whole number of records: nothing asked, nothing sent,
    // and the stored list ends empty.
    std::string bad = SimContent::BlkRecord(0, 1, 0, 0, 1, "t") + "x";
    testing::internal::CaptureStderr();
    Answer(rig.service, ListPath(), SimContent::PackBlock(bad), 1, 2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.Documents().size(), 2u);
    EXPECT_TRUE(rig.service.m_mapStored.empty());
}

TEST(CBlkService, StockListsThatAreNoWholeNumberOfEntriesListNothing)
{
    Rig rig;
    rig.After([&] { rig.service.Start(); }, 1);
    rig.After(
        [&] {
            Answer(rig.service, ListPath(), ListData({{0, 1, 0, 0, 1, "t"}, {1, 10, 1, 0, 1, "x"}}));
        },
        1);
    // One whole entry followed by two stray bytes. Even the whole entry is discarded, yet the
    // answer counts as received: the block is finished and the document is sent without stocks.
    Answer(rig.service, StockPath(10), SimContent::PackBlock(SimContent::BlkStock("a") + "zz"));
    EXPECT_EQ(rig.Documents(),
              (std::vector<std::string>{
                  "<BKLIST><BK ID=\"1\" Name=\"t\"><BC ID=\"10\" Name=\"x\"/></BK></BKLIST>"}));
}

TEST(CBlkService, StopForgetsEverything)
{
    Rig rig;
    rig.After([&] { rig.service.Start(); }, 1);
    rig.After(
        [&] {
            Answer(rig.service, ListPath(), ListData({{0, 1, 0, 0, 1, "t"}, {1, 10, 1, 0, 1, "x"}}));
        },
        1);
    // Block 10 is still waiting for its answer, so the queue has something to clear when the
    // service stops.
    rig.service.Stop();
    EXPECT_TRUE(rig.service.m_mapReceived.empty());
    EXPECT_TRUE(rig.service.m_mapChildren.empty());
    EXPECT_TRUE(rig.service.m_deqPending.empty());
    EXPECT_EQ(rig.service.m_bListInProgress, 0);
}
