// A link's sending half without sockets, for the tests of its budget, its
// poster and its outboxes: the budget on a fake clock, the memory, the
// peers' signals, the queue and the poster. Its send thread takes nothing:
// what is posted stays queued until the test sends it (Send), taken off the
// queue and let go as the send thread does.
#pragma once

#include "foundation/thread/CDataThread.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkMemory.h"
#include "hostlink/link/CLinkPoster.h"
#include "hostlink/link/CLinkQueue.h"
#include "hostlink/link/CPeerSignals.h"
#include "hostlink/link/LinkMessage.h"
#include "testsupport/CFakeClock.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class CIdleSendThread final : public CDataThread
{
public:
    ~CIdleSendThread() override { StopBeforeDestroy(); }
};

struct QueuedLink
{
    // `started`: the send thread runs (else every post is refused as at a stop).
    explicit QueuedLink(bool started = true)
    {
        if (started)
            thread.Start();
    }

    // Posts one message for slot `target` that holds exactly `held` in the
    // link (its value and shared bytes of the rest, at least 16): 1 when queued.
    int Queue(std::int64_t held, const HostPost& post = HostPost::Other(), int target = 1)
    {
        const auto bytes = static_cast<std::size_t>(held - CLinkMessage::kValueBytes);
        HostMessage message =
            HostMessage::Share(std::make_shared<const std::string>(bytes, 'q'), post, target);
        return poster.Post(std::span<HostMessage>(&message, 1));
    }
    // Posts `count` messages of `held` each, every one to a slot of its own
    // run (slots 1 and 2 by turns), so that the send thread takes them one
    // batch each: how many were queued.
    int QueueEach(int count, std::int64_t held)
    {
        int queued = 0;
        for (int i = 0; i < count; ++i)
            queued += Queue(held, HostPost::Other(), 1 + (m_turn++ % 2));
        return queued;
    }
    // Sends the first `count` queued entries as the send thread does (for
    // messages queued by QueueEach, or larger than a batch's bytes, one
    // batch each): off the queue, uncounted, let go.
    void Send(int count)
    {
        CLinkBatch batch;
        for (int sent = 0; sent < count && queue.NextBatch(batch);) {
            sent += static_cast<int>(batch.Size());
            budget.Sent(batch);
            batch.Release(memory.Pool());
        }
    }

    CFakeClock clock;
    CIdleSendThread thread;
    CLinkBudget budget{&clock};
    CLinkMemory memory{budget};
    CPeerSignals peerSignals;
    CLinkQueue queue{thread};
    CLinkPoster poster{budget, queue, memory, peerSignals};

private:
    int m_turn = 0;
};
