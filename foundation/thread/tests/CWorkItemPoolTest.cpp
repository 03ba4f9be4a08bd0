#include "foundation/thread/CWorkItemPool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

TEST(CWorkItemPool, GivesAnItemBackWithItsMemoryAndNoBytes)
{
    CWorkItemPool pool(4, 1 << 20, 1 << 20);
    WorkItemPtr item = pool.Take();
    ASSERT_TRUE(item);
    item->type = 7;
    item->bytes.assign(5000, 'x');
    const char* memory = item->bytes.data();
    const WorkItem* kept = item.get();
    pool.Give(std::move(item));
    EXPECT_EQ(pool.Count(), 1u);

    WorkItemPtr again = pool.Take();
    ASSERT_EQ(again.get(), kept);
    EXPECT_EQ(again->type, 0);
    EXPECT_TRUE(again->bytes.empty());
    EXPECT_GE(again->bytes.capacity(), 5000u);
    again->bytes.assign(4000, 'y');
    EXPECT_EQ(again->bytes.data(), memory); // no fresh memory for a message that fits
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_TRUE(pool.Take()); // an empty pool makes a new item
}

// The memory that came back longest ago serves first, also across items
// given back while a take works through what it moved over.
TEST(CWorkItemPool, ItemsServeAgainInTheOrderGivenBack)
{
    CWorkItemPool pool(8, 4096, 1 << 20);
    std::vector<WorkItemPtr> held;
    std::vector<const WorkItem*> order;
    for (int i = 0; i < 4; ++i) {
        held.push_back(pool.Take());
        held.back()->bytes.assign(100, 'o');
        order.push_back(held.back().get());
    }
    for (int i = 0; i < 3; ++i)
        pool.Give(std::move(held[static_cast<std::size_t>(i)]));
    EXPECT_EQ(pool.Take().get(), order[0]);
    pool.Give(std::move(held[3]));
    EXPECT_EQ(pool.Take().get(), order[1]);
    EXPECT_EQ(pool.Take().get(), order[2]);
    EXPECT_EQ(pool.Take().get(), order[3]);
    EXPECT_EQ(pool.Count(), 0u);
}

// Taking many at once serves the kept items as one take after another
// would, and new ones once the pool runs dry.
TEST(CWorkItemPool, TakingManyServesTheKeptItemsInOrderThenNewOnes)
{
    CWorkItemPool pool(8, 4096, 1 << 20);
    std::vector<WorkItemPtr> held(3);
    std::vector<const WorkItem*> order;
    for (auto& item : held) {
        item = pool.Take();
        item->bytes.assign(100, 'o');
        order.push_back(item.get());
    }
    pool.GiveAll(held);
    std::vector<WorkItemPtr> taken(5);
    ASSERT_TRUE(pool.TakeAll(taken));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(taken[i].get(), order[i]) << i;
        EXPECT_GE(taken[i]->bytes.capacity(), 100u);
    }
    for (std::size_t i = 3; i < 5; ++i) {
        ASSERT_TRUE(taken[i]) << i;
        EXPECT_TRUE(taken[i]->bytes.empty());
    }
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_EQ(pool.KeptBytes(), 0u);
}

TEST(CWorkItemPool, KeepsNoMoreThanItsBounds)
{
    struct Case
    {
        const char* what;
        std::vector<std::size_t> sizes; // the bytes of the items given, in order
        std::size_t kept;
    };
    const Case cases[] = {
        {"the count", {100, 100, 100, 100}, 3},
        {"an item's memory", {100, 5000, 100}, 2},
        {"the memory in all", {1000, 1000, 1000}, 2},
    };
    for (const auto& c : cases) {
        CWorkItemPool pool(3, 4096, 2500);
        std::vector<WorkItemPtr> held;
        for (std::size_t size : c.sizes) {
            held.push_back(pool.Take());
            held.back()->bytes.assign(size, 'z');
        }
        for (auto& item : held)
            pool.Give(std::move(item));
        EXPECT_EQ(pool.Count(), c.kept) << c.what;
        EXPECT_LE(pool.KeptBytes(), 2500u) << c.what;
    }
}

TEST(CWorkItemPool, ManyItemsHeldAtOnceAreKeptUpToTheBound)
{
    CWorkItemPool pool(8, 4096, 1 << 20);
    std::vector<WorkItemPtr> held;
    for (int i = 0; i < 20; ++i) {
        held.push_back(pool.Take());
        held.back()->bytes.assign(1000, 'a');
    }
    for (auto& item : held)
        pool.Give(std::move(item));
    EXPECT_EQ(pool.Count(), 8u);
    // Taking and giving in a loop keeps reusing the same memory: nothing grows.
    for (int round = 0; round < 1000; ++round) {
        WorkItemPtr item = pool.Take();
        item->bytes.assign(900, 'b');
        pool.Give(std::move(item));
    }
    EXPECT_EQ(pool.Count(), 8u);
    EXPECT_LE(pool.KeptBytes(), 8u * 4096u);
}

TEST(CWorkItemPool, NullIsIgnored)
{
    CWorkItemPool pool(2, 100, 100);
    pool.Give(nullptr);
    EXPECT_EQ(pool.Count(), 0u);
}

TEST(CWorkItemPool, AWantedSizeFindsANearItemWithEnoughMemory)
{
    CWorkItemPool pool(8, 1 << 20, 1 << 22);
    std::vector<WorkItemPtr> held;
    for (std::size_t size : {800u, 800u, 100000u}) {
        held.push_back(pool.Take());
        held.back()->bytes.assign(size, 'w');
    }
    const WorkItem* big = held[2].get();
    for (auto& item : held)
        pool.Give(std::move(item));
    WorkItemPtr item = pool.Take(90000);
    EXPECT_EQ(item.get(), big); // not the next, but the one that fits
    WorkItemPtr small = pool.Take(90000);
    ASSERT_TRUE(small);
    EXPECT_LT(small->bytes.capacity(), 90000u); // none fits: the next one
    EXPECT_EQ(pool.Count(), 1u);
}

// With a most, the search takes the near item whose memory lies between the
// wanted and the most; an item outside it comes without its memory.
TEST(CWorkItemPool, AWantedRoomTakesAFittingItemAndNoOtherMemory)
{
    CWorkItemPool pool(8, 1 << 20, 1 << 22);
    std::vector<WorkItemPtr> held;
    for (std::size_t size : {500000u, 100u, 3000u}) {
        held.push_back(pool.Take());
        held.back()->bytes.assign(size, 'w');
    }
    const WorkItem* fitting = held[2].get();
    for (auto& item : held)
        pool.Give(std::move(item));
    WorkItemPtr item = pool.Take(2000, 8000);
    EXPECT_EQ(item.get(), fitting);
    EXPECT_GE(item->bytes.capacity(), 3000u);
    for (int i = 0; i < 2; ++i) {
        WorkItemPtr other = pool.Take(2000, 8000); // too large, then too small
        ASSERT_TRUE(other);
        EXPECT_LT(other->bytes.capacity(), 2000u);
    }
    EXPECT_EQ(pool.Count(), 0u);
}

// Items a take has moved over to its own side still count against the bounds
// of what is given back after it.
TEST(CWorkItemPool, ItemsMovedOverToTheTakerStillCount)
{
    struct Case
    {
        const char* what;
        std::size_t maxItems;
        std::size_t maxTotalBytes;
    };
    // Three items given back, one taken (two stay with the taker), two more
    // given back: either bound allows one of them.
    const Case cases[] = {
        {"the count", 3, 1 << 20},
        {"the memory in all", 100, 3500},
    };
    for (const auto& c : cases) {
        CWorkItemPool pool(c.maxItems, 4096, c.maxTotalBytes);
        std::vector<WorkItemPtr> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(pool.Take());
            held.back()->bytes.assign(1000, 'c');
            ASSERT_LT(held.back()->bytes.capacity(), 1100u);
        }
        for (int i = 0; i < 3; ++i)
            pool.Give(std::move(held[static_cast<std::size_t>(i)]));
        WorkItemPtr taken = pool.Take();
        ASSERT_TRUE(taken);
        pool.Give(std::move(held[3]));
        pool.Give(std::move(held[4]));
        EXPECT_EQ(pool.Count(), 3u) << c.what;
        EXPECT_LE(pool.KeptBytes(), 3500u) << c.what;

        // A take finds what was given back after the taker's side emptied.
        for (int i = 0; i < 3; ++i) {
            WorkItemPtr again = pool.Take();
            EXPECT_GE(again->bytes.capacity(), 1000u) << c.what;
        }
        EXPECT_EQ(pool.Count(), 0u) << c.what;
    }
}

// Several threads taking and giving back at once: each item is held by one
// thread at a time, comes back clean, and the bounds hold throughout.
TEST(CWorkItemPool, ThreadsTakingAndGivingAtOnceShareNoItem)
{
    CWorkItemPool pool(16, 4096, 16 * 4096);
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<WorkItemPtr> held;
            for (int i = 0; i < 20000; ++i) {
                WorkItemPtr item = pool.Take(100);
                if (!item || item->type != 0 || !item->bytes.empty())
                    shared.fetch_add(1);
                item->type = t;
                item->bytes.assign(100 + i % 50, static_cast<char>(t));
                held.push_back(std::move(item));
                if (held.size() == 3 || i % 7 == 0) {
                    for (auto& h : held)
                        if (h->type != t || h->bytes[0] != static_cast<char>(t))
                            shared.fetch_add(1);
                    if (i % 2)
                        pool.GiveAll(held);
                    else
                        for (auto& h : held)
                            pool.Give(std::move(h));
                    held.clear();
                }
            }
            for (auto& h : held)
                pool.Give(std::move(h));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_LE(pool.Count(), 16u);
    EXPECT_LE(pool.KeptBytes(), 16u * 4096u);
}

// Lends while it has room, and counts what is out.
class CTestLender final : public IPoolLender
{
public:
    explicit CTestLender(std::size_t room) : m_room(room) {}
    bool Lend(std::size_t bytes) noexcept override
    {
        if (lent + bytes > m_room)
            return false;
        lent += bytes;
        ++loans;
        return true;
    }
    void Repay(std::size_t bytes) noexcept override { lent -= bytes; }

    std::size_t lent = 0;
    int loans = 0;

private:
    const std::size_t m_room;
};

WorkItemPtr ItemOf(std::size_t bytes)
{
    auto item = std::make_unique<WorkItem>();
    item->bytes.assign(bytes, 'z');
    return item;
}

TEST(CWorkItemPool, PastItsBoundItKeepsWhatItsLenderLendsInStepsAndRepaysWhatItNoLongerNeeds)
{
    constexpr std::size_t kKiB = 1024;
    struct Case
    {
        const char* what;
        std::size_t lenderRoom;
        std::size_t mostLent;
        std::size_t kept; // of six items of 100 KiB, 300 KiB the pool's own bound
        std::size_t lent; // the loan: steps of 256 KiB, within its most
        int loans;
    };
    const Case cases[] = {
        {"a lender with room", 1024 * kKiB, 1024 * kKiB, 6, 512 * kKiB, 2},
        {"a lender without room", 0, 1024 * kKiB, 3, 0, 0},
        {"the most it may borrow", 1024 * kKiB, 150 * kKiB, 4, 150 * kKiB, 1},
    };
    for (const auto& c : cases) {
        CTestLender lender(c.lenderRoom);
        {
            CWorkItemPool pool(100, 1024 * kKiB, 300 * kKiB, &lender, c.mostLent);
            std::vector<WorkItemPtr> held;
            for (int i = 0; i < 6; ++i)
                held.push_back(ItemOf(100 * kKiB));
            pool.GiveAll(held);
            EXPECT_EQ(pool.Count(), c.kept) << c.what;
            EXPECT_EQ(lender.lent, c.lent) << c.what;
            EXPECT_EQ(pool.LentBytes(), c.lent) << c.what;
            EXPECT_EQ(lender.loans, c.loans) << c.what;
            EXPECT_LE(pool.KeptBytes(), 300 * kKiB + c.lent) << c.what;

            // Taken down to its own bound: the loan goes back once settled.
            while (pool.KeptBytes() > 300 * kKiB)
                pool.Take().reset();
            pool.Settle();
            EXPECT_EQ(lender.lent, 0u) << c.what;
            EXPECT_EQ(pool.LentBytes(), 0u) << c.what;

            // Lent again, then repaid by its end.
            pool.Give(ItemOf(100 * kKiB));
            pool.Give(ItemOf(100 * kKiB));
        }
        EXPECT_EQ(lender.lent, 0u) << c.what;
    }
}
