// A state the regional service holds for the host, lost by one peer that stood
// still, is made whole for that peer: once the make-whole the lost frame's word
// calls for runs for that peer, it holds the same last frame of each kind as a
// peer that never stood still.
#include "services/regional/tests/RegionalTestSupport.h"
#include "testsupport/PeerHoldings.h"

namespace {

using namespace regionaltest;

constexpr int kSteadyPeer = 1;
constexpr int kStillPeer = 2;

struct LostFrame
{
    std::int32_t kind;
    std::int32_t subType;
    HostPostKind word;
    const char* what;
};

// Every frame kind the references' arrival sends, with the word it is posted with.
const LostFrame kLostFrames[] = {
    {kHostFrameRecords, kHostSubTypeRefStockList, HostPostKind::kState, "referenced stock list"},
    {kHostFrameRecords, kHostSubTypeCodeTable, HostPostKind::kState, "code table"},
    {kHostFrameSnapshot, kHostSubTypeSnapshot, HostPostKind::kState, "references"},
    {kHostFrameRecords, kHostSubTypeCodeValueList, HostPostKind::kState, "code-value list of the references"},
    {kHostFrameRecords, kHostSubTypeDeletedStocks, HostPostKind::kState, "deleted stocks"},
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
        return s;
    }

    // The index of the first message of the frame kind; messages.size() when none.
    std::size_t FirstOf(const LostFrame& row) const
    {
        for (std::size_t i = 0; i < h.host.messages.size(); ++i)
            if (const auto frame = ParseHostFrame(h.host.messages[i].first))
                if (frame->kind == row.kind && frame->subType == row.subType)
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

        CPeerHoldings steady(kSteadyPeer);
        steady.Take(h.host, 0, [&](std::size_t i) { return i >= started && i < before; });
        CPeerHoldings still(kStillPeer);
        still.Take(h.host, 0, [&](std::size_t i) { return i == lost || (i >= started && i < before); });
        EXPECT_EQ(still.held, steady.held);
        for (std::size_t i = before; i < h.host.messages.size(); ++i) {
            if (h.host.posts[i].kind == HostPostKind::kState) {
                EXPECT_EQ(h.host.messages[i].second, kStillPeer)
                    << "a state made whole goes to its peer only";
            }
        }
    }
}

} // namespace
