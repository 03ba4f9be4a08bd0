// The kept memory of the link's message values, and a batch of messages let
// go at once.
#include "hostlink/link/CMessageShells.h"

#include "foundation/thread/CWorkItemPool.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/LinkMessage.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(CMessageShells, ABlockGivenBackServesTheNextTakeAndTheKeptStayWithinTheBound)
{
    CMessageShells shells;
    void* first = shells.Take();
    shells.Give(first);
    EXPECT_EQ(shells.Count(), 1u);
    EXPECT_EQ(shells.Take(), first);
    shells.Give(first);

    std::vector<void*> many;
    for (std::size_t i = 0; i < CMessageShells::kKeptShells + 100; ++i)
        many.push_back(shells.Take());
    for (void* block : many)
        shells.Give(block);
    EXPECT_LE(shells.Count(), CMessageShells::kKeptShells);
    EXPECT_GE(shells.Count(), CMessageShells::kKeptShells / 2);
}

TEST(CMessageShells, ABatchKeepsWhatItsThreadGivesBackUntilItsEnd)
{
    CMessageShells shells;
    CMessageShells other;
    std::vector<void*> blocks;
    for (int i = 0; i < 600; ++i) // past one batch's room
        blocks.push_back(shells.Take());
    void* another = other.Take();
    {
        const CMessageShells::CBatch batch(shells);
        for (std::size_t i = 0; i < 10; ++i)
            shells.Give(blocks[i]);
        EXPECT_EQ(shells.Count(), 0u); // gathered, not yet given back
        other.Give(another);           // another's blocks are not the batch's
        EXPECT_EQ(other.Count(), 1u);
        for (std::size_t i = 10; i < blocks.size(); ++i)
            shells.Give(blocks[i]);
    }
    EXPECT_EQ(shells.Count(), blocks.size());
    // Every block comes back once.
    std::set<void*> taken;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        taken.insert(shells.Take());
    EXPECT_EQ(taken, std::set<void*>(blocks.begin(), blocks.end()));
    for (void* block : taken)
        shells.Give(block);
}

TEST(CMessageShells, AMessageMadeInABlockGivesItBackWithItsLastHolder)
{
    CMessageShells shells;
    CLinkBudget budget;
    auto message = std::allocate_shared<const CLinkMessage>(CMessageShells::Allocator<CLinkMessage>(&shells),
                                                            std::make_shared<const std::string>("quote"),
                                                            HostPost::Other(), &budget);
    auto holder = message;
    message.reset();
    EXPECT_EQ(shells.Count(), 0u);
    EXPECT_GT(budget.HeldBytes(), 0);
    holder.reset();
    EXPECT_EQ(shells.Count(), 1u);
    EXPECT_EQ(budget.HeldBytes(), 0);
}

// A batch let go at once: the memory of the messages that go is uncounted
// and their buffers kept again; one held elsewhere stays, counted.
TEST(CLinkMessage, ABatchLetGoUncountsAndKeepsTheBuffersOfTheMessagesThatGo)
{
    CWorkItemPool pool(16, 1u << 20, 1u << 20);
    CLinkBudget budget;
    std::vector<LinkMessage> batch;
    for (int i = 0; i < 3; ++i) {
        auto buffer = std::make_unique<WorkItem>();
        buffer->bytes.assign(1000, 'x');
        batch.push_back(
            std::make_shared<const CLinkMessage>(std::move(buffer), HostPost::Other(), &pool, &budget));
    }
    const LinkMessage kept = batch[1];
    const std::int64_t keptHeld = kept->Held();
    std::vector<WorkItemPtr> room;
    room.reserve(4);
    CLinkMessage::ReleaseAll(batch, pool, budget, room);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(room.empty());
    EXPECT_EQ(pool.Count(), 2u);
    EXPECT_EQ(budget.HeldBytes(), keptHeld);
    EXPECT_EQ(kept->Bytes(), std::string(1000, 'x'));
}

} // namespace
