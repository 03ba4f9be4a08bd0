// What the nodes of one store hold in memory stays within the store's bound,
// whatever the server flags: past it a node is kept in the store's file (or,
// without one, emptied) with one line, and a node let go leaves memory.
#include "foundation/store/NodeMemory.h"

#include "foundation/store/tests/NodeStoreFixture.h"
#include "testsupport/LogLineCheck.h"

#include <gtest/gtest.h>
#include <string>

namespace {

constexpr std::size_t kBound = 64 << 10;
constexpr std::size_t kNodeBytes = 4 << 10;
constexpr int kNodes = 40; // 160 KiB flagged in memory: more than twice the bound
constexpr char kLine[] = "the node store holds ";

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

// The store with a small bound over a private program folder.
class NodeMemory : public CNodeStoreFixture, public ::testing::TestWithParam<Shape>
{
protected:
    NodeMemory()
    {
        m_store->Release();
        m_store = std::make_unique<CDataManager>(kBound);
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
    // The file keeps those it took across a start (those kept in memory
    // are gone, as a node flagged in memory only is after a start).
    Reload();
    int kept = 0;
    for (int i = 0; i < kNodes; ++i) {
        const bool whole = ReadAll(PathOf(i)) == Whole(i, 1);
        EXPECT_TRUE(whole || Info(PathOf(i)).version == 0) << i;
        kept += whole;
    }
    EXPECT_GE(kept, kNodes / 2);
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
