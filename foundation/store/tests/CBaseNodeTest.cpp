#include "foundation/store/CBaseNode.h"

#include "foundation/store/CStorage.h"
#include "foundation/store/tests/NodeStoreFixture.h"
#include "platform/ResourceLimit.h"
#include "testsupport/CodecTestUtil.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

const NodePath kPath{4, 515, 7};
constexpr std::uint32_t kRecord = NodeFlagStructured;
constexpr std::uint32_t kGrowing = NodeFlagGrowing;
constexpr std::uint32_t kPiece = 0;

// Where a node keeps its data: memory, the storage file, or both.
class CBaseNodeKept : public CNodeStoreFixture, public ::testing::TestWithParam<std::uint32_t>
{
protected:
    std::uint32_t Kept() const { return GetParam(); }
    bool Persistent() const { return Kept() & NodeFlagPersistent; }
};

std::string KeptName(const ::testing::TestParamInfo<std::uint32_t>& info)
{
    switch (info.param) {
    case NodeFlagInMemory:
        return "InMemory";
    case NodeFlagPersistent:
        return "PersistentOnly";
    default:
        return "InMemoryAndPersistent";
    }
}

INSTANTIATE_TEST_SUITE_P(CBaseNode, CBaseNodeKept,
                         ::testing::Values(NodeFlagInMemory, NodeFlagPersistent,
                                           NodeFlagInMemory | NodeFlagPersistent),
                         KeptName);

class CBaseNodeTree : public CNodeStoreFixture, public ::testing::Test
{
};

// The key of record `index` of 8-byte records.
std::int32_t KeyOf(const std::string& records, int index)
{
    const auto* p = reinterpret_cast<const unsigned char*>(records.data() + index * 8);
    return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

TEST_P(CBaseNodeKept, RecordNodeKeepsTheNewestMaxRecords)
{
    const std::uint32_t flags = kRecord | Kept();
    ASSERT_EQ(Add(kPath, 1, 2, flags, 3, 8, MakeRecords({1, 2})), 1);
    ASSERT_EQ(Add(kPath, 1, 4, flags, 3, 8, MakeRecords({3, 4})), 1);
    EXPECT_EQ(ReadAll(kPath), MakeRecords({2, 3, 4}));
    if (Persistent()) {
        Reload();
        EXPECT_EQ(Info(kPath), (NodeInfo{1, 4, flags, 3, 8}));
        EXPECT_EQ(ReadAll(kPath), MakeRecords({2, 3, 4})) << "the data file holds the newest 3";
    }
}

TEST_P(CBaseNodeKept, RecordOlderThanTheNewestKeptIsRefusedWithoutAnyChange)
{
    const std::uint32_t flags = kRecord | Kept();
    ASSERT_EQ(Add(kPath, 1, 3, flags, 0, 8, MakeRecords({1, 2, 3})), 1);
    if (Persistent())
        Reload(); // the newest key is learnt from the data file
    EXPECT_EQ(Add(kPath, 1, 9, flags, 0, 8, MakeRecords({2, 9})), 0) << "older first key";
    EXPECT_EQ(Info(kPath), (NodeInfo{1, 3, flags, 0, 8})) << "refused data does not move the sequence";
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1, 2, 3}));
    EXPECT_EQ(Add(kPath, 1, 4, flags, 0, 8, MakeRecords({4})), 1);
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1, 2, 3, 4}));
    EXPECT_EQ(Add(kPath, 2, 1, flags, 0, 8, MakeRecords({1})), 1) << "a new version starts again";
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1}));
}

// Several ticks share one second: a first key equal to the newest kept one is
// new data, not a repeat.
TEST_P(CBaseNodeKept, RecordsThatShareTheNewestKeyAreTaken)
{
    const std::uint32_t flags = kRecord | Kept();
    ASSERT_EQ(Add(kPath, 1, 3, flags, 0, 8, MakeRecords({1, 2, 3})), 1);
    if (Persistent())
        Reload();
    const std::string sameSecond = MakeRecords({3, 3, 4});
    EXPECT_EQ(Add(kPath, 1, 4, flags, 0, 8, sameSecond), 1);
    EXPECT_EQ(Info(kPath).sequence, 4);
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1, 2, 3}) + sameSecond);
}

// A record's key is its first int32: records of 1 to 3 bytes have none, and
// reading one would run into the next record or past the data. They are refused;
// 4 bytes is the shortest record.
TEST_P(CBaseNodeKept, RecordsTooShortForTheirKeyAreRefused)
{
    const std::uint32_t flags = kRecord | Kept();
    for (std::uint16_t size : {1, 2, 3}) {
        EXPECT_EQ(Add(kPath, 1, 1, flags, 0, size, std::string(size * 3u, '\x01')), 0) << size;
        EXPECT_EQ(Add(kPath, 1, 1, flags | NodeFlagDeltaPacked, 0, size,
                      PackRecords(std::string(size * 3u, '\x01'), size), true),
                  0)
            << size;
    }
    EXPECT_EQ(ReadAll(kPath), "");
    EXPECT_EQ(Add(kPath, 1, 2, flags, 0, 4, MakeRecords({1, 2}, 4)), 1);
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1, 2}, 4));
}

TEST_P(CBaseNodeKept, PackedRecordsComeOutAsTheyWentIn)
{
    const std::uint32_t flags = kRecord | NodeFlagDeltaPacked | Kept();
    const std::string records = MakeRecords({10, 11, 12, 13, 14}, 112);
    ASSERT_EQ(Add(kPath, 1, 14, flags, 0, 112, PackRecords(records, 112), true), 1);
    EXPECT_EQ(ReadAll(kPath), records);

    NodeInfo reader{};
    std::string packed;
    EXPECT_EQ(Node(kPath)->getData(reader, packed, -1, true), CBaseNode::kComplete);
    EXPECT_EQ(packed, PackRecords(records, 112)) << "read back in the packed transfer form";

    std::string cut = records.substr(0, 112 * 4 + 50);
    EXPECT_EQ(Add(kPath, 1, 20, flags, 0, 112, CCompressManage::CompressData(cut), true), 0);
    EXPECT_EQ(Add(kPath, 1, 20, flags, 0, 0, PackRecords(records, 112), true), 0) << "no record size";
    EXPECT_EQ(Add(kPath, 1, 20, flags, 0, 112, "not a block", true), 0);
    EXPECT_EQ(Info(kPath).sequence, 14);
    EXPECT_EQ(ReadAll(kPath), records);
}

// Two records of 8 bytes, keys 1 and 2, both with the byte 11 after the key:
// the delta form is 01 00 00 00 11 00 00 00 | 03 00 00 00 00 00 00 00; its
// ZeroWordBlock is the length 10 00 00 00, the word flags 07 and the byte stage
// 91 02 | 01 11 03; zlib cannot shrink those 10 bytes, so the block holds them
// raw (S = U = 10) with the zero byte after them.
TEST_P(CBaseNodeKept, PackedBlockWrittenByTheServerIsRead)
{
    const std::uint32_t flags = kRecord | NodeFlagDeltaPacked | Kept();
    const std::string block = codec_test::Hex("0A 00 00 00 0A 00 00 00 | 10 00 00 00 07 91 02 01 11 03 | 00");
    ASSERT_EQ(Add(kPath, 1, 2, flags, 0, 8, block, true), 1);
    EXPECT_EQ(ReadAll(kPath), codec_test::Hex("01 00 00 00 11 00 00 00 02 00 00 00 11 00 00 00"));
}

TEST_P(CBaseNodeKept, ReaderAtTheNodesStateGetsNothingAndAnotherVersionGetsAll)
{
    const std::uint32_t flags = kRecord | Kept();
    ASSERT_EQ(Add(kPath, 5, 3, flags, 0, 8, MakeRecords({1, 2, 3})), 1);
    NodeInfo reader{5, 3, 0, 0, 0};
    int rc = 0;
    EXPECT_EQ(Read(kPath, reader, &rc), "");
    EXPECT_EQ(rc, CBaseNode::kComplete);
    EXPECT_EQ(reader, (NodeInfo{5, 3, flags, 0, 8}));

    reader = NodeInfo{5, 1, 0, 0, 0};
    EXPECT_EQ(Read(kPath, reader), MakeRecords({2, 3})) << "records after the reader's key";
    reader = NodeInfo{4, 2, 0, 0, 0};
    EXPECT_EQ(Read(kPath, reader), MakeRecords({1, 2, 3})) << "another version starts from the beginning";
}

TEST_P(CBaseNodeKept, SingleItemRecordNodeGivesOneRecord)
{
    const std::uint32_t flags = kRecord | NodeKindSingleItem | Kept();
    ASSERT_EQ(Add(kPath, 1, 3, flags, 0, 8, MakeRecords({1, 2, 3})), 1);
    NodeInfo reader{1, 1, 0, 0, 0};
    EXPECT_EQ(Read(kPath, reader), MakeRecords({2}));
}

TEST_P(CBaseNodeKept, PiecesAreReadOneByOne)
{
    const std::uint32_t flags = kPiece | Kept();
    for (int sequence : {10, 11, 12})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 0, 0, "p" + std::to_string(sequence)), 1);
    NodeInfo reader{1, 10, 0, 0, 0};
    int rc = 0;
    EXPECT_EQ(Read(kPath, reader, &rc), "p11");
    EXPECT_EQ(rc, CBaseNode::kMoreRemains);
    EXPECT_EQ(reader.sequence, 11);
    EXPECT_EQ(Read(kPath, reader, &rc), "p12");
    EXPECT_EQ(rc, CBaseNode::kComplete);
    EXPECT_EQ(reader.sequence, 12);
}

TEST_P(CBaseNodeKept, PiecesAreReadInSequenceOrderWhateverTheirArrival)
{
    const std::uint32_t flags = kPiece | Kept();
    for (int sequence : {11, 12, 10})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 0, 0, "p" + std::to_string(sequence)), 1);
    NodeInfo reader{1, 9, 0, 0, 0};
    int rc = 0;
    EXPECT_EQ(Read(kPath, reader, &rc), "p10") << "not the first to arrive after 9 (11)";
    EXPECT_EQ(rc, CBaseNode::kMoreRemains);
    EXPECT_EQ(reader.sequence, 10);
}

TEST_P(CBaseNodeKept, SingleItemPieceNodeGivesThePieceAskedFor)
{
    const std::uint32_t flags = kPiece | NodeKindSingleItem | Kept();
    for (int sequence : {10, 11, 12})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 0, 0, "p" + std::to_string(sequence)), 1);
    NodeInfo reader{1, 11, 0, 0, 0};
    EXPECT_EQ(Read(kPath, reader), "p11");
    EXPECT_EQ(reader.sequence, 11);
}

TEST_P(CBaseNodeKept, PieceSentAgainMovesToTheNewestPlace)
{
    const std::uint32_t flags = kPiece | Kept();
    for (int sequence : {10, 11, 12, 10, 13})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 3, 0, "p" + std::to_string(sequence)), 1);
    EXPECT_EQ(ReadAll(kPath), "p10p12p13") << "13 dropped 11, the oldest after 10 was sent again";
    if (Persistent()) {
        Reload();
        EXPECT_EQ(ReadAll(kPath), "p10p12p13");
    }
    EXPECT_TRUE(m_notices.Codes().empty());
}

// A reader that has applied the deliveries up to a sequence lets the node drop
// them: the node then holds only what is still to come, and its NodeInfo stays.
TEST_P(CBaseNodeKept, PiecesAReaderAppliedAreDropped)
{
    const std::uint32_t flags = kPiece | Kept();
    for (int sequence : {10, 11, 12, 13})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 0, 0, "p" + std::to_string(sequence)), 1);
    Node(kPath)->DropPiecesThrough(11);
    EXPECT_EQ(ReadAll(kPath), "p12p13") << "a reader from nothing finds only what was not applied";
    EXPECT_EQ(Info(kPath), (NodeInfo{1, 13, flags, 0, 0}));
    NodeInfo reader{1, 13, 0, 0, 0};
    EXPECT_EQ(Read(kPath, reader), "") << "the applied reader stays up to date";
    ASSERT_EQ(Add(kPath, 1, 14, flags, 0, 0, "p14"), 1);
    EXPECT_EQ(Read(kPath, reader), "p14");
    Node(kPath)->DropPiecesThrough(9);
    EXPECT_EQ(ReadAll(kPath), "p12p13p14") << "nothing at or below 9";
    if (Persistent()) {
        Reload();
        EXPECT_EQ(ReadAll(kPath), "p12p13p14") << "the files of dropped pieces are gone too";
        Node(kPath)->DropPiecesThrough(14);
        Reload();
        EXPECT_EQ(ReadAll(kPath), "");
        EXPECT_EQ(Info(kPath).sequence, 14);
    }
    EXPECT_TRUE(m_notices.Codes().empty());
}

// After a drop the sequence list still follows the arrivals: a full node trims
// the oldest arrival it holds, whether the drop took every piece or some.
TEST_P(CBaseNodeKept, ArrivalOrderHoldsAfterADrop)
{
    const std::uint32_t flags = kPiece | Kept();
    const auto add = [&](int sequence) {
        return Add(kPath, 1, sequence, flags, 2, 0, "p" + std::to_string(sequence));
    };
    for (int sequence : {10, 11})
        ASSERT_EQ(add(sequence), 1);
    Node(kPath)->DropPiecesThrough(11);
    EXPECT_EQ(ReadAll(kPath), "");
    for (int sequence : {15, 13, 14})
        ASSERT_EQ(add(sequence), 1);
    EXPECT_EQ(ReadAll(kPath), "p13p14") << "15 arrived first of the three";
    Node(kPath)->DropPiecesThrough(13);
    for (int sequence : {16, 17})
        ASSERT_EQ(add(sequence), 1);
    EXPECT_EQ(ReadAll(kPath), "p16p17") << "14, kept by the drop, was the oldest arrival";
    if (Persistent()) {
        Reload();
        ASSERT_EQ(add(18), 1);
        EXPECT_EQ(ReadAll(kPath), "p17p18");
    }
    EXPECT_TRUE(m_notices.Codes().empty());
}

// The sequence list on file takes new entries at its end and is rewritten when
// one leaves: after a reload the arrival order still decides what a full node drops.
TEST_P(CBaseNodeKept, ArrivalOrderOutlivesAReload)
{
    if (!Persistent())
        GTEST_SKIP() << "only persistent nodes are stored";
    const std::uint32_t flags = kPiece | Kept();
    for (int sequence : {10, 11, 12, 11})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 3, 0, "p" + std::to_string(sequence)), 1);
    Reload();
    ASSERT_EQ(Add(kPath, 1, 13, flags, 3, 0, "p13"), 1);
    EXPECT_EQ(ReadAll(kPath), "p11p12p13") << "10 was the oldest arrival";
    Reload();
    ASSERT_EQ(Add(kPath, 1, 14, flags, 3, 0, "p14"), 1);
    EXPECT_EQ(ReadAll(kPath), "p11p13p14") << "then 12 (11 came again after it)";
}

// The pieces held in memory are always ones the sequence list names: a trim
// keeps the two in step, whatever the flags of the deliveries before it said.
// Here 10 and 11 leave the list while the node keeps nothing in memory; the
// memory must not hand them out later, nor trim a listed piece in their place.
TEST_F(CBaseNodeTree, PiecesInMemoryFollowTheSequenceList)
{
    const std::uint32_t memory = kPiece | NodeFlagInMemory;
    ASSERT_EQ(Add(kPath, 1, 10, memory, 0, 0, "p10"), 1);
    ASSERT_EQ(Add(kPath, 1, 11, memory, 0, 0, "p11"), 1);
    ASSERT_EQ(Add(kPath, 1, 1, kPiece, 1, 0, "p1"), 1); // kept nowhere; the list is cut to [1]
    ASSERT_EQ(Add(kPath, 1, 2, memory, 2, 0, "p2"), 1);
    EXPECT_EQ(ReadAll(kPath), "p2") << "1 was never kept; 10 and 11 left the list";
    NodeInfo single{1, 2, 0, 0, 0};
    ASSERT_EQ(Add(kPath, 1, 3, memory | NodeKindSingleItem, 2, 0, "p3"), 1);
    EXPECT_EQ(Read(kPath, single), "p2") << "a listed piece is found by its sequence";
    EXPECT_EQ(single.sequence, 2);
    ASSERT_EQ(Add(kPath, 1, 4, memory, 2, 0, "p4"), 1);
    EXPECT_EQ(ReadAll(kPath), "p3p4") << "2 was the oldest arrival";
}

TEST_P(CBaseNodeKept, GrowingReadersGetTheBytesAfterTheirPosition)
{
    const std::string data(100, 'g');
    ASSERT_EQ(Add(kPath, 1, 60, kGrowing | Kept(), 0, 0, data.substr(0, 60)), 1);
    ASSERT_EQ(Add(kPath, 1, 100, kGrowing | Kept(), 0, 0, data.substr(60)), 1);
    NodeInfo reader{1, 40, 0, 0, 0};
    EXPECT_EQ(Read(kPath, reader).size(), 60u);
    EXPECT_EQ(reader.sequence, 100);

    const NodePath any{4, 515, 8};
    ASSERT_EQ(Add(any, 1, 100, NodeFlagGrowingAnyVersion | Kept(), 0, 0, data), 1);
    reader = NodeInfo{7, 40, 0, 0, 0};
    EXPECT_EQ(Read(any, reader).size(), 60u) << "the position counts whatever version the reader names";
    EXPECT_EQ(reader.sequence, 100);
}

TEST_P(CBaseNodeKept, GrowingPieceThatDoesNotFollowOnIsRefused)
{
    const std::uint32_t flags = kGrowing | Kept();
    ASSERT_EQ(Add(kPath, 1, 100, flags, 0, 0, std::string(100, 'a')), 1);
    EXPECT_EQ(Add(kPath, 1, 120, flags, 0, 0, std::string(10, 'b')), 0) << "a gap";
    EXPECT_EQ(Add(kPath, 1, 100, flags, 0, 0, std::string(10, 'b')), 0) << "a repeat";
    EXPECT_EQ(Info(kPath).sequence, 100);
    EXPECT_EQ(Add(kPath, 2, 50, flags, 0, 0, std::string(10, 'b')), 0) << "a new version must start at 0";
    EXPECT_EQ(Info(kPath).version, 1) << "refused data does not change the version";
    EXPECT_EQ(ReadAll(kPath), std::string(100, 'a'));
    EXPECT_EQ(Add(kPath, 1, 110, flags, 0, 0, std::string(10, 'b')), 1);
    EXPECT_EQ(ReadAll(kPath), std::string(100, 'a') + std::string(10, 'b'));
}

TEST_P(CBaseNodeKept, NodeLoadsWhatTheStorageFileHolds)
{
    if (!Persistent())
        GTEST_SKIP() << "only persistent nodes are stored";
    ASSERT_EQ(Add({1, 1}, 3, 2, kRecord | Kept(), 0, 8, MakeRecords({1, 2})), 1);
    ASSERT_EQ(Add({1, 2}, 3, 5, kGrowing | Kept(), 0, 0, "hello"), 1);
    ASSERT_EQ(Add({1, 3}, 3, 7, kPiece | Kept(), 0, 0, "seven"), 1);
    Reload();
    EXPECT_EQ(Info({1, 1}), (NodeInfo{3, 2, kRecord | Kept(), 0, 8}));
    EXPECT_EQ(ReadAll({1, 1}), MakeRecords({1, 2}));
    EXPECT_EQ(ReadAll({1, 2}), "hello");
    EXPECT_EQ(ReadAll({1, 3}), "seven");
}

TEST_P(CBaseNodeKept, FailedWriteKeepsTheOldRecordsAndTheOldSequence)
{
    if (!Persistent())
        GTEST_SKIP() << "nothing is written";
    const std::uint32_t flags = kRecord | Kept();
    ASSERT_EQ(Add(kPath, 1, 3, flags, 3, 8, MakeRecords({1, 2, 3})), 1);
    {
        CScriptedFaults faults;
        faults.Fail(StorageOp::WriteStep, STORAGE_FULL, "node.data");
        int rc = Add(kPath, 1, 4, flags, 3, 8, MakeRecords({4}));
        EXPECT_EQ(rc, Kept() & NodeFlagInMemory ? 1 : 0) << "kept in memory, or refused";
    }
    EXPECT_EQ(m_notices.Codes(), std::vector<int>{STORAGE_NOTICE_WRITE});
    Reload();
    EXPECT_EQ(Info(kPath).sequence, 3) << "node.info never claims records that were not stored";
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1, 2, 3})) << "the capped rewrite is all or nothing";
}

// A commit that the storage file refuses (disk full, I/O error, busy) once left
// the update acknowledged: result 1, no notice, no log line, and a node that
// claimed records the file did not keep.
TEST_P(CBaseNodeKept, FailedCommitIsRefusedAndTheNodeHoldsWhatTheFileHolds)
{
    if (!Persistent())
        GTEST_SKIP() << "nothing is committed";
    const std::uint32_t flags = kRecord | Kept();
    ASSERT_EQ(Add(kPath, 1, 3, flags, 0, 8, MakeRecords({1, 2, 3})), 1);
    {
        CScriptedFaults faults;
        faults.Fail(StorageOp::Commit, STORAGE_FULL);
        EXPECT_EQ(Add(kPath, 1, 4, flags, 0, 8, MakeRecords({4})), 0);
        EXPECT_EQ(Add(kPath, 2, 1, flags, 0, 8, MakeRecords({1})), 0) << "a new version too";
    }
    EXPECT_EQ(m_notices.Codes(), (std::vector<int>{STORAGE_NOTICE_WRITE, STORAGE_NOTICE_WRITE}));
    EXPECT_NE(m_home.ReadErrorLog().find("commit of \\4\\515\\7 failed,err:-25, ErrorStrings:Storage full"),
              std::string::npos)
        << m_home.ReadErrorLog();
    EXPECT_EQ(Info(kPath), (NodeInfo{1, 3, flags, 0, 8})) << "the node claims only what is stored";
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1, 2, 3}));
    EXPECT_EQ(Add(kPath, 1, 4, flags, 0, 8, MakeRecords({4})), 1) << "the records come again and are taken";
    Reload();
    EXPECT_EQ(Info(kPath), (NodeInfo{1, 4, flags, 0, 8}));
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1, 2, 3, 4}));
}

TEST_P(CBaseNodeKept, FailedCommitOfAClearAfterSyncKeepsTheStoredData)
{
    if (!Persistent())
        GTEST_SKIP() << "nothing is committed";
    const std::uint32_t flags = kRecord | Kept();
    ASSERT_EQ(Add(kPath, 1, 3, flags, 0, 8, MakeRecords({1, 2, 3})), 1);
    {
        CScriptedFaults faults;
        faults.Fail(StorageOp::Commit, STORAGE_FULL);
        Node(kPath)->setSyncData(1, 3, flags | NodeFlagClearAfterSync, 0, 8, {}, false);
    }
    EXPECT_FALSE(m_notices.Codes().empty());
    EXPECT_EQ(ReadAll(kPath), MakeRecords({1, 2, 3})) << "memory and file agree: nothing was cleared";
}

// A file-size limit gives the store a real full disk: every update acknowledged
// is in the file, in order, and the node claims no more than that.
TEST_F(CBaseNodeTree, AFullDiskAcknowledgesOnlyWhatTheFileKeeps)
{
    for (std::uint32_t kept : {NodeFlagPersistent, NodeFlagPersistent | NodeFlagInMemory}) {
        m_store->Release();
        std::filesystem::remove_all(m_home.Path() + "/data");
        ASSERT_EQ(m_store->Initialize(m_notices.Sink()), 1);
        const std::uint32_t flags = kRecord | kept;
        std::vector<std::int32_t> acknowledged;
        int failures = 0;
        {
            platform::ScopedFileSizeLimit limit(1 << 20);
            ASSERT_TRUE(limit.Applied());
            for (std::int32_t key = 1; key <= 100000 && failures < 20; ++key) {
                const std::string record = MakeRecords({key}, 256);
                if (Add(kPath, 1, key, flags, 0, 256, record) == 1) {
                    EXPECT_EQ(failures, 0) << "key " << key << " taken after the disk was full";
                    acknowledged.push_back(key);
                } else {
                    ++failures;
                }
            }
            ASSERT_EQ(failures, 20) << "the limit was never reached";
            ASSERT_FALSE(acknowledged.empty());
            EXPECT_EQ(Info(kPath).sequence, acknowledged.back()) << "the node claims what was acknowledged";
        }
        Reload();
        ByteWriter expected;
        for (auto key : acknowledged)
            expected.Bytes(MakeRecords({key}, 256));
        EXPECT_EQ(Info(kPath).sequence, acknowledged.back());
        EXPECT_EQ(ReadAll(kPath), expected.Data()) << acknowledged.size() << " acknowledged";
        EXPECT_NE(m_home.ReadErrorLog().find("ErrorStrings"), std::string::npos);
    }
}

TEST_F(CBaseNodeTree, InMemoryRecordNodeWithoutItsDataFileStartsAtSequenceZero)
{
    const std::uint32_t flags = kRecord | NodeFlagInMemory | NodeFlagPersistent;
    ASSERT_EQ(Add(kPath, 3, 2, flags, 0, 8, MakeRecords({1, 2})), 1);
    m_store->Release();
    {
        std::shared_ptr<CStorage> storage;
        ASSERT_EQ(CStorage::Open(m_home.StoreFile(), storage), STORAGE_OK);
        ASSERT_EQ(storage->DeleteFile("\\4\\515\\7\\node.data"), STORAGE_OK);
    }
    ASSERT_EQ(m_store->Initialize(), 1);
    EXPECT_EQ(Info(kPath), (NodeInfo{3, 0, flags, 0, 8}));
}

TEST_F(CBaseNodeTree, GrowingAppendLearnsTheLengthWithoutReadingTheData)
{
    const std::uint32_t flags = kGrowing | NodeFlagPersistent;
    ASSERT_EQ(Add(kPath, 1, 1000, flags, 0, 0, std::string(1000, 'a')), 1);
    CScriptedFaults faults;
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(Add(kPath, 1, 1000 + 10 * i, flags, 0, 0, std::string(10, 'b')), 1);
    EXPECT_EQ(faults.Count(StorageOp::ReadFile), 0);
    EXPECT_EQ(faults.Count(StorageOp::FileSize), 10);
}

TEST_F(CBaseNodeTree, DeletingAPieceFileThatIsNotThereIsNoFailure)
{
    // An info-only node writes no piece files, yet drops pieces by sequence.
    const std::uint32_t flags = kPiece | NodeFlagPersistent | NodeFlagInfoOnly;
    for (int sequence : {1, 2, 3, 2})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 2, 0, "x"), 1);
    const NodePath other{4, 515, 9};
    for (int sequence : {1, 2, 3})
        ASSERT_EQ(Add(other, 1, sequence, kPiece | NodeFlagPersistent | NodeFlagInMemory, 1, 0, "x"), 1);
    {
        CScriptedFaults faults;
        faults.Fail(StorageOp::DeleteFile, STORAGE_CORRUPTED, "node.data");
        // A failing storage file is still reported.
        ASSERT_EQ(Add(other, 1, 4, kPiece | NodeFlagPersistent | NodeFlagInMemory, 1, 0, "x"), 1);
    }
    EXPECT_EQ(m_notices.Codes(), std::vector<int>{STORAGE_NOTICE_DELETE});
}

TEST_F(CBaseNodeTree, ClearDataEmptiesOnlyTheNodesOwnFolder)
{
    const std::uint32_t flags = kPiece | NodeFlagPersistent;
    ASSERT_EQ(Add({4, 515}, 1, 1, flags, 0, 0, "parent"), 1);
    ASSERT_EQ(Add(kPath, 1, 1, flags, 0, 0, "child"), 1);
    Node({4, 515})->clearData();
    EXPECT_EQ(Info({4, 515}), NodeInfo{});
    std::shared_ptr<CStorage> storage;
    m_store->Release();
    ASSERT_EQ(CStorage::Open(m_home.StoreFile(), storage), STORAGE_OK);
    bool exists = true;
    for (const char* gone : {"\\4\\515\\node.info", "\\4\\515\\node.seq", "\\4\\515\\node.data1"}) {
        storage->FileExists(gone, exists);
        EXPECT_FALSE(exists) << gone;
    }
    for (const char* kept : {"\\4\\515\\7\\node.info", "\\4\\515\\7\\node.data1"}) {
        storage->FileExists(kept, exists);
        EXPECT_TRUE(exists) << kept;
    }
    std::uint32_t attributes = 0;
    EXPECT_EQ(storage->GetFileAttributes("\\4\\515", attributes), STORAGE_OK);
}

TEST_F(CBaseNodeTree, NoticeCarriesTheCodeAndPathUpToNineComponents)
{
    CScriptedFaults faults;
    faults.Fail(StorageOp::CreateDirectory, STORAGE_FULL);
    const NodePath nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    Add(nine, 1, 1, kPiece | NodeFlagPersistent, 0, 0, "x");
    auto notices = m_notices.Notices();
    ASSERT_FALSE(notices.empty());
    ByteWriter expected;
    expected.I32(1).I32(401).U16(9);
    for (std::uint16_t id = 1; id <= 9; ++id)
        expected.U16(id);
    EXPECT_EQ(notices[0], expected.Data());

    const std::size_t before = notices.size();
    Add(nine.Child(10), 1, 1, kPiece | NodeFlagPersistent, 0, 0, "x");
    EXPECT_EQ(m_notices.Notices().size(), before) << "a path of 11 entries is not reported";
}

TEST_F(CBaseNodeTree, ConcurrentCreateChildOfOneIdGivesOneNode)
{
    auto parent = Node({4});
    constexpr int kThreads = 8;
    std::vector<CBaseNode::Ptr> made(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { made[i] = CBaseNode::CreateChild(77, parent); });
    for (auto& thread : threads)
        thread.join();
    std::set<CBaseNode*> distinct;
    for (auto& node : made)
        distinct.insert(node.get());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(CBaseNode::GetChild(parent, 77).get(), made[0].get());
}

TEST_F(CBaseNodeTree, PathsAndFoldersFollowTheTree)
{
    auto child = Node({4});
    auto grandchild = Node({4, 515});
    EXPECT_EQ(child->Path(), (NodePath{4}));
    EXPECT_EQ(grandchild->Path(), (NodePath{4, 515}));
    EXPECT_EQ(grandchild->Folder(), "\\4\\515");
    EXPECT_TRUE(Node({})->Path().empty());
    auto loose = CBaseNode::CreateChild(0, nullptr);
    EXPECT_TRUE(loose->Path().empty()) << "an empty parent makes a root";
    EXPECT_EQ(CBaseNode::GetChild(nullptr, 1), nullptr);
}

TEST_F(CBaseNodeTree, ClearAfterSyncNodeEndsEmpty)
{
    auto node = Node(kPath);
    node->setSyncData(1, 3, kRecord | NodeFlagInMemory | NodeFlagClearAfterSync, 0, 8, MakeRecords({1, 2, 3}),
                      false);
    EXPECT_EQ(Info(kPath), NodeInfo{});
    EXPECT_EQ(ReadAll(kPath), "");
}

TEST(FindRecordAfter, FirstRecordWithAGreaterKey)
{
    const std::string records = MakeRecords({-5, 1, 4, 9}, 8);
    struct Case
    {
        std::int32_t key;
        int expected;
    };
    for (auto [key, expected] : {Case{-9, 0}, Case{-5, 1}, Case{0, 1}, Case{1, 2}, Case{3, 2}, Case{4, 3},
                                 Case{8, 3}, Case{9, -1}, Case{100, -1}})
        EXPECT_EQ(FindRecordAfter(4, records, key, 8), expected) << key;
    EXPECT_EQ(FindRecordAfter(0, records, 0, 8), -1);
    EXPECT_EQ(FindRecordAfter(5, records, 0, 8), -1) << "a count beyond the bytes is not read";
}

// Several records may share a key (ticks of one second): the answer is the
// first record after the whole run of the key, wherever the search meets it,
// so a reader at a key neither repeats nor skips records.
TEST(FindRecordAfter, RunsOfEqualKeysAreSkippedWhole)
{
    const std::string records = MakeRecords({3, 3, 3, 5, 6, 6, 6, 6, 8, 9, 9, 9}, 8);
    struct Case
    {
        std::int32_t key;
        int expected;
    };
    for (auto [key, expected] :
         {Case{2, 0}, Case{3, 3}, Case{4, 3}, Case{5, 4}, Case{6, 8}, Case{7, 8}, Case{8, 9}, Case{9, -1}})
        EXPECT_EQ(FindRecordAfter(12, records, key, 8), expected) << key;
    for (int count = 1; count <= 12; ++count) // every length, every run cut anywhere
        for (std::int32_t key = 2; key <= 10; ++key) {
            int expected = -1;
            for (int i = 0; i < count && expected < 0; ++i)
                if (KeyOf(records, i) > key)
                    expected = i;
            EXPECT_EQ(FindRecordAfter(count, records, key, 8), expected) << count << " " << key;
        }
}

// A reader walking a single-item node record by record, its position the key
// of the record it got, sees every stored record once and in order: a run of
// equal keys comes as one answer (at the start, middle and end of the node).
TEST_P(CBaseNodeKept, AWalkerSeesEveryRecordOnceWithRunsOfEqualKeys)
{
    const std::uint32_t flags = kRecord | NodeKindSingleItem | Kept();
    const std::string stored = MakeRecords({1, 1, 1, 4, 5, 5, 7, 9, 9, 9});
    ASSERT_EQ(Add(kPath, 1, 9, flags, 0, 8, stored), 1);
    std::string seen;
    NodeInfo reader{1, 0, 0, 0, 0};
    for (int step = 0; step < 20; ++step) {
        const std::string got = Read(kPath, reader);
        if (got.empty())
            break;
        seen += got;
        reader.sequence = KeyOf(got, static_cast<int>(got.size() / 8) - 1);
    }
    EXPECT_EQ(seen, stored);

    // A reader at a key gets what follows the key's whole run.
    const NodePath plain{4, 515, 8};
    ASSERT_EQ(Add(plain, 1, 9, kRecord | Kept(), 0, 8, stored), 1);
    for (auto [key, after] :
         std::initializer_list<std::pair<std::int32_t, std::string>>{{0, stored},
                                                                     {1, MakeRecords({4, 5, 5, 7, 9, 9, 9})},
                                                                     {5, MakeRecords({7, 9, 9, 9})},
                                                                     {8, MakeRecords({9, 9, 9})}}) {
        NodeInfo at{1, key, 0, 0, 0};
        EXPECT_EQ(Read(plain, at), after) << key;
    }
}

namespace {

// A piece node as its reader must see it: the sequence list in arrival order,
// trimmed to maxRecords from its oldest arrival, a piece per listed sequence,
// and the node's sequence that of the newest delivery.
class CPieceNodeModel
{
public:
    void Add(std::uint32_t sequence, const std::string& piece, std::size_t maxRecords)
    {
        m_sequence = sequence;
        Unlist(sequence);
        m_arrivals.push_back(sequence);
        m_pieces[sequence] = piece;
        while (maxRecords != 0 && m_arrivals.size() > maxRecords) {
            m_pieces.erase(m_arrivals.front());
            m_arrivals.erase(m_arrivals.begin());
        }
    }
    void DropThrough(std::uint32_t sequence)
    {
        while (!m_pieces.empty() && m_pieces.begin()->first <= sequence) {
            Unlist(m_pieces.begin()->first);
            m_pieces.erase(m_pieces.begin());
        }
    }
    // "sequence:piece;" of each read by a reader at `position` until complete.
    std::string Walk(std::uint32_t position) const
    {
        std::string walk;
        if (position >= m_sequence)
            return walk;
        // A reader at or past the node's sequence is up to date, whatever follows.
        for (auto it = m_pieces.upper_bound(position); it != m_pieces.end(); ++it) {
            walk += std::to_string(it->first) + ":" + it->second + ";";
            if (it->first >= m_sequence)
                break;
        }
        return walk;
    }
    std::uint32_t Sequence() const { return m_sequence; }
    const std::map<std::uint32_t, std::string>& Pieces() const { return m_pieces; }

private:
    void Unlist(std::uint32_t sequence)
    {
        m_arrivals.erase(std::remove(m_arrivals.begin(), m_arrivals.end(), sequence), m_arrivals.end());
    }

    std::uint32_t m_sequence = 0;
    std::vector<std::uint32_t> m_arrivals;
    std::map<std::uint32_t, std::string> m_pieces;
};

// Reads of a reader at `position` (same version) until complete, as "sequence:piece;".
std::string WalkNode(CNodeStoreFixture& store, const NodePath& path, std::int32_t version,
                     std::uint32_t position)
{
    NodeInfo reader{version, static_cast<std::int32_t>(position), 0, 0, 0};
    std::string walk;
    for (int i = 0; i < 100000; ++i) {
        int rc = 0;
        const std::string piece = store.Read(path, reader, &rc);
        if (!piece.empty())
            walk += std::to_string(static_cast<std::uint32_t>(reader.sequence)) + ":" + piece + ";";
        if (rc == CBaseNode::kComplete)
            break;
    }
    return walk;
}

} // namespace

// Deliveries in order, sent again, late, with gaps, trimmed to maxRecords and
// dropped once applied, against what the node must hold; a persistent node
// also after being loaded again from its files.
TEST_P(CBaseNodeKept, PieceTrafficReadsAsItsSequenceListSays)
{
    const std::uint32_t flags = kPiece | Kept();
    const int steps = Persistent() ? 400 : 6000;
    for (const std::uint16_t maxRecords : {0, 1, 5}) {
        SCOPED_TRACE("maxRecords " + std::to_string(maxRecords));
        const std::int32_t version = maxRecords + 1; // each run starts the node afresh
        std::mt19937 random(7 + maxRecords);
        CPieceNodeModel model;
        std::uint32_t newest = 100;
        for (int step = 0; step < steps; ++step) {
            const int kind = static_cast<int>(random() % 100);
            const std::uint32_t probe = newest - static_cast<std::uint32_t>(random() % 16);
            if (kind < 15) {
                const std::uint32_t through = kind < 8 ? model.Sequence() : probe;
                Node(kPath)->DropPiecesThrough(through);
                model.DropThrough(through);
            } else {
                std::uint32_t sequence = newest + 1;
                if (kind < 25)
                    sequence = probe; // late, or sent again
                else if (kind < 30)
                    sequence = newest + 2 + static_cast<std::uint32_t>(random() % 30);
                else if (kind < 31)
                    sequence = newest + 100000;
                newest = std::max(newest, sequence);
                const std::string piece = "p" + std::to_string(sequence) + std::string(random() % 90, 'x');
                ASSERT_EQ(
                    Add(kPath, version, static_cast<std::int32_t>(sequence), flags, maxRecords, 0, piece), 1);
                model.Add(sequence, piece, maxRecords);
            }
            if (Persistent() && step % 97 == 96)
                Reload();
            const std::uint32_t from = kind % 2 ? probe : 0;
            ASSERT_EQ(WalkNode(*this, kPath, version, from), model.Walk(from)) << "step " << step;
        }
    }
    EXPECT_TRUE(m_notices.Codes().empty());
}

// A reader reading through a gap sees where it is (it asks for the snapshots
// again); what lies beyond the gap is read in order.
TEST_P(CBaseNodeKept, GappedPiecesAreReadInOrderAcrossTheGap)
{
    const std::uint32_t flags = kPiece | Kept();
    for (int sequence : {10, 11, 1000000, 14})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 0, 0, "p" + std::to_string(sequence)), 1);
    ASSERT_EQ(Add(kPath, 1, 1000001, flags, 0, 0, "p1000001"), 1);
    NodeInfo reader{1, 11, 0, 0, 0};
    int rc = 0;
    EXPECT_EQ(Read(kPath, reader, &rc), "p14");
    EXPECT_EQ(reader.sequence, 14) << "the reader at 11 learns that 12 and 13 are missing";
    EXPECT_EQ(rc, CBaseNode::kMoreRemains);
    EXPECT_EQ(Read(kPath, reader, &rc), "p1000000");
    EXPECT_EQ(Read(kPath, reader, &rc), "p1000001");
    EXPECT_EQ(rc, CBaseNode::kComplete);
}

// Once dropped, a sequence is not handed out again, neither to a reader asking
// for it by name nor to one positioned before it.
TEST_P(CBaseNodeKept, DroppedPieceIsNotReadAgain)
{
    const std::uint32_t flags = kPiece | NodeKindSingleItem | Kept();
    for (int sequence : {10, 11, 12})
        ASSERT_EQ(Add(kPath, 1, sequence, flags, 0, 0, "p" + std::to_string(sequence)), 1);
    Node(kPath)->DropPiecesThrough(11);
    NodeInfo single{1, 11, 0, 0, 0};
    std::string out = "before";
    EXPECT_EQ(m_store->getDataByPath(kPath, single, out, -1, 0), CBaseNode::kComplete);
    EXPECT_EQ(single.sequence, 11) << "nothing found: the reader is left as it was";
    single.sequence = 12;
    EXPECT_EQ(Read(kPath, single), "p12");
    ASSERT_EQ(Add(kPath, 1, 13, kPiece | Kept(), 0, 0, "p13"), 1);
    EXPECT_EQ(WalkNode(*this, kPath, 1, 9), "12:p12;13:p13;");
}

// The update node as its reader uses it, round after round: deliveries in
// order, a few read and applied, the rest read in the next round. The memory of
// the applied pieces serves the next ones, however long it runs.
TEST_F(CBaseNodeTree, UpdateNodeReadsRightRoundAfterRound)
{
    std::mt19937 random(47);
    std::uint32_t newest = 0;
    std::uint32_t applied = 0;
    for (int round = 0; round < 20000; ++round) {
        const int deliveries = static_cast<int>(random() % 4);
        for (int i = 0; i < deliveries; ++i) {
            ++newest;
            const std::string piece = "u" + std::to_string(newest) + std::string(newest % 70, 'z');
            ASSERT_EQ(
                Add(kPath, 1, static_cast<std::int32_t>(newest), kPiece | NodeFlagInMemory, 0, 0, piece), 1);
        }
        // The reader applies all it finds, or stops short of the newest.
        const std::uint32_t upTo =
            random() % 3 ? newest : newest - std::min<std::uint32_t>(newest - applied, 2);
        NodeInfo reader{1, static_cast<std::int32_t>(applied), 0, 0, 0};
        while (applied < upTo) {
            const std::string piece = Read(kPath, reader);
            ASSERT_EQ(static_cast<std::uint32_t>(reader.sequence), applied + 1) << "round " << round;
            ASSERT_EQ(piece, "u" + std::to_string(applied + 1) + std::string((applied + 1) % 70, 'z'));
            ++applied;
        }
        Node(kPath)->DropPiecesThrough(applied);
    }
    EXPECT_EQ(WalkNode(*this, kPath, 1, 0), WalkNode(*this, kPath, 1, applied)) << "nothing applied is kept";
}

// The receiving thread adds deliveries while the service thread reads, applies
// and drops them: every piece is read once, in order, whole.
TEST_F(CBaseNodeTree, PiecesAddedAndDroppedOnTwoThreadsAreEachReadOnce)
{
    constexpr std::uint32_t kDeliveries = 20000;
    auto node = Node(kPath);
    const auto pieceOf = [](std::uint32_t sequence) {
        return std::string(sequence % 100 + 1, static_cast<char>('a' + sequence % 26));
    };
    std::thread writer([&] {
        for (std::uint32_t sequence = 1; sequence <= kDeliveries; ++sequence)
            node->addData(1, static_cast<std::int32_t>(sequence), kPiece | NodeFlagInMemory, 0, 0,
                          pieceOf(sequence), false);
    });
    std::uint32_t applied = 0;
    bool wrong = false;
    std::string piece;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!wrong && applied < kDeliveries && std::chrono::steady_clock::now() < deadline) {
        NodeInfo reader{1, static_cast<std::int32_t>(applied), 0, 0, 0};
        int rc = CBaseNode::kMoreRemains;
        while (rc == CBaseNode::kMoreRemains) {
            rc = node->getData(reader, piece, -1, false);
            const auto sequence = static_cast<std::uint32_t>(reader.sequence);
            if (piece.empty() || sequence <= applied)
                break;
            wrong = sequence != applied + 1 || piece != pieceOf(sequence);
            EXPECT_FALSE(wrong) << "after " << applied << " came " << sequence << " with " << piece;
            if (wrong)
                break;
            applied = sequence;
        }
        node->DropPiecesThrough(applied);
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_FALSE(wrong);
    EXPECT_EQ(applied, kDeliveries);
}
