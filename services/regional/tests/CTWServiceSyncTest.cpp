/*
 * Drives the synchronising regional service by calling its entry points directly and compares what
 * it recorded. The tests put nodes into the fixture's store, announce their paths through
 * OnReceiveNodeData and its siblings, and read back the strings in requests, calls and removed
 * besides the public fields. An announcement carries only a path and node infos, so a node whose
 * content matters has to be stored before it is announced; history segments are the exception, as
 * their bytes come with the call.
 */
#include "foundation/codec/CCompressManage.h"
#include "services/regional/RegionalServices.h"
#include "services/regional/tests/RegionalTestSupport.h"
#include "settings/CServiceFactory.h"
#include "testsupport/CodecTestUtil.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/ProcessMemory.h"

namespace {

using namespace regionaltest;

using Requests = std::vector<std::string>;

struct StartCase
{
    const char* name;
    std::int32_t service;
    std::int32_t real;
    std::int32_t product;
    // Each string is the path with its component count in front, then the stored version and
    // sequence, then 1 if the node is also to be pushed. Version 4 and sequence 9 held for node
    // 1-0x7101 give "2-1-28929 4 9 1", as 0x7101 is 28929; a node the store lacks gives 0 0.
    Requests requests;
};

TEST_F(CRegionalFixture, TheStartChainAsksForTheMarketNodesInOrder)
{
    // The first five requests differ only in the service id; the tail depends on the case. Service
    // 1 goes on with the 28938 pair, update node before basic node, and two finance nodes, service
    // 15 ends with 28940 and 28941 instead of finance, a Real service replaces the service's own
    // 28938 pair, and product 66 stops after the five.
    const StartCase cases[] = {
        {"service 1",
         1,
         0,
         3,
         {"2-1-28929 0 0 1", "3-1-28930-1 0 0 1", "3-1-28930-2 0 0 1", "3-1-28931-1 0 0 1",
          "3-1-28931-2 0 0 1", "3-1-28938-2 0 0 1", "3-1-28938-1 0 0 0", "4-1-65535-61445-65534 0 0 1",
          "4-1-65535-61445-65535 0 0 1"}},
        {"service 15",
         15,
         0,
         3,
         {"2-15-28929 0 0 1", "3-15-28930-1 0 0 1", "3-15-28930-2 0 0 1", "3-15-28931-1 0 0 1",
          "3-15-28931-2 0 0 1", "3-15-28938-2 0 0 1", "3-15-28938-1 0 0 0", "2-15-28940 0 0 0",
          "2-15-28941 0 0 0"}},
        {"service 5 with a Real service",
         5,
         7,
         3,
         {"2-5-28929 0 0 1", "3-5-28930-1 0 0 1", "3-5-28930-2 0 0 1", "3-5-28931-1 0 0 1",
          "3-5-28931-2 0 0 1", "2-5-120 0 0 0", "2-5-28943 0 0 1"}},
        {"product 66",
         3,
         0,
         66,
         {"2-3-28929 0 0 1", "3-3-28930-1 0 0 1", "3-3-28930-2 0 0 1", "3-3-28931-1 0 0 1",
          "3-3-28931-2 0 0 1"}},
    };
    for (const auto& c : cases) {
        // The settings belong to the fixture and outlive the pass, so each case sets its product
        // before OnStart.
        h.settings.productId = c.product;
        auto& s = Sync(c.service);
        s.m_nRealMarket = c.real;
        s.OnStart();
        EXPECT_EQ(s.requests, c.requests) << c.name;
        EXPECT_EQ(s.m_nLevels, 5);
    }
}

TEST_F(CRegionalFixture, TheStartChainUsesTheStoredVersionsAndRecordsThePushedPaths)
{
    Put(NodePath{1, 0x7101}, 4, 9, "x");
    Put(NodePath{1, 0x710A, 2}, 4, 9, "y");
    auto& s = Sync(101);
    // The id is replaced before OnStart so that the requests name service 1, under which the two
    // nodes above are stored; with 101 left in place their versions would not be found.
    s.m_nServiceID = 1;
    s.OnStart();
    EXPECT_EQ(s.requests[0], "2-1-28929 4 9 1");
    EXPECT_EQ(s.requests[5], "3-1-28938-2 0 0 1"); // deleted first, asked from nothing
    EXPECT_EQ(store.getSizeByPath(NodePath{1, 0x710A, 2}, 0, 0, 0), 0);
    // Pushed: the five market nodes, the update node and the two finance nodes; not the basic node.
    EXPECT_EQ(s.m_vecPushPaths.size(), 8u);
}

TEST_F(CRegionalFixture, StopCancelsTheRealServicesUpdatePushOnlyWhenThatServiceIsStopped)
{
    auto& real = Sync(7);
    real.m_nAccess = 3;
    real.m_bRunning = 1;
    auto& s = Sync(5);
    s.m_nRealMarket = 7;
    s.OnStart();
    // The push on the Real service's update node is not kept in this service's own list, so OnStop
    // has to decide about it separately from the paths recorded here.
    for (const auto& path : s.m_vecPushPaths)
        EXPECT_NE(path, (NodePath{7, 0x710A, 2}));
    EXPECT_EQ(s.m_vecPushPaths.back(), (NodePath{5, 0x710F}));
    s.OnStop();
    EXPECT_TRUE(s.removed.empty()); // the Real service still runs and needs it
    real.m_nAccess = 3;
    s.OnStart();
    // The flag drops between start and stop, so the two stops differ in what they find: a running
    // Real service keeps its push, a stopped one has it cancelled under its own id 7.
    real.m_bRunning = 0;
    s.OnStop();
    EXPECT_EQ(s.removed, std::vector<std::string>{"3-7-28938-2"});
}

TEST_F(CRegionalFixture, TheStartOfService101SetsTenLevels)
{
    auto& s = Sync(101);
    s.OnStart();
    EXPECT_EQ(s.m_nLevels, 10);
}

struct DispatchCase
{
    NodePath path;
    std::int32_t state;
    // What the service's recorder notes for the node, or an empty string for a path that no rule
    // takes.
    const char* call;
};

TEST_F(CRegionalFixture, NodesReachTheirHandlersByTheFirstMatchingRule)
{
    // The key holds a market in the upper 16 bits and the code in the lower ones: 5 * 65536 + 2330
    // = 330010. The 0x7005 paths carry just 2330, yet their handlers must be called with the whole
    // key.
    const std::int32_t key = (5 << 16) | 2330;
    const std::uint16_t f = 0x7005;
    const NodePath sync18 = MakeSyncPath("2330", 1, 18, 2000);
    const NodePath sync16 = MakeSyncPath("2330", 1, 16, 0);
    // The request state separates nodes of the same path: type 16 goes to three different history
    // handlers in states 0, 5 and 6. A finance or split path carries its key as two words, low one
    // first, so 0x2330 and 0x0001 give 65536 + 9008 = 74544.
    const DispatchCase cases[] = {
        {NodePath{1, 0xFFFF, 0xF005, 0xF005}, 0, "MktFinance 61445"},
        {NodePath{1, 2330, 0, 0xF004}, 0, "StkSplit 2330"},
        {NodePath{1, 0x2330, 0x0001, 0xF005}, 0, "StkFinance 74544"},
        {NodePath{1, 0x710B, 2}, 0, "IndexWave 2"},
        {NodePath{1, 0x710D}, 0, "710D"},
        {NodePath{1, 0x710E, 3}, 0, "AgentStockList"},
        {NodePath{1, 0x710F}, 0, "WaveryRate"},
        {NodePath{1, 0x7133, 1, 2}, 0, "7133"},
        {NodePath{5, 120}, 0, "TFCompTable"},
        {NodePath{1, 0xFFFF, 0xF00D, 1}, 0, "ZJL"},
        {sync16, 0, "History"},
        {sync16, 5, "MultiHistory"},
        {sync16, 6, "ListHistory"},
        {sync18, 6, "Tick 0"},
        {sync18, 4, "Tick 1"},
        {MakeSyncPath("2330", 1, 133, 0), 0, "Chip 1"},
        {MakeSyncPath("2330", 1, 41, 0), 0, "SyncFinance"},
        {MakeSyncPath("2330", 1, 42, 0), 0, "SyncSplit"},
        {MakeSyncPath("2330", 1, 52, 0), 0, "HisTick"},
        {MakeSyncPath("2330", 1, 53, 0), 0, "L2OrderQueue"},
        {MakeSyncPath("2330", 1, 119, 0), 0, "TFInst"},
        {NodePath{1, f, 2330, 13, 3}, 0, "TradeDetail 330010 3"},
        {NodePath{1, f, 2330, 4, 1}, 0, "Type4 330010"},
        {NodePath{1, f, 2330, 22}, 0, "Type22 330010"},
        {NodePath{1, f, 2330, 55}, 0, "BestAskBid 330010 55"},
        {NodePath{1, f, 2330, 56}, 0, "TradeStat 330010 56"},
        {NodePath{1, f, 2330, 22, 1}, 0, ""}, // 22 only in the four-component form
        {NodePath{1, f, 2331, 13, 1}, 0, ""}, // not a stock of the map
        {NodePath{1, 0x7200, 2330, 13, 1}, 0, ""},
        {MakeSyncPath("2330", 1, 99, 0), 0, ""},
    };
    auto& s = Sync(1);
    s.m_mapStkInfo[key].label = "2330";
    for (const auto& c : cases) {
        // One service takes all the cases, so the calls of the case before must go first or the
        // exact comparison below would fail.
        s.calls.clear();
        s.m_nRequestState = c.state;
        s.OnReceiveNodeData(c.path, NodeInfo{3}, NodeInfo{3});
        EXPECT_EQ(s.calls, c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << c.path.ToString();
    }
}

TEST_F(CRegionalFixture, TheDefinitionCodeTableAndReferenceNodesAreRead)
{
    auto& s = Sync(1);
    // The definition, the code table and the reference data are stored first and announced with
    // empty infos, which shows that their content is read from the store by path.
    Put(NodePath{1, 0x7101}, 1, 1, Sized(Definition("<block mask=\".+\" timezone=\"8\"/>")));
    s.OnReceiveNodeData(NodePath{1, 0x7101}, {}, {});
    EXPECT_EQ(s.m_vecOpenCloseMasks.size(), 1u);
    Put(NodePath{1, 0x7102, 2}, 1, 1, "A001233048=2330\r\n");
    s.OnReceiveNodeData(NodePath{1, 0x7102, 2}, {}, {});
    EXPECT_EQ(s.m_mapStkInfo.size(), 1u);
    Put(NodePath{1, 0x7103, 1}, 1, 1, RefRecord(1, 2330, 20240102, kPd10));
    s.OnReceiveNodeData(NodePath{1, 0x7103, 1}, {}, {});
    EXPECT_EQ(s.m_mapStkRef.size(), 1u);
}

// Mended: a definition of 260 KB that declared 256 MiB of tiny elements was
// unpacked whole (and parsed) before anything looked at its size.
TEST_F(CRegionalFixture, ADefinitionThatDeclaresMoreThanTheLongestPacketIsRefusedUnpacked)
{
    // A good definition goes in first, so that there is a rule that the refused one could have
    // replaced.
    auto& s = Sync(1);
    Put(NodePath{1, 0x7101}, 1, 1, Sized(Definition("<block mask=\".+\" timezone=\"8\"/>")));
    s.OnReceiveNodeData(NodePath{1, 0x7101}, {}, {});
    ASSERT_EQ(s.m_vecOpenCloseMasks.size(), 1u);

    constexpr std::size_t kDeclared = std::size_t{256} << 20;
    // The first four bytes declare the unpacked length, 256 << 20 = 268435456, and the stream
    // really unpacks to that many bytes. Refusing it must therefore rest on the declared number,
    // before unpacking. Version 2 makes the node newer than the good one.
    Put(NodePath{1, 0x7101}, 2, 1, Le32(kDeclared) + codec_test::DeflateRepeated("<a/>", kDeclared));
    logcheck::CLogLines lines;
    // Where the peak cannot be reset, the memory bound is skipped and the log line and the kept
    // rule still decide. The 8 MiB allowance is far below the 256 MiB that unpacking would take.
    const bool measured = ResetPeakResident();
    const std::int64_t before = ResidentBytes();
    s.OnReceiveNodeData(NodePath{1, 0x7101}, {}, {});
    if (measured) {
        EXPECT_LT(PeakResidentBytes() - before, std::int64_t{8} << 20);
    }
    EXPECT_NE(lines.Since().find("declares 268435456 bytes"), std::string::npos) << lines.Since();
    EXPECT_EQ(s.m_vecOpenCloseMasks.size(), 1u); // the rules of the last good definition stay
}

struct InvalidCase
{
    NodePath path;
    std::int32_t state;
    std::int32_t finishes; // of the outstanding request
    const char* call;
};

TEST_F(CRegionalFixture, AnInvalidNodeEndsTheOutstandingRequestOnce)
{
    const std::uint16_t f = 0x7005;
    // The state matters as much as the path: the same 0xF004 node ends the request in state 9 and
    // leaves it alone in state 3. Rows with a call go to their own handler and must not touch the
    // outstanding request.
    const InvalidCase cases[] = {
        {NodePath{1, f, 2330, 18, 3000}, 4, 1, ""},
        {NodePath{1, f, 2330, 16, 3}, 3, 1, ""},
        {NodePath{1, f, 2330, 24, 3}, 3, 1, ""},
        {NodePath{1, f, 2330, 8, 1001}, 4, 1, ""},
        {MakeSyncPath("2330", 1, 16, 0), 3, 1, ""},
        {MakeSyncPath("2330", 1, 41, 0), 9, 1, ""},
        {NodePath{1, 1, 0, 0xF004}, 9, 1, ""},
        {NodePath{1, 1, 0, 0xF004}, 3, 0, ""},
        {MakeSyncPath("2330", 1, 33, 0), 9, 1, ""},
        {MakeSyncPath("2330", 1, 52, 0), 3, 0, "HisTickInvalid"},
        {MakeSyncPath("2330", 1, 53, 0), 3, 0, "StartL2OrderQueue"},
        {MakeSyncPath("2330", 1, 118, 0), 3, 0, "StartTFInst"},
        {NodePath{1, f, 2330, 55}, 3, 0, "StartBestAskBid"},
        {NodePath{1, f, 2330, 57, 1}, 3, 0, "StartTradeStat"},
        {NodePath{1, 0x7077, 1, 57, 1}, 3, 0, "StartTradeStat"},
        {NodePath{1, f, 2330, 99, 1}, 3, 0, ""},
    };
    for (const auto& c : cases) {
        auto& s = Sync(1);
        s.m_nRequestState = c.state;
        // About twelve days in milliseconds, so the outstanding request cannot end by running out
        // of time and only the invalid node can finish it.
        s.m_nRequestTimeoutMs = 1 << 30;
        // A second request waits: a double finish would issue and then drop it.
        s.m_histNew = {0, 77, 0xF003, 0};
        s.OnReceiveInvalidNode(c.path);
        std::vector<std::string> expected;
        if (c.call[0])
            expected.push_back(c.call);
        // A node under 0x7077 starts two things, in this order, while the same type under 0x7005
        // starts the first alone.
        if (std::string(c.call) == "StartTradeStat" && c.path[1] == 0x7077)
            expected.push_back("StartTFInst");
        if (c.finishes) {
            // Finishing a request at once issues the one that waits, which shows as the call for
            // 77 and as the state of a history request.
            expected.push_back("RequestHist 77");
            EXPECT_EQ(s.m_nRequestState, CBaseService::kHistRequest) << c.path.ToString();
        } else {
            EXPECT_EQ(s.m_nRequestState, c.state) << c.path.ToString();
        }
        EXPECT_EQ(s.calls, expected) << c.path.ToString();
    }
}

TEST_F(CRegionalFixture, HistorySegmentsAreUnchainedRecordByRecord)
{
    auto& s = Sync(1);
    s.m_mapStkInfo[2330] = StkInfo{2330, "", "2330", ""};
    s.m_mapLabelCode["2330"] = 2330;
    const std::string r1(40, '\x01'), r2(40, '\x03'), r3(40, '\x07');
    // Each record after the first is stored XORed with the plain one before it: bytes 1, 3, 7
    // become 1, 2, 4. Decoding must run forward, since 1 ^ 2 gives 3 and only that 3 turns the 4
    // back into 7.
    const std::string chained = r1 + XorBytes(r2, r1) + XorBytes(r3, r2);
    const NodePath path = MakeSyncPath("2330", 1, 24, 0);
    s.m_nRequestState = CBaseService::kHistRequest;
    s.m_hist = {5, 2330, 0xF003, 20240101};
    // Version 5 counts as the running history, so the reply keeps the start date 20240101 of
    // m_hist. The last value, 40, is the record size by which the unpacked bytes are cut.
    NodeInfo info{5, 3, NodeFlagStructured, 0, 40};
    s.OnReceiveNodeDataSeg(path, info, CCompressManage::CompressData(chained));
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history[0], r1 + r2 + r3);
    EXPECT_EQ(s.calls.back(), "SendSyncHistory 2330 61443 40 20240101 0");
    // A new version: the history-file notice, and the whole history from 0.
    info.version = 6;
    s.OnReceiveNodeDataSeg(path, info, CCompressManage::CompressData(r1));
    EXPECT_EQ(s.calls.back(), "SendSyncHistory 2330 61443 40 0 0");
    EXPECT_EQ(s.m_hist.from, 0);
    EXPECT_EQ(Frames(303, 1038).size(), 1u);
    // Record size 0 cannot be cut into records: logged and dropped.
    info.datasize = 0;
    s.calls.clear();
    s.OnReceiveNodeDataSeg(path, info, CCompressManage::CompressData(r1));
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(log.Count("record size 0"), 1);
}

TEST_F(CRegionalFixture, ClearLocalDataDeletesTheSubKindsTheStoreHolds)
{
    const std::int32_t key = (5 << 16) | 2330;
    auto& s1 = Sync(1);
    auto& s3 = Sync(3);
    for (std::uint16_t svc : {1, 3})
        for (std::uint16_t type : {8, 18, 16})
            for (std::uint16_t sub : {1000, 3000})
                Put(NodePath{svc, 0x7005, 2330, type, sub}, 1, 1, "data");
    auto held = [&](std::uint16_t svc, std::uint16_t type, std::uint16_t sub) {
        return store.getSizeByPath(NodePath{svc, 0x7005, 2330, type, sub}, 0, 0, 0) > 0;
    };
    // Which type 0xF000 clears depends on the service: 18 for service 1 and 8 for service 3, with
    // the other type left in place. All sub kinds found go, here 1000 and 3000. Type 16 answers to
    // 0xF001 alone among the kinds tried.
    s1.ClearLocalData(key, 0xF000);
    EXPECT_FALSE(held(1, 18, 1000));
    EXPECT_FALSE(held(1, 18, 3000));
    EXPECT_TRUE(held(1, 8, 1000));
    s3.ClearLocalData(key, 0xF000);
    EXPECT_FALSE(held(3, 8, 3000));
    EXPECT_TRUE(held(3, 18, 3000));
    s1.ClearLocalData(key, 0xF004);
    s1.ClearLocalData(key, 0xF005);
    EXPECT_TRUE(held(1, 16, 1000));
    s1.ClearLocalData(key, 0xF001);
    EXPECT_FALSE(held(1, 16, 1000));
}

TEST_F(CRegionalFixture, TheFactoryMakesTheSynchronisingServiceForItsIds)
{
    CServiceFactory factory;
    // Registration has to come before Create, which looks the id up in what was registered.
    RegisterRegionalServices(factory);
    auto service = factory.Create(1, h.context);
    ASSERT_NE(service, nullptr);
    EXPECT_NE(dynamic_cast<CTWServiceSync*>(service.get()), nullptr);
    EXPECT_EQ(service->m_nServiceID, 1);
}

} // namespace
