// The process link's timings and bounds, and what a peer may lose: shared by
// CProcComm, whose public names they are, and the parts it is made of.
#pragma once

#include <cstddef>
#include <cstdint>

struct LinkBounds
{
    static constexpr int kScanPeriodMs = 2000;
    // How long one message may take to be written and acknowledged; below the
    // send thread's stop wait, so a stop never leaves a send behind. A peer
    // that takes nothing for so long is stalled: its messages wait for it.
    static constexpr int kSendTimeoutMs = 1000;
    // How long a write waits for a peer while other peers are listed, whom
    // the wait holds up: what it does not take by then waits in its outbox
    // (it is stalled, and told, once that took nothing for kSendTimeoutMs).
    static constexpr int kSharedWaitMs = 50;
    // A peer whose messages waited for it within this long is not waited
    // for at all while other peers read: a write gives it what its socket
    // takes now and the rest waits in its outbox, served between the other
    // peers' writes. A host that pauses again and again so holds up the
    // others no more than once, however often it pauses.
    static constexpr int kStalledLatelyMs = 1000;
    // How often the send thread, with nothing else to do, tries the stalled
    // peers again (without waiting for them).
    static constexpr int kStalledRetryMs = 20;
    // A peer given up is tried again this often while the link is idle (and
    // after each batch the send thread writes): it is only waited for to
    // read again, and 20 ms polls for as long as it stands still cost more
    // than the second it may wait to be made whole.
    static constexpr int kGivenUpRetryMs = 1000;
    // A stalled peer that takes nothing for this long (by the link's clock)
    // is given up: what waits for it is dropped, each message with its line,
    // but the one it stopped in, which tells when it reads again. Until then
    // it stays congested and its new messages are dropped without a copy;
    // what it lost is made whole once it reads again (OnPeerLost).
    static constexpr int kStallGiveUpMs = 30000;
    // The most bytes that may wait for one stalled peer, and for all of them
    // together; beyond them its messages are dropped with their lines. What
    // waits for stalled peers has bounds of its own, apart from the queue's,
    // so that it takes no room of the peers that read; only the messages
    // stalled peers hold the start of may take it past them, and the queue
    // gives up what they take past (the link's total holds). A message that
    // waits for several peers is held, and counted, once. Smaller than the
    // queue: what does not fit is made whole once the peer reads again. A
    // paused peer's quote records wait conflated, within about twice its
    // markets' whole state besides the message it holds the start of: for a
    // market of 5,000 stocks (3.3 MB whole) and frames of 2 MB, some 8.7 MB,
    // so that a host pausing 200 ms at a time at 100,000 updates a second
    // loses nothing.
    static constexpr std::int64_t kMaxWaitingBytes = 9ll << 20;
    static constexpr std::int64_t kMaxWaitingTotalBytes = 9ll << 20;
    // Bounds of the messages queued for the send thread, the posts for every
    // peer, in bytes of the memory they hold (CLinkMessage::Held: the value
    // and what it keeps beside its buffer counted with it) and in
    // messages. A message beyond them is dropped, counted and logged ("send
    // queue full").
    // The queue takes a state the size of the largest packet a quote server
    // may send (16 MiB) when it is empty.
    static constexpr std::int64_t kMaxQueuedBytes = 16ll << 20;
    static constexpr int kMaxQueuedItems = 50000;
    // Congestion is decided by what a reader shows (BacklogMark): a peer is
    // congested once the bytes waiting for it stayed past kCongestedOnBytes
    // for kCongestedAfterMs (by the link's clock), or it was given up, until
    // they fall to kCongestedOffBytes and it reads; the link as a whole is
    // behind once the messages queued for the send thread stay past the mark
    // as long. A burst that the readers take within the time is no
    // congestion, however high it rose within the room below: a peer's
    // backlog past kCongestedAtOnceBytes (its outbox holds kMaxWaitingBytes)
    // is congestion at once, and the queue is behind at once when it keeps
    // no more than kBehindRoomBytes of its bound (a piece of a market's
    // snapshot or finance, posted before the posters see it behind, still
    // fits). At 300,000 updates a second the driver writes some 200 MB a
    // second: a reader's pause of 30 ms fills 6 MiB, and is no congestion.
    static constexpr std::int64_t kCongestedOnBytes = 4ll << 20;
    static constexpr std::int64_t kCongestedOffBytes = 1ll << 20;
    static constexpr int kCongestedAfterMs = 200;
    static constexpr std::int64_t kCongestedAtOnceBytes = 6ll << 20;
    static constexpr std::int64_t kBehindRoomBytes = 4ll << 20;
    // The pieces of a large market's snapshot or finance (each within
    // kBehindRoomBytes) go only while the queue holds no more than this, so
    // that however fast they are posted and however slowly the send thread
    // takes them, they never take the queue past kCongestedAtOnceBytes: a
    // service's frame posted meanwhile finds the rest of the bound.
    static constexpr std::int64_t kPieceMarkBytes = kCongestedAtOnceBytes - kBehindRoomBytes;
    // The quote records that wait for a stalled peer, congested or not, hold
    // each stock at most once for each stream, newest (CWaitingMessages: a
    // newer record replaces what it makes stale), so they never pass twice
    // the markets' whole state; they are dropped only once the peer lost
    // quote records (past the bounds, or given up), for its markets' newest
    // state then replaces them (OnPeerLost).
    // When the link held kReleaseAfterBytes or more and then stayed empty for
    // kReleaseAfterDrainedMs, the send thread keeps at most
    // kKeptAfterDrainBytes of buffers of sent messages and gives
    // the rest of the freed memory back to the system.
    static constexpr std::int64_t kReleaseAfterBytes = 4ll << 20;
    static constexpr int kReleaseAfterDrainedMs = 3000;
    static constexpr std::size_t kKeptAfterDrainBytes = 1u << 20;
    // The memory of sent messages the link keeps for later messages once
    // they are gone: at most this many buffers, none above kKeptItemBytes,
    // kKeptBytes in all.
    static constexpr std::size_t kKeptItems = 16384;
    static constexpr std::size_t kKeptItemBytes = 2u << 20;
    static constexpr std::size_t kKeptBytes = 2u << 20;
    // Past kKeptBytes the kept buffers hold up to this much more out of the
    // queue's room while the queue does not need it (counted in its part:
    // a post that finds no room gets it back first), so that a burst of
    // records the queue took comes back whole for the next one: 8 MiB kept
    // in all while the queue has room, 2 MiB of them the link's own.
    static constexpr std::size_t kKeptLentBytes = 6u << 20;
    // The messages the receive window took that wait for the thread that
    // started the link, with the envelopes it is still reading, each counted
    // by the memory its buffer grew to as its bytes came (never by the length
    // its head declares): once they hold kMaxReceivedBytes the window reads
    // no more of what it takes and acknowledges nothing more, so that the
    // senders' allowance of unacknowledged messages holds them back, and it
    // reads on as the thread takes them. One envelope begun may be read whole
    // past the mark while nothing waits (so that none waits for ever); the
    // driver takes no envelope above kLongestReceivedBytes (its host's
    // commands are a few kilobytes; a longer one is dropped with a line), so
    // its receive side holds at most kReceivedBytes. The messages of a slot
    // a participant ignores (the driver's: every slot but the host's) are
    // read into the window's one fixed buffer and dropped, costing nothing.
    static constexpr std::size_t kMaxReceivedBytes = 256u << 10;
    static constexpr std::size_t kLongestReceivedBytes = 256u << 10;
    static constexpr std::size_t kReceivedBytes = kMaxReceivedBytes + kLongestReceivedBytes;
    // A participant that takes every peer's messages (a host, which gets the
    // drivers' states of up to 16 MiB) holds this much of them for its
    // thread: a pause of its thread holds back no driver that a smaller
    // bound would take for a peer that stopped reading.
    static constexpr std::size_t kHostReceivedBytes = 64u << 20;
    // The memory of one message value (CLinkMessage with its share count),
    // counted with every message the link holds (alike for one queued
    // without a value of its own, CQueuedMessage), and the blocks of it the
    // link keeps for later messages once they are gone (CMessageShells):
    // kKeptValues blocks, kKeptValueBytes in all.
    static constexpr std::size_t kValueBytes = 256;
    static constexpr std::size_t kKeptValues = 2048;
    static constexpr std::size_t kKeptValueBytes = kKeptValues * kValueBytes;
    // Everything the link holds, every part counted: its messages, queued
    // and waiting for stalled peers (each once; a message stalled peers hold
    // the start of may take the waiting part past its bound, and the queue
    // gives up as much), what it received and holds for its thread, and the
    // buffers of sent messages and the blocks of message values it keeps.
    // With the largest packet a quote server may send (16
    // MiB) and the access list the sessions keep (as large) this stays within the 64 MiB the driver may grow
    // by whatever a peer sends (session/PacketSplitter.h checks the sum).
    static constexpr std::int64_t kMaxLinkBytes =
        kMaxQueuedBytes + kMaxWaitingTotalBytes +
        static_cast<std::int64_t>(kKeptBytes + kReceivedBytes + kKeptValueBytes);
    // A message's buffer may hold more memory than the message: a poster's
    // frame built in room reserved for more, a kept buffer of an earlier,
    // larger message. The link takes on a buffer with a message of `length`
    // bytes only while it holds at most RoomFor(length) (twice the message
    // and kSpareRoomBytes); a larger one stays with its owner, the message
    // copied. So a small message never carries a large buffer into the link.
    static constexpr std::size_t kSpareRoomBytes = 4u << 10;
    static constexpr std::size_t RoomFor(std::size_t length) { return 2 * length + kSpareRoomBytes; }
    // The most messages one post of many queues at once.
    static constexpr std::size_t kMaxBatch = 64;
    // A message of this size or more to one slot is written by the thread
    // that posts it when nothing is queued before it and the peer's socket
    // takes it without waiting: it reaches the peer without the send thread's
    // wake-up, and its memory stays with the poster. Below it, handing over
    // costs the poster less than a write.
    static constexpr std::size_t kSendAtOnceBytes = 64u << 10;
    // What a peer lost while the link could not hold its messages (or it was
    // given up), by the poster's word on them (HostPost), reported to
    // OnPeerLost once it reads again. An answer or another message lost is
    // logged, nothing owed.
    enum PeerLoss : unsigned
    {
        kLostQuotes = 1u, // quote records: the markets' newest whole state replaces them
        kLostStates = 2u, // states the services hold (code tables, references, lists): sent again
    };
};

// What a participant takes of the messages its peers send
// (CProcComm::Receiving): the messages of the slots it listens to up to the
// longest it takes, read as they come and held for its thread within
// `heldBytes`; every other message is read into the receive window's fixed
// buffer and dropped unseen, with one line a peer. By default a host's: every
// message (the driver takes its host's alone, within kMaxReceivedBytes).
struct LinkReceiving
{
    std::uint32_t takenSlots = ~std::uint32_t{0}; // bit n: the messages of slot n are taken
    std::size_t longest = ~std::size_t{0};        // the longest message taken (any the window reads)
    std::size_t heldBytes = LinkBounds::kHostReceivedBytes;

    bool Takes(std::int32_t slot) const { return slot >= 0 && slot < 32 && ((takenSlots >> slot) & 1u) != 0; }
};

static_assert(LinkBounds::kCongestedOnBytes < LinkBounds::kCongestedAtOnceBytes &&
                  LinkBounds::kCongestedAtOnceBytes < LinkBounds::kMaxWaitingBytes &&
                  LinkBounds::kCongestedOnBytes < LinkBounds::kMaxQueuedBytes - LinkBounds::kBehindRoomBytes,
              "a backlog is congestion at once only past the mark, and before its bound");
static_assert(LinkBounds::kCongestedOffBytes <= LinkBounds::kPieceMarkBytes,
              "a link no longer behind takes pieces again");
static_assert(LinkBounds::kMaxWaitingBytes <= LinkBounds::kMaxWaitingTotalBytes &&
                  LinkBounds::kKeptItemBytes <= LinkBounds::kKeptBytes,
              "a part's bound of one within its bound of all");
