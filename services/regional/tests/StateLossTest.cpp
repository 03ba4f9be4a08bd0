// A state the regional service holds for the host, lost by one peer that stood
// still, is made whole for that peer: once the make-whole the lost frame's word
// calls for runs for that peer, it holds the same last frame of each kind and
// stock as a peer that never stood still.
#include "foundation/codec/CCompressManage.h"
#include "services/regional/tests/OlderServiceTestSupport.h"
#include "testsupport/PeerHoldings.h"

#include <filesystem>

namespace {

using namespace regionaltest;

constexpr int kSteadyPeer = 0;
constexpr int kStillPeer = 2;

struct LostFrame
{
    std::int32_t kind;
    std::int32_t subType;
    HostPostKind word;
    const char* what;
    std::size_t nth = 0; // the frame of this kind lost: the first, or a later one
};

constexpr std::int32_t kSubTypeSplit = 260;
constexpr std::int32_t kSubTypeFinance = 261;
constexpr std::int32_t kSubTypeRates = 777;
constexpr std::int32_t kSubTypeTFCompTable = 1033;

// Every frame kind the references' arrival, the market finance, a stock's
// split and finance records, the rates and the futures month table send, with
// the word each is posted with.
const LostFrame kLostFrames[] = {
    {kHostFrameRecords, kHostSubTypeRefStockList, HostPostKind::kState, "referenced stock list"},
    {kHostFrameRecords, kHostSubTypeCodeTable, HostPostKind::kState, "code table"},
    {kHostFrameSnapshot, kHostSubTypeSnapshot, HostPostKind::kState, "references"},
    {kHostFrameRecords, kHostSubTypeCodeValueList, HostPostKind::kState, "code-value list of the references"},
    {kHostFrameRecords, kHostSubTypeDeletedStocks, HostPostKind::kState, "deleted stocks"},
    {kHostFrameRecords, kSubTypeFinance, HostPostKind::kState, "market finance"},
    {kHostFrameRecords, kSubTypeSplit, HostPostKind::kState, "a stock's splits"},
    {kHostFrameRecords, kSubTypeFinance, HostPostKind::kState, "a stock's finance", 1},
    {kHostFrameRecords, kSubTypeRates, HostPostKind::kState, "rates"},
    {kHostFrameRecords, kSubTypeTFCompTable, HostPostKind::kState, "futures month table"},
};

class StateLoss : public CRegionalFixture
{
protected:
    CTestSync& Started()
    {
        auto& s = Sync(1);
        s.m_strMarketDefine =
            Definition("<block mask=\".+\" tradetime=\"9:00-13:30\" timezone=\"8\"/>", "2330");
        s.ParseMarketDefine();
        s.ParseCodeTable("A001233048=2330\r\nA001110148=1101\r\n", 1);
        Put(NodePath{1, 0x7103, 1}, 1, 1, RefRecord(1, 2330, 20240102, kPd10_75, kPd11, kPd9_5, 5000000, 77));
        Put(NodePath{1, 0x7103, 2}, 1, 1, RefRecord(1, 1101, 20240102, kPd10, kPd11, kPd9_5, 300, 5));
        s.OnReceiveStkRef(1, {}, {});
        s.OnReceiveStkRef(2, {}, {});
        // The market finance of 2330; splits of 2330 and finance of 1101 (a
        // stock apart: the market's finance and a stock's share their frame),
        // each by the service's own receipt (the test service records them).
        Put(NodePath{1, 0xFFFF, 0xF005, 0xFFFF}, 1, 1,
            CCompressManage::CompressData(Le32(2330) + Le32(1704067200) + std::string(224, 'm')));
        s.CTWServiceSync::OnReceiveMktFinance(0xFFFF);
        Put(NodePath{1, 2330, 0, 0xF004}, 1, 1,
            Le32(1704067200) + Le32(0x3F800000) + Le32(0) + Le32(0) + Le32(0));
        s.CTWServiceSync::OnReceiveStkSplit(2330);
        Put(NodePath{1, 1101, 0, 0xF005}, 1, 1, Le32(1704067200) + std::string(224, 'f'));
        s.CTWServiceSync::OnReceiveStkFinance(1101);
        // The rates (with their file in the host's folder) and the futures
        // month table, read from their nodes.
        s.m_strHostFolder = home.Path() + "/host";
        EXPECT_TRUE(std::filesystem::create_directories(s.m_strHostFolder + "/DATA"));
        Put(NodePath{1, 0x710F}, 1, 1, Sized("<rates USD=\"31.5\"/>"));
        s.CTWServiceSync::OnReceiveWaveryRateForOP();
        Put(NodePath{5, 120}, 1, 1, "<months TX=\"202401\"/>");
        s.CTWServiceSync::OnReceiveTFCompTable();
        return s;
    }

    // The index of the row's message; messages.size() when none.
    std::size_t FirstOf(const LostFrame& row) const
    {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < h.host.messages.size(); ++i)
            if (CPeerHoldings::KindOf(h.host.messages[i].first) == std::pair{row.kind, row.subType} &&
                seen++ == row.nth)
                return i;
        return h.host.messages.size();
    }
};

TEST_F(StateLoss, EachFrameKindIsPostedWithTheWordItsLossCalls)
{
    Started();
    for (const auto& row : kLostFrames) {
        SCOPED_TRACE(row.what);
        const std::size_t at = FirstOf(row);
        ASSERT_LT(at, h.host.messages.size()) << "not sent";
        EXPECT_EQ(h.host.posts[at].kind, row.word);
    }
}

TEST_F(StateLoss, AFrameLostByOnePeerIsMadeWholeForThatPeer)
{
    auto& s = Started();
    const std::size_t started = h.host.messages.size();
    for (const auto& row : kLostFrames) {
        SCOPED_TRACE(row.what);
        const std::size_t lost = FirstOf(row);
        ASSERT_LT(lost, started) << "not sent";
        const std::size_t before = h.host.messages.size();
        const HostPostKind word = h.host.posts[lost].kind;
        s.MakeWhole(kStillPeer, word == HostPostKind::kQuote, word == HostPostKind::kState);
        ExpectMadeWhole(h.host, lost, started, before, kSteadyPeer, kStillPeer);
    }
}

// The older service's rates are its state as well: read from their node, sent
// again to the peer that lost them.
TEST_F(StateLoss, TheOlderServicesRatesAreAStateMadeWhole)
{
    auto& s = Make<CTestOlderService>(3);
    Put(NodePath{3, 0x710F}, 1, 1, Sized("<rates USD=\"31.5\"/>"));
    s.OnReceiveNodeData(NodePath{3, 0x710F}, NodeInfo{}, NodeInfo{});
    const LostFrame rates{kHostFrameRecords, kSubTypeRates, HostPostKind::kState, "rates"};
    const std::size_t started = h.host.messages.size();
    const std::size_t lost = FirstOf(rates);
    ASSERT_LT(lost, started) << "not sent";
    EXPECT_EQ(h.host.posts[lost].kind, HostPostKind::kState);
    const std::size_t before = h.host.messages.size();
    s.MakeWhole(kStillPeer, false, true);
    ExpectMadeWhole(h.host, lost, started, before, kSteadyPeer, kStillPeer);
}

} // namespace
