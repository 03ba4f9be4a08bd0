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

TEST(CMessageShells, ATakeBatchServesItsThreadFromBlocksTakenAtOnceAndGivesBackWhatItDidNotServe)
{
    CMessageShells shells;
    CMessageShells other;
    std::vector<void*> kept;
    for (int i = 0; i < 10; ++i)
        kept.push_back(shells.Take());
    for (void* block : kept)
        shells.Give(block);
    void* elsewhere = other.Take();
    other.Give(elsewhere);
    {
        const CMessageShells::CTakeBatch batch(shells, 4);
        EXPECT_EQ(shells.Count(), 6u); // four taken at once
        EXPECT_EQ(shells.Take(), kept[0]);
        EXPECT_EQ(shells.Take(), kept[1]);
        EXPECT_EQ(other.Take(), elsewhere); // another's takes are not the batch's
        other.Give(elsewhere);
        EXPECT_EQ(shells.Count(), 6u);
    }
    EXPECT_EQ(shells.Count(), 8u); // the two it did not serve are kept again
    shells.Give(kept[0]);
    shells.Give(kept[1]);
    // A batch asked for more than is kept serves what there is, then new blocks.
    std::set<void*> taken;
    {
        const CMessageShells::CTakeBatch batch(shells, 20);
        EXPECT_EQ(shells.Count(), 0u);
        for (int i = 0; i < 12; ++i)
            taken.insert(shells.Take());
    }
    EXPECT_EQ(taken.size(), 12u);
    EXPECT_EQ(shells.Count(), 0u);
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

// Messages made together are counted once for them all: at least what they
// hold at once, exactly what they hold at the end, each budget its own.
TEST(CLinkMessage, MessagesMadeTogetherAreCountedAtOnceAndExactlyOnceMade)
{
    CLinkBudget budget;
    CLinkBudget another;
    auto make = [](CLinkBudget* counting) {
        return std::make_shared<const CLinkMessage>(std::make_shared<const std::string>("quote"),
                                                    HostPost::Other(), counting);
    };
    LinkMessage first;
    LinkMessage second;
    LinkMessage elsewhere;
    {
        const CLinkMessage::CMadeTogether made(budget, 10000);
        EXPECT_EQ(budget.HeldBytes(), 10000); // before any is made
        first = make(&budget);
        second = make(&budget);
        elsewhere = make(&another);
        EXPECT_EQ(budget.HeldBytes(), 10000);
        EXPECT_EQ(another.HeldBytes(), elsewhere->Held());
    }
    EXPECT_EQ(budget.HeldBytes(), first->Held() + second->Held());
    EXPECT_EQ(budget.PeakBytes(), 10000);
    first.reset();
    second.reset();
    EXPECT_EQ(budget.HeldBytes(), 0);
    // Counted short of what they hold: the rest at the end.
    {
        const CLinkMessage::CMadeTogether made(budget, 1);
        first = make(&budget);
    }
    EXPECT_EQ(budget.HeldBytes(), first->Held());
    EXPECT_EQ(budget.PeakBytes(), 10000);
}

} // namespace
