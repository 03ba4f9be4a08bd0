/*
 * Checks the store manager from outside, through the `m_store` that the fixture provides: writes,
 * reads and deletes by path, closing and reopening, damaged storage files and file permissions.
 * Most tests store records at a path, then compare the node's info and bytes with exact expected
 * values. Those that touch the file on disk call `Release` first and `Initialize` afterwards, so
 * the manager must load what the test left there. Notices, prompts and the error log serve as a
 * second witness of whether a failure was reported or kept quiet.
 */
#include "foundation/store/CDataManager.h"

#include "foundation/store/CSOLFS_FileAndDirUtils.h"
#include "foundation/store/CStorage.h"
#include "foundation/store/tests/NodeStoreFixture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

// GoogleTest builds a new object of this class for each test, so the fixture's members start
// afresh each time.
class CDataManagerFixture : public CNodeStoreFixture, public ::testing::Test
{
};

// Components count up from 1, so `LongPath(33)` is `LongPath(32)` with 33 appended; the depth test
// relies on this to reach the same place through a parent.
NodePath LongPath(std::size_t components)
{
    NodePath path;
    for (std::size_t i = 0; i < components; ++i)
        path.push_back(static_cast<std::uint16_t>(i + 1));
    return path;
}

constexpr std::uint32_t kStoredRecords = NodeFlagStructured | NodeFlagInMemory | NodeFlagPersistent;
constexpr std::uint32_t kLimits8 = 8u << 16; // maxRecords 0, datasize 8

} // namespace

TEST_F(CDataManagerFixture, PathNeverStoredReadsNothingWithAZeroInfo)
{
    // Both outputs start with other values, so the checks prove that the call overwrote them.
    NodeInfo reader{3, 4, 5, 6, 7};
    std::string out = "old";
    EXPECT_EQ(m_store->getDataByPath({9, 9, 9}, reader, out, -1, 0), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(reader, NodeInfo{});
    EXPECT_NE(CBaseNode::GetChild(Node({9, 9}), 9), nullptr) << "the read made the node";
}

TEST_F(CDataManagerFixture, PathOfMoreThan32ComponentsHasNoNode)
{
    const NodePath tooLong = LongPath(33);
    EXPECT_EQ(m_store->GetNode(tooLong), nullptr);
    EXPECT_NE(m_store->GetNode(LongPath(32)), nullptr);
    NodeInfo reader{3, 4, 0, 0, 0};
    // The result is 2, as for a path never stored, but here the caller's string and info stay
    // untouched.
    std::string out = "kept";
    EXPECT_EQ(m_store->getDataByPath(tooLong, reader, out, -1, 0), 2);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(reader.version, 3);
    NodeInfo info{1, 1, 1, 1, 1};
    EXPECT_EQ(m_store->getSequence(m_store->GetNode(tooLong), info), 0);
    m_store->SetDataByPath(tooLong, 1, 1, kStoredRecords, kLimits8, MakeRecords({1}), 0);
    EXPECT_EQ(m_store->getSizeByPath(tooLong, 0, 0, 8), 0);
    // The limit applies to the length of a path passed in, not to the depth of the tree.
    EXPECT_NE(m_store->GetChildNode(LongPath(32), 33), nullptr) << "one level beyond the limit by its parent";
}

TEST_F(CDataManagerFixture, SetAndReadByPath)
{
    const NodePath path{4, 515, 7};
    m_store->SetDataByPath(path, 1, 3, kStoredRecords, kLimits8, MakeRecords({1, 2, 3}), 0);
    NodeInfo info;
    ASSERT_EQ(m_store->getSequence(Node(path), info), 1);
    // The last two fields come from `kLimits8`: low half 0, high half 8.
    EXPECT_EQ(info, (NodeInfo{1, 3, kStoredRecords, 0, 8}));
    // Records are 8 bytes each, so keys 2 and 3 make 16; starting from zero below, all three make
    // 24.
    EXPECT_EQ(m_store->getSizeByPath(path, 1, 1, 8), 16) << "two records after key 1";
    EXPECT_EQ(m_store->getSizeByPath(path, 0, 0, 0), 24);
    EXPECT_EQ(ReadAll(path), MakeRecords({1, 2, 3}));
}

TEST_F(CDataManagerFixture, ParsedInfoAndScalarFormStoreAlike)
{
    const NodeInfo parsed{2, 3, kStoredRecords, 5, 8};
    // The packed argument splits at bit 16: 5 + 8 * 65536 = 524293 gives 5 and 8 as the last two
    // fields.
    EXPECT_EQ(NodeInfo::Of(2, 3, kStoredRecords, 5u | 8u << 16), parsed);
    m_store->SetData(Node({4, 515, 8}), parsed, MakeRecords({1, 2, 3}), 0);
    m_store->SetData(Node({4, 515, 9}), 2, 3, kStoredRecords, 5u | 8u << 16, MakeRecords({1, 2, 3}), 0);
    m_store->setSyncData(Node({4, 515, 10}), parsed, MakeRecords({1, 2, 3}), 0);
    m_store->SetData(nullptr, parsed, MakeRecords({1}), 0); // does nothing
    for (const NodePath& path : {NodePath{4, 515, 8}, NodePath{4, 515, 9}, NodePath{4, 515, 10}}) {
        EXPECT_EQ(Info(path), parsed) << path.ToString();
        EXPECT_EQ(ReadAll(path), MakeRecords({1, 2, 3})) << path.ToString();
    }
}

TEST_F(CDataManagerFixture, DelDataRaisesTheVersionAndDropsTheFiles)
{
    const NodePath path{4, 515, 7};
    m_store->SetDataByPath(path, 7, 3, kStoredRecords, kLimits8, MakeRecords({1, 2, 3}), 0);
    m_store->delData(path);
    // Only the version moves, from 7 to 8; the sequence stays 3 although no records remain.
    EXPECT_EQ(Info(path), (NodeInfo{8, 3, kStoredRecords, 0, 8}));
    EXPECT_EQ(ReadAll(path), "");
    // The manager lets go of the file before the test opens it directly.
    m_store->Release();
    std::shared_ptr<CStorage> storage;
    ASSERT_EQ(CStorage::Open(m_home.StoreFile(), storage), STORAGE_OK);
    std::vector<std::string> left;
    // The delete by mask serves as a probe: an empty `left` means that nothing matched.
    ASSERT_EQ(storage->DeleteFilesByMask("\\4\\515\\7", "*.*", &left), STORAGE_OK);
    EXPECT_TRUE(left.empty()) << "no files in the node's folder";
    EXPECT_TRUE(m_notices.Codes().empty());
}

TEST_F(CDataManagerFixture, InitializeTwiceOpensTheFileOnce)
{
    // Created once the store is already open, so the first `Initialize` below must count no
    // opening.
    CScriptedFaults faults;
    EXPECT_EQ(m_store->Initialize(), 1);
    EXPECT_EQ(faults.Count(StorageOp::Open), 0);
    m_store->Release();
    EXPECT_EQ(m_store->Initialize(), 1);
    EXPECT_EQ(m_store->Initialize(), 1);
    EXPECT_EQ(faults.Count(StorageOp::Open), 1);
}

TEST_F(CDataManagerFixture, StoreThatCannotOpenShowsTheMessageAndStaysClosed)
{
    // Needed because `Initialize` on an open store returns 1 without trying the file, and the
    // fault would never be met.
    m_store->Release();
    CScriptedFaults faults;
    faults.readOnly = true;
    EXPECT_EQ(m_store->Initialize(), 0);
    EXPECT_EQ(m_prompt.messages.back(), "CreateST error!");
    EXPECT_EQ(m_store->GetNode({1}), nullptr);
    m_store->SetDataByPath({1}, 1, 1, 0, 0, "x", 0); // does nothing
}

TEST_F(CDataManagerFixture, AfterReleaseNoNodesAndAHeldNodeFailsCleanly)
{
    const NodePath path{4, 515, 7};
    // This pointer keeps the node alive after the manager has dropped its own nodes.
    auto held = Node(path);
    held->addData(1, 1, NodeFlagInMemory | NodeFlagPersistent, 0, 0, "one", false);
    m_store->Release();
    EXPECT_EQ(m_store->GetNode(path), nullptr);
    NodeInfo reader{};
    std::string out;
    EXPECT_EQ(m_store->getDataByPath(path, reader, out, -1, 0), 2);

    // The held node keeps serving memory and skips its storage steps silently.
    EXPECT_EQ(held->addData(1, 2, NodeFlagInMemory | NodeFlagPersistent, 0, 0, "two", false), 1);
    // Without `NodeFlagInMemory` the closed store leaves no place for the data, hence 0 where the
    // call above gave 1.
    EXPECT_EQ(held->addData(1, 3, NodeFlagPersistent, 0, 0, "three", false), 0) << "nothing could keep it";
    reader = NodeInfo{1, 1, 0, 0, 0};
    EXPECT_EQ(m_store->getData(held, reader, out, -1, 0), 2);
    EXPECT_TRUE(m_notices.Codes().empty()) << "a closed store is no storage failure";

    ASSERT_EQ(m_store->Initialize(), 1);
    // Reopening builds a different node from the file, which holds only "one" with sequence 1;
    // "two" stayed in the held node's memory.
    EXPECT_NE(Node(path).get(), held.get());
    EXPECT_EQ(Info(path).sequence, 1) << "the held node did not write into the new store";
    EXPECT_EQ(ReadAll(path), "one");
}

TEST_F(CDataManagerFixture, ReleaseAndInitializeWhileOtherThreadsReadAndWrite)
{
    // The threads only read this path, so its content must be exactly the same at the end.
    const NodePath path{4, 515, 7};
    m_store->SetDataByPath(path, 1, 1, kStoredRecords, kLimits8, MakeRecords({1}), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // `t` is copied because the loop changes it while threads run; the rest may be references
        // since the threads are joined before those locals end.
        threads.emplace_back([&, t] {
            std::int32_t key = 1000 * (t + 1);
            while (!stop.load()) {
                NodeInfo reader{};
                std::string out;
                // Each thread writes its own node, 10, 11 or 12, so writers never compete for one
                // key sequence.
                NodePath mine{4, 515, static_cast<std::uint16_t>(10 + t)};
                ++key; // before the call: its arguments are evaluated in no set order
                m_store->SetDataByPath(mine, 1, key, kStoredRecords, kLimits8, MakeRecords({key}), 0);
                m_store->getDataByPath(path, reader, out, -1, 0);
                m_store->getDataByPath(mine, reader, out, -1, 0);
                ++reads;
            }
        });
    }
    // Calls from the threads may land between the two steps, so their results go unchecked; the
    // last cycle leaves the store open.
    for (int cycle = 0; cycle < 20; ++cycle) {
        m_store->Release();
        EXPECT_EQ(m_store->Initialize(), 1);
        std::this_thread::yield();
    }
    // Guarantees at least 50 passes in total, even if the cycles finish before the threads get
    // going.
    while (reads.load() < 50)
        std::this_thread::yield();
    // Must precede the joins, or the loops would never end.
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ReadAll(path), MakeRecords({1}));
    EXPECT_TRUE(m_notices.Codes().empty());
}

TEST_F(CDataManagerFixture, GarbageStorageFileBeforeStartIsMadeAnewAndLogged)
{
    m_store->SetDataByPath({1}, 1, 1, kStoredRecords, kLimits8, MakeRecords({1}), 0);
    m_store->Release();
    // A leftover write-ahead log could supply pages of the old database, so the damage must stand
    // alone.
    for (const char* extra : {"-wal", "-shm"})
        std::filesystem::remove(m_home.StoreFile() + extra);
    {
        std::ofstream out(m_home.StoreFile(), std::ios::binary | std::ios::trunc);
        out << std::string(3000, '\x7f');
    }
    ASSERT_EQ(m_store->Initialize(), 1);
    EXPECT_NE(m_home.ReadErrorLog().find("StorageIsCorrupted,  Remove:"), std::string::npos);
    EXPECT_EQ(Info({1}), NodeInfo{}) << "the old content is gone with the file";
    m_store->SetDataByPath({1}, 2, 1, kStoredRecords, kLimits8, MakeRecords({1}), 0);
    // Version 2 differs from the 1 stored at first, so a match can only come from the new file.
    Reload();
    EXPECT_EQ(Info({1}).version, 2) << "the new file works";
}

TEST_F(CDataManagerFixture, TruncatedStorageFileBeforeStartIsMadeAnewAndLogged)
{
    for (std::uint16_t id = 1; id <= 40; ++id)
        m_store->SetDataByPath({id}, 1, 1, kStoredRecords, kLimits8 | 0, MakeRecords({1}, 8), 0);
    m_store->SetDataByPath({99}, 1, 1, NodeFlagGrowing | NodeFlagPersistent, 0, std::string(30000, 'z'), 0);
    m_store->Release();
    for (const char* extra : {"-wal", "-shm"})
        std::filesystem::remove(m_home.StoreFile() + extra);
    auto size = std::filesystem::file_size(m_home.StoreFile());
    // Makes sure that the cut removes real content: half of more than 16384 bytes still leaves the
    // file's beginning intact, unlike the garbage case.
    ASSERT_GT(size, 16384u);
    std::filesystem::resize_file(m_home.StoreFile(), size / 2);

    ASSERT_EQ(m_store->Initialize(), 1);
    EXPECT_NE(m_home.ReadErrorLog().find("StorageIsCorrupted,  Remove:"), std::string::npos);
    // Recovery goes to the log only; the message prompt is for a store that cannot open.
    EXPECT_TRUE(m_prompt.messages.empty());
    m_store->SetDataByPath({1}, 5, 1, kStoredRecords, kLimits8, MakeRecords({1}), 0);
    EXPECT_EQ(Info({1}).version, 5);
}

TEST_F(CDataManagerFixture, SyncWatchBookkeeping)
{
    std::atomic<std::int32_t> counter{5};
    m_store->SetSyncWatchByPath({4}, &counter);
    // The watch is removed before the sync write, and `NodeFlagClearAfterSync` leaves the node
    // with a zero info once that call returns.
    m_store->ClearSyncWatch({4});
    m_store->SetSyncWatch(nullptr, &counter);
    m_store->setSyncDataByPath({4}, 1, 1, NodeFlagInMemory | NodeFlagClearAfterSync, 0, "x", 0);
    EXPECT_EQ(Info({4}), NodeInfo{});
}

TEST(CDataManager, GetInstanceIsOneObject)
{
    EXPECT_EQ(&CDataManager::GetInstance(), &CDataManager::GetInstance());
}

// What the driver stored and the failures it logged are the user's alone.
TEST_F(CDataManagerFixture, StoreFolderFileAndErrorLogAreTheUsersAlone)
{
    namespace fs = std::filesystem;
    // The write and the log entry come first so that the files whose permissions are compared
    // exist.
    m_store->SetDataByPath({4, 515, 7}, 1, 1, kStoredRecords, kLimits8, MakeRecords({1}), 0);
    WriteStorageErrorLog("a failure\r\n");
    // Compared for equality, so a single group or other bit fails the test; folders also carry the
    // owner's execute bit, needed to enter them.
    const auto userOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(m_home.Path() + "/data").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(m_home.StoreFile()).permissions(), userOnly);
    EXPECT_EQ(fs::status(m_home.StoreFile() + "-wal").permissions(), userOnly);
    EXPECT_EQ(fs::status(m_home.Path() + "/solfslog").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(m_home.ErrorLog()).permissions(), userOnly);
}
