// The sector list service: the block list branch (BKLIST document from the
// list and its stock lists, documents on every arrival also after a restart)
// and the regional branch (changed files fetched one at a time, written into
// the host's folders by safe names, then 1030 and 1032).
#include "services/content/CBKService.h"

#include "services/content/tests/ContentTestSupport.h"
#include "session/ProductIds.h"

#include <filesystem>
#include <fstream>

using namespace content_test;
namespace fs = std::filesystem;

namespace {

// The first component of each path that P builds, and the id under which both rigs add the
// service.
constexpr std::int32_t kSid = 2059;

// One record of a block list. The lists below are written as {kind, inactive, version, name,
// path}, so the order of the members matters; the defaults describe an active block of kind 1.
struct Block
{
    std::int32_t kind = 1;
    std::int32_t inactive = 0;
    std::int32_t version = 1;
    std::string name;
    NodePath path;
};

// Joins the records in the order given and packs them once as a whole, so a test can hand them
// over unsorted and check the order the service makes of them.
std::string ListData(const std::vector<Block>& blocks)
{
    std::string bytes;
    for (const auto& b : blocks)
        bytes += SimContent::SectorRecord(b.kind, b.inactive, b.version, b.name, b.path);
    return SimContent::PackBlock(bytes);
}

std::string StockData(const std::vector<std::string>& names)
{
    std::string bytes;
    for (const auto& name : names)
        bytes += SimContent::SectorStock(name);
    return SimContent::PackBlock(bytes);
}

// Each entry is name, stamp, id. Unlike the two lists above, the bytes are returned without
// PackBlock.
std::string FileListData(const std::vector<std::tuple<std::string, std::int32_t, std::int32_t>>& entries)
{
    std::string bytes;
    for (const auto& [name, stamp, id] : entries)
        bytes += SimContent::SectorFile(name, stamp, id);
    return bytes;
}

// Collects the documents sent since the rig was made, in sending order. Reading does not use the
// frames up, so the sizes in a test add up: 1 after the first arrival, 2 after the second. Frames
// of another sub-type are left out, but each frame must be of kind 303.
std::vector<std::string> Documents(const CRecordingHostSender& host)
{
    std::vector<std::string> documents;
    for (const auto& frame : Frames(host)) {
        EXPECT_EQ(frame.kind, 303);
        if (frame.subType == 524) {
            EXPECT_EQ(frame.count, 1);
            documents.push_back(frame.payload);
        }
    }
    return documents;
}

// Keeps the sub-types of all frames in order, so that comparing the result also shows that nothing
// else was sent and nothing was sent twice.
std::vector<std::int32_t> SubTypes(const CRecordingHostSender& host)
{
    std::vector<std::int32_t> subTypes;
    for (const auto& frame : Frames(host))
        subTypes.push_back(frame.subType);
    return subTypes;
}

// P({0, 1}) gives {2059, 0, 1}. In these tests P({0}) is the block list and P({1}) the regional
// file list.
NodePath P(std::initializer_list<std::uint16_t> tail)
{
    NodePath path{static_cast<std::uint16_t>(kSid)};
    for (auto id : tail)
        path.push_back(id);
    return path;
}

// A service of the block list branch, started on a connected harness.
struct BlockListRig
{
    CServiceHarness s;
    // Not owned here: it points at the service that s.Add returned by reference.
    CBKService* service = nullptr;

    BlockListRig()
    {
        // No productId is set, unlike in RegionalRig, so the service takes the block list branch.
        service = &s.Add<CBKService>(kSid, ContentDeps{});
        EXPECT_TRUE(s.Connect());
    }
    // Returns the requests made since the call by cutting off those counted before it. It returns
    // as soon as the wait ends; a test that must rule out surplus requests uses After.
    std::vector<Request> Start(std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        service->Start();
        auto all = WaitRequests(s, before + expected);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    // Runs the step and returns the requests it caused. With 0 expected it serves to show that a
    // step asks for nothing.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        // Counted before the step runs, since the step's own requests may be recorded before it
        // returns.
        const auto before = NodeRequests(s).size();
        step();
        auto all = WaitRequests(s, before + expected);
        // The wait can end with the expected number while more requests are under way; after this
        // pause the list is read again, so a surplus shows up in the result.
        Settle();
        all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
};

// Five blocks of which three have their stock lists asked for: A, B and D. C is of kind 0 and E is
// inactive, which is why the tests expect 3 requests when this list arrives.
const std::vector<Block> kList = {
    {1, 0, 3, "A", P({0, 1})}, {1, 0, 1, "B", P({0, 1, 1})}, {0, 0, 1, "C", P({0, 1, 2})},
    {1, 0, 2, "D", P({0, 2})}, {1, 1, 1, "E", P({0, 2, 1})},
};

} // namespace

// ---------------------------------------------------------------------------
// The block list branch

TEST(CBKService, BuildsTheDocumentOnceTheNewBlocksStockListsArrived)
{
    BlockListRig rig;
    // Nothing is stored yet, so the request for the list carries 0 and 0.
    EXPECT_EQ(rig.Start(1), (std::vector<Request>{{103, 0, 0, P({0})}}));
    EXPECT_EQ(rig.service->m_bBasicLoaded, 0);

    auto requests = rig.After([&] { Answer(*rig.service, P({0}), ListData(kList)); }, 3);
    EXPECT_EQ(rig.service->m_bBasicLoaded, 1);
    // Kind 1 and active only, new ones from version 0, all pushed; in key
    // order (the count word first: three components before four).
    EXPECT_EQ(requests, (std::vector<Request>{
                            {103, 0, 0, P({0, 1})}, {103, 0, 0, P({0, 2})}, {103, 0, 0, P({0, 1, 1})}}));
    EXPECT_TRUE(Documents(rig.s.h.host).empty());

    Answer(*rig.service, P({0, 1}), StockData({"a1"}));
    Answer(*rig.service, P({0, 2}), StockData({"d1", "d2"}));
    EXPECT_TRUE(Documents(rig.s.h.host).empty()) << "one new block is still unanswered";
    // The last of the three answers. The documents are read right after it without a wait, so the
    // frame has to be recorded by the time Answer returns.
    Answer(*rig.service, P({0, 1, 1}), StockData({"b1"}));

    // The first record never lists stocks; a BK with kind 1 after it does,
    // before its BC; a BC is placed below the BK added last.
    EXPECT_EQ(Documents(rig.s.h.host),
              (std::vector<std::string>{
                  "<BKLIST><BK ID=\"1\" Name=\"A\"><BC ID=\"1\" Name=\"B\"><nodeinfo StkName=\"b1\"/></BC>"
                  "<BC ID=\"2\" Name=\"C\"/></BK><BK ID=\"2\" Name=\"D\"><nodeinfo StkName=\"d1\"/>"
                  "<nodeinfo StkName=\"d2\"/><BC ID=\"1\" Name=\"E\"/></BK></BKLIST>"}));
    // As many as the requests made so far: the block list and the stock lists of A, D and B.
    EXPECT_EQ(rig.service->m_vecPushPaths.size(), 4u);
}

TEST(CBKService, RecordsAreOrderedByTheirComponentBytes)
{
    BlockListRig rig;
    rig.Start(1);
    // Little-endian components: 256 (00 01) sorts before 1 (01 00); a path that
    // starts another comes first; two records of one count: the second is a BC.
    const std::vector<Block> list = {{0, 0, 1, "one", P({0, 1})},
                                     {0, 0, 1, "n256", P({0, 256})},
                                     {0, 0, 1, "one-one", P({0, 1, 1})},
                                     {0, 0, 1, "two", P({0, 2})}};
    // All four records are of kind 0, so no stock list is awaited and the document comes at once.
    // The nesting follows the component counts: n256 opens a BK, "one" has as many and nests,
    // "one-one" has more and nests, "two" has fewer and opens a BK again.
    Answer(*rig.service, P({0}), ListData(list));
    EXPECT_EQ(Documents(rig.s.h.host),
              (std::vector<std::string>{
                  "<BKLIST><BK ID=\"256\" Name=\"n256\"><BC ID=\"1\" Name=\"one\"/>"
                  "<BC ID=\"1\" Name=\"one-one\"/></BK><BK ID=\"2\" Name=\"two\"/></BKLIST>"}));
}

TEST(CBKService, EveryArrivalGetsItsDocumentAlsoAfterARestart)
{
    BlockListRig rig;
    rig.Start(1);
    rig.After([&] { Answer(*rig.service, P({0}), ListData(kList)); }, 3);
    Answer(*rig.service, P({0, 1}), StockData({"a1"}));
    Answer(*rig.service, P({0, 1, 1}), StockData({"b1"}));
    Answer(*rig.service, P({0, 2}), StockData({"d1"}));
    // An assertion that stops the test, because the steps below count on this first document and
    // index the ones after it.
    ASSERT_EQ(Documents(rig.s.h.host).size(), 1u);

    // A known block's pushed answer counts nothing.
    Answer(*rig.service, P({0, 2}), StockData({"d1", "d9"}), 1, 2);
    EXPECT_EQ(Documents(rig.s.h.host).size(), 1u);

    // A pushed list, one block renamed and one removed: its own document,
    // once its new blocks answered (nothing was stored at this start).
    auto pushed = kList;
    // The path stays the same, so only the text changes; the request for B's stock list is made as
    // before.
    pushed[1].name = "B2";
    // Takes E off the end. E is inactive, so three requests are still expected.
    pushed.pop_back();
    rig.After([&] { Answer(*rig.service, P({0}), ListData(pushed), 1, 2); }, 3);
    Answer(*rig.service, P({0, 1}), StockData({"a1"}));
    Answer(*rig.service, P({0, 1, 1}), StockData({"b1"}));
    // The numbers 1, 3 follow the 1, 2 of the pushed answer above, and d9 is part of this list,
    // which the document after the restart has to show again.
    Answer(*rig.service, P({0, 2}), StockData({"d1", "d9"}), 1, 3);
    auto documents = Documents(rig.s.h.host);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_NE(documents[1].find("Name=\"B2\""), std::string::npos);
    EXPECT_EQ(documents[1].find("Name=\"B\""), std::string::npos) << "the old name went with the old list";
    EXPECT_EQ(documents[1].find("Name=\"E\""), std::string::npos) << "the removed block went";

    // A restart: the blocks are stored now, so the arrival asks for them
    // without waiting, and its document comes at once.
    rig.service->Stop();
    rig.Start(1);
    auto requests = rig.After([&] { Answer(*rig.service, P({0}), ListData(pushed), 1, 2); }, 3);
    for (const auto& r : requests)
        EXPECT_EQ(r.command, 103);
    EXPECT_EQ(requests[0].sequence, 1) << "a known block is asked from what the store holds";
    documents = Documents(rig.s.h.host);
    ASSERT_EQ(documents.size(), 3u);
    // No stock list has been answered since the restart, so equal text means that the names, d9
    // included, were taken from the store.
    EXPECT_EQ(documents[2], documents[1]);
}

// After a restart the server reports the block list invalid: that answers the
// list's request, and the list held from the last run goes out again. Before
// any list arrived there is nothing to send.
TEST(CBKService, ABlockListReportedInvalidAfterARestartSendsTheListItHolds)
{
    BlockListRig rig;
    rig.Start(1);
    rig.service->ReceiveInvalidNode(P({0}));
    EXPECT_TRUE(Documents(rig.s.h.host).empty()) << "no list held yet";

    // The first real arrival after the invalid notice still goes the whole way: three requests,
    // three answers, one document.
    rig.After([&] { Answer(*rig.service, P({0}), ListData(kList)); }, 3);
    Answer(*rig.service, P({0, 1}), StockData({"a1"}));
    Answer(*rig.service, P({0, 1, 1}), StockData({"b1"}));
    Answer(*rig.service, P({0, 2}), StockData({"d1"}));
    ASSERT_EQ(Documents(rig.s.h.host).size(), 1u);

    rig.service->Stop();
    rig.Start(1);
    rig.service->ReceiveInvalidNode(P({0}));
    const auto documents = Documents(rig.s.h.host);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_NE(documents[1].find("Name=\"A\""), std::string::npos);
    EXPECT_NE(documents[1].find("<nodeinfo StkName=\"d1\"/>"), std::string::npos);
    // Equality covers the stock lists as well: a1, b1 and d1 go out again although none of them
    // was answered in this run.
    EXPECT_EQ(documents[1], documents[0]);
}

TEST(CBKService, UnchangedListWithoutNewBlocksSendsTheStoredStockListsAtOnce)
{
    BlockListRig rig;
    // Stored before Start, so that the service already knows these blocks when the same list
    // arrives.
    StoreNode(rig.s.store, P({0}), ListData(kList));
    // The 4 and 6 are the numbers kept with the node; they have to come back in the request for
    // it.
    StoreNode(rig.s.store, P({0, 2}), StockData({"stored"}), 4, 6);
    rig.Start(1);
    // The versions are equal, and A, B and D are asked for all the same; no answer to them is
    // given before the document is checked.
    auto requests = rig.After([&] { Answer(*rig.service, P({0}), ListData(kList)); }, 3);
    // Requests come in key order, A, D, B, so D is the second.
    EXPECT_EQ(requests[1], (Request{103, 4, 6, P({0, 2})}));
    auto documents = Documents(rig.s.h.host);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_NE(documents[0].find("<nodeinfo StkName=\"stored\"/>"), std::string::npos);
}

TEST(CBKService, OlderVersionsOfKnownBlocksAreNotAsked)
{
    BlockListRig rig;
    // Both blocks are known at version 5; the arriving list has A at 4 and B at 5.
    StoreNode(rig.s.store, P({0}), ListData({{1, 0, 5, "A", P({0, 1})}, {1, 0, 5, "B", P({0, 1, 1})}}));
    rig.Start(1);
    auto requests = rig.After(
        [&] {
            Answer(*rig.service, P({0}), ListData({{1, 0, 4, "A", P({0, 1})}, {1, 0, 5, "B", P({0, 1, 1})}}));
        },
        1);
    EXPECT_EQ(requests, (std::vector<Request>{{103, 0, 0, P({0, 1, 1})}}))
        << "version 5 against 5 is asked, 4 is not";
    // Both blocks are known, so nothing is awaited and the document goes out although B's request
    // is unanswered.
    EXPECT_EQ(Documents(rig.s.h.host).size(), 1u);
}

TEST(CBKService, NewBlocksLeftUnansweredArePassedAfterThirtySeconds)
{
    for (const FeedCase& session : kFeedCases) {
        SCOPED_TRACE(session.name);
        BlockListRig rig;
        // The feed moves the time on which the limit is judged; the body runs for each feed case
        // with a rig of its own, so no state passes between them.
        auto feed = QuoteFeed(rig.s, session.live);
        rig.Start(1);
        rig.After([&] { Answer(*rig.service, P({0}), ListData(kList)); }, 3);
        Answer(*rig.service, P({0, 1}), StockData({"a1"}));
        rig.service->ReceiveInvalidNode(P({0, 2})); // an invalid answer counts as one
        // A and D have been answered, B has not. One millisecond short of the limit the check must
        // send nothing; the last millisecond below makes it due, so the limit counts as reached at
        // exactly 30000.
        feed.Run(CBKService::kAnswerTimeoutMs - 1);
        rig.service->CheckTimeOut();
        EXPECT_TRUE(Documents(rig.s.h.host).empty());
        // Captured only from here, so the line looked for can come only from the check that passes
        // the block.
        testing::internal::CaptureStderr();
        feed.Run(1);
        rig.service->CheckTimeOut();
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("no stock list after 30000 ms"), std::string::npos) << log;
        auto documents = Documents(rig.s.h.host);
        ASSERT_EQ(documents.size(), 1u);
        EXPECT_EQ(documents[0].find("nodeinfo StkName=\"d"), std::string::npos)
            << "the invalid block lists no stocks";
    }
}

TEST(CBKService, RecordsWithBadPathCountsAreDroppedAndACutRecordEndsTheList)
{
    const std::string name50(50, 'N'); // no terminating zero in its field
    std::string bytes = SimContent::SectorRecord(0, 0, 1, "ok", P({0, 1}));
    ByteWriter zero; // n = 0: dropped
    // Written by hand to control the count word: three int32 values, the name in its 50-byte
    // field, the u16 component count and then the components.
    zero.I32(0).I32(0).I32(1).Bytes(SimContent::Field("zero", 50)).U16(0);
    bytes += zero.Take();
    bytes += SimContent::SectorRecord(0, 0, 1, "ten", NodePath{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); // dropped
    // Comes after both dropped records and must still be read, so dropping a record has to skip
    // exactly its own bytes. Its name fills the field and has to be taken as 50 characters.
    bytes += SimContent::SectorRecord(0, 0, 1, name50, P({0, 3}));
    ByteWriter cut; // states 9 components, holds 2
    // Nine is accepted as a count, so this record fails for its length, not its count. It stands
    // last because it ends the list.
    cut.I32(0).I32(0).I32(1).Bytes(SimContent::Field("cut", 50)).U16(9).U16(1).U16(2);
    bytes += cut.Take();

    testing::internal::CaptureStderr();
    CBKService::SectorList list;
    CBKService::ParseSectorRecords(bytes, list);
    const auto log = testing::internal::GetCapturedStderr();
    // Two of the five records remain. This stops the test on another count, since the next lines
    // read the first and second entries.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.begin()->second.name, "ok");
    EXPECT_EQ(std::next(list.begin())->second.name, name50);
    EXPECT_NE(log.find("0 components dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("10 components dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("runs past the end"), std::string::npos) << log;
}

TEST(CBKService, NamesAreEscapedAndGbkPassesThrough)
{
    BlockListRig rig;
    rig.Start(1);
    const auto gbk = G("行业板块");
    // Both records are of kind 0, so the document follows without any stock list.
    Answer(*rig.service, P({0}),
           ListData({{0, 0, 1, gbk, P({0, 1})}, {0, 0, 1, "A&B<C>\"D\"", P({0, 1, 1})}}));
    auto documents = Documents(rig.s.h.host);
    ASSERT_EQ(documents.size(), 1u);
    pugi::xml_document document;
    // Parsed rather than compared as text: the names must read back as they were sent, whatever
    // form the escapes have.
    ASSERT_TRUE(ParseXml(documents[0], document));
    auto bk = document.child("BKLIST").child("BK");
    EXPECT_EQ(std::string(bk.attribute("Name").value()), gbk);
    EXPECT_EQ(std::string(bk.child("BC").attribute("Name").value()), "A&B<C>\"D\"");
    EXPECT_EQ(documents[0].rfind("<?xml", 0), std::string::npos) << "no declaration";
}

// ---------------------------------------------------------------------------
// The regional branch

namespace {

// The regional counterpart of BlockListRig: the same service on a connected harness, with a folder
// of its own as the host's directory. It does not start the service; each test does that itself.
struct RegionalRig
{
    // Declared first and so destroyed last: the folder outlives the harness and the service that
    // writes into it.
    CTempFolder host;
    CServiceHarness s;
    CBKService* service = nullptr;

    // With false, neither DATA nor StkBlock exists, which makes writing a file fail.
    explicit RegionalRig(bool makeFolders = true)
    {
        if (makeFolders) {
            fs::create_directories(host.Path() + "/DATA");
            fs::create_directories(host.Path() + "/StkBlock");
        }
        // Set before the service is added, so that the product id is in place when the service is
        // made.
        s.h.settings.productId = kProductRegional;
        ContentDeps deps;
        deps.hostDir = host.Path();
        service = &s.Add<CBKService>(kSid, deps);
        EXPECT_TRUE(s.Connect());
    }
    // Works like After in BlockListRig, including the pause and second reading that reveal surplus
    // requests.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        step();
        auto all = WaitRequests(s, before + expected);
        Settle();
        all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    // Asks the service for the path, so the tests need not repeat how it is formed; the first test
    // below pins one example.
    NodePath File(std::int32_t id) const { return service->FilePath(id); }
    std::string Read(const std::string& relative) const
    {
        return ReadFileBytes(host.Path() + "/" + relative);
    }
    bool Exists(const std::string& relative) const { return fs::exists(host.Path() + "/" + relative); }
};

} // namespace

TEST(CBKService, WritesChangedFilesOneAtATimeThenTellsTheHost)
{
    RegionalRig rig;
    auto requests = rig.After([&] { rig.service->Start(); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{103, 0, 0, P({1})}}));
    // The third component holds the digits of 12 as characters, the first in the low byte: '1' is
    // 0x31 and '2' is 0x32, so it is 0x3231.
    EXPECT_EQ(rig.File(12), (NodePath{kSid, 21, '1' | '2' << 8, 12}));

    // ".REG" in any case goes to DATA; a new file with stamp 0 is not fetched.
    const auto list = FileListData({{"a.REG", 5, 1},
                                    {"b.blk", 7, 2},
                                    {"zero.blk", 0, 3},
                                    {"c.Reg", 9, 4},
                                    {"d.regx", 9, 5},
                                    {"REG", 9, 6}});
    requests = rig.After([&] { Answer(*rig.service, P({1}), list); }, 1);
    EXPECT_EQ(rig.service->m_bBasicLoaded, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, rig.File(1)}})) << "one at a time";

    // The length is given because a zero byte stands in the middle; a file written as a C string
    // would end after "one".
    const std::string content1("one\0one", 7);
    for (auto [id, content] : std::vector<std::pair<std::int32_t, std::string>>{
             {1, content1}, {2, "two"}, {4, "four"}, {5, "five"}, {6, "six"}}) {
        // The copies id = id and content = content are needed because C++17 does not let a lambda
        // capture structured bindings directly. Each answer must bring one request for the next
        // file, except for file 6, which empties the queue.
        requests = rig.After([&, id = id, content = content] { Answer(*rig.service, rig.File(id), content); },
                             id == 6 ? 0 : 1);
        if (id != 6) {
            ASSERT_EQ(requests.size(), 1u);
        }
    }
    EXPECT_EQ(rig.Read("DATA/a.REG"), content1);
    EXPECT_EQ(rig.Read("StkBlock/b.blk"), "two");
    EXPECT_EQ(rig.Read("DATA/c.Reg"), "four");
    // The ending has to be exactly ".reg" apart from case: ".regx" is longer and "REG" has no dot,
    // so both go to StkBlock.
    EXPECT_EQ(rig.Read("StkBlock/d.regx"), "five");
    EXPECT_EQ(rig.Read("StkBlock/REG"), "six");
    EXPECT_FALSE(rig.Exists("StkBlock/zero.blk"));
    // One pair of notices for the whole queue, not one for each file.
    EXPECT_EQ(SubTypes(rig.s.h.host), (std::vector<std::int32_t>{1030, 1032}));
    for (const auto& frame : Frames(rig.s.h.host)) {
        EXPECT_EQ(frame.count, 0);
        EXPECT_EQ(frame.size, 72u);
    }
}

TEST(CBKService, UnchangedStampsAreNotFetchedAndAListArrivingMidwayAddsToTheQueue)
{
    RegionalRig rig;
    StoreNode(rig.s.store, P({1}), FileListData({{"a.blk", 5, 1}, {"b.blk", 7, 2}}));
    rig.After([&] { rig.service->Start(); }, 1);
    auto requests = rig.After(
        [&] {
            // Against the stored list only b.blk differs, with its stamp going from 7 to 8, so
            // only file 2 is fetched.
            Answer(*rig.service, P({1}), FileListData({{"a.blk", 5, 1}, {"b.blk", 8, 2}}));
        },
        1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, rig.File(2)}}));
    // While file 2 waits, a list changes file 1: it joins, and the first is asked (again).
    requests = rig.After(
        [&] {
            Answer(*rig.service, P({1}), FileListData({{"a.blk", 6, 1}, {"b.blk", 8, 2}}), 1, 2);
        },
        1);
    // The queue is ordered by id, so the newly added file 1 comes before file 2, which is still
    // waiting.
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, rig.File(1)}}));
    EXPECT_EQ(rig.service->m_mapFetch.size(), 2u);
    // The repeated answer for file 1 finds it gone from the queue: nothing more moves.
    rig.After([&] { Answer(*rig.service, rig.File(1), "A"); }, 1);
    requests = rig.After([&] { Answer(*rig.service, rig.File(1), "A"); }, 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(rig.service->m_mapFetch.size(), 1u);
    // File 2 has been waiting since the first list. Its answer empties the queue, so no request
    // follows and the notices go out.
    rig.After([&] { Answer(*rig.service, rig.File(2), "B"); }, 0);
    EXPECT_EQ(rig.Read("StkBlock/a.blk"), "A");
    EXPECT_EQ(rig.Read("StkBlock/b.blk"), "B");
    EXPECT_EQ(SubTypes(rig.s.h.host), (std::vector<std::int32_t>{1030, 1032}));
}

TEST(CBKService, InvalidNoticesDropTheFirstQueuedFileAndAskNothing)
{
    RegionalRig rig;
    rig.After([&] { rig.service->Start(); }, 1);
    const auto list = FileListData({{"a.blk", 5, 1}, {"b.blk", 7, 2}, {"c.blk", 9, 3}});
    rig.After([&] { Answer(*rig.service, P({1}), list); }, 1);
    auto requests = rig.After([&] { rig.service->ReceiveInvalidNode(rig.File(1)); }, 0);
    EXPECT_TRUE(requests.empty());
    // File 1 is gone and file 2 now stands first, but it has not been asked for: a notice shortens
    // the queue without moving it on.
    EXPECT_EQ(rig.service->m_mapFetch.begin()->first, 2);
    // The file list reported invalid drops the first queued file as well.
    rig.After([&] { rig.service->ReceiveInvalidNode(P({1})); }, 0);
    EXPECT_EQ(rig.service->m_mapFetch.begin()->first, 3);
    // The list's next arrival asks for the first file still queued.
    requests = rig.After([&] { Answer(*rig.service, P({1}), list, 1, 2); }, 1);
    // The stamps are unchanged, so files 1 and 2 do not rejoin the queue; if either had, its lower
    // id would have been asked for first.
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, rig.File(3)}}));
    EXPECT_FALSE(rig.Exists("StkBlock/a.blk"));
    // File 3 is still queued, so neither 1030 nor 1032 may have been sent.
    EXPECT_TRUE(Frames(rig.s.h.host).empty());
}

TEST(CBKService, FileNodeWithoutDataWritesNothingAndTheQueueWaits)
{
    RegionalRig rig;
    rig.After([&] { rig.service->Start(); }, 1);
    rig.After([&] { Answer(*rig.service, P({1}), FileListData({{"a.blk", 5, 1}, {"b.blk", 7, 2}})); }, 1);
    auto requests = rig.After([&] { Answer(*rig.service, rig.File(1), ""); }, 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(rig.Exists("StkBlock/a.blk"));
    // File 1 keeps its place: an empty node neither creates an empty file nor counts as the file's
    // answer.
    EXPECT_EQ(rig.service->m_mapFetch.size(), 2u);
}

TEST(CBKService, HostileFileNamesAreRefusedAndTheQueueMovesOn)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool written;
    };
    // Eight names to refuse and two to accept. The control name is written as two literals because
    // "\x01b" in one would be read as a single hex escape.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"dot-dot", "..", false},
        {"dot", ".", false},
        {"slash", "../x.blk", false},
        {"backslash", "..\\Tickpump\\x.REG", false},
        {"absolute", "/tmp/x.blk", false},
        {"control",
         "a\x01"
         "b.blk",
         false},
        {"no GBK form", "\x81\x20z.blk", false},
        {"0x5C second byte", "\x95\x5c.blk", true}, // one GBK character
        {"GBK", G("行业.blk"), true},
    };
    RegionalRig rig;
    rig.After([&] { rig.service->Start(); }, 1);
    std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> entries;
    // Ids rise from 1, so the queue runs in the order of the cases. Stamps start at 100 because a
    // new file with stamp 0 is not fetched.
    for (std::size_t i = 0; i < cases.size(); ++i)
        entries.emplace_back(cases[i].bytes, 100 + static_cast<std::int32_t>(i),
                             static_cast<std::int32_t>(i + 1));
    rig.After([&] { Answer(*rig.service, P({1}), FileListData(entries)); }, 1);
    testing::internal::CaptureStderr();
    // A refused name must count as done: each answer brings the next request, and the tenth brings
    // none.
    for (std::size_t i = 0; i < cases.size(); ++i)
        rig.After([&] { Answer(*rig.service, rig.File(static_cast<std::int32_t>(i + 1)), "content"); },
                  i + 1 < cases.size() ? 1 : 0);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SubTypes(rig.s.h.host), (std::vector<std::int32_t>{1030, 1032})) << "the queue ran through";

    // Gathers the files of the whole host folder rather than testing for the expected ones, so
    // that a file in a wrong place or under an altered name shows up too.
    std::set<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(rig.host.Path()))
        if (entry.is_regular_file())
            written.insert(fs::relative(entry.path(), rig.host.Path()).string());
    // The names on disk are UTF-8: the pair 95 5C became the three bytes E6 98 9E, so its second
    // byte was not taken for a backslash.
    EXPECT_EQ(written,
              (std::set<std::string>{"StkBlock/\xe6\x98\x9e.blk", "StkBlock/\xe8\xa1\x8c\xe4\xb8\x9a.blk"}));
    std::size_t refused = 0;
    for (auto at = log.find("name refused"); at != std::string::npos; at = log.find("name refused", at + 1))
        ++refused;
    // Counts the log lines: eight refused and two written make up the ten cases.
    EXPECT_EQ(refused, 8u) << log;
}

TEST(CBKService, ALinkAtTheTargetIsReplacedNotFollowed)
{
    RegionalRig rig;
    CTempFolder outside;
    const auto victim = outside.Path() + "/victim";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the link to it is made.
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, rig.host.Path() + "/StkBlock/b.blk");
    rig.After([&] { rig.service->Start(); }, 1);
    rig.After([&] { Answer(*rig.service, P({1}), FileListData({{"b.blk", 7, 2}})); }, 1);
    rig.After([&] { Answer(*rig.service, rig.File(2), "new"); }, 0);
    // The old text shows that the write did not pass through the link; the two checks below show
    // that a regular file took the link's place.
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(rig.host.Path() + "/StkBlock/b.blk"));
    EXPECT_EQ(rig.Read("StkBlock/b.blk"), "new");
}

TEST(CBKService, AnUnwritableFileIsLoggedAndFetchedAgainWithTheNextList)
{
    RegionalRig rig(false); // no StkBlock folder: the file cannot be created
    rig.After([&] { rig.service->Start(); }, 1);
    const auto list = FileListData({{"b.blk", 7, 2}});
    rig.After([&] { Answer(*rig.service, P({1}), list); }, 1);
    testing::internal::CaptureStderr();
    // The only file in the queue, so no request follows even though the write fails.
    rig.After([&] { Answer(*rig.service, rig.File(2), "two"); }, 0);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("open " + rig.host.Path() + "/StkBlock/b.blk failed. error message: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
    EXPECT_EQ(SubTypes(rig.s.h.host), (std::vector<std::int32_t>{1030, 1032})) << "the queue moved on";

    fs::create_directories(rig.host.Path() + "/StkBlock");
    // The same list with the same stamp 7; an unchanged stamp would bring no request, so this one
    // shows that the file counts as new again.
    auto requests = rig.After([&] { Answer(*rig.service, P({1}), list, 1, 2); }, 1);
    // The 1 and 1 are the numbers of the first answer, so the node was kept although its file
    // could not be written.
    EXPECT_EQ(requests, (std::vector<Request>{{102, 1, 1, rig.File(2)}})) << "its stamp was forgotten";
    rig.After([&] { Answer(*rig.service, rig.File(2), "two", 1, 2); }, 0);
    EXPECT_EQ(rig.Read("StkBlock/b.blk"), "two");
}

TEST(CBKService, AnUnansweredFileIsPassedAfterThirtySecondsAndItsLateAnswerIgnored)
{
    for (const FeedCase& session : kFeedCases) {
        SCOPED_TRACE(session.name);
        RegionalRig rig;
        auto feed = QuoteFeed(rig.s, session.live);
        rig.After([&] { rig.service->Start(); }, 1);
        const auto list = FileListData({{"a.blk", 5, 1}, {"b.blk", 7, 2}});
        rig.After([&] { Answer(*rig.service, P({1}), list); }, 1);
        // As with the stock lists, the check one millisecond early must pass nothing, and the one
        // at exactly the limit passes file 1 and asks for file 2.
        feed.Run(CBKService::kAnswerTimeoutMs - 1);
        auto requests = rig.After([&] { rig.service->CheckTimeOut(); }, 0);
        EXPECT_TRUE(requests.empty());
        feed.Run(1);
        testing::internal::CaptureStderr();
        requests = rig.After([&] { rig.service->CheckTimeOut(); }, 1);
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("file 1: no answer after 30000 ms; passed"), std::string::npos) << log;
        EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, rig.File(2)}}));

        // File 1 has left the queue, so its content is not written and file 2 stays the one
        // awaited.
        rig.After([&] { Answer(*rig.service, rig.File(1), "late"); }, 0);
        EXPECT_FALSE(rig.Exists("StkBlock/a.blk"));
        EXPECT_EQ(rig.service->m_mapFetch.size(), 1u) << "the late answer moved nothing";
        rig.After([&] { Answer(*rig.service, rig.File(2), "B"); }, 0);
        // The list is unchanged, yet file 1 is asked for: passing it also gave up its stamp. File
        // 2 was written and is not fetched again.
        requests = rig.After([&] { Answer(*rig.service, P({1}), list, 1, 2); }, 1);
        // The request carries 1 and 1, where the first one carried 0 and 0: the late answer was
        // stored as a node even though no file was written from it.
        EXPECT_EQ(requests, (std::vector<Request>{{102, 1, 1, rig.File(1)}}))
            << "the passed file is fetched again";
    }
}
