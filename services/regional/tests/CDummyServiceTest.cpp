/*
 * Checks what the companion services ask for at their start, which stored nodes of the service
 * they mirror are removed, and how chip requests queue. Each test fills the fixture's store or the
 * service's stock maps, drives the service, and compares the recorded requests, written as path,
 * version, sequence and push flag.
 */
#include "services/regional/tests/OlderServiceTestSupport.h"

using namespace regionaltest;

namespace {

class CDummyFixture : public CRegionalFixture
{
protected:
    CTestDummy& Dummy(std::int32_t id) { return Make<CTestDummy>(id); }
    // Held means a size above 0, so a node stored with no bytes would count as absent.
    bool Holds(const NodePath& path) { return store.getSizeByPath(path, 0, 0, 0) > 0; }
};

} // namespace

TEST_F(CDummyFixture, Service105ClearsItsMirrorAndAsksForItsOwnSnapshotsFromNothing)
{
    Put(NodePath{5, 0x710A, 2}, 3, 9, "update");
    Put(NodePath{5, 0x710A, 1}, 3, 9, "basic");
    // The store holds this node at version 4, sequence 7, yet the request expected below says 0 0:
    // this start does not resume from what is stored.
    Put(NodePath{105, 0x710A, 2}, 4, 7, "own update");
    auto& s = Dummy(105);
    s.OnStart();
    EXPECT_FALSE(Holds(NodePath{5, 0x710A, 2}));
    EXPECT_FALSE(Holds(NodePath{5, 0x710A, 1}));
    // 28938 is 0x710A in decimal. The update node is asked for first and pushed, the basic node
    // second and not pushed.
    EXPECT_EQ(s.requests, (std::vector<std::string>{"3-105-28938-2 0 0 1", "3-105-28938-1 0 0 0"}));
    EXPECT_EQ(s.m_nLevels, 5);
    // Its pushed update node is its own: its stop cancels it.
    EXPECT_EQ(s.m_vecPushPaths, (std::vector<NodePath>{NodePath{105, 0x710A, 2}}));
}

TEST_F(CDummyFixture, Services203And204AskForTheirStoredCodeTablesPushedAndDeleteNothing)
{
    Put(NodePath{204, 0x7102, 1}, 6, 11, "table");
    Put(NodePath{4, 0x710A, 1}, 3, 9, "basic");
    auto& s = Dummy(204);
    s.OnStart();
    // Here the stored version 6 and sequence 11 do go into the request; the second table is not
    // stored and is asked for with 0 0.
    EXPECT_EQ(s.requests, (std::vector<std::string>{"3-204-28930-1 6 11 1", "3-204-28930-2 0 0 1"}));
    EXPECT_EQ(s.m_vecPushPaths, (std::vector<NodePath>{NodePath{204, 0x7102, 1}, NodePath{204, 0x7102, 2}}));
    EXPECT_TRUE(Holds(NodePath{4, 0x710A, 1}));
}

TEST_F(CDummyFixture, TheMirrorsNodesStayWhileTheMirrorRunsOnItsOwnSnapshots)
{
    struct Case
    {
        std::int32_t running;
        std::int32_t real;
        bool cleared;
    };
    // Of these states only a running mirror with real market 0 keeps its node; a stopped one, or
    // one whose real market is 106, loses it.
    for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{1, 106, true}}) {
        SCOPED_TRACE(std::to_string(c.running) + "/" + std::to_string(c.real));
        Put(NodePath{6, 0x710A, 1}, 3, 9, "basic");
        auto& mirror = Sync(6);
        mirror.m_bRunning = c.running;
        mirror.m_nRealMarket = c.real;
        auto& s = Dummy(106);
        s.OnStart();
        EXPECT_EQ(!Holds(NodePath{6, 0x710A, 1}), c.cleared);
        EXPECT_EQ(s.requests.size(), 2u);
        mirror.m_bRunning = 0;
        // Emptied so that the next case makes both services anew.
        h.Type(1).m_mapService.clear();
    }
}

TEST_F(CDummyFixture, TheStartLineNamesTheServerAndTheService)
{
    h.AddServer(9, 1);
    auto& s = Dummy(108);
    s.m_strName = "Futures";
    h.Type(1).m_nCurServer = 9;
    s.OnStart();
    ASSERT_EQ(h.settings.logPage.size(), 1u);
    EXPECT_NE(h.settings.logPage[0].find("S9"), std::string::npos);
    EXPECT_NE(h.settings.logPage[0].find("Futures"), std::string::npos);
    EXPECT_EQ(s.requests.front(), "3-108-28938-2 0 0 1");
}

// The market service's companion takes its chip types through the chip block:
// one type after the other, each once and pushed, the next batch after the last answer.
TEST_F(CDummyFixture, TheCompanionAsksForItsChipTypesOneAfterTheOther)
{
    auto& s = Dummy(103);
    // The key joins market and number: (3 << 16) | 25 is 196633.
    for (const auto& [key, label] : {std::pair{(3 << 16) | 25, "2330"}, std::pair{(3 << 16) | 26, "2317"}}) {
        StkInfo info;
        info.code = key;
        info.label = label;
        s.m_mapStkInfo[key] = info;
        s.m_mapLabelCode[label] = key;
    }
    IDummyService& companion = s;
    companion.AddChipRequest({{33, 5}, {31, 7}}, (3 << 16) | 25);
    const auto path = [](const char* label, int type) {
        return MakeSyncPath(label, 103, type, 0).ToString();
    };
    // Type 33 goes out as a pair, 33 itself not pushed and 133, which is 100 more, pushed. Type 31
    // of the same batch has to wait.
    EXPECT_EQ(s.requests,
              (std::vector<std::string>{path("2330", 33) + " 0 0 0", path("2330", 133) + " 0 0 1"}));
    // This batch arrives while type 33 is still unanswered; the last check finds its requests
    // following the answer to type 31.
    companion.AddChipRequest({{32, 0}}, (3 << 16) | 26);
    s.requests.clear();
    s.OnReceiveChipData(MakeSyncPath("2330", 103, 33, 0), false);
    EXPECT_EQ(s.requests,
              (std::vector<std::string>{path("2330", 31) + " 0 0 0", path("2330", 131) + " 0 0 1"}));
    s.requests.clear();
    s.OnReceiveChipData(MakeSyncPath("2330", 103, 31, 0), false);
    EXPECT_EQ(s.requests,
              (std::vector<std::string>{path("2317", 32) + " 0 0 0", path("2317", 132) + " 0 0 1"}));
}
