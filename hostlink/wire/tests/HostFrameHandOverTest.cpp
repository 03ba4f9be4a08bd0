// How a finished frame reaches the host sender: the frame of BeginFrame is
// handed over whole (no copy where the sender takes it), any other string is
// copied and stays with its owner; a burst sent to holds the frames for every
// peer and sends any other message after them; and the rules of the thread's
// frame abort where checks run.
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/IHostSender.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

// Takes the buffers it is handed and gives back one it kept, as the link
// does; copies the bytes of any other message.
class CTakingSender final : public IHostSender
{
public:
    int Send(std::span<HostMessage> messages) override
    {
        for (HostMessage& message : messages) {
            targets.push_back(message.target);
            if (message.form != HostMessage::Form::kOwn) {
                copied.emplace_back(message.Bytes());
                continue;
            }
            taken.push_back(message.owned.data());
            owned.push_back(std::move(message.owned));
            message.owned = std::move(spare);
            message.owned.clear();
        }
        return static_cast<int>(messages.size());
    }
    using IHostSender::Send;

    std::vector<std::string> copied;
    std::vector<std::string> owned;
    std::vector<const char*> taken; // the memory each handed-over frame was in
    std::vector<int> targets;
    std::string spare;
};

// Takes the frames handed over, recording how many came in each call and
// each one's target and word; gives back memory of an earlier message.
class CBurstSender final : public IHostSender
{
public:
    int Send(std::span<HostMessage> messages) override
    {
        calls.push_back(messages.size());
        for (auto& message : messages) {
            kinds.push_back(message.post.kind);
            targets.push_back(message.target);
            sent.emplace_back(message.Bytes());
            if (message.form == HostMessage::Form::kOwn) {
                message.owned.clear();
                message.owned.reserve(givenBack); // memory of an earlier message
            }
        }
        return static_cast<int>(messages.size());
    }
    using IHostSender::Send;

    std::vector<std::string> sent;
    std::vector<std::size_t> calls; // the frames handed over by each call
    std::vector<HostPostKind> kinds;
    std::vector<int> targets;
    std::size_t givenBack = 0;
};

// A frame of BeginFrame with one M32 tag of `value`.
std::string& FrameOf(std::int32_t value)
{
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, 7, 16);
    HostPayload::AppendM32Tag(frame, 'F', value);
    HostPayload::SetFrameCount(frame, 1);
    return frame;
}

std::string ExpectedFrame(std::int32_t value)
{
    return std::string(FrameOf(value));
}

// A sender that takes no buffer: it copies what it is handed.
class CCopyingSender final : public IHostSender
{
public:
    int Send(std::span<HostMessage> messages) override
    {
        for (const HostMessage& message : messages)
            copied.emplace_back(message.Bytes());
        return static_cast<int>(messages.size());
    }
    using IHostSender::Send;
    std::vector<std::string> copied;
};

} // namespace

TEST(HostFrameHandOver, TheThreadsFrameIsHandedOverWithItsMemory)
{
    CTakingSender host;
    host.spare.reserve(4096);
    const char* spare = host.spare.data();
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, 7, 100);
    HostPayload::AppendM32Tag(frame, 'F', 600000);
    HostPayload::SetFrameCount(frame, 1);
    const std::string expected = frame;
    const char* memory = frame.data();

    HostPayload::SendFrame(host, frame, HostPost::Other());
    ASSERT_EQ(host.owned.size(), 1u);
    EXPECT_TRUE(host.copied.empty());
    EXPECT_EQ(host.owned[0], expected);
    EXPECT_EQ(host.taken[0], memory); // the very buffer, not a copy
    EXPECT_EQ(host.targets[0], -1);
    // The thread builds its next frame in the memory the sender gave back.
    std::string& next = HostPayload::BeginFrame(kHostFrameRecords, 7, 100);
    EXPECT_EQ(&next, &frame);
    EXPECT_EQ(next.data(), spare);
    EXPECT_EQ(next, HostFrame::Head(kHostFrameRecords, 7, 0));
}

TEST(HostFrameHandOver, AFinishedRecordFrameIsHandedOver)
{
    CTakingSender host;
    HostPayload::CRecordFrame records(9, 8, 2);
    records.AddItem()[0] = 1;
    records.AddItem()[0] = 2;
    std::string& frame = records.Finish();
    const std::string expected = frame;
    HostPayload::SendFrame(host, frame, HostPost::Other());
    ASSERT_EQ(host.owned.size(), 1u);
    EXPECT_EQ(host.owned[0], expected);
}

TEST(HostFrameHandOver, AnyOtherStringIsCopiedAndKept)
{
    CTakingSender host;
    std::string mine = HostFrame::Head(kHostFrameRecords, 3, 0) + "payload";
    const std::string before = mine;
    HostPayload::SendFrame(host, mine, HostPost::Other());
    EXPECT_TRUE(host.owned.empty());
    ASSERT_EQ(host.copied.size(), 1u);
    EXPECT_EQ(host.copied[0], before);
    EXPECT_EQ(mine, before);
}

TEST(HostFrameHandOver, ASenderWithoutHandOverGetsACopy)
{
    CCopyingSender host;
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, 5, 10);
    HostPayload::AppendM16Tag(frame, 'M', 0x4853);
    const std::string expected = frame;
    HostPayload::SendFrame(host, frame, HostPost::Other());
    ASSERT_EQ(host.copied.size(), 1u);
    EXPECT_EQ(host.copied[0], expected);
}

TEST(HostFrameHandOver, ABurstHandsItsFramesOverTogetherInOrder)
{
    constexpr std::size_t kFrames = HostPayload::CFrameBurst::kFrames;
    CBurstSender host;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kFrames + 5; ++i)
        expected.push_back(ExpectedFrame(static_cast<std::int32_t>(600000 + i)));
    {
        HostPayload::CFrameBurst burst(host);
        for (std::size_t i = 0; i < kFrames + 5; ++i) {
            if (i == kFrames - 1) {
                EXPECT_TRUE(host.calls.empty()); // held until the burst is full
            }
            HostPayload::SendFrame(burst, FrameOf(static_cast<std::int32_t>(600000 + i)), HostPost::Other());
        }
        EXPECT_EQ(host.calls, (std::vector<std::size_t>{kFrames}));
    }
    EXPECT_EQ(host.calls, (std::vector<std::size_t>{kFrames, 5}));
    EXPECT_EQ(host.targets, std::vector<int>(kFrames + 5, -1));
    EXPECT_EQ(host.sent, expected);
}

// Memory of a big message the link gave back is not kept for the records of
// later bursts.
TEST(HostFrameHandOver, ABurstKeepsNoBigMemoryForItsFrames)
{
    CBurstSender host;
    host.givenBack = 1u << 20;
    for (int round = 0; round < 2; ++round) {
        HostPayload::CFrameBurst burst(host);
        HostPayload::SendFrame(burst, FrameOf(round), HostPost::Other());
    }
    // The second burst's frame went out of memory the first burst held.
    EXPECT_LT(HostPayload::BeginFrame(kHostFrameRecords, 7, 16).capacity(), host.givenBack);
}

// A thread that sends a whole market's frame between bursts of records
// builds each of those in its frame buffer: the records are copied out of the
// big memory rather than taking it along, and the next big frame is built
// where the last one was, with no fresh memory to touch.
TEST(HostFrameHandOver, TheMemoryOfABigFrameOutlastsTheBurstsBetween)
{
    constexpr std::size_t kBig = 1u << 20;
    const std::string expected = ExpectedFrame(1);
    for (const std::size_t givenBack : {std::size_t{0}, std::size_t{4096}}) {
        SCOPED_TRACE(givenBack);
        CCopyingSender link; // writes the big frame at once, leaving its memory
        std::string& big = HostPayload::BeginFrame(kHostFrameSnapshot, 2, kBig);
        const char* memory = big.data();
        HostPayload::SendFrame(link, big, HostPost::Other());
        CBurstSender host;
        host.givenBack = givenBack;
        {
            HostPayload::CFrameBurst burst(host);
            HostPayload::SendFrame(burst, FrameOf(1), HostPost::Other());
            HostPayload::SendFrame(burst, FrameOf(1), HostPost::Other());
        }
        EXPECT_EQ(host.sent, (std::vector<std::string>{expected, expected}));
        // (Asked of a small frame: memory given up would be fresh memory now.)
        const std::string& next = HostPayload::BeginFrame(kHostFrameRecords, 7, 16);
        EXPECT_GE(next.capacity(), kBig);
        EXPECT_EQ(next.data(), memory);
    }
}

TEST(HostFrameHandOver, ABurstCopiesAnyOtherStringAndSendsThroughACopyingSender)
{
    CCopyingSender host;
    std::string mine = HostFrame::Head(kHostFrameRecords, 3, 0) + "payload";
    const std::string before = mine;
    {
        HostPayload::CFrameBurst burst(host);
        HostPayload::SendFrame(burst, mine, HostPost::Other());
        HostPayload::SendFrame(burst, FrameOf(4), HostPost::Other());
        EXPECT_EQ(mine, before);
    }
    EXPECT_EQ(host.copied, (std::vector<std::string>{before, ExpectedFrame(4)}));
}

// A frame sent to the burst with the view form joins it in its place; a
// frame sent to its host, or to another host, past the burst is no business
// of the burst and goes at once.
TEST(HostFrameHandOver, EveryFrameSentToTheBurstJoinsItInItsPlace)
{
    CBurstSender host;
    CBurstSender other;
    const std::string copied = ExpectedFrame(2);
    {
        HostPayload::CFrameBurst burst(host);
        HostPayload::SendFrame(burst, FrameOf(1), HostPost::Other());
        HostPayload::SendFrame(burst, std::string_view(copied), HostPost::Other());
        HostPayload::SendFrame(other, FrameOf(9), HostPost::Other());
        EXPECT_EQ(other.calls, (std::vector<std::size_t>{1}));
        EXPECT_EQ(other.sent, (std::vector<std::string>{ExpectedFrame(9)}));
        HostPayload::SendFrame(burst, FrameOf(3), HostPost::Other());
        EXPECT_TRUE(host.calls.empty());
        HostPayload::SendFrame(host, FrameOf(4), HostPost::Other());
        EXPECT_EQ(host.calls, (std::vector<std::size_t>{1}));
    }
    EXPECT_EQ(host.calls, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(host.sent,
              (std::vector<std::string>{ExpectedFrame(4), ExpectedFrame(1), copied, ExpectedFrame(3)}));
}

// A frame for one peer (a state made whole for the peer that lost it), an
// answer, or a message its poster shares goes at once, after what the burst
// held; the burst's frames keep their words.
TEST(HostFrameHandOver, AMessageThatJoinsNoBurstGoesAloneAfterWhatTheBurstHolds)
{
    CBurstSender host;
    const auto shared = std::make_shared<const std::string>("shared");
    {
        HostPayload::CFrameBurst burst(host);
        HostPayload::SendFrame(burst, FrameOf(1), HostPost::Quote());
        HostPayload::SendFrame(burst, FrameOf(2), HostPost::State(), 3);
        // The burst's frame, then the one for slot 3 alone.
        EXPECT_EQ(host.calls, (std::vector<std::size_t>{1, 1}));
        EXPECT_EQ(host.sent, (std::vector<std::string>{ExpectedFrame(1), ExpectedFrame(2)}));
        HostPayload::SendFrame(burst, FrameOf(3), HostPost::State());
        EXPECT_EQ(host.calls.size(), 2u); // held by the burst
        HostPayload::SendFrame(burst, FrameOf(4), HostPost::Answer("f10"));
        HostPayload::SendFrame(burst, FrameOf(5), HostPost::Other());
        burst.Send(HostMessage::Share(shared, HostPost::Other()));
    }
    EXPECT_EQ(host.calls, (std::vector<std::size_t>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(host.sent, (std::vector<std::string>{ExpectedFrame(1), ExpectedFrame(2), ExpectedFrame(3),
                                                   ExpectedFrame(4), ExpectedFrame(5), "shared"}));
    EXPECT_EQ(host.kinds,
              (std::vector<HostPostKind>{HostPostKind::kQuote, HostPostKind::kState, HostPostKind::kState,
                                         HostPostKind::kAnswer, HostPostKind::kOther, HostPostKind::kOther}));
    EXPECT_EQ(host.targets, (std::vector<int>{-1, 3, -1, -1, -1, -1}));
}

// What the rules of the thread's frame and of the burst forbid aborts in the
// builds that check them (debug and sanitized).
TEST(HostFrameHandOver, ABrokenRuleOfTheThreadsFrameAborts)
{
    if (!TP_DEBUG_CHECKS_ON)
        GTEST_SKIP() << "checks are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        std::function<void()> breach;
    };
    const std::vector<Case> cases = {
        {"the frame sent twice",
         [] {
             CCopyingSender host;
             std::string& frame = FrameOf(1);
             HostPayload::SendFrame(host, frame, HostPost::Other());
             HostPayload::SendFrame(host, frame, HostPost::Other());
         }},
        {"a tag added after the hand-over",
         [] {
             CCopyingSender host;
             std::string& frame = FrameOf(1);
             HostPayload::SendFrame(host, frame, HostPost::Other());
             HostPayload::AppendM32Tag(frame, 'F', 2);
         }},
        {"the count set after the hand-over",
         [] {
             CTakingSender host;
             std::string& frame = FrameOf(1);
             HostPayload::SendFrame(host, frame, HostPost::Other());
             HostPayload::SetFrameCount(frame, 2);
         }},
        {"a record frame written on after another frame began",
         [] {
             HostPayload::CRecordFrame records(9, 8, 2);
             records.AddItem();
             FrameOf(2);
             records.AddItem();
         }},
        {"a frame writer finished after another frame began",
         [] {
             std::string& frame = HostPayload::BeginFrame(kHostFrameSnapshot, 2, 0);
             HostPayload::CFrameWriter writer(frame);
             FrameOf(2);
             writer.Finish();
         }},
        {"a burst begun inside a burst",
         [] {
             CBurstSender host;
             HostPayload::CFrameBurst outer(host);
             HostPayload::CFrameBurst inner(host);
         }},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.breach(), "rule broken at .*HostPayload.cpp") << c.name;
}

// The same steps within the rules run through.
TEST(HostFrameHandOver, FramesKeptToTheRulesRunThrough)
{
    CTakingSender host;
    std::string& frame = FrameOf(1);
    HostPayload::SendFrame(host, frame, HostPost::Other());
    std::string& next = FrameOf(2); // a new frame after the hand-over
    HostPayload::SetFrameCount(next, 1);
    HostPayload::SendFrame(host, next, HostPost::Other());
    FrameOf(3); // begun and dropped: the next begins afresh
    HostPayload::CRecordFrame records(9, 8, 2);
    records.AddItem();
    HostPayload::SendFrame(host, records.Finish(), HostPost::Other());
    {
        CBurstSender held;
        const HostPayload::CFrameBurst burst(held);
    }
    const HostPayload::CFrameBurst again(host);
    EXPECT_EQ(host.owned.size(), 3u);
}
