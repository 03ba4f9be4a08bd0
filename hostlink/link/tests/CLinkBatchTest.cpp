// The send thread's batch of queued messages: a message of its own counts
// what its value would hold and keeps its word; shared for an outbox it
// becomes a value that takes its buffer, word and count over; let go, a
// batch uncounts what goes and keeps its buffers; a run posted together is
// admitted once, by exactly what its messages hold.
#include "hostlink/link/CLinkQueue.h"
#include "hostlink/link/tests/QueuedLink.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const QuoteStream kStream{302, 0, 0x4853, true};

// The batch of what is queued for one target (posted before).
void Take(QueuedLink& link, CLinkBatch& batch)
{
    ASSERT_TRUE(link.queue.NextBatch(batch));
}

TEST(CLinkBatch, AMessageOfItsOwnCountsWhatItsValueWouldHoldAndKeepsItsWord)
{
    QueuedLink link;
    std::string record(700, 'q');
    HostMessage message =
        HostMessage::Own(std::move(record), HostPost::Quote(HostQuote::Stock(kStream, 600519)), 1);
    ASSERT_EQ(link.poster.Post(std::span<HostMessage>(&message, 1)), 1);
    CLinkBatch batch;
    ASSERT_NO_FATAL_FAILURE(Take(link, batch));
    ASSERT_EQ(batch.Size(), 1u);
    EXPECT_EQ(batch.Bytes(0), std::string(700, 'q'));
    const HostPost post = batch.Post(0);
    EXPECT_EQ(post.kind, HostPostKind::kQuote);
    EXPECT_EQ(post.quote.scope, HostQuote::Scope::kStock);
    EXPECT_EQ(post.quote.stream, kStream);
    EXPECT_EQ(post.quote.code, 600519);
    std::int64_t held = 0;
    batch.ForEach([&](const CLinkMessage* value, std::int64_t bytes) {
        EXPECT_EQ(value, nullptr) << "a message of its own";
        held = bytes;
    });
    EXPECT_EQ(held, link.budget.QueuedBytes());
    // Shared for an outbox, it becomes a value that holds as much, with the
    // same bytes and word, the queue's entry its one holder.
    const LinkMessage value = batch.Share(0, link.memory);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->Held(), held);
    EXPECT_EQ(value->Bytes(), std::string(700, 'q'));
    EXPECT_EQ(value->Quote().code, 600519);
    EXPECT_EQ(value->Holding().queued, 1);
    EXPECT_EQ(batch.Share(0, link.memory), value) << "made once";
    EXPECT_EQ(link.budget.QueuedBytes(), held) << "counted once meanwhile";
    // Sent while an outbox keeps it: it waits, counted so; let go, it goes.
    link.budget.Wait(*value);
    link.budget.Sent(batch);
    batch.Release(link.memory.Pool());
    EXPECT_EQ(link.budget.QueuedBytes(), 0);
    EXPECT_EQ(link.budget.WaitingBytes(), held);
    link.budget.Unwait(*value);
    EXPECT_EQ(link.budget.HeldBytes(), 0);

    EXPECT_FALSE(CLinkQueue::OwnsItsWord(HostPost::Answer("request")));
    const QuoteEntry entries[] = {{1, 0}, {2, 10}};
    EXPECT_FALSE(CLinkQueue::OwnsItsWord(HostPost::Quote(HostQuote::Stocks(kStream, entries))));
    EXPECT_TRUE(CLinkQueue::OwnsItsWord(HostPost::Quote(HostQuote::Whole(kStream))));
    EXPECT_TRUE(CLinkQueue::OwnsItsWord(HostPost::State()));
}

// A batch let go at once, messages of their own and shared values: the
// memory of those that go is uncounted and their buffers kept again; a value
// an outbox holds stays, counted as waiting.
TEST(CLinkBatch, ABatchLetGoUncountsAndKeepsTheBuffersOfTheMessagesThatGo)
{
    QueuedLink link;
    const std::string answer(1000, 'x');
    const std::string record(500, 'o');
    std::vector<HostMessage> messages;
    for (int i = 0; i < 3; ++i)
        messages.push_back(HostMessage::Copy(answer, HostPost::Answer("list"), 1));
    for (int i = 0; i < 2; ++i)
        messages.push_back(HostMessage::Copy(record, HostPost::Quote(HostQuote::Stock(kStream, i)), 1));
    ASSERT_EQ(link.poster.Post(messages), 5);
    CLinkBatch batch;
    ASSERT_NO_FATAL_FAILURE(Take(link, batch));
    ASSERT_EQ(batch.Size(), 5u);
    const LinkMessage kept = batch.Share(1, link.memory); // an answer an outbox keeps
    ASSERT_TRUE(kept);
    link.budget.Wait(*kept);
    link.budget.Sent(batch);
    batch.Release(link.memory.Pool());
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(link.memory.KeptBuffers(), 4u);
    EXPECT_EQ(link.budget.QueuedBytes(), 0);
    EXPECT_EQ(link.budget.WaitingBytes(), kept->Held());
    EXPECT_EQ(kept->Bytes(), std::string(1000, 'x'));
}

// A run of messages posted together is admitted by exactly what they
// hold when made: the peak is that count, no step above or below it.
TEST(CLinkBatch, ARunPostedTogetherIsAdmittedByExactlyWhatItsMessagesHold)
{
    QueuedLink link;
    const QuoteEntry entries[] = {{1, 36}, {2, 100}, {3, 200}};
    std::vector<HostMessage> messages;
    for (int i = 0; i < 20; ++i)
        messages.push_back(
            HostMessage::Own(std::string(300 + i, 'r'), HostPost::Quote(HostQuote::Stock(kStream, i)), 1));
    const std::string frame(400, 'f');
    const std::string answer(50, 'a');
    messages.push_back(HostMessage::Copy(frame, HostPost::Quote(HostQuote::Stocks(kStream, entries)), 1));
    messages.push_back(HostMessage::Copy(answer, HostPost::Answer("a request"), 1));
    messages.push_back(
        HostMessage::Share(std::make_shared<const std::string>(5000, 's'), HostPost::State(), 1));
    ASSERT_EQ(link.poster.Post(messages), static_cast<int>(messages.size()));
    CLinkBatch batch;
    ASSERT_NO_FATAL_FAILURE(Take(link, batch));
    std::int64_t held = 0;
    batch.ForEach([&](const CLinkMessage*, std::int64_t bytes) { held += bytes; });
    EXPECT_EQ(link.budget.QueuedBytes(), held);
    EXPECT_EQ(link.budget.PeakBytes(), held);
    EXPECT_EQ(link.budget.Items(), static_cast<int>(messages.size()));
}

} // namespace
