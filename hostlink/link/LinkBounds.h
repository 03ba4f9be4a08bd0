// The process link's total: everything it holds, each part bounded where its
// reader keeps it, summed here with the rules that tie the parts together.
#pragma once

#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkMemory.h"
#include "hostlink/link/CMessageShells.h"
#include "hostlink/link/LinkReceiving.h"

#include <cstdint>

namespace LinkBounds {

// Everything the link holds, every part counted: its messages, queued and
// waiting for stalled peers (each once; a message stalled peers hold the start
// of may take the waiting part past its bound, and the queue gives up as
// much; what waits for peers being made whole, link_mend::kMakeGoodBytes, is
// counted apart from the waiting part and taken out of the queue's room
// too), what it received and holds for its thread, and the buffers of sent
// messages and the blocks of message values it keeps. With the largest packet
// a quote server may send (16 MiB) and the access list the sessions keep (as
// large) this stays within the 80 MiB the driver may grow by whatever a peer
// sends (session/PacketSplitter.cpp checks the sum).
inline constexpr std::int64_t kMaxLinkBytes =
    link_queue::kMaxQueuedBytes + link_waiting::kMaxWaitingTotalBytes +
    static_cast<std::int64_t>(link_kept::kKeptBytes + link_receive::kReceivedBytes +
                              link_values::kKeptValueBytes);

} // namespace LinkBounds

static_assert(link_congestion::kCongestedOnBytes < link_congestion::kCongestedAtOnceBytes &&
                  link_congestion::kCongestedAtOnceBytes < link_waiting::kMaxWaitingBytes &&
                  link_congestion::kCongestedOnBytes <
                      link_queue::kMaxQueuedBytes - link_queue::kBehindRoomBytes,
              "a backlog is congestion at once only past the mark, and before its bound");
static_assert(link_congestion::kCongestedOffBytes <= link_queue::kPieceMarkBytes,
              "a link no longer behind takes pieces again");
