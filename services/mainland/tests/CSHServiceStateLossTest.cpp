// Every frame the mainland service posts as a quote record or a state, lost by
// one peer that stood still, is made whole for that peer: once the make-whole
// the lost frame's word calls for runs for that peer (and the waiting quotes
// drained), it holds the same last frame of each kind and stock as a peer
// that never stood still, and the states went again to that peer alone.
#include "services/mainland/CSHService.h"
#include "services/mainland/tests/MainlandTestSupport.h"
#include "session/CStkFinance.h"
#include "testsupport/PeerHoldings.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace mltest;

namespace {

constexpr int kSteadyPeer = 0;
constexpr int kStillPeer = 2;

constexpr std::int32_t kSubTypeSplit = 260;
constexpr std::int32_t kSubTypeFinance = 261;
constexpr std::int32_t kRecordTime = 1699999000;

struct LostFrame
{
    std::int32_t service; // 513: the market lists; 775: the references
    std::int32_t kind;
    std::int32_t subType;
    HostPostKind word;
    const char* what;
    std::size_t nth = 0; // the frame of this kind lost: the first, or a later one
};

// Every frame kind the service sends as a quote record or a state, in the
// order of the market's start below, with the word each is posted with.
const LostFrame kLostFrames[] = {
    {513, kHostFrameRecords, kHostSubTypeCodeTable, HostPostKind::kState, "code table"},
    {513, kHostFrameRecords, kHostSubTypeCodeValueList, HostPostKind::kState, "code-value list"},
    {513, kHostFrameRecords, kSubTypeFinance, HostPostKind::kState, "market finance"},
    {513, kHostFrameSnapshot, kHostSubTypeSnapshot, HostPostKind::kQuote, "basic snapshot"},
    {513, kHostFrameRecords, kSubTypeSplit, HostPostKind::kState, "a stock's splits"},
    {513, kHostFrameRecords, kSubTypeFinance, HostPostKind::kState, "a stock's finance", 1},
    {513, kHostFrameSnapshot, kHostSubTypeSnapshot, HostPostKind::kQuote, "a traced stock's quote", 1},
    {775, kHostFrameRecords, kHostSubTypeCodeTable, HostPostKind::kState, "code table of the references"},
    {775, kHostFrameSnapshot, kHostSubTypeSnapshot, HostPostKind::kState, "references"},
    {775, kHostFrameSnapshot, kHostSubTypeSnapshot, HostPostKind::kQuote, "basic snapshot of the references",
     1},
};

std::string Le32Of(std::int32_t value)
{
    return Le32(static_cast<std::uint32_t>(value));
}

std::string Float(float value)
{
    return Le32(std::bit_cast<std::uint32_t>(value));
}

void LoadMarket(Harness& m, const std::vector<Quote>& quotes)
{
    const auto svc = static_cast<std::uint16_t>(m.service->m_nServiceID);
    const std::size_t words = svc == 513 ? 9 : 29;
    m.StorePiece(NodePath{svc, 0xFFFF, 0xFFFF}, 1, 1, BasicBytes(quotes, words));
    m.StorePiece(NodePath{svc, 0xFFFF, 0xFFFE}, 1, 1, "", 0);
    m.Arrived(NodePath{svc, 0xFFFF, 0xFFFE});
    m.Arrived(NodePath{svc, 0xFFFF, 0xFFFF});
}

// Market 513 started: its code table, code-value list and market finance (of
// stock 1), its basic snapshot (stock 7 is in no other frame), the splits of
// stock 1 and the finance of stock 5 (a stock apart: the market's finance and
// a stock's share their frame), then stock 5's quote as a traced stock.
void Start513(Harness& m)
{
    m.StorePiece(NodePath{513, 0xFFFF}, 1, 1, CodeTableBytes({{1, "A", "000001"}, {5, "B", "000005"}}));
    m.Arrived(NodePath{513, 0xFFFF});
    m.StorePiece(NodePath{513, 0xFFFF, 0xF006}, 1, 1, Le32Of(1) + Le32Of(70000));
    m.Arrived(NodePath{513, 0xFFFF, 0xF006});
    std::string marketFinance = Le32Of(1) + Le32Of(kRecordTime);
    marketFinance.resize(232, 'm');
    m.StorePiece(NodePath{513, 0xFFFF, 0xF005, 0xFFFF}, 1, 1, marketFinance);
    m.Arrived(NodePath{513, 0xFFFF, 0xF005, 0xFFFF});
    Quote a, b, c;
    a.code = 1;
    b.code = 5;
    c.code = 7;
    LoadMarket(m, {a, b, c});
    const NodePath split{513, 1, 0, 0xF004};
    m.s.store.SetDataByPath(split, 1, 1, kPieces, 1,
                            Le32Of(kRecordTime) + Float(0.5f) + std::string(12, '\0'), 0);
    m.Arrived(split);
    const NodePath finance{513, 5, 0, 0xF005};
    std::string record = Le32Of(kRecordTime);
    record.resize(228, 'f');
    m.s.store.SetDataByPath(finance, 1, 1, kPieces, 1, record, 0);
    m.Arrived(finance);
    auto& traced = m.service->m_mapStkSnapshot[5];
    traced = std::make_unique<CStkSnapshot>(*m.service, 5, 5, 0.0f);
    traced->m_snapshot.time = kRecordTime;
    traced->m_snapshot.newPrice = 10.5f;
    traced->m_snapshot.volume = 100;
    traced->SendSnapshot();
}

// Market 775 started: its code table, then its basic snapshot, whose stock
// carries its references (they go first).
void Start775(Harness& m)
{
    m.StorePiece(NodePath{775, 0xFFFF}, 1, 1, CodeTableBytes({{1, "F", "IF2401"}}));
    m.Arrived(NodePath{775, 0xFFFF});
    Quote a;
    a.code = 1;
    a.ask[4] = {9800, 123};
    a.ask[3] = {11000, 0};
    a.bid[3] = {9000, 0};
    a.bid[4] = {10050, 0};
    LoadMarket(m, {a});
}

void Start(Harness& m)
{
    if (m.service->m_nServiceID == 513)
        Start513(m);
    else
        Start775(m);
}

// The index of the row's message; messages.size() when none.
std::size_t IndexOf(const CRecordingHostSender& host, const LostFrame& row)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < host.messages.size(); ++i)
        if (CPeerHoldings::KindOf(host.messages[i].first) == std::pair{row.kind, row.subType} &&
            seen++ == row.nth)
            return i;
    return host.messages.size();
}

TEST(CSHServiceStateLoss, EachFrameKindIsPostedWithTheWordItsLossCalls)
{
    for (const auto& row : kLostFrames) {
        SCOPED_TRACE(row.what);
        Harness m(row.service);
        Start(m);
        const auto& host = m.s.h.host;
        const std::size_t at = IndexOf(host, row);
        ASSERT_LT(at, host.messages.size()) << "not sent";
        EXPECT_EQ(host.posts[at].kind, row.word);
        EXPECT_EQ(host.messages[at].second, kEveryPeer);
    }
}

TEST(CSHServiceStateLoss, AFrameLostByOnePeerIsMadeWholeForThatPeer)
{
    for (const auto& row : kLostFrames) {
        SCOPED_TRACE(row.what);
        Harness m(row.service);
        Start(m);
        const auto& host = m.s.h.host;
        const std::size_t started = host.messages.size();
        const std::size_t lost = IndexOf(host, row);
        ASSERT_LT(lost, started) << "not sent";
        const HostPostKind word = host.posts[lost].kind;
        m.service->MakeWhole(kStillPeer, LostBy(word));
        m.service->m_waitingQuotes.Drain();
        m.s.h.host.ClearLink(); // its make-good sends the pieces as the link tells it the peer takes them
        ASSERT_GT(host.messages.size(), started) << "nothing made whole";
        ExpectMadeWhole(host, lost, started, started, kSteadyPeer, kStillPeer);
    }
}

// A market's finance larger than one frame, lost by one peer: that peer gets
// every frame of it again, as every peer got them, and no other peer does.
TEST(CSHServiceStateLoss, ALargeMarketsFinanceIsMadeWholeInEveryPiece)
{
    constexpr std::size_t kStocks = 2 * CLinkWait::kPieceStocks + 1;
    Harness m(513);
    std::string finance;
    for (std::size_t i = 0; i < kStocks; ++i) {
        std::string record = Le32Of(static_cast<std::int32_t>(600000 + i)) + Le32Of(kRecordTime);
        record.resize(232, static_cast<char>('a' + i % 26));
        finance += record;
    }
    m.StorePiece(NodePath{513, 0xFFFF}, 1, 1, CodeTableBytes({{600000, "A", "600000"}}));
    m.Arrived(NodePath{513, 0xFFFF});
    m.StorePiece(NodePath{513, 0xFFFF, 0xF005, 0xFFFF}, 1, 1, finance);
    m.Arrived(NodePath{513, 0xFFFF, 0xF005, 0xFFFF});
    m.service->m_mktFinancePieces.Drain();
    const auto& host = m.s.h.host;
    auto financeTo = [&](int target) {
        std::vector<std::string> frames;
        for (const auto& [bytes, to] : host.messages)
            if (to == target &&
                CPeerHoldings::KindOf(bytes) == std::pair<int, int>{kHostFrameRecords, kSubTypeFinance})
                frames.push_back(bytes);
        return frames;
    };
    const std::vector<std::string> every = financeTo(kEveryPeer);
    ASSERT_EQ(every.size(), 3u);
    m.service->MakeWhole(kStillPeer, link_loss::kLostStates);
    m.service->m_mktFinancePieces.Drain();
    EXPECT_TRUE(financeTo(kStillPeer) == every) << "every piece again, to the peer that lost one";
    EXPECT_EQ(financeTo(kEveryPeer).size(), 3u);
}

} // namespace
