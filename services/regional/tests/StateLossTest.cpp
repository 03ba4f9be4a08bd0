// A state the regional service holds for the host, lost by one peer that stood
// still, is made whole for that peer: once the make-whole the lost frame's word
// calls for runs for that peer, it holds the same last frame of each kind and
// stock as a peer that never stood still.
#include "foundation/codec/CCompressManage.h"
#include "services/regional/CTWServiceSyncForL2.h"
#include "services/regional/tests/OlderServiceTestSupport.h"
#include "testsupport/PeerHoldings.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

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
    // The frame's count word where another state shares its kind and
    // sub-type (-1: any); the make-whole then sends a frame of that count.
    std::int32_t count = -1;
};

constexpr std::int32_t kSubTypeSplit = 260;
constexpr std::int32_t kSubTypeFinance = 261;
constexpr std::int32_t kSubTypeTradeDetail = 266;
constexpr std::int32_t kSubTypeEarlierTradeDetail = 272;
constexpr std::int32_t kSubType536 = 536;
constexpr std::int32_t kSubType710D = 769;
constexpr std::int32_t kSubTypeAgentList = 770;
constexpr std::int32_t kSubType7133 = 771;
constexpr std::int32_t kSubTypeType4 = 772;
constexpr std::int32_t kSubTypeRates = 777;
constexpr std::int32_t kSubTypeType22 = 1026;
constexpr std::int32_t kSubTypeTFCompTable = 1033;

// 1101, the stock apart from the main index 2330.
constexpr std::int32_t kStock = (1 << 16) | 1101;

// A 28-byte trade detail record.
std::string TradeDetail(std::int32_t time, std::int32_t volume)
{
    std::string record = Le32(static_cast<std::uint32_t>(time));
    for (std::int32_t i = 1; i <= 6; ++i)
        record += Le32(static_cast<std::uint32_t>(volume * i));
    return record;
}

// The stock table's rows carry their code as the item's first four bytes.
std::uint32_t U32At(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// An agent's stock list node: group 'B' with entry s5 of the one value `value`.
std::string AgentList(std::int16_t value)
{
    return Le16('B') + Le16(5) + Le16(1) + Le16(static_cast<std::uint16_t>(value)) + Le16(0xFFFF);
}

// Every frame kind the references' arrival, the market finance, a stock's
// split and finance records, the rates, the futures month table, the market's
// texts, an agent's stock list, the trade detail of the main index and of a
// stock, and a stock's type-4 and type-22 nodes send, with the word each is
// posted with.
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
    {kHostFrameRecords, kSubType710D, HostPostKind::kState, "the market's 0x710D text"},
    {kHostFrameRecords, kSubType7133, HostPostKind::kState, "the market's 0x7133 text", 0, 0},
    {kHostFrameRecords, kSubTypeAgentList, HostPostKind::kState, "an agent's stock list"},
    {kHostFrameRecords, kSubTypeTradeDetail, HostPostKind::kState, "the main index's trade detail"},
    {kHostFrameRecords, kSubTypeEarlierTradeDetail, HostPostKind::kState,
     "the main index's earlier trade detail"},
    {kHostFrameRecords, kSubTypeTradeDetail, HostPostKind::kState, "a stock's trade detail", 1},
    {kHostFrameRecords, kSubTypeEarlierTradeDetail, HostPostKind::kState, "a stock's first trade detail", 1},
    {kHostFrameRecords, kSubTypeType4, HostPostKind::kState, "a stock's type-4 values"},
    {kHostFrameRecords, kSubTypeType22, HostPostKind::kState, "a stock's type-22 records"},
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
        // The market's two texts and an agent's stock list, read from their nodes.
        Put(NodePath{1, 0x710D}, 1, 1, Sized("the 0x710D text"));
        s.CTWServiceSync::OnReceive710D();
        Put(NodePath{1, 0x7133}, 1, 1, Sized("the 0x7133 text"));
        s.CTWServiceSync::OnReceive7133(NodePath{1, 0x7133});
        Put(NodePath{1, 0x710E, 7}, 1, 1, AgentList(10));
        s.CTWServiceSync::OnReceiveAgentStockList(NodePath{1, 0x710E, 7});
        // The main index's trade detail of the day and its earlier one; a
        // stock's of the day and its first; the stock's type-4 and type-22 nodes.
        Put(NodePath{1, 0x710B, 1}, 1, 1, TradeDetail(1704159000, 3) + TradeDetail(1704159060, 4));
        s.CTWServiceSync::OnReceiveIndexWave(1);
        Put(NodePath{1, 0x710B, 3}, 1, 1, TradeDetail(1704072600, 5));
        s.CTWServiceSync::OnReceiveIndexWave(3);
        Put(NodePath{1, 0x7001, 1101, 13, 2}, 1, 1, TradeDetail(1704159000, 6));
        s.CTWServiceSync::OnReceiveStkTradeDetail(kStock, 2);
        Put(NodePath{1, 0x7001, 1101, 13, 1}, 1, 1, TradeDetail(1704158940, 7));
        s.CTWServiceSync::OnReceiveStkTradeDetail(kStock, 1);
        Put(NodePath{1, 0x7001, 1101, 4, 1}, 1, 1, Le64(5) + Le64(6));
        s.CTWServiceSync::OnReceiveStkType4(kStock);
        std::string type22 = Le32(1) + Le32(2) + Le32(3) + Le32(4) + Le32(5);
        type22.resize(128, '\x01');
        Put(NodePath{1, 0x7001, 1101, 22}, 1, 1, type22);
        s.CTWServiceSync::OnReceiveStkType22(kStock);
        return s;
    }

    static bool Matches(const std::string& message, const LostFrame& row)
    {
        if (CPeerHoldings::KindOf(message) != std::pair{row.kind, row.subType})
            return false;
        if (row.count < 0)
            return true;
        const auto frame = ParseHostFrame(message);
        return frame && frame->count == row.count;
    }

    // The index of the row's message; messages.size() when none.
    std::size_t FirstOf(const LostFrame& row) const
    {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < h.host.messages.size(); ++i)
            if (Matches(h.host.messages[i].first, row) && seen++ == row.nth)
                return i;
        return h.host.messages.size();
    }

    // A frame of the row's kind (and count) went to `slot` from `from` on.
    bool SentAgain(const LostFrame& row, std::size_t from, int slot) const
    {
        for (std::size_t i = from; i < h.host.messages.size(); ++i)
            if (h.host.messages[i].second == slot && Matches(h.host.messages[i].first, row))
                return true;
        return false;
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
        s.MakeWhole(kStillPeer, LostBy(word));
        ExpectMadeWhole(h.host, lost, started, before, kSteadyPeer, kStillPeer);
        EXPECT_TRUE(SentAgain(row, before, kStillPeer));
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
    s.MakeWhole(kStillPeer, link_loss::kLostStates);
    ExpectMadeWhole(h.host, lost, started, before, kSteadyPeer, kStillPeer);
}

// Each agent's stock list is a state of its own: a peer that lost one gets
// every list the service sent, each as the store holds it.
TEST_F(StateLoss, EachAgentsStockListIsMadeWhole)
{
    auto& s = Sync(1);
    Put(NodePath{1, 0x710E, 7}, 1, 1, AgentList(10));
    s.CTWServiceSync::OnReceiveAgentStockList(NodePath{1, 0x710E, 7});
    Put(NodePath{1, 0x710E, 8}, 1, 1, AgentList(20));
    s.CTWServiceSync::OnReceiveAgentStockList(NodePath{1, 0x710E, 8});
    ASSERT_EQ(h.host.messages.size(), 2u);
    const std::size_t before = h.host.messages.size();
    s.MakeWhole(kStillPeer, link_loss::kLostStates);
    std::vector<std::string> again;
    for (std::size_t i = before; i < h.host.messages.size(); ++i) {
        EXPECT_EQ(h.host.messages[i].second, kStillPeer);
        again.push_back(h.host.messages[i].first);
    }
    EXPECT_EQ(again, (std::vector<std::string>{h.host.messages[0].first, h.host.messages[1].first}));
}

// The older service's trade detail (its main index's minutes and a stock's
// records of the day) is its state too: read from the node, sent again to the
// peer that lost it.
TEST_F(StateLoss, TheOlderServicesTradeDetailIsAStateMadeWhole)
{
    auto& s = Make<CTestOlderService>(3);
    Put(NodePath{3, 0x710B, 2}, 1, 1, TradeDetail(1704159000, 3));
    s.OnReceiveNodeData(NodePath{3, 0x710B, 2}, NodeInfo{}, NodeInfo{});
    s.m_mapStkInfo[kStock].code = kStock;
    Put(NodePath{3, 0x7001, 1101, 13, 1}, 1, 1, TradeDetail(1704159000, 4));
    s.OnReceiveNodeData(NodePath{3, 0x7001, 1101, 13, 1}, NodeInfo{}, NodeInfo{});
    const std::size_t started = h.host.messages.size();
    for (const LostFrame& row :
         {LostFrame{kHostFrameRecords, kSubTypeTradeDetail, HostPostKind::kState, "the main index's minutes"},
          LostFrame{kHostFrameRecords, kSubTypeTradeDetail, HostPostKind::kState, "a stock's trade detail",
                    1}}) {
        SCOPED_TRACE(row.what);
        const std::size_t lost = FirstOf(row);
        ASSERT_LT(lost, started) << "not sent";
        EXPECT_EQ(h.host.posts[lost].kind, HostPostKind::kState);
        const std::size_t before = h.host.messages.size();
        s.MakeWhole(kStillPeer, link_loss::kLostStates);
        ExpectMadeWhole(h.host, lost, started, before, kSteadyPeer, kStillPeer);
    }
}

// The rows of the stock table a peer holds: each row by its code, as the last
// 536 frame it took that carries the row has it.
std::map<std::int32_t, std::string> TableRowsHeld(const CRecordingHostSender& host, int slot,
                                                  const std::function<bool(std::size_t)>& drop)
{
    std::map<std::int32_t, std::string> rows;
    for (std::size_t i = 0; i < host.messages.size(); ++i) {
        const auto& [bytes, target] = host.messages[i];
        const auto frame = ParseHostFrame(bytes);
        if ((target != kEveryPeer && target != slot) || drop(i) || !frame || frame->subType != kSubType536 ||
            frame->count < 1)
            continue;
        const std::size_t size = frame->payload.size() / static_cast<std::size_t>(frame->count);
        for (std::size_t at = size; at + size <= frame->payload.size(); at += size)
            rows[static_cast<std::int32_t>(U32At(frame->payload, at))] =
                std::string(frame->payload.substr(at, size));
    }
    return rows;
}

// The level-2 service's stock table is the rows it holds (the base whole, then
// the rows an update changed): a peer that lost the base or an update gets the
// whole table as it stands, and then holds every row as the peer that lost
// nothing.
TEST_F(StateLoss, TheLevel2StockTableIsAStateMadeWhole)
{
    auto& s = Make<CRecorded<CTWServiceSyncForL2>>(101);
    constexpr std::int32_t kMainIndex = (1 << 16) | 2330;
    for (const auto& [key, label] : {std::pair{kStock, "1101"}, std::pair{kMainIndex, "2330"}}) {
        s.m_mapStkInfo[key].code = key;
        s.m_mapStkInfo[key].label = label;
        s.m_mapLabelCode[label] = key;
    }
    // Rows {key, 68 value bytes} XOR-chained and packed: the base of both
    // stocks, then an update of 1101.
    const std::string row1101 = Le32(1101) + std::string(68, 'a');
    const std::string row2330 = Le32(2330) + std::string(68, 'b');
    Put(NodePath{101, 0x7012, 1}, 3, 4, CCompressManage::CompressData(row1101 + XorBytes(row2330, row1101)));
    Put(NodePath{101, 0x7012, 2}, 3, 5, CCompressManage::CompressData(Le32(1101) + std::string(68, '\x03')));
    s.OnReceiveNodeData(NodePath{101, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    const std::size_t started = h.host.messages.size();
    ASSERT_EQ(started, 2u) << "the base and the update";
    for (std::size_t nth : {0u, 1u}) {
        const LostFrame row{kHostFrameRecords, kSubType536, HostPostKind::kState, "the stock table", nth};
        SCOPED_TRACE(nth);
        const std::size_t lost = FirstOf(row);
        ASSERT_LT(lost, started) << "not sent";
        EXPECT_EQ(h.host.posts[lost].kind, HostPostKind::kState);
        const std::size_t before = h.host.messages.size();
        s.MakeWhole(kStillPeer, link_loss::kLostStates);
        ASSERT_GT(h.host.messages.size(), before) << "nothing sent again";
        for (std::size_t i = before; i < h.host.messages.size(); ++i)
            EXPECT_EQ(h.host.messages[i].second, kStillPeer) << "a state made whole goes to its peer only";
        // The table is its rows, whichever frames brought them (an update
        // carries the rows it changed): the frame-by-frame holdings do not
        // apply.
        auto between = [&](std::size_t i) { return i >= started && i < before; };
        const auto still =
            TableRowsHeld(h.host, kStillPeer, [&](std::size_t i) { return i == lost || between(i); });
        EXPECT_EQ(still, TableRowsHeld(h.host, kSteadyPeer, between));
        EXPECT_EQ(still.size(), 2u);
    }
}

} // namespace
