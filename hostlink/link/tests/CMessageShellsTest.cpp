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

WorkItemPtr Buffer(std::size_t bytes, char fill)
{
    auto buffer = std::make_unique<WorkItem>();
    buffer->bytes.assign(bytes, fill);
    return buffer;
}

// A batch let go at once, messages of their own and shared values: the
// memory of those that go is uncounted and their buffers kept again; a value
// held elsewhere stays, counted.
TEST(CQueuedMessage, ABatchLetGoUncountsAndKeepsTheBuffersOfTheMessagesThatGo)
{
    CWorkItemPool pool(16, 1u << 20, 1u << 20);
    CLinkBudget budget;
    std::vector<CQueuedMessage> batch;
    for (int i = 0; i < 3; ++i)
        batch.emplace_back(
            std::make_shared<const CLinkMessage>(Buffer(1000, 'x'), HostPost::Other(), &pool, &budget));
    for (int i = 0; i < 2; ++i)
        batch.emplace_back(Buffer(500, 'o'), HostPost::Quote(HostQuote::Stock({302, 0, 0x4853, true}, i)),
                           &pool, &budget);
    const LinkMessage kept = batch[1].Shared();
    const std::int64_t keptHeld = kept->Held();
    EXPECT_EQ(budget.HeldBytes(), 3 * keptHeld + batch[3].Held() + batch[4].Held());
    std::vector<WorkItemPtr> room;
    room.reserve(5);
    CQueuedMessage::ReleaseAll(batch, pool, budget, room);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(room.empty());
    EXPECT_EQ(pool.Count(), 4u);
    EXPECT_EQ(budget.HeldBytes(), keptHeld);
    EXPECT_EQ(kept->Bytes(), std::string(1000, 'x'));
}

// A message of its own holds what its value would, keeps its word and, let
// go alone, gives its buffer back uncounted.
TEST(CQueuedMessage, AMessageOfItsOwnIsCountedAsItsValueWouldBeAndKeepsItsWord)
{
    CWorkItemPool pool(16, 1u << 20, 1u << 20);
    CLinkBudget budget;
    const QuoteStream stream{302, 0, 0x4853, true};
    {
        CQueuedMessage own(Buffer(700, 'q'), HostPost::Quote(HostQuote::Stock(stream, 600519)), &pool,
                           &budget);
        const CLinkMessage value(Buffer(700, 'q'), HostPost::Quote(HostQuote::Stock(stream, 600519)), nullptr,
                                 nullptr);
        EXPECT_EQ(own.Held(), value.Held());
        EXPECT_EQ(budget.HeldBytes(), own.Held());
        EXPECT_EQ(own.Bytes(), std::string(700, 'q'));
        const HostPost post = own.Post();
        EXPECT_EQ(post.kind, HostPostKind::kQuote);
        EXPECT_EQ(post.quote.scope, HostQuote::Scope::kStock);
        EXPECT_EQ(post.quote.stream, stream);
        EXPECT_EQ(post.quote.code, 600519);
        CQueuedMessage moved(std::move(own));
        EXPECT_EQ(budget.HeldBytes(), moved.Held()); // counted once, by whoever holds it
    }
    EXPECT_EQ(budget.HeldBytes(), 0);
    EXPECT_EQ(pool.Count(), 1u);
    EXPECT_FALSE(CQueuedMessage::OwnsItsWord(HostPost::Answer("request")));
    const QuoteEntry entries[] = {{1, 0}, {2, 10}};
    EXPECT_FALSE(CQueuedMessage::OwnsItsWord(HostPost::Quote(HostQuote::Stocks(stream, entries))));
    EXPECT_TRUE(CQueuedMessage::OwnsItsWord(HostPost::Quote(HostQuote::Whole(stream))));
    EXPECT_TRUE(CQueuedMessage::OwnsItsWord(HostPost::State()));
}

// Shared for an outbox, a message of its own becomes a value that takes its
// buffer, word and count over, never counted twice meanwhile; when the value
// cannot be made, the message stays as it was.
TEST(CQueuedMessage, SharedItBecomesAValueThatTakesItsCountOver)
{
    CWorkItemPool pool(16, 1u << 20, 1u << 20);
    CLinkBudget budget;
    const QuoteStream stream{302, 0, 0x4853, true};
    CQueuedMessage own(Buffer(900, 's'), HostPost::Quote(HostQuote::Stock(stream, 7)), &pool, &budget);
    const std::int64_t held = own.Held();

    EXPECT_FALSE(own.Share([](WorkItemPtr&&, const HostPost&) { return LinkMessage(); }));
    EXPECT_EQ(own.Bytes(), std::string(900, 's'));
    EXPECT_EQ(budget.HeldBytes(), held);

    const LinkMessage& value = own.Share([&](WorkItemPtr&& buffer, const HostPost& post) {
        EXPECT_EQ(budget.HeldBytes(), 0); // not counted twice while it is made
        return std::make_shared<const CLinkMessage>(std::move(buffer), post, &pool, &budget);
    });
    ASSERT_TRUE(value);
    EXPECT_EQ(own.Shared(), value);
    EXPECT_EQ(value->Bytes(), std::string(900, 's'));
    EXPECT_EQ(value->Quote().code, 7);
    EXPECT_EQ(value->Holding().queued, 1);
    EXPECT_EQ(own.Held(), held);
    EXPECT_EQ(budget.HeldBytes(), held);
    EXPECT_EQ(budget.PeakBytes(), held);
    const LinkMessage holder = value;
    own = CQueuedMessage();
    EXPECT_EQ(budget.HeldBytes(), held); // the value's holder keeps it
}

// Messages are counted as held once admitted (Reserve), before any is made;
// made together, they are counted once for them all: exactly what they hold
// at the end, each budget its own, and nothing for what was admitted and not
// made.
TEST(CLinkMessage, MessagesMadeTogetherAreCountedOnceAdmittedAndExactlyOnceMade)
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
        ASSERT_TRUE(budget.Reserve(10000, 2));
        EXPECT_EQ(budget.HeldBytes(), 10000); // before any is made
        const CLinkMessage::CMadeTogether made(budget, 10000);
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
        ASSERT_TRUE(budget.Reserve(1, 1));
        const CLinkMessage::CMadeTogether made(budget, 1);
        first = make(&budget);
    }
    EXPECT_EQ(budget.HeldBytes(), first->Held());
    EXPECT_EQ(budget.PeakBytes(), 10000);
    first.reset();
    // Admitted, and dropped before it was made.
    {
        ASSERT_TRUE(budget.Reserve(5000, 1));
        const CLinkMessage::CMadeTogether made(budget, 5000);
    }
    EXPECT_EQ(budget.HeldBytes(), 0);
}

} // namespace
