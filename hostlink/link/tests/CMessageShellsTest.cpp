// The kept memory of the link's message values.
#include "hostlink/link/CMessageShells.h"

#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkMemory.h"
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

// Every block given back serves a later take, once.
TEST(CMessageShells, EveryBlockGivenBackServesALaterTakeOnce)
{
    CMessageShells shells;
    std::vector<void*> blocks;
    for (int i = 0; i < 600; ++i)
        blocks.push_back(shells.Take());
    for (void* block : blocks)
        shells.Give(block);
    EXPECT_EQ(shells.Count(), blocks.size());
    std::set<void*> taken;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        taken.insert(shells.Take());
    EXPECT_EQ(taken, std::set<void*>(blocks.begin(), blocks.end()));
    EXPECT_EQ(shells.Count(), 0u);
    for (void* block : taken)
        shells.Give(block);
}

// A value made by the link's memory is made in a kept block, which comes
// back with its last holder, and its buffer goes back to the kept buffers.
TEST(CMessageShells, AMessageMadeInABlockGivesItBackWithItsLastHolder)
{
    CLinkBudget budget;
    CLinkMemory memory(budget);
    auto buffer = std::make_unique<WorkItem>();
    buffer->bytes.assign(1000, 'x');
    LinkMessage message = memory.Make(std::move(buffer), HostPost::Other(), {}, 0);
    auto holder = message;
    message.reset();
    EXPECT_EQ(memory.KeptValues(), 0u);
    EXPECT_EQ(memory.KeptBuffers(), 0u);
    holder.reset();
    EXPECT_EQ(memory.KeptValues(), 1u);
    EXPECT_EQ(memory.KeptBuffers(), 1u);
}

} // namespace
