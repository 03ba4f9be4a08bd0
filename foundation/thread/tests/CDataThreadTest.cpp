#include "foundation/thread/CDataThread.h"

#include "testsupport/WaitFor.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every hook; OnData can be held on a gate to keep items queued.
class CRecordingThread : public CDataThread
{
public:
    ~CRecordingThread() override { Stop(true); }

    std::vector<std::string> Delivered()
    {
        std::lock_guard lock(m_mutex);
        return m_delivered;
    }
    std::vector<std::string> Dropped()
    {
        std::lock_guard lock(m_mutex);
        return m_dropped;
    }

    std::atomic<bool> holdData{false};
    std::atomic<bool> inData{false};
    std::atomic<int> stopped{0};
    std::atomic<int> exited{0};
    std::atomic<int> idles{0};
    std::atomic<int> threadInits{0};
    std::atomic<int> blockExitMs{0};
    std::atomic<bool> repostOnce{false};

protected:
    void OnThreadInit() override { ++threadInits; }
    void OnData(int type, int len, const char* data) override
    {
        inData = true;
        while (holdData.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard lock(m_mutex);
            m_delivered.push_back(std::to_string(type) + ":" +
                                  std::string(data, static_cast<std::size_t>(len)));
            EXPECT_EQ(data[len], '\0');
        }
        if (repostOnce.exchange(false))
            PostData(99, "again", 5);
        inData = false;
    }
    void OnDropData(WorkItem* item) override
    {
        std::lock_guard lock(m_mutex);
        m_dropped.push_back(std::to_string(item->type) + ":" + item->bytes);
    }
    void OnIdle() override { ++idles; }
    void OnStopped() override { ++stopped; }
    void OnThreadExit() override
    {
        ++exited;
        if (int ms = blockExitMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_delivered;
    std::vector<std::string> m_dropped;
};

} // namespace

TEST(CDataThread, PostToStoppedThreadReturnsZero)
{
    CRecordingThread thread;
    EXPECT_EQ(thread.PostData(1, "a", 1), 0);
    EXPECT_EQ(thread.State(), 0);
}

TEST(CDataThread, DeliversInPostingOrderWithCopiedBytes)
{
    CRecordingThread thread;
    ASSERT_EQ(thread.Start(), 1);
    std::string text = "abc";
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(thread.PostData(i, text.data(), static_cast<int>(text.size())), 1);
        text[0] = static_cast<char>('a' + (i + 1) % 26); // the queue holds its own copy
    }
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 50; }));
    auto delivered = thread.Delivered();
    EXPECT_EQ(delivered[0], "0:abc");
    EXPECT_EQ(delivered[1], "1:bbc");
    EXPECT_EQ(delivered[49], "49:xbc");
    thread.Stop(true);
    EXPECT_EQ(thread.stopped.load(), 1);
    EXPECT_EQ(thread.exited.load(), 1);
    EXPECT_EQ(thread.PostData(1, "a", 1), 0);
}

TEST(CDataThread, NullDataGivesZeroBytesOfTheLength)
{
    CRecordingThread thread;
    thread.Start();
    thread.PostData(7, nullptr, 3);
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 1; }));
    EXPECT_EQ(thread.Delivered()[0], std::string("7:\0\0\0", 5));
}

TEST(CDataThread, StopDropsQueuedItemsInOrderAndDeliversNone)
{
    CRecordingThread thread;
    thread.Start();
    thread.holdData = true;
    thread.PostData(1, "first", 5);
    ASSERT_TRUE(WaitFor([&] { return thread.inData.load(); }));
    thread.PostData(2, "b", 1);
    thread.PostData(3, "c", 1);
    thread.PostData(4, "d", 1);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        thread.holdData = false;
    });
    thread.Stop(true);
    release.join();
    // The item in OnData completes; the queued ones are dropped in order.
    EXPECT_EQ(thread.Delivered(), std::vector<std::string>({"1:first"}));
    EXPECT_EQ(thread.Dropped(), std::vector<std::string>({"2:b", "3:c", "4:d"}));
    EXPECT_EQ(thread.stopped.load(), 1);
}

TEST(CDataThread, StopOnStoppedThreadDoesNothing)
{
    CRecordingThread thread;
    thread.Stop(true);
    thread.Stop(false);
    EXPECT_EQ(thread.stopped.load(), 0);
}

TEST(CDataThread, StartOnRunningThreadChangesNothingButIdleTimeout)
{
    CRecordingThread thread;
    ASSERT_EQ(thread.Start(), 1);
    thread.SetIdleTimeout(10);
    thread.PostData(1, "wake", 4); // the time-out applies from the next wait on
    ASSERT_TRUE(WaitFor([&] { return thread.idles.load() >= 2; }));
    EXPECT_EQ(thread.Start(), 1);
    int idles = thread.idles.load();
    Pump(80);
    EXPECT_LE(thread.idles.load(), idles + 1); // infinite again after Start
    EXPECT_EQ(thread.threadInits.load(), 1);
}

TEST(CDataThread, ConcurrentStartsCreateOneWorker)
{
    for (int round = 0; round < 20; ++round) {
        CRecordingThread thread;
        std::vector<std::thread> starters;
        for (int i = 0; i < 4; ++i)
            starters.emplace_back([&] { EXPECT_EQ(thread.Start(), 1); });
        for (auto& t : starters)
            t.join();
        ASSERT_TRUE(WaitFor([&] { return thread.State() == 2; }));
        EXPECT_EQ(thread.threadInits.load(), 1);
    }
}

TEST(CDataThread, DataCallbackMayPostToItsOwnQueue)
{
    CRecordingThread thread;
    thread.Start();
    thread.repostOnce = true;
    thread.PostData(1, "x", 1);
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 2; }));
    EXPECT_EQ(thread.Delivered()[1], "99:again");
}

TEST(CDataThread, StopWithoutWaitingReportsStoppedFromExitCheck)
{
    CRecordingThread thread;
    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return thread.State() == 2; }));
    thread.Stop(false);
    EXPECT_EQ(thread.stopped.load(), 0);
    ASSERT_TRUE(WaitFor([&] { return thread.stopped.load() == 1; }, 2500));
    EXPECT_EQ(thread.State(), 0);
    // And it can run again.
    EXPECT_EQ(thread.Start(), 1);
    thread.PostData(5, "y", 1);
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 1; }));
}

TEST(CDataThread, UnresponsiveThreadIsLeftBehindNotKilled)
{
    auto thread = std::make_unique<CRecordingThread>();
    thread->Start();
    ASSERT_TRUE(WaitFor([&] { return thread->State() == 2; }));
    thread->blockExitMs = 1700; // longer than the stop's wait
    auto begin = std::chrono::steady_clock::now();
    thread->Stop(true);
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    EXPECT_EQ(thread->State(), 0);
    EXPECT_EQ(thread->stopped.load(), 1);
    // The thread was not killed: its exit hook runs, and it ends by itself;
    // the destructor gives it the time to.
    EXPECT_EQ(thread->exited.load(), 1);
    thread.reset();
}

namespace {

// Counts what it is given and keeps the items handed back after OnData.
class CCountingThread : public CDataThread
{
public:
    ~CCountingThread() override { Stop(true); }

    std::atomic<std::int64_t> delivered{0};
    std::atomic<std::int64_t> bytes{0};
    std::atomic<bool> holdData{false};
    std::atomic<bool> inData{false};
    std::mutex mutex;
    std::vector<const char*> seen; // the memory each OnData read
    std::vector<WorkItemPtr> done; // the items handed back, in order
    bool keepDone = false;

protected:
    void OnData(int, int len, const char* data) override
    {
        inData = true;
        while (holdData.load())
            std::this_thread::yield();
        if (keepDone) {
            std::lock_guard lock(mutex);
            seen.push_back(data);
        }
        bytes += len;
        ++delivered;
        inData = false;
    }
    void OnItemDone(WorkItemPtr item) override
    {
        if (!keepDone)
            return;
        std::lock_guard lock(mutex);
        done.push_back(std::move(item));
    }
};

WorkItemPtr ItemOf(int type, std::string bytes)
{
    auto item = std::make_unique<WorkItem>();
    item->type = type;
    item->bytes = std::move(bytes);
    return item;
}

} // namespace

TEST(CDataThread, PostedItemIsDeliveredInItsOwnMemoryAndHandedBack)
{
    CCountingThread thread;
    thread.keepDone = true;
    ASSERT_EQ(thread.Start(), 1);
    auto item = ItemOf(3, std::string(2000, 'q'));
    const char* memory = item->bytes.data();
    const WorkItem* posted = item.get();
    ASSERT_EQ(thread.PostItem(std::move(item)), 1);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(thread.mutex);
        return thread.done.size() == 1;
    }));
    std::lock_guard lock(thread.mutex);
    EXPECT_EQ(thread.seen[0], memory); // no copy on the way
    EXPECT_EQ(thread.done[0].get(), posted);
    EXPECT_EQ(thread.done[0]->bytes, std::string(2000, 'q'));
}

TEST(CDataThread, PostedItemsKeepThePostingOrderWithCopiedOnes)
{
    CRecordingThread thread;
    ASSERT_EQ(thread.Start(), 1);
    for (int i = 0; i < 40; ++i) {
        if (i % 2)
            ASSERT_EQ(thread.PostItem(ItemOf(i, "item")), 1);
        else
            ASSERT_EQ(thread.PostData(i, "copy", 4), 1);
    }
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 40; }));
    auto delivered = thread.Delivered();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)], std::to_string(i) + (i % 2 ? ":item" : ":copy"));
}

// Items posted together go behind what came before them and ahead of what
// follows, and a post of many is all or nothing.
TEST(CDataThread, ItemsPostedTogetherKeepTheirPlaceAndGoAllOrNone)
{
    CRecordingThread thread;
    ASSERT_EQ(thread.Start(), 1);
    std::vector<WorkItemPtr> items;
    for (const char* text : {"b", "c", "d"})
        items.push_back(ItemOf(2, text));
    ASSERT_EQ(thread.PostData(1, "a", 1), 1);
    ASSERT_EQ(thread.PostItems(items), 3);
    for (const auto& item : items)
        EXPECT_FALSE(item); // queued, no longer the caller's
    ASSERT_EQ(thread.PostItem(ItemOf(3, "e")), 1);
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 5; }));
    EXPECT_EQ(thread.Delivered(), (std::vector<std::string>{"1:a", "2:b", "2:c", "2:d", "3:e"}));

    // A null among them: none goes, the others stay with the caller.
    std::vector<WorkItemPtr> withNull;
    withNull.push_back(ItemOf(4, "f"));
    withNull.push_back(nullptr);
    EXPECT_EQ(thread.PostItems(withNull), 0);
    ASSERT_TRUE(withNull[0]);
    EXPECT_EQ(withNull[0]->bytes, "f");

    thread.Stop(true);
    std::vector<WorkItemPtr> late;
    late.push_back(ItemOf(5, "g"));
    EXPECT_EQ(thread.PostItems(late), 0);
    EXPECT_TRUE(late[0]);
    EXPECT_EQ(thread.Delivered().size(), 5u);
}

TEST(CDataThread, ItemPostedToAStoppedThreadIsRefused)
{
    CRecordingThread thread;
    EXPECT_EQ(thread.PostItem(ItemOf(1, "a")), 0);
    ASSERT_EQ(thread.Start(), 1);
    thread.Stop(true);
    EXPECT_EQ(thread.PostItem(ItemOf(2, "b")), 0);
    EXPECT_EQ(thread.PostItem(nullptr), 0);
    EXPECT_TRUE(thread.Delivered().empty());
}

TEST(CDataThread, PostsWhileTheWorkerIsBusyWakeNobody)
{
    CCountingThread thread;
    ASSERT_EQ(thread.Start(), 1);
    thread.holdData = true;
    thread.PostData(1, "first", 5);
    ASSERT_TRUE(WaitFor([&] { return thread.inData.load(); }));
    const auto wakeUps = thread.WakeUps();
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(thread.PostData(2, "x", 1), 1);
        ASSERT_EQ(thread.PostItem(ItemOf(3, "y")), 1);
    }
    // The worker is in OnData: no post had anybody to wake.
    EXPECT_EQ(thread.WakeUps(), wakeUps);
    thread.holdData = false;
    ASSERT_TRUE(WaitFor([&] { return thread.delivered.load() == 1001; }));
    EXPECT_EQ(thread.WakeUps(), wakeUps);
}

TEST(CDataThread, ManyProducersLoseNoWakeUp)
{
    // Producers post in bursts while the worker drains and goes back to sleep
    // over and over: a post that came between its last look and its wait and
    // woke nobody would leave items queued for ever.
    constexpr int kProducers = 6;
    constexpr int kBursts = 400;
    constexpr int kPerBurst = 25;
    CCountingThread thread;
    ASSERT_EQ(thread.Start(), 1);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&thread, p] {
            for (int burst = 0; burst < kBursts; ++burst) {
                for (int i = 0; i < kPerBurst; ++i) {
                    if ((i + p) % 2)
                        thread.PostData(p, "abcdefgh", 8);
                    else
                        thread.PostItem(ItemOf(p, "abcdefgh"));
                }
                std::this_thread::yield();
            }
        });
    for (auto& producer : producers)
        producer.join();
    constexpr std::int64_t kTotal = std::int64_t{kProducers} * kBursts * kPerBurst;
    ASSERT_TRUE(WaitFor([&] { return thread.delivered.load() == kTotal; }, 60000))
        << thread.delivered.load() << " of " << kTotal;
    EXPECT_EQ(thread.bytes.load(), kTotal * 8);
    // One more after everything settled reaches the sleeping worker too.
    thread.PostData(9, "z", 1);
    ASSERT_TRUE(WaitFor([&] { return thread.delivered.load() == kTotal + 1; }, 60000));
}

// An addition to the queue's tail joins the last item posted while the worker
// has not taken it, in its place among the other items, and never an item the
// worker holds; the worker comes for it only when asked to or with the next
// post that wakes it.
TEST(CDataThread, AnAdditionJoinsTheLastItemPostedUntilTheWorkerTakesIt)
{
    CRecordingThread thread;
    // Appends `text` to the last item when it is one of type 5, else to a new one.
    auto add = [&thread](const char* text, bool wake) {
        return thread.PostOrAdd([&](WorkItem* last, bool& wakeNow) -> WorkItemPtr {
            wakeNow = wake;
            if (last && last->type == 5) {
                last->bytes += text;
                return nullptr;
            }
            return ItemOf(5, text);
        });
    };
    EXPECT_EQ(add("x", true), 0); // stopped
    ASSERT_EQ(thread.Start(), 1);
    thread.holdData = true;
    ASSERT_EQ(thread.PostData(1, "a", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return thread.inData.load(); }));
    ASSERT_EQ(add("b", false), 1);
    ASSERT_EQ(add("c", false), 1);
    ASSERT_EQ(thread.PostData(2, "d", 1), 1);
    ASSERT_EQ(add("e", false), 1);
    thread.holdData = false;
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 4; }));
    EXPECT_EQ(thread.Delivered(), (std::vector<std::string>{"1:a", "5:bc", "2:d", "5:e"}));

    ASSERT_EQ(add("f", false), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thread.Delivered().size(), 4u) << "no wake-up, so the worker still sleeps";
    ASSERT_EQ(add("g", true), 1);
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 5; }));
    EXPECT_EQ(thread.Delivered().back(), "5:fg");
    thread.Stop(true);
    EXPECT_EQ(add("h", true), 0);
}
