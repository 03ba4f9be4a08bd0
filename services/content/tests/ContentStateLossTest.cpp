// The content a content service forwards from a node it keeps (a list, a
// table, a document) is a state: lost by one peer that stood still, it is
// made whole for that peer, each frame sent again as the store holds it. A
// notice is not: sent again it would be news it is not.
#include "services/content/CBKService.h"
#include "services/content/CMCService.h"
#include "services/content/CServerCalcService.h"
#include "services/content/CTopServices.h"
#include "services/content/CWTService.h"
#include "services/content/CZTService.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/PeerHoldings.h"
#include "testsupport/ScopedVariable.h"

#include <functional>
#include <map>

using namespace content_test;

namespace {

constexpr int kSteadyPeer = 0;
constexpr int kStillPeer = 2;

// One frame a service forwarded: the message's index and the word it is to carry.
struct Forwarded
{
    std::string what;
    CBaseService* service = nullptr;
    std::size_t message = 0;
    HostPostKind word = HostPostKind::kOther;
};

std::string Record(std::size_t size, char fill)
{
    return std::string(size, fill);
}

class ContentStateLoss : public ::testing::Test
{
protected:
    // Stores the node and hands it to the service's receipt; the first
    // message it sends is the row's.
    void Forward(const std::string& what, CBaseService& service, const NodePath& path,
                 const std::string& data, HostPostKind word)
    {
        const std::size_t at = s.h.host.messages.size();
        StoreNode(s.store, path, data);
        service.OnReceiveNodeData(path, NodeInfo{}, NodeInfo{});
        ASSERT_GT(s.h.host.messages.size(), at) << what << ": nothing sent";
        rows.push_back({what, &service, at, word});
    }

    // Every content service with a node of each kind it forwards.
    void ForwardAll()
    {
        ContentDeps deps;
        deps.zone = &zone;
        deps.groupName = [](std::int32_t, std::int32_t) { return std::string("group nine"); };
        using SimContent::PackBlock;
        const auto kState = HostPostKind::kState;

        auto& sorrel = s.Add<CZTService>(2051, deps);
        Forward("the limit-up pick list (513)", sorrel, NodePath{2051},
                PackBlock(std::string(1, '\x01') + "600000" + Record(15, '\x02')), kState);
        auto& pavo = s.Add<CZTService>(2050, deps);
        Forward("the short-message picks (514), a right's node", pavo, NodePath{2050, 5},
                PackBlock(std::string("600000") + Record(36, '\0')), kState);
        auto& quill = s.Add<CZTService>(2052, deps);
        Forward("the featured picks (516)", quill, NodePath{2052},
                PackBlock(std::string(1, '\x03') + "000001" + Record(15, '\x04')), kState);
        auto& pool = s.Add<CZTService>(2053, deps);
        Forward("the stock pool (517)", pool, NodePath{2053}, PackBlock("<pool>600000</pool>"), kState);
        auto& notice = s.Add<CZTService>(2057, deps);
        Forward("the pool notice (522)", notice, NodePath{2057, 5}, PackBlock("<notice/>"),
                HostPostKind::kOther);

        auto& wt = s.Add<CWTService>(33);
        Forward("the item table (774)", wt, NodePath{33, 0xFFFF, 0xFFFF},
                PackBlock("WC1" + Record(CWTService::kItemSize - 3, '\0')), kState);
        Forward("the timed texts (775)", wt, NodePath{33, 1},
                PackBlock(ByteWriter().I32(1704067200).Take() + "text" +
                          Record(CWTService::kContextSize - 8, '\0')),
                kState);
        Forward("the values (776)", wt, NodePath{33, 2}, ByteWriter().I32(7).I32(8).Take(), kState);
        Forward("block 3 (778)", wt, NodePath{33, 3}, "<block3/>", kState);
        Forward("block 4 (779)", wt, NodePath{33, 4}, "<block4/>", kState);

        auto& top2 = s.Add<CTop2Service>(2060, deps);
        Forward("the index table (525)", top2, NodePath{2060, 7, Rank::kIndexTable},
                PackBlock("index" + Record(45, '\0') + ByteWriter().I32(3).Take()), kState);
        Forward("the day table (526)", top2, NodePath{2060, 7, Rank::kDayTable},
                PackBlock(Record(Rank::kDayRecordSize, '\x05')), kState);
        Forward("the exchange table (527)", top2, NodePath{2060, 7, Rank::kShTable},
                PackBlock(Record(Rank::kShRecordSize, '\x06')), kState);
        auto& top3 = s.Add<CTop3Service>(2061, deps);
        Forward("the stock table of type 1 (528)", top3, NodePath{2061, 7, Rank::kStockType1},
                "600000" + Record(Rank::kStockRecordSize - 6, '\0'), kState);
        Forward("the stock table of type 0 (528)", top3, NodePath{2061, 7, Rank::kStockType0},
                "000001" + Record(Rank::kStockTimeRecordSize - 6, '\0'), kState);
        Forward("the stock table of type 2 (528)", top3, NodePath{2061, 7, Rank::kStockType2},
                "000002" + Record(Rank::kStockRecordSize - 6, '\0'), kState);
        Forward("the code counts (529)", top3, NodePath{2061, 7, Rank::kCodeCounts},
                PackBlock(Record(Rank::kCodeRecordSize, '\x07')), kState);

        auto& named = s.Add<CMCService>(CMCService::kNamedService, deps);
        Forward("a group's named text (518)", named, NodePath{2054, 9},
                PackBlock("<Group><GroupName>?</GroupName></Group>"), kState);
        auto& other = s.Add<CMCService>(2055, deps);
        Forward("a group's text (519)", other, NodePath{2055, 9}, PackBlock("<Group/>"), kState);

        auto& sectors = s.Add<CBKService>(48, deps);
        Forward("the sector list (524)", sectors, NodePath{48, 0},
                PackBlock(SimContent::SectorRecord(0, 0, 1, "sector", NodePath{48, 5})), kState);

        auto& calc = s.Add<CServerCalcService>(2064, deps);
        using Calc = CServerCalcService;
        Forward("the stock picks (545)", calc, NodePath{2064, Calc::kFamilyCalc, Calc::kPicks},
                Record(Calc::kPickSize, '\x08'), kState);
        Forward("the indicator items (546)", calc, NodePath{2064, Calc::kFamilyCalc, Calc::kIndicators},
                Record(Calc::kIndicatorSize, '\x09'), kState);
        Forward("the market commentary (544)", calc, NodePath{2064, Calc::kFamilyCalc, Calc::kCommentary},
                "commentary", kState);
        Forward("the support and pressure (548)", calc, NodePath{2064, Calc::kFamilyCalc, Calc::kSupport},
                Record(Calc::kSupportRecordSize, '\x0a'), kState);
        Forward("a partner's picks (563)", calc, NodePath{2064, Calc::kFamilyPartner, 1}, "partner", kState);
        Forward("the block index (567)", calc, NodePath{2064, Calc::kFamilyBlockIndex},
                PackBlock(Record(Calc::kBlockIndexRecordSize, '\0')), kState);
        Forward("a right's content (553)", calc, NodePath{2064, 77}, PackBlock("right 77"), kState);
        // The block list service the right 3 makes, driven through its creator.
        calc.ProcessHostRequest(1, 3);
        Forward("the block list (524)", calc, NodePath{2064, Calc::kFamilyBlock, 0},
                PackBlock(SimContent::BlkRecord(0, 1, 0, 0, 1, "block")), kState);
    }

    // The make-whole of every service for the still peer that lost a message
    // posted with `word`, as the link calls it, in the order of their ids as
    // the catalogue runs them (services of one sub-type, the two block lists,
    // reach the peer in that order).
    void MakeWhole(HostPostKind word)
    {
        std::map<std::int32_t, CBaseService*> services;
        for (const auto& row : rows)
            services.emplace(row.service->m_nServiceID, row.service);
        for (const auto& [id, service] : services)
            service->MakeWhole(kStillPeer, LostBy(word));
    }

    // A message of these bytes went to `slot` from `from` on.
    bool SentAgain(const std::string& bytes, std::size_t from, int slot) const
    {
        for (std::size_t i = from; i < s.h.host.messages.size(); ++i)
            if (s.h.host.messages[i].second == slot && s.h.host.messages[i].first == bytes)
                return true;
        return false;
    }

    CFixedZone zone{8 * 3600};
    CServiceHarness s;
    std::vector<Forwarded> rows;
};

} // namespace

TEST_F(ContentStateLoss, EachKindIsPostedWithTheWordItsLossCalls)
{
    ForwardAll();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(s.h.host.posts[row.message].kind, row.word);
    }
}

TEST_F(ContentStateLoss, AStateLostByOnePeerIsMadeWholeForThatPeer)
{
    ForwardAll();
    const std::size_t started = s.h.host.messages.size();
    for (const auto& row : rows) {
        if (row.word != HostPostKind::kState)
            continue;
        SCOPED_TRACE(row.what);
        const std::size_t before = s.h.host.messages.size();
        MakeWhole(s.h.host.posts[row.message].kind);
        ExpectMadeWhole(s.h.host, row.message, started, before, kSteadyPeer, kStillPeer);
        // Frames of one kind may share their sub-type: the very frame lost goes again.
        EXPECT_TRUE(SentAgain(s.h.host.messages[row.message].first, before, kStillPeer));
    }
}

// A notice is sent again to nobody: its service's make-whole sends nothing.
TEST_F(ContentStateLoss, ANoticeIsNotSentAgain)
{
    ContentDeps deps;
    deps.zone = &zone;
    auto& notice = s.Add<CZTService>(2057, deps);
    StoreNode(s.store, NodePath{2057, 5}, SimContent::PackBlock("<notice/>"));
    notice.OnReceiveNodeData(NodePath{2057, 5}, NodeInfo{}, NodeInfo{});
    ASSERT_EQ(s.h.host.messages.size(), 1u);
    notice.MakeWhole(kStillPeer, link_loss::kLostStates);
    EXPECT_EQ(s.h.host.messages.size(), 1u);
}

// The timed texts sent again are those logged when they arrived: the error
// log holds each of them once.
TEST(ContentStateLossLog, TimedTextsSentAgainAreNotLoggedAgain)
{
    CServiceHarness s;
    CTempFolder home;
    CScopedVariable homeVariable{"TICKPUMP_HOME", home.Path()};
    auto& wt = s.Add<CWTService>(33);
    StoreNode(s.store, NodePath{33, 1},
              SimContent::PackBlock(ByteWriter().I32(930).Take() + "once" +
                                    Record(CWTService::kContextSize - 8, '\0')));
    wt.OnReceiveNodeData(NodePath{33, 1}, NodeInfo{}, NodeInfo{});
    const std::string logged = ReadFileBytes(home / "Error.inf");
    ASSERT_NE(logged.find("930"), std::string::npos) << logged;
    wt.MakeWhole(kStillPeer, link_loss::kLostStates);
    ASSERT_EQ(s.h.host.messages.size(), 2u) << "sent again";
    EXPECT_EQ(ReadFileBytes(home / "Error.inf"), logged);
}
