// CLinkPoster: the posters' side of the link's sending half, and its one way
// in. Post takes messages as their posters hand them over (HostMessage: the
// bytes, the word, the target) and deals with each in one place: one larger
// than the whole queue is refused at once; a large one may be written by its
// poster at once (the sender's IWriteAtOnce) when nothing is queued before
// it; the rest is admitted to the budget (the queue's room, the kept
// buffers' loan taken back first when a post needs it), made (a buffer of
// the link's memory, a shared value where the word or the targets ask for
// one) and queued for the send thread, with one out-of-memory path and one
// undo. Any thread; bounded by the budget's queued part.
#pragma once

#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/LinkMessage.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/LinkPromise.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class CLinkMemory;
class CLinkQueue;
class CPeerSignals;

namespace link_post {

// A message's buffer may hold more memory than the message: a poster's frame
// built in room reserved for more, a kept buffer of an earlier, larger
// message. The link takes on a buffer with a message of `length` bytes only
// while it holds at most RoomFor(length), as it promises its posters
// (link_promise::RoomFor); a larger one stays with its owner, the message
// copied. A message sent by name to a peer being made whole alone is held in
// a buffer of its bytes alone (what it holds is what it sends), for the
// make-good's room counts it.
using link_promise::RoomFor;
// The most messages one post of many queues at once.
inline constexpr std::size_t kMaxBatch = 64;
// A message of this size or more to one slot is written by the thread that
// posts it when nothing is queued before it and the peer's socket takes it
// without waiting: it reaches the peer without the send thread's wake-up, and
// its memory stays with the poster. Below it, handing over costs the poster
// less than a write.
inline constexpr std::size_t kSendAtOnceBytes = 64u << 10;
// A run's copies of messages of their own (one entry each) are made as they
// are queued, under the queue's lock, in kept buffers of room enough, up to
// this many bytes in all: their stores and the entries' then wait together at
// the lock's release, instead of the copy waiting at a locked instruction
// before (the admission's) for memory the send thread touched last. The rest
// are copied before, so the lock is never held for a long copy.
inline constexpr std::size_t kCopyQueuedBytes = 4u << 10;

} // namespace link_post

class CLinkPoster
{
public:
    // A poster's write of a large message at once: whether it was dealt with
    // so (written to a peer at least), and the slots left to the queue.
    struct Written
    {
        bool dealt = false;
        std::uint32_t leftSlots = 0; // bit i: slot i gets a copy through the queue
    };
    class IWriteAtOnce
    {
    public:
        virtual Written WriteAtOnce(std::string_view message, const HostPost& post, int target) = 0;

    protected:
        ~IWriteAtOnce() = default;
    };

    // `budget`, `queue`, `memory`, `peerSignals` (told of what is not queued,
    // so that the sender notes what it costs its targets, and asked whether
    // a peer is made whole alone) and `atOnce` (null: never) outlive the poster.
    CLinkPoster(CLinkBudget& budget, CLinkQueue& queue, CLinkMemory& memory, CPeerSignals& peerSignals,
                IWriteAtOnce* atOnce = nullptr);
    CLinkPoster(const CLinkPoster&) = delete;
    CLinkPoster& operator=(const CLinkPoster&) = delete;

    // Each message in order, as the head says: queued (runs of up to
    // link_post::kMaxBatch together, under one lock and one wake-up, or one by
    // one where they do not fit together) or written at once; how many were. A
    // message its poster owns leaves `owned` with memory for the next one.
    int Post(std::span<HostMessage> messages);

private:
    // One message on its way: its targets, how its bytes go in and what it
    // holds there (what the budget admits it by), and what was made of it.
    struct Prepared;
    // The posting thread's prepared messages: their memory (an answer's note,
    // a frame's entries) serves from post to post, rather than made and let
    // go with each. A post never posts within itself, so one run serves every
    // post of the thread, to any link.
    static std::span<Prepared, link_post::kMaxBatch> ThreadRun();

    int PostRun(std::span<HostMessage> messages, std::span<Prepared> run);
    // Prepares `p` for `message`: its targets, how its bytes go in and what
    // it holds then. False when it is dropped (invalid, or larger than the
    // whole queue: told); nothing is written, copied or counted.
    bool Prepare(Prepared& p, HostMessage& message);
    // Whether the sender wrote `p` (of link_post::kSendAtOnceBytes or more) at
    // once (IWriteAtOnce): then it is dealt with, a copy queued for the slots
    // the write left to the send thread.
    bool WroteAtOnce(Prepared& p);
    // Queues a copy of `p`'s message for `slots` (one a peer has already):
    // what it cannot have is a drop for these slots alone, told.
    void QueueLeft(Prepared& p, std::uint32_t targets);
    // Takes a kept buffer for the message's bytes, and counts what it holds:
    // the bytes are copied now, or as it is queued (a message of its own of at
    // most `queuedRoom` bytes, which it then takes of them).
    void Copy(Prepared& p, std::size_t& queuedRoom);
    // Admits, makes and queues the run (one by one when it does not fit
    // together): how many were queued. std::bad_alloc leaves nothing counted.
    int Queue(std::span<Prepared> run);
    // Admits `admission`, the kept buffers giving the queue back the room
    // they were lent first when it is needed (AdmitTrimmed).
    bool Admit(const CLinkBudget::Admission& admission);
    bool AdmitTrimmed(const CLinkBudget::Admission& admission);
    // Makes what `p` is queued as: its buffer taken on, its value (for one
    // taken on or made a value; a copy of its own is queued as it is).
    void Make(Prepared& p);

    CLinkBudget& m_budget;
    CLinkQueue& m_queue;
    CLinkMemory& m_memory;
    CPeerSignals& m_signals;
    IWriteAtOnce* const m_atOnce;
};
