// What the nodes of one store hold in memory stays within the store's bound,
// whatever the server flags: past it a node is kept in the store's file (or,
// without one, emptied) with one line, and a node let go leaves memory. What
// the file takes of them stays within a bound of its own, for one run.
#include "foundation/store/NodeMemory.h"

#include "foundation/store/NodeSpill.h"
#include "foundation/store/tests/NodeStoreFixture.h"
#include "testsupport/LogLineCheck.h"

#include <gtest/gtest.h>
#include <string>

namespace {

constexpr std::size_t kBound = 64 << 10;
constexpr std::size_t kFileBound = 256 << 10;
constexpr std::size_t kNodeBytes = 4 << 10;
constexpr int kNodes = 40; // 160 KiB flagged in memory: more than twice the bound
constexpr int kMany = 120; // 480 KiB: past both bounds together
constexpr char kLine[] = "the node store holds ";
constexpr char kFileLine[] = "the node store's file holds ";

int CountOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

NodePath PathOf(int i)
{
    return NodePath{7, 10000, 8, static_cast<std::uint16_t>(i + 2)};
}

// How a server's node keeps its data: its flags (beside the in-memory one),
// its records' size, and the bytes of node `i`, version `version`.
struct Shape
{
    const char* name;
    std::uint32_t flags;
    std::uint16_t datasize;
};

const Shape kShapes[] = {
    {"Records", NodeFlagStructured, 8},
    {"Growing", NodeFlagGrowing, 0},
    {"Pieces", 0, 0},
};

std::string BytesOf(const Shape& shape, int i, int part = 0)
{
    if (shape.datasize == 0)
        return std::string(kNodeBytes, static_cast<char>('a' + (i + part) % 26));
    std::string records;
    for (int k = 0; k < static_cast<int>(kNodeBytes / 8); ++k)
        records += MakeRecords({1000 * part + k + 1}); // keys from 1: a new reader gets those past 0
    return records;
}

// The store with small bounds over a private program folder.
class NodeMemory : public CNodeStoreFixture, public ::testing::TestWithParam<Shape>
{
protected:
    NodeMemory()
    {
        m_store->Release();
        m_store = std::make_unique<CDataManager>(kBound, kFileBound);
        EXPECT_EQ(m_store->Initialize(), 1);
    }
    const Shape& S() const { return GetParam(); }
    // Adds part `part` of node `i` (a growing node's sequence is its length,
    // a piece node's the part's number).
    int AddPart(int i, int part, std::uint32_t more = 0, std::int32_t version = 1)
    {
        const std::string data = BytesOf(S(), i, part);
        const std::int32_t sequence =
            S().flags & NodeFlagGrowing ? static_cast<std::int32_t>(kNodeBytes) * (part + 1) : part + 1;
        return Add(PathOf(i), version, sequence, S().flags | NodeFlagInMemory | more, 0, S().datasize, data);
    }
    std::string Whole(int i, int parts) const
    {
        std::string whole;
        for (int part = 0; part < parts; ++part)
            whole += BytesOf(S(), i, part);
        return whole;
    }
    // What the store's file holds of nodes 0 .. count - 1 (their first part's
    // data file, and whether any NodeInfo of theirs is there), as the file
    // itself says with the store closed; the store opens again after.
    struct Stored
    {
        std::int64_t bytes = 0;
        int infos = 0;
    };
    Stored InTheFile(int count)
    {
        m_store->Release();
        Stored stored;
        std::shared_ptr<CStorage> file;
        EXPECT_EQ(CStorage::Open(m_home.StoreFile(), file), STORAGE_OK);
        for (int i = 0; file && i < count; ++i) {
            const std::string folder = "\\7\\10000\\8\\" + std::to_string(i + 2);
            const char* data =
                S().datasize == 0 && !(S().flags & NodeFlagGrowing) ? "\\node.data1" : "\\node.data";
            std::int64_t size = 0;
            if (file->GetFileSize(folder + data, size) == STORAGE_OK)
                stored.bytes += size;
            bool exists = false;
            file->FileExists(folder + "\\node.info", exists);
            stored.infos += exists;
        }
        if (file)
            file->Close();
        EXPECT_EQ(m_store->Initialize(), 1);
        return stored;
    }
};

INSTANTIATE_TEST_SUITE_P(Shapes, NodeMemory, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return std::string(info.param.name);
                         });

// Mended: every node flagged in memory kept its bytes until the quit (a tick
// index of 10,000 pages of 53 KB held 536 MB) while the store's file stayed
// empty. Past the bound the nodes are kept in the file, read back whole.
TEST_P(NodeMemory, NodesPastTheBoundAreKeptInTheStoresFileWithOneLine)
{
    const logcheck::CLogLines said;
    for (int i = 0; i < kNodes; ++i) {
        ASSERT_EQ(AddPart(i, 0), 1) << i;
        EXPECT_LE(m_store->MemoryHeld(), kBound) << "after node " << i;
    }
    EXPECT_GE(m_store->MemoryHeld(), kBound / 2); // the memory is used up to the bound
    for (int i = 0; i < kNodes; ++i)
        EXPECT_TRUE(ReadAll(PathOf(i)) == Whole(i, 1)) << i;
    EXPECT_EQ(CountOf(said.Since(), kLine), 1) << said.Since();
    EXPECT_GT(m_store->FileHeld(), 0u);
    // The file keeps them for the run only, as memory would: a start drops
    // them, and they are asked for again.
    Reload();
    for (int i = 0; i < kNodes; ++i)
        EXPECT_EQ(Info(PathOf(i)).version, 0) << i;
    EXPECT_EQ(InTheFile(kNodes).infos, 0);
    EXPECT_EQ(m_store->FileHeld(), 0u);
}

// Mended: what passed the memory's bound went to the store's file without a
// bound of its own (a tick index of 10,000 pages of 53 KB flagged in memory
// made a data.st of 538 MB). Past the file's bound too, the nodes are emptied,
// to be asked for again, with one line; the file holds at most its bound of
// them, those it took read back whole, and the next start drops them.
TEST_P(NodeMemory, PastTheFilesBoundTooTheNodesAreEmptiedWithOneLine)
{
    const logcheck::CLogLines said;
    for (int i = 0; i < kMany; ++i) {
        ASSERT_EQ(AddPart(i, 0), 1) << i;
        EXPECT_LE(m_store->MemoryHeld(), kBound) << "after node " << i;
        EXPECT_LE(m_store->FileHeld(), kFileBound) << "after node " << i;
    }
    int kept = 0;
    int emptied = 0;
    for (int i = 0; i < kMany; ++i) {
        const bool whole = ReadAll(PathOf(i)) == Whole(i, 1);
        const bool empty = Info(PathOf(i)).version == 0;
        EXPECT_TRUE(whole || empty) << i;
        kept += whole;
        emptied += empty;
    }
    EXPECT_GT(emptied, 0);
    // Both bounds are used.
    EXPECT_GE(kept * kNodeBytes, (kBound + kFileBound) / 2) << kept << " nodes kept";
    EXPECT_EQ(CountOf(said.Since(), kLine), 1) << said.Since();
    EXPECT_EQ(CountOf(said.Since(), kFileLine), 1) << said.Since();
    const Stored stored = InTheFile(kMany);
    EXPECT_GT(stored.bytes, 0);
    EXPECT_LE(stored.bytes, static_cast<std::int64_t>(kFileBound));
    // InTheFile opened the store again: the run's nodes are dropped.
    EXPECT_EQ(InTheFile(kMany).infos, 0);
}

// A node that grows in the file past the file's bound is emptied in the
// update that would take it past (the file never keeps it), with one line;
// its next version is kept again.
TEST_P(NodeMemory, ANodeThatGrowsInTheFilePastItsBoundIsEmptied)
{
    constexpr int kParts = 100; // 400 KiB
    const logcheck::CLogLines said;
    int emptiedAt = -1;
    for (int part = 0; part < kParts && emptiedAt < 0; ++part) {
        ASSERT_EQ(AddPart(0, part), 1) << part;
        EXPECT_LE(m_store->FileHeld(), kFileBound) << "after part " << part;
        if (Info(PathOf(0)).version == 0)
            emptiedAt = part;
    }
    EXPECT_GE(emptiedAt * kNodeBytes, kFileBound / 2);
    EXPECT_LT(m_store->FileHeld(), kNodeBytes) << "what the node took is given back";
    EXPECT_EQ(CountOf(said.Since(), kFileLine), 1) << said.Since();
    ASSERT_EQ(AddPart(0, 0, 0, 2), 1);
    EXPECT_TRUE(ReadAll(PathOf(0)) == Whole(0, 1));
}

// Nodes let go go to the file within its bound; past it they are emptied.
TEST_P(NodeMemory, NodesLetGoPastTheFilesBoundAreEmptied)
{
    int kept = 0;
    for (int i = 0; i < kMany; ++i) {
        ASSERT_EQ(AddPart(i, 0), 1) << i;
        m_store->LetGo(PathOf(i));
        EXPECT_EQ(m_store->MemoryHeld(), 0u) << i;
        EXPECT_LE(m_store->FileHeld(), kFileBound) << i;
        const bool whole = ReadAll(PathOf(i)) == Whole(i, 1);
        EXPECT_TRUE(whole || Info(PathOf(i)).version == 0) << i;
        kept += whole;
    }
    EXPECT_GE(kept * kNodeBytes, kFileBound / 2);
    EXPECT_LT(kept, kMany);
}

// A node that an older driver left in the file past its memory (it kept such
// nodes for good, and listed none) is dropped as the node is made, and asked
// for again.
TEST_P(NodeMemory, ANodeAnotherRunLeftInTheFileIsDroppedAsItIsMade)
{
    ASSERT_EQ(AddPart(0, 0), 1);
    m_store->LetGo(PathOf(0));
    m_store->Release();
    {
        std::shared_ptr<CStorage> file;
        ASSERT_EQ(CStorage::Open(m_home.StoreFile(), file), STORAGE_OK);
        bool exists = false;
        EXPECT_EQ(file->FileExists("\\7\\10000\\8\\2\\node.info", exists), STORAGE_OK);
        EXPECT_TRUE(exists);
        // The file as an older driver leaves it: without the run's list.
        ASSERT_EQ(file->DeleteFile(node_spill::kListFile), STORAGE_OK);
        file->Close();
    }
    ASSERT_EQ(m_store->Initialize(), 1);
    EXPECT_EQ(Info(PathOf(0)).version, 0);
    EXPECT_EQ(ReadAll(PathOf(0)), "");
    EXPECT_EQ(InTheFile(1).infos, 0);
}

// One node that grows past the bound moves to the file whole and goes on
// there: its later parts follow on, and a reader gets them all.
TEST_P(NodeMemory, ANodeThatGrowsPastTheBoundGoesOnInTheFile)
{
    constexpr int kParts = 40;
    for (int part = 0; part < kParts; ++part) {
        ASSERT_EQ(AddPart(0, part), 1) << part;
        EXPECT_LE(m_store->MemoryHeld(), kBound) << "after part " << part;
    }
    EXPECT_TRUE(ReadAll(PathOf(0)) == Whole(0, kParts));
    EXPECT_EQ(Info(PathOf(0)).flags & NodeFlagInMemory, NodeFlagInMemory)
        << "the server's flags stay the node's";
    // Its next version is held in memory again.
    ASSERT_EQ(AddPart(0, 0, 0, 2), 1);
    EXPECT_GT(m_store->MemoryHeld(), 0u);
    EXPECT_TRUE(ReadAll(PathOf(0)) == Whole(0, 1));
}

// A node let go (a frame was built of it) leaves memory; the file keeps it,
// and what follows on in the same version too, until its next version.
TEST_P(NodeMemory, ANodeLetGoLeavesMemoryAndIsReadFromTheFile)
{
    ASSERT_EQ(AddPart(0, 0), 1);
    EXPECT_GE(m_store->MemoryHeld(), kNodeBytes);
    m_store->LetGo(PathOf(0));
    EXPECT_EQ(m_store->MemoryHeld(), 0u);
    EXPECT_TRUE(ReadAll(PathOf(0)) == Whole(0, 1));
    ASSERT_EQ(AddPart(0, 1), 1);
    EXPECT_EQ(m_store->MemoryHeld(), 0u);
    EXPECT_TRUE(ReadAll(PathOf(0)) == Whole(0, 2));
    // Nothing for a node that is not there.
    m_store->LetGo(PathOf(kNodes));
    EXPECT_EQ(Info(PathOf(kNodes)).version, 0);
}

// Nodes the file kept in memory before are loaded only while the bound has
// room; the rest is read from the file.
TEST_P(NodeMemory, StoredNodesAreLoadedIntoMemoryOnlyWithinTheBound)
{
    for (int i = 0; i < kNodes; ++i)
        ASSERT_EQ(AddPart(i, 0, NodeFlagPersistent), 1) << i;
    Reload();
    for (int i = 0; i < kNodes; ++i) {
        EXPECT_TRUE(ReadAll(PathOf(i)) == Whole(i, 1)) << i;
        EXPECT_LE(m_store->MemoryHeld(), kBound) << "after node " << i;
    }
}

// Without a storage file (the program folder may not be written) the nodes
// past the bound are emptied, so that they are asked for again, and a node
// let go is emptied too.
TEST_P(NodeMemory, WithoutAFileTheNodesPastTheBoundAreEmptied)
{
    auto memory = std::make_shared<CNodeMemory>(kBound);
    auto root =
        CBaseNode::CreateRoot(std::make_shared<NodeStoreContext>(NodeStoreContext{nullptr, {}, memory}));
    const logcheck::CLogLines said;
    int kept = 0;
    for (int i = 0; i < kNodes; ++i) {
        auto node = CBaseNode::CreateChild(static_cast<std::uint16_t>(i + 1), root);
        const std::string data = BytesOf(S(), i);
        const std::int32_t sequence = S().flags & NodeFlagGrowing ? static_cast<std::int32_t>(kNodeBytes) : 1;
        ASSERT_EQ(node->addData(1, sequence, S().flags | NodeFlagInMemory, 0, S().datasize, data, false), 1);
        EXPECT_LE(memory->Held(), kBound) << "after node " << i;
        kept += node->GetNodeInfo().version == 1;
    }
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kNodes);
    EXPECT_EQ(CountOf(said.Since(), kLine), 1) << said.Since();
    auto first = CBaseNode::GetChild(root, 1);
    ASSERT_TRUE(first);
    first->LetGo();
    EXPECT_EQ(first->GetNodeInfo().version, 0);
    root.reset();
    first.reset();
    EXPECT_EQ(memory->Held(), 0u) << "an ended node gives its part back";
}

} // namespace
