/*
 * Keeps the drop counts and each slot's loss bits in atomics, so posters and the send thread can
 * update them without a common lock, and words the log lines for messages the queue turned away.
 * Refused hands its loss to NoteLost, which makes it owed to the peers, while Oversized only
 * counts and logs.
 */
#include "hostlink/link/CPeerSignals.h"

#include "foundation/log/Log.h"
#include "hostlink/link/LinkMessage.h"
#include "hostlink/wire/HostMessages.h"

#include <string>

bool CPeerSignals::AllCongested() const
{
    bool any = false;
    for (const Slot& slot : m_slots) {
        const bool congested = slot.congested.load(std::memory_order_relaxed);
        // A peer being made whole alone reads what its make-good sends it, at
        // its own pace (PeerTakes), not the markets' frames for every peer
        // (Covered): that it reads keeps nobody's records flowing.
        if (slot.listed.load(std::memory_order_relaxed) && !congested && !slot.Mending())
            return false;
        any = any || congested;
    }
    // Still false when no slot is congested, so a table without peers does not hold anything back.
    return any;
}

void CPeerSignals::NoteLost(int slot, const HostPost& post)
{
    const unsigned lost = LossOf(post.kind);
    if (lost == 0)
        return; // told by its line; nothing to make whole
    // Counted once per message, however many slots it was meant for.
    m_lostMessages.fetch_add(1);
    bool any = false;
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        Slot& peer = At(i);
        // With slots 0 and 1 listed and 1 being made whole, a lost market frame for -1 marks slot
        // 0 only. A slot given by number is marked whether or not it is listed.
        if (slot == -1 ? peer.listed.load() && !Covered(i, post, false) : slot == i) {
            peer.lost.fetch_or(lost);
            any = true;
        }
    }
    // Raised after the bits are stored, so whoever takes the flag finds them; in the other order a
    // scan could clear the flag and miss the loss.
    if (any)
        m_anyLost.store(true);
}

void CPeerSignals::Refused(int target, std::string_view message, const HostPost& post)
{
    // Counts messages of every kind, whereas NoteLost counts only quote records and states.
    m_dropped.fetch_add(1);
    NoteLost(target, post);
    if (post.kind == HostPostKind::kAnswer) { // its own line, beside the queue's
        const std::string request = CLinkMessage::RequestNote(post.request);
        LOG_ERROR("%s of %zu bytes to slot %d dropped: the send queue is full",
                  NameOf(message, HostPost::Answer(request)).c_str(), message.size(), target);
    }
}

void CPeerSignals::Oversized(int target, std::string_view message, const HostPost& post,
                             std::int64_t maxBytes)
{
    m_dropped.fetch_add(1);
    const std::string peer = target == -1 ? std::string("every peer") : "slot " + std::to_string(target);
    const std::string name = post.kind == HostPostKind::kAnswer
                                 ? NameOf(message, HostPost::Answer(CLinkMessage::RequestNote(post.request)))
                                 : NameOf(message, post);
    LOG_ERROR("%s of %zu bytes to %s dropped: it is larger than the whole send queue (%lld bytes), so it is "
              "never sent, nor sent again to make a peer whole",
              name.c_str(), message.size(), peer.c_str(), static_cast<long long>(maxBytes));
}

// An answer with an empty request reads "answer to a request"; kOther leaves the switch and is
// named from the message's own bytes.
std::string CPeerSignals::NameOf(std::string_view message, const HostPost& post)
{
    switch (post.kind) {
    case HostPostKind::kQuote:
        return "quote record";
    case HostPostKind::kState:
        return "state";
    case HostPostKind::kAnswer:
        return "answer to " + (post.request.empty() ? std::string("a request") : std::string(post.request));
    case HostPostKind::kOther:
        break;
    }
    return HostMessageKind(message);
}
