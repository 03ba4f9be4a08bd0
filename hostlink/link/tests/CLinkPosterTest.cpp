// The poster, the link's one way in: what it admitted and the send thread
// could not take leaves nothing counted, a message is judged larger than the
// whole queue by what the admission counts of it, and one its sender wrote at
// once is never told as dropped.
#include "hostlink/link/CLinkPoster.h"

#include "hostlink/link/tests/FailingAllocations.h"
#include "hostlink/link/tests/QueuedLink.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/IHostSender.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Road
{
    const char* name;
    std::function<std::vector<HostMessage>()> messages;
};
void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

const std::string kRecord(754, 'q');
const QuoteStream kPosterStream{302, 0, 0x4853, true};
const std::vector<QuoteEntry> kStocks{{600000, 40}, {600001, 400}};

class CLinkPosterStoppedTest : public ::testing::TestWithParam<Road>
{
};

TEST_P(CLinkPosterStoppedTest, APostTheSendThreadCannotTakeLeavesNothingCounted)
{
    QueuedLink link(false); // its send thread never started: it takes nothing
    std::vector<HostMessage> messages = GetParam().messages();
    EXPECT_EQ(link.poster.Post(messages), 0);
    EXPECT_EQ(link.budget.Items(), 0);
    EXPECT_EQ(link.budget.QueuedBytes(), 0);
    EXPECT_EQ(link.budget.HeldBytes(), 0);
    CLinkBatch rest;
    link.queue.TakeRest(rest);
    EXPECT_TRUE(rest.Empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachRoad, CLinkPosterStoppedTest,
    ::testing::Values(
        Road{"OneStockCopied",
             [] {
                 return std::vector<HostMessage>{
                     HostMessage::Copy(kRecord, HostPost::Quote(HostQuote::Stock(kPosterStream, 600000)), 0)};
             }},
        Road{"AnAnswer",
             [] { return std::vector<HostMessage>{HostMessage::Copy(kRecord, HostPost::Answer("f10"), 0)}; }},
        Road{"AFrameOfManyStocks",
             [] {
                 return std::vector<HostMessage>{
                     HostMessage::Copy(kRecord, HostPost::Quote(HostQuote::Stocks(kPosterStream, kStocks)))};
             }},
        Road{"ItsBufferTakenOn",
             [] {
                 return std::vector<HostMessage>{
                     HostMessage::Own(std::string(kRecord), HostPost::Other(), 0)};
             }},
        Road{"SharedWithItsPoster",
             [] {
                 return std::vector<HostMessage>{
                     HostMessage::Share(std::make_shared<const std::string>(kRecord), HostPost::Other(), 0)};
             }},
        Road{"ABatch",
             [] {
                 std::vector<HostMessage> batch;
                 for (int i = 0; i < 3; ++i)
                     batch.push_back(
                         HostMessage::Own(std::string(kRecord),
                                          HostPost::Quote(HostQuote::Stock(kPosterStream, 600000 + i)), 0));
                 batch.push_back(HostMessage::Own(std::string(kRecord), HostPost::Answer("f10"), 0));
                 return batch;
             }}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The count the queue admits a message by is what it holds there: its value
// (kValueBytes), its buffer and what it keeps beside them. One that holds
// more than the whole queue is refused once, as such, and owed to no peer;
// one that holds exactly the queue's bound goes into an empty queue.
TEST(CLinkPoster, AMessageIsLargerThanTheQueueByWhatItsAdmissionCounts)
{
    constexpr std::int64_t kQueue = 1 << 20;
    constexpr std::int64_t kValue = CLinkMessage::kValueBytes;
    struct Case
    {
        const char* what;
        HostMessage::Form form;
        std::size_t bytes;
        bool taken;
    };
    const Case cases[] = {
        {"a copy that fits with its value", HostMessage::Form::kCopy, kQueue - kValue, true},
        {"a copy within its value of the bound", HostMessage::Form::kCopy, kQueue - kValue + 1, false},
        {"a copy of exactly the bound", HostMessage::Form::kCopy, kQueue, false},
        {"a buffer taken on that fits", HostMessage::Form::kOwn, kQueue - kValue, true},
        {"a buffer taken on past it", HostMessage::Form::kOwn, kQueue - 100, false},
        {"shared bytes that fit", HostMessage::Form::kShare, kQueue - kValue, true},
        {"shared bytes past it", HostMessage::Form::kShare, kQueue - 1, false},
    };
    for (const Case& c : cases) {
        QueuedLink link;
        link.budget.SetLimits(kQueue, 100);
        const std::string bytes(c.bytes, 's');
        HostMessage message =
            c.form == HostMessage::Form::kCopy ? HostMessage::Copy(bytes, HostPost::State(), 1)
            : c.form == HostMessage::Form::kOwn
                ? HostMessage::Own(std::string(bytes), HostPost::State(), 1)
                : HostMessage::Share(std::make_shared<const std::string>(bytes), HostPost::State(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(link.poster.Post(std::span<HostMessage>(&message, 1)), c.taken ? 1 : 0) << c.what;
        EXPECT_LE(link.budget.QueuedBytes(), kQueue) << c.what;
        const std::string lines = testing::internal::GetCapturedStderr();
        if (!c.taken) {
            EXPECT_NE(lines.find("larger than the whole send queue (1048576 bytes)"), std::string::npos)
                << c.what << ": " << lines;
            EXPECT_EQ(lines.find("send queue full"), std::string::npos) << c.what;
            EXPECT_EQ(link.peerSignals.LostMessages(), 0) << c.what << ": owed to no peer";
        }
    }
}

// The sender's write at once that reached a peer, leaving slots 2 and 3 to
// the send thread.
class CWritesToOne final : public CLinkPoster::IWriteAtOnce
{
public:
    CLinkPoster::Written WriteAtOnce(std::string_view, const HostPost&, int) override
    {
        ++writes;
        return {true, (1u << 2) | (1u << 3)};
    }
    int writes = 0;
};

// A message its sender wrote at once to a peer is posted whatever becomes of
// the copy for the slots the write left to the send thread: where that
// copy's memory cannot be had, the drop is told for those slots alone, and
// nothing stays counted.
TEST(CLinkPoster, AMessageWrittenAtOnceIsPostedThoughItsCopyForTheSlotsLeftCannotBeMade)
{
    if (!CFailingAllocations::Available())
        GTEST_SKIP() << "allocations cannot be made to fail under this sanitizer";
    QueuedLink link;
    CWritesToOne writer;
    CLinkPoster poster{link.budget, link.queue, link.memory, link.peerSignals, &writer};
    const std::string bytes(link_post::kSendAtOnceBytes * 2, 'b');
    for (const HostMessage::Form form : {HostMessage::Form::kCopy, HostMessage::Form::kOwn}) {
        HostMessage message = form == HostMessage::Form::kCopy
                                  ? HostMessage::Copy(bytes, HostPost::State())
                                  : HostMessage::Own(std::string(bytes), HostPost::State());
        testing::internal::CaptureStderr();
        int posted = 0;
        {
            const CFailingAllocations failing(bytes.size());
            posted = poster.Post(std::span<HostMessage>(&message, 1));
        }
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(posted, 1) << lines;
        EXPECT_EQ(lines.find("messages dropped"), std::string::npos) << lines;
        for (const int slot : {2, 3})
            EXPECT_NE(lines.find("of " + std::to_string(bytes.size()) + " bytes to slot " +
                                 std::to_string(slot) + " dropped: out of memory"),
                      std::string::npos)
                << lines;
        EXPECT_EQ(link.budget.Items(), 0);
        EXPECT_EQ(link.budget.HeldBytes(), 0);
    }
    EXPECT_EQ(writer.writes, 2);
    CLinkBatch rest;
    link.queue.TakeRest(rest);
    EXPECT_TRUE(rest.Empty());
}

// A large frame a thread builds in its frame buffer is taken on by the link
// with its memory, never copied out of it, whatever the frames before it
// left in the buffer: memory an earlier frame's write at once left behind
// (too short, which a string's reserve would double past what the link takes
// on, or far too large). Mended: a market's frames of 2 MB at 300,000
// updates a second were each copied out of 4 MB.
TEST(CLinkPoster, ALargeFrameOfTheThreadsBufferIsTakenOnWithItsMemory)
{
    // A sender that writes what it is handed at once, its memory left with
    // its poster (as the link's write at once leaves it).
    class CWritingSender final : public IHostSender
    {
    public:
        int Send(std::span<HostMessage> messages) override { return static_cast<int>(messages.size()); }
        using IHostSender::Send;
    };
    // The link's poster as the services' host sender.
    class CPosting final : public IHostSender
    {
    public:
        explicit CPosting(CLinkPoster& poster) : m_poster(poster) {}
        int Send(std::span<HostMessage> messages) override { return m_poster.Post(messages); }
        using IHostSender::Send;

    private:
        CLinkPoster& m_poster;
    };
    const struct
    {
        const char* what;
        std::size_t before;  // the frame written at once first, whose memory stays
        std::size_t room;    // the next frame's room asked of BeginFrame
        std::size_t written; // and what it holds
    } cases[] = {
        {"a little larger than the memory left", 2163588, 2170000, 2110000},
        {"a quarter of the memory left", 3390000, 1000000, 1000000},
        {"as large as the memory left", 2163588, 2163588, 2163588},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueuedLink link;
        CPosting posting(link.poster);
        CWritingSender atOnce;
        std::string& first = HostPayload::BeginFrame(kHostFrameSnapshot, 2, c.before);
        first.append(c.before, 'a');
        HostPayload::SendFrame(atOnce, first, HostPost::Other());
        std::string& frame = HostPayload::BeginFrame(kHostFrameSnapshot, 2, c.room);
        frame.append(c.written, 'b');
        const char* memory = frame.data();
        HostPayload::SendFrame(posting, frame, HostPost::Other());
        CLinkBatch batch;
        ASSERT_TRUE(link.queue.NextBatch(batch));
        EXPECT_EQ(batch.Bytes(0).data(), memory) << "copied out of the frame's memory";
        EXPECT_EQ(batch.Bytes(0).size(), HostFrame::kHeadSize + c.written);
        link.budget.Sent(batch);
        batch.Release(link.memory.Pool());
    }
}

// A message is counted by what it holds, whatever the poster's earlier
// messages kept beside them: a thread's posts reuse what they prepare in, and
// an answer's request note let go (the answer refused) left its memory to be
// counted with the next message the link made a value of.
TEST(CLinkPoster, AMessageHoldsNothingOfAnEarlierMessagesNote)
{
    QueuedLink link;
    link.budget.SetLimits(1 << 20, 1000);
    const std::string request(90, 'r'); // a note of the heap's
    HostMessage answer = HostMessage::Own(std::string(2 << 20, 'a'), HostPost::Answer(request), 1);
    EXPECT_EQ(link.poster.Post(std::span<HostMessage>(&answer, 1)), 0) << "larger than the whole queue";
    const auto shared = std::make_shared<const std::string>(1000, 's');
    HostMessage next = HostMessage::Share(shared, HostPost::Other(), 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(link.poster.Post(std::span<HostMessage>(&next, 1)), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(link.budget.QueuedBytes(), CLinkMessage::HeldBy(shared->capacity()));
    CLinkBatch batch;
    ASSERT_TRUE(link.queue.NextBatch(batch));
    batch.ForEach([&](const CLinkMessage*, std::int64_t held) {
        EXPECT_EQ(held, CLinkMessage::HeldBy(shared->capacity())) << "what the value holds";
    });
    link.budget.Sent(batch);
    batch.Release(link.memory.Pool());
    EXPECT_EQ(link.budget.QueuedBytes(), 0) << "uncounted as it was counted";
}

} // namespace
