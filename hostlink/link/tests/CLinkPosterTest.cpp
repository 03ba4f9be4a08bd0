// What a poster admitted and the send thread could not take leaves nothing
// counted: the link's bounds stay whole for the posts after it.
#include "hostlink/link/CLinkPoster.h"

#include "foundation/thread/CDataThread.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkQueue.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

class CIdleThread final : public CDataThread
{
public:
    ~CIdleThread() override { StopBeforeDestroy(); }
};

struct RefusedPost
{
    const char* name;
    std::function<int(CLinkPoster&)> post;
};
void PrintTo(const RefusedPost& road, std::ostream* out)
{
    *out << road.name;
}

const std::string kRecord(754, 'q');
const QuoteStream kStream{302, 0, 0x4853, true};

class CLinkPosterStoppedTest : public ::testing::TestWithParam<RefusedPost>
{
};

TEST_P(CLinkPosterStoppedTest, APostTheSendThreadCannotTakeLeavesNothingCounted)
{
    CIdleThread thread; // never started: it takes nothing
    CLinkQueue queue(thread);
    CLinkBudget budget;
    CLinkPoster poster(budget, queue, [](int, std::string_view, const HostPost&) {});

    EXPECT_EQ(GetParam().post(poster), 0);
    EXPECT_EQ(budget.Items(), 0);
    EXPECT_EQ(budget.QueuedBytes(), 0);
    EXPECT_EQ(budget.HeldBytes(), 0);
    EXPECT_TRUE(queue.TakeRest().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachRoad, CLinkPosterStoppedTest,
    ::testing::Values(
        RefusedPost{"OneStockCopied",
                    [](CLinkPoster& poster) {
                        return poster.QueueCopy(0, kRecord,
                                                HostPost::Quote(HostQuote::Stock(kStream, 600000)));
                    }},
        RefusedPost{
            "AnAnswer",
            [](CLinkPoster& poster) { return poster.QueueCopy(0, kRecord, HostPost::Answer("f10")); }},
        RefusedPost{"ForTwoPeers",
                    [](CLinkPoster& poster) {
                        const std::array<int, 2> targets{0, 2};
                        return poster.QueueCopyFor(targets, kRecord, HostPost::Other());
                    }},
        RefusedPost{"ItsBufferTakenOn",
                    [](CLinkPoster& poster) {
                        std::string bytes = kRecord;
                        return poster.QueueOwned(0, bytes, HostPost::Other());
                    }},
        RefusedPost{"SharedWithItsPoster",
                    [](CLinkPoster& poster) {
                        return poster.QueueShared(0, std::make_shared<const std::string>(kRecord),
                                                  HostPost::Other());
                    }},
        RefusedPost{
            "ABatch",
            [](CLinkPoster& poster) {
                std::vector<OwnedPost> batch;
                for (int i = 0; i < 3; ++i)
                    batch.push_back({kRecord, HostPost::Quote(HostQuote::Stock(kStream, 600000 + i))});
                batch.push_back({kRecord, HostPost::Answer("f10")});
                return poster.QueueAll(0, batch);
            }}),
    [](const ::testing::TestParamInfo<RefusedPost>& info) { return std::string(info.param.name); });

} // namespace
