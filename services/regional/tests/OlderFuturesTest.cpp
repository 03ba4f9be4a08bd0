/*
 * Drives the older service's futures history, trade detail and chip requests through its handlers.
 * A test puts encoded nodes into the store, calls the handler for an arrived node, and then reads
 * the request texts in s.requests and the frames in h.host.messages. A request text gives the
 * number of path parts, the parts joined by dashes, then version, sequence and a last mark, so
 * "4-7-119-5-4 0 0 0" is page 4 of futures group 5 asked with nothing held. Between calls the
 * service keeps its place in m_hisTF and m_chip, which some tests set by hand to start in the
 * middle of a run.
 */
#include "services/regional/tests/OlderServiceTestSupport.h"

using namespace regionaltest;

namespace {

NodePath TF(std::int32_t group, std::int32_t page)
{
    return NodePath{7, 0x77, static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(page)};
}

// A futures index entry: page, version, sequence, two unused words.
std::string Entry(std::int32_t page, std::int32_t version, std::int32_t sequence)
{
    return Le32(static_cast<std::uint32_t>(page)) + Le32(static_cast<std::uint32_t>(version)) +
           Le32(static_cast<std::uint32_t>(sequence)) + Le32(0) + Le32(0);
}

// A futures page: records XOR-chained, zero-word packed, zlib with its size.
std::string TFPage(const std::vector<std::string>& records)
{
    std::string chained;
    // A record after the first is XORed with the plain record before it, not with the chained one:
    // a, b, c becomes a, a^b, b^c. A reader therefore has to undo the chain from the front.
    for (std::size_t i = 0; i < records.size(); ++i)
        chained += i ? XorBytes(records[i], records[i - 1]) : records[0];
    return Sized(NS_COMPRESS::ZeroCompress(chained));
}

std::string Record(std::size_t size, char fill)
{
    std::string r(size, fill);
    // The first byte differs from the rest, so a shifted record would not compare equal. The size
    // must be at least 1.
    r[0] = static_cast<char>(fill + 1);
    return r;
}

class CFuturesFixture : public CRegionalFixture
{
protected:
    CTestOlderService& Service() { return Make<CTestOlderService>(7); }
    std::vector<std::string> Frames773()
    {
        std::vector<std::string> out;
        // Frames that do not decode are passed over. The raw bytes are kept so that tests can
        // check offsets as well as decoded fields.
        for (const auto& [bytes, target] : h.host.messages)
            if (auto frame = DecodeHostFrame(bytes); frame && frame->subType == 773)
                out.push_back(bytes);
        return out;
    }
};

} // namespace

TEST_F(CFuturesFixture, AnIndexWithItsLastTwoPagesHeldSendsThemAndQueuesTheRestThirdLastFirst)
{
    auto& s = Service();
    // Pages 5 and 6 are stored below with the version and sequence listed here, 2 with 3 and 2
    // with 4, so both count as current.
    Put(TF(5, 1), 1, 1, Entry(2, 1, 1) + Entry(3, 1, 1) + Entry(4, 1, 1) + Entry(5, 2, 3) + Entry(6, 2, 4));
    Put(TF(5, 5), 2, 3, TFPage({Record(156, 'a')}));
    Put(TF(5, 6), 2, 4, TFPage({Record(156, 'b')}));
    s.OnReceiveHisTFEx(5, 1);
    EXPECT_EQ(Frames773().size(), 2u);
    EXPECT_EQ(s.requests, (std::vector<std::string>{"4-7-119-5-4 0 0 0"}));
    // Page 4 is in flight and no longer queued; the front, 3, is the next to be asked.
    EXPECT_EQ(s.m_hisTF.queue, (std::vector<std::int32_t>{3, 2}));
    Put(TF(5, 4), 1, 1, TFPage({Record(156, 'c')}));
    s.OnReceiveHisTFEx(5, 4);
    EXPECT_EQ(s.requests.back(), "4-7-119-5-3 0 0 0");
    EXPECT_EQ(Frames773().size(), 3u);
}

TEST_F(CFuturesFixture, AStaleLastPageIsAwaitedAndTheOlderEntriesWait)
{
    auto& s = Service();
    Put(TF(5, 1), 1, 1, Entry(2, 1, 1) + Entry(3, 1, 1) + Entry(4, 1, 1) + Entry(5, 2, 3) + Entry(6, 2, 4));
    Put(TF(5, 5), 2, 3, TFPage({Record(156, 'a')}));
    // Page 6 is not held, so it alone is asked and awaited, while page 5 goes out at once. Pages
    // 4, 3 and 2 are neither asked nor queued yet.
    s.OnReceiveHisTFEx(5, 1);
    EXPECT_EQ(s.requests, (std::vector<std::string>{"4-7-119-5-6 0 0 0"}));
    EXPECT_EQ(s.m_hisTF.awaited, 6);
    EXPECT_TRUE(s.m_hisTF.queue.empty());
    EXPECT_EQ(Frames773().size(), 1u);
}

TEST_F(CFuturesFixture, A773FrameHoldsTheGroupAndThePackedRecords)
{
    auto& s = Service();
    const std::vector<std::string> wide{Record(156, 'a'), Record(156, 'b'), Record(156, 'c')};
    // The three records make 468 bytes, which would also divide into nine of 52, so the count of 3
    // below pins the record size for this group.
    s.SendHisTFData(TFPage(wide), 5);
    const std::vector<std::string> narrow{Record(52, 'd'), Record(52, 'e')};
    s.SendHisTFData(TFPage(narrow), 150);
    const auto frames = Frames773();
    ASSERT_EQ(frames.size(), 2u);
    const auto decoded = DecodeHostFrame(frames[0]);
    EXPECT_EQ(decoded->count, 3);
    EXPECT_EQ(decoded->head.Int("group"), 5);
    EXPECT_EQ(decoded->itemSize, 156u);
    EXPECT_TRUE(decoded->error.empty());
    // A 72-byte head, four bytes of group, then the plain records: 76 + 468 = 544 bytes.
    EXPECT_EQ(frames[0].size(), 76u + 3 * 156);
    EXPECT_EQ(frames[0].substr(72, 4), Le32(5));
    EXPECT_EQ(frames[0].substr(76), wide[0] + wide[1] + wide[2]);
    EXPECT_EQ(DecodeHostFrame(frames[1])->count, 2);
    EXPECT_EQ(frames[1].size(), 76u + 2 * 52);
    EXPECT_EQ(frames[1].substr(76), narrow[0] + narrow[1]);
}

TEST_F(CFuturesFixture, BadPagesSendNothing)
{
    auto& s = Service();
    // Two bytes cannot hold the leading size word, and the next input claims a size of 0.
    s.SendHisTFData("ab", 5);
    s.SendHisTFData(Le32(0) + "zz", 5);
    s.SendHisTFData(Le32(0x7FFFFFFF) + std::string(20, 'x'), 5); // a length beyond the codec
    s.SendHisTFData(Le32(100) + std::string(20, 'x'), 5);        // no zlib stream
    EXPECT_TRUE(Frames773().empty());
    // A page of another group than the index's is dropped.
    s.m_hisTF.group = 4;
    // The page itself is well formed, so its group, 5 against the index's 4, is what stops it.
    Put(TF(5, 3), 1, 1, TFPage({Record(156, 'a')}));
    s.OnReceiveHisTFEx(5, 3);
    EXPECT_TRUE(Frames773().empty());
}

TEST_F(CFuturesFixture, AnInvalidFuturesPageMovesThePageQueueOn)
{
    auto& s = Service();
    s.m_hisTF.group = 5;
    s.m_hisTF.awaited = 6;
    s.m_hisTF.queue = {3, 2};
    // The awaited page will not come, so awaited is cleared and the front of the queue is asked.
    // Otherwise one bad page would hold up 3 and 2.
    s.OnReceiveInvalidNode(TF(5, 6));
    EXPECT_EQ(s.m_hisTF.awaited, 0);
    EXPECT_EQ(s.requests, (std::vector<std::string>{"4-7-119-5-3 0 0 0"}));
    EXPECT_EQ(s.m_hisTF.queue, (std::vector<std::int32_t>{2}));
    s.OnReceiveInvalidNode(TF(4, 2)); // another group: nothing
    EXPECT_EQ(s.requests.size(), 1u);
}

TEST_F(CFuturesFixture, TradeDetailOfSubOneBecomesA266FrameWithOneDate)
{
    auto& s = Service();
    s.m_mapStkInfo[kKey] = StkInfo{kKey, "", "1101", ""};
    // A detail record is seven 32-bit words, 28 bytes: the time, then 1 to 6.
    auto record = [](std::int32_t t) {
        std::string r = Le32(static_cast<std::uint32_t>(t));
        for (std::uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u})
            r += Le32(v);
        return r;
    };
    Put(NodePath{7, 0x7003, 25, 13, 2}, 1, 1, record(100) + record(200));
    s.OnReceiveNodeData(NodePath{7, 0x7003, 25, 13, 2}, NodeInfo{}, NodeInfo{});
    EXPECT_TRUE(h.host.messages.empty());
    Put(NodePath{7, 0x7003, 25, 13, 1}, 1, 1, record(100) + record(200));
    s.OnReceiveNodeData(NodePath{7, 0x7003, 25, 13, 1}, NodeInfo{}, NodeInfo{});
    ASSERT_EQ(h.host.messages.size(), 1u);
    const auto frame = DecodeHostFrame(h.host.messages[0].first);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->subType, 266);
    // The identity item comes first, then one item for each of the two records.
    EXPECT_EQ(frame->count, 3);
    EXPECT_EQ(h.host.messages[0].first.size(), 72u + 88 * 3);
    float buyShares = 0;
    // Offset 224 skips the head, the 88-byte identity item and 64 bytes of the first record's
    // item. memcpy reads the float without relying on its alignment.
    std::memcpy(&buyShares, h.host.messages[0].first.data() + 72 + 88 + 64, 4);
    EXPECT_FLOAT_EQ(buyShares, 3.0f);
}

TEST_F(CFuturesFixture, AChipRequestAsksForTheChipTypesOneAfterAnother)
{
    auto& s = Service();
    EXPECT_EQ(s.StartChipRequest(), 0); // nothing pending
    // Kind 0xF00B covers four types: StartChipRequest asks 31, then RequestNextChipType asks 32,
    // 33 and 34 and returns 0 once none is left.
    s.m_chip.pending = {0, kKey, 0xF00B, 0};
    EXPECT_EQ(s.StartChipRequest(), 1);
    EXPECT_EQ(s.m_chip.busy, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.RequestNextChipType(), 1);
    EXPECT_EQ(s.RequestNextChipType(), 0);
    EXPECT_EQ(s.requests, (std::vector<std::string>{"5-7-28675-25-31-1 0 0 0", "5-7-28675-25-32-1 0 0 0",
                                                    "5-7-28675-25-33-1 0 0 0", "5-7-28675-25-34-1 0 0 0"}));
    // Kind 0xF003 leads to type 24, and a new request is taken once the first has run out of
    // types.
    s.m_chip.pending = {0, kKey, 0xF003, 0};
    s.StartChipRequest();
    EXPECT_EQ(s.requests.back(), "5-7-28675-25-24-1 0 0 0");
}
