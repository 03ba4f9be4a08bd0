// The receipts the older regional service shares with the synchronising one
// (market finance, splits and finance by label number, the packed texts, the
// agent list, type 4), reached through the older service's own dispatcher,
// and its main-index minutes and chip pages.
#include "foundation/codec/CCompressManage.h"
#include "services/regional/tests/OlderServiceTestSupport.h"
#include "services/regional/tests/SyncTestSupport.h"

namespace {

using namespace regionaltest;

// Differs from kKey only in the code (26, not 25), so a receipt credited to the wrong stock shows
// up in the key.
constexpr std::int32_t kOther = (3 << 16) | 26;

class OlderSharedReceipts : public CSyncFixture
{
protected:
    // A service 7 set up by hand: it counts as running without OnStart, and its two stocks are
    // entered both by key and by label, because some receipts name a stock by its key and others
    // only by its label's number.
    CTestOlderService& Older()
    {
        auto& s = Make<CTestOlderService>(7);
        s.SetLocalTimeProvider(&utc8);
        s.m_bRunning = 1;
        s.m_nMarket = 0x5754;
        for (const auto& [key, label] : {std::pair{kKey, "2330"}, std::pair{kOther, "000050"}}) {
            s.m_mapStkInfo[key] = StkInfo{key, "", label, ""};
            s.m_mapLabelCode[label] = key;
        }
        return s;
    }
    // Stores the node and hands it to the service's dispatcher.
    void Receive(CTWService& s, const NodePath& path, const std::string& data)
    {
        // The store comes first: the dispatcher gets only the path and two empty NodeInfo values,
        // so the bytes can reach it only through the stored node.
        PutNew(path, data);
        s.OnReceiveNodeData(path, NodeInfo{}, NodeInfo{});
    }
    // A 232-byte record. Its first word is a date in a single stock's node but the label number in
    // the market-wide node.
    static std::string FinanceRecord(std::int32_t first, char fill)
    {
        return Le32(static_cast<std::uint32_t>(first)) + std::string(228, fill);
    }
};

std::string Words(const std::vector<std::int16_t>& list)
{
    std::string out;
    for (auto w : list)
        out += Le16(static_cast<std::uint16_t>(w));
    return out;
}

} // namespace

TEST_F(OlderSharedReceipts, TextsAgentListAndTypeFourBecomeTheirFrames)
{
    auto& s = Older();
    Receive(s, NodePath{7, 0x710D}, Sized("notice text"));
    Receive(s, NodePath{7, 0x7133}, Sized("<deleted/>"));
    // The 9 of the path becomes the ID. In the words, 66 is the letter B, 5 gives the s5 element,
    // 2 counts the entries 10 and 20 that follow, and -1 ends the list.
    Receive(s, NodePath{7, 0x710E, 9}, Words({66, 5, 2, 10, 20, -1}));
    Receive(s, NodePath{7, 0x7003, 25, 4, 1}, Le64(1234) + Le64(static_cast<std::uint64_t>(-5)));
    const auto frames = Raw();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].subType, 769);
    EXPECT_EQ(frames[0].count, 1);
    EXPECT_EQ(frames[0].bytes.substr(72), "notice text");
    EXPECT_EQ(frames[1].subType, 771);
    EXPECT_EQ(frames[1].count, 0);
    EXPECT_EQ(frames[1].bytes.substr(72), "<deleted/>");
    EXPECT_EQ(frames[2].subType, 770);
    EXPECT_EQ(frames[2].bytes.substr(72), "<Wren><ID>9</ID><B><s5><e>10</e><e>20</e></s5></B></Wren>");
    EXPECT_EQ(frames[3].subType, 772);
    // 72 bytes of header, then 24 of payload: the key at 76 and the two stored integers as doubles
    // at 80 and 88.
    ASSERT_EQ(frames[3].bytes.size(), 96u);
    EXPECT_EQ(RawLe32(frames[3].bytes, 76), static_cast<std::uint32_t>(kKey));
    double values[2];
    std::memcpy(values, frames[3].bytes.data() + 80, 16);
    EXPECT_EQ(values[0], 1234.0);
    EXPECT_EQ(values[1], -5.0);
}

TEST_F(OlderSharedReceipts, SplitsFinanceAndMarketFinanceGoByLabelNumber)
{
    auto& s = Older();
    const std::string split = Le32(20250101) + Le32(0x3F800000) + Le32(0) + Le32(0) + Le32(0);
    // The path holds the label's number, low 16 bits first, so the leading zeros are lost: 50 must
    // still find the stock labelled "000050".
    Receive(s, NodePath{7, 50, 0, 0xF004}, split);   // "000050"
    Receive(s, NodePath{7, 2330, 0, 0xF004}, split); // "2330"
    Receive(s, NodePath{7, 777, 0, 0xF004}, split);  // no such stock: nothing
    auto splits = Raw(260);
    ASSERT_EQ(splits.size(), 2u);
    EXPECT_EQ(Unsplit32(splits[0].bytes, 72 + 48), kOther);
    EXPECT_EQ(Unsplit32(splits[1].bytes, 72 + 48), kKey);

    h.host.messages.clear();
    // Set by hand because no request was sent here; the answer below has to clear it.
    s.m_nRequestState = CBaseService::kDownRequest;
    Receive(s, NodePath{7, 2330, 0, 0xF005}, FinanceRecord(20241231, 'f'));
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest) << "the download ends with its answer";
    EXPECT_EQ(Raw(261).size(), 1u);

    h.host.messages.clear();
    // Only stored, not dispatched: the 0xFFFF receipt that follows has to pick this part up
    // itself. Both parts hold 2330, and the fill letter tells which one was used.
    PutNew(NodePath{7, 0xFFFF, 0xF005, 0xFFFE}, CCompressManage::CompressData(FinanceRecord(2330, 'c')));
    Receive(s, NodePath{7, 0xFFFF, 0xF005, 0xFFFF},
            CCompressManage::CompressData(FinanceRecord(2330, 'a') + FinanceRecord(9999, 'z')));
    const auto market = Raw(261);
    ASSERT_EQ(market.size(), 1u);
    // 2330 alone (two items, as each record), from its 0xFFFE part; 9999 left out.
    EXPECT_EQ(market[0].count, 2);
    EXPECT_EQ(Unsplit32(market[0].bytes, 72 + 48), kKey);
    EXPECT_NE(market[0].bytes.find(std::string(40, 'c')), std::string::npos);
}

TEST_F(OlderSharedReceipts, TheMainIndexMinutesOfKindTwoCarryTheReferenceDay)
{
    auto& s = Older();
    s.m_nMainIndex = kKey;
    // One hour past midnight, so the expected date 20250505 shows that the time of day is dropped.
    // The minute records carry no date of their own.
    s.m_mapStkRef[kKey].baseTime = Midnight8(2025, 5, 5) + 3600;
    const std::string minute = Le32(93000) + Le32(1) + Le32(2) + Le32(3) + Le32(4) + Le32(5) + Le32(6);
    Receive(s, NodePath{7, 0x710B, 1}, minute);
    EXPECT_TRUE(Raw().empty()) << "only kind 2 is sent";
    // Two 28-byte records and 4 bytes too few for a third, which are ignored. The count of 3 is
    // the leading item with the key plus the two minutes.
    Receive(s, NodePath{7, 0x710B, 2}, minute + minute + "tail");
    const auto frames = Raw(266);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 3);
    ASSERT_EQ(frames[0].bytes.size(), 72u + 88 * 3);
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72 + 48), kKey);
    const std::string_view item = std::string_view(frames[0].bytes).substr(72 + 88);
    EXPECT_EQ(Unsplit32(item, 0), 20250505);
    EXPECT_EQ(Unsplit32(item, 32), 93000);
    // The record's words after the time are 1 to 6; the frame puts the third, fourth and fifth
    // first, then the first, second and sixth, as floats.
    const std::array<float, 6> expected{3, 4, 5, 1, 2, 6};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(RawFloat(item, 64 + 4 * i), expected[i]);
}

TEST_F(OlderSharedReceipts, ChipPagesBecomeChipFrames)
{
    auto& s = Older();
    const std::string plain =
        Le32(20250303) + std::string(28, 'a') + Le32(20250304) + std::string(28, 'b'); // two type-33 records
    // Called directly because the test class overrides SendChipData to record its arguments, which
    // would leave no frame to check.
    s.SendChipDataOlder(33, kKey, 0, plain, 0);
    const auto frames = Raw(269);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 3);
    ASSERT_EQ(frames[0].bytes.size(), 72u + 3 * 32);
    // Offset 104 is the 72-byte header plus the 32-byte leading item. The record's date leaves as
    // the UTC second of its midnight in UTC+8, while the 28 bytes after it pass unchanged.
    EXPECT_EQ(static_cast<std::int32_t>(RawLe32(frames[0].bytes, 104)), Midnight8(2025, 3, 3));
    EXPECT_EQ(frames[0].bytes.substr(108 + 32, 28), std::string(28, 'b'));
}

// The older service notes at start the version of the 0x7133 node it holds:
// that version arriving again is not sent, a newer one is.
TEST_F(OlderSharedReceipts, The7133NodeOfTheVersionHeldAtStartIsNotSentAgain)
{
    const NodePath text{7, 0x7133};
    // Must be stored before OnStart, which reads the held version from the store.
    store.SetDataByPath(text, 9, 1, NodeFlagInMemory, 0, Sized("<held/>"), 0);
    auto& s = Older();
    s.OnStart();
    ASSERT_EQ(s.m_n7133Version, 9);
    struct Case
    {
        std::int32_t version;
        std::size_t frames;
    };
    // Both cases store the same text, which differs from the held one, so the version alone
    // decides whether a frame is sent.
    for (const Case& c : {Case{9, 0}, Case{10, 1}}) {
        SCOPED_TRACE(c.version);
        h.host.messages.clear();
        store.SetDataByPath(text, c.version, 1, NodeFlagInMemory, 0, Sized("<deleted/>"), 0);
        s.OnReceiveNodeData(text, NodeInfo{}, NodeInfo{});
        const auto frames = Raw(771);
        ASSERT_EQ(frames.size(), c.frames);
        if (c.frames == 1) {
            EXPECT_EQ(frames[0].bytes.substr(72), "<deleted/>");
        }
    }
}
