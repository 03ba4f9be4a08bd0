// The progress of the packet a session is receiving, in the manner of a
// transfer's low-speed limit: while a packet is in flight (framing holds some
// of its bytes) the bytes received are counted over a window, and a window
// that ends with fewer than the least bytes is a stall. Neither a trickle of
// bytes nor other traffic written into a packet that never completes keeps a
// session: only enough bytes in time do. User-interface thread.
//
// Whether an answer is late is told by IsAnswerLate below, for every answer
// timer: an answer is not late while a slow packet on its session (the answer
// itself, or one that lies ahead of it) makes progress, nor while its own
// segments go on coming. A stream of quick packets, as a live feed is, never
// puts an answer off, and neither do the segments of another answer.
#pragma once

#include "foundation/store/NodePath.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class PacketProgress
{
public:
    // A packet still in flight this long after its first bytes is slow. The
    // packets of a live feed are written whole and cut only by the receives'
    // 64 KiB pieces, so the rest of one follows within milliseconds, and on
    // a busy session nearly every receive ends inside one of them; a packet
    // that takes a second or more is held by the link (a large answer, or a
    // slow one) and may be the answer awaited or lie ahead of it.
    static constexpr std::int64_t kSlowPacketMs = 1000;
    // The answers in segments whose progress is kept at once; a segment of a
    // further one forgets the one that went on longest ago.
    static constexpr std::size_t kMaxSegmentedAnswers = 64;

    // What a stalled window gained, and how long it lasted.
    struct Stall
    {
        std::int64_t gainedBytes = 0;
        std::int64_t windowMs = 0;
    };

    PacketProgress(std::int64_t windowMs, std::int64_t leastBytes)
        : m_windowMs(windowMs), m_leastBytes(leastBytes)
    {}

    // After the bytes of one receive were framed: `received` bytes arrived at
    // `nowMs` and `buffered` bytes of a packet not yet whole are left. For
    // the stall window a packet in flight counts every byte of the receive
    // (also those of packets it completed on the way); nothing left buffered
    // ends the flight. For answers each packet's own flight counts, from its
    // first bytes to the receive that completes it (AnswerProgress).
    void OnFramed(std::int64_t nowMs, std::size_t received, std::size_t buffered);
    // A segment of the answer on `path` (command 105) was framed at `nowMs`;
    // `last` when it is the answer's last. A segment that more segments
    // follow is progress for its own answer however quick its packet: on a
    // slow link an answer comes as segments each whole within a second, and
    // only their run is slow. It is no progress for any other answer.
    void OnAnswerSegment(std::int64_t nowMs, const NodePath& path, bool last);
    // Forgets the packet in flight and its progress (the connection ended).
    void Reset();
    // The one rule: a window over which the packet in flight gained fewer
    // than the least bytes is a stall; one that gained enough starts the next
    // window at `nowMs`. Nothing while no packet is in flight or the window
    // has not yet run its time.
    std::optional<Stall> Check(std::int64_t nowMs);

    bool InFlight() const { return m_fromMs >= 0; }
    // The tick of the last bytes gained by a slow packet (kSlowPacketMs), the
    // bytes that completed it included; -1 when there was none on the
    // connection. Quick packets, whole in one receive or not, are none.
    std::int64_t LastProgressMs() const { return m_lastMs; }
    // For the answer on `path`: the later of LastProgressMs() and the last
    // segment of that answer that more segments followed.
    std::int64_t LastProgressMs(const NodePath& path) const;
    std::int64_t WindowMs() const { return m_windowMs; }
    std::int64_t LeastBytes() const { return m_leastBytes; }

private:
    // The one rule for answers: bytes that the packet begun at `packetFromMs`
    // gained at `nowMs` put an answer off only once that packet is slow.
    void AnswerProgress(std::int64_t packetFromMs, std::int64_t nowMs);

    std::int64_t m_windowMs;
    std::int64_t m_leastBytes;
    std::int64_t m_fromMs = -1;       // start of the current window; -1 no packet in flight
    std::int64_t m_gained = 0;        // bytes received since m_fromMs
    std::int64_t m_packetFromMs = -1; // first bytes of the packet now in flight; -1 none
    std::int64_t m_buffered = 0;      // bytes left buffered by the last receive
    std::int64_t m_lastMs = -1;
    // The answers in segments that go on, each with its last segment's tick.
    std::vector<std::pair<NodePath, std::int64_t>> m_segmented;
};

// True when an answer asked for at `requestMs` is late at `nowMs`: `waitMs`
// or more have passed since the later of the request and `progressMs`, the
// last progress of a slow packet on the answer's session or of the answer's
// own segments (-1 when none: LastProgressMs). All on the session's
// monotonic clock.
inline bool IsAnswerLate(std::int64_t requestMs, std::int64_t progressMs, std::int64_t nowMs,
                         std::int64_t waitMs)
{
    const std::int64_t from = progressMs > requestMs ? progressMs : requestMs;
    return nowMs - from >= waitMs;
}
