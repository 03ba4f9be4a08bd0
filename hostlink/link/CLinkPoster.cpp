#include "hostlink/link/CLinkPoster.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/log/Log.h"
#include "hostlink/link/CLinkMemory.h"
#include "hostlink/link/CLinkQueue.h"
#include "hostlink/link/CPeerSignals.h"
#include "hostlink/link/PeerTable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct CLinkPoster::Prepared
{
    // How its bytes go in.
    enum class How : std::uint8_t
    {
        kCopy,  // copied into a kept buffer (before it is admitted)
        kOwn,   // the poster's buffer taken on (once admitted)
        kShare, // held shared with the poster
    };

    HostMessage* message = nullptr;
    How how = How::kCopy;
    bool needsValue = false; // queued as a shared value, not as a message of its own
    bool copyQueued = false; // its bytes go into its buffer as it is queued (How::kCopy)
    // By name to a peer made whole alone: in a buffer of its bytes alone
    // (kExact), and held in the make-good's room (kMakeGood: a value, whose room it is).
    enum class Room : std::uint8_t
    {
        kAny,
        kExact,
        kMakeGood,
    } room = Room::kAny;
    int target = kEveryPeer;   // the entry's target, when it has one entry
    std::uint32_t targets = 0; // else one entry for each of these slots
    int entries = 0;
    std::int64_t besideHeld = 0;
    std::int64_t held = 0; // what its value holds (before a copy, at the least)
    CLinkMessage::Beside beside;
    WorkItemPtr buffer;
    LinkMessage value;

    // Starts afresh with `next` for one target. What was made of an earlier
    // message went with it (queued, or let go by the path that did not
    // queue it): what it kept beside goes now.
    void Begin(HostMessage& next, int to)
    {
        TP_DEBUG_CHECK(!buffer && !value);
        message = &next;
        how = How::kCopy;
        copyQueued = false;
        room = Room::kAny;
        target = to;
        targets = 0;
        entries = 1;
        if (besideHeld != 0 || !beside.request.empty()) {
            // Its memory given back: assigned an empty one, a string would
            // keep it, and a value made of the next message would count it.
            std::string().swap(beside.request);
            std::vector<QuoteEntry>().swap(beside.entries);
            besideHeld = 0;
        }
        held = 0;
    }
    // Its entries go to each of `to`.
    void ToSlots(std::uint32_t to)
    {
        targets = to;
        entries = std::popcount(to);
        target = entries == 1 ? std::countr_zero(to) : kEveryPeer;
    }
    // Once its targets and its form are known.
    void Decide()
    {
        needsValue = how == How::kShare || entries != 1 || !CLinkQueue::OwnsItsWord(message->post);
    }
};

CLinkPoster::CLinkPoster(CLinkBudget& budget, CLinkQueue& queue, CLinkMemory& memory,
                         CPeerSignals& peerSignals, IWriteAtOnce* atOnce)
    : m_budget(budget), m_queue(queue), m_memory(memory), m_signals(peerSignals), m_atOnce(atOnce)
{}

inline bool CLinkPoster::Prepare(Prepared& p, HostMessage& message)
{
    p.Begin(message, message.target);
    const std::string_view bytes = message.Bytes();
    if (message.target != kEveryPeer) {
        if (!PeerTable::IsSlot(message.target)) {
            LOG_ERROR("message of %zu bytes to slot %d dropped: no such slot", bytes.size(), message.target);
            return false;
        }
        // By name to a peer made whole alone: held in a buffer of its bytes alone.
        if (m_signals.At(message.target).Mending())
            p.room = Prepared::Room::kExact;
    }
    if (message.form == HostMessage::Form::kShare && !message.shared)
        return false;
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    if (!CLinkQueue::OwnsItsWord(message.post)) {
        p.beside = CLinkMessage::Beside::For(message.post);
        p.besideHeld = p.beside.Held();
    }
    // How its bytes go in, and what it holds then (a copy at the least its
    // bytes): a poster's buffer is taken on while it holds at most RoomFor
    // its length (its length alone to a peer made whole alone) and fits the
    // queue (else the message is copied and the buffer stays with the poster).
    const std::int64_t most = m_budget.MaxQueuedBytes();
    p.held = CLinkMessage::HeldBy(bytes.size(), p.besideHeld);
    switch (message.form) {
    case HostMessage::Form::kShare:
        p.how = Prepared::How::kShare;
        p.held = CLinkMessage::HeldBy(message.shared->capacity(), p.besideHeld);
        break;
    case HostMessage::Form::kOwn:
        if (const std::int64_t held = CLinkMessage::HeldBy(message.owned.capacity(), p.besideHeld);
            message.owned.capacity() <=
                (p.room == Prepared::Room::kAny ? link_post::RoomFor(bytes.size()) : bytes.size()) &&
            held <= most) {
            p.how = Prepared::How::kOwn;
            p.held = held;
        }
        break;
    case HostMessage::Form::kCopy:
        break;
    }
    // One larger than the whole queue is never admitted, however far it drains.
    if (p.held > most) {
        m_signals.Oversized(message.target, bytes, message.post, most);
        return false;
    }
    // The make-good's room holds it when it may fit there at all (Queue finds
    // whether it does now); a larger one is a message as any other.
    p.Decide();
    if (p.room != Prepared::Room::kAny && p.held <= link_mend::kMakeGoodBytes) {
        p.room = Prepared::Room::kMakeGood;
        p.needsValue = true; // the room is its value's
    }
    return true;
}

inline void CLinkPoster::Copy(Prepared& p, std::size_t& queuedRoom)
{
    // In a kept buffer that holds no more than the queue can take.
    const std::string_view bytes = p.message->Bytes();
    const auto room =
        static_cast<std::size_t>(m_budget.MaxQueuedBytes() - CLinkMessage::kValueBytes - p.besideHeld);
    p.how = Prepared::How::kCopy;
    p.buffer = m_memory.TakeBuffer(bytes.size(), p.room == Prepared::Room::kAny
                                                     ? std::min(link_post::RoomFor(bytes.size()), room)
                                                     : bytes.size());
    if (!p.needsValue && bytes.size() <= queuedRoom) {
        // Its memory now (a kept buffer may have none), its bytes as it is queued.
        if (p.buffer->bytes.capacity() < bytes.size())
            p.buffer->bytes.reserve(bytes.size());
        p.copyQueued = true;
        queuedRoom -= bytes.size();
    } else {
        FillWorkItem(*p.buffer, 0, bytes.data(), static_cast<int>(bytes.size()));
    }
    p.held = CLinkMessage::HeldBy(p.buffer->bytes.capacity(), p.besideHeld);
}

inline bool CLinkPoster::Admit(const CLinkBudget::Admission& admission)
{
    return m_budget.Admit(admission) || AdmitTrimmed(admission);
}

std::span<CLinkPoster::Prepared, link_post::kMaxBatch> CLinkPoster::ThreadRun()
{
    thread_local std::array<Prepared, link_post::kMaxBatch> run;
    return run;
}

int CLinkPoster::Post(std::span<HostMessage> messages)
{
    const std::span<Prepared, link_post::kMaxBatch> run = ThreadRun();
    if (messages.size() == 1)
        return PostRun(messages, run.first(1));
    int posted = 0;
    for (std::size_t from = 0; from < messages.size(); from += link_post::kMaxBatch) {
        const std::size_t count = std::min(link_post::kMaxBatch, messages.size() - from);
        posted += PostRun(messages.subspan(from, count), run.first(count));
    }
    return posted;
}

int CLinkPoster::PostRun(std::span<HostMessage> messages, std::span<Prepared> run)
{
    std::size_t count = 0; // prepared to be queued together
    int posted = 0;
    std::size_t queuedRoom = link_post::kCopyQueuedBytes;
    try {
        for (HostMessage& message : messages) {
            Prepared& p = run[count];
            if (!Prepare(p, message))
                continue;
            // Nothing of the run is queued before it: its sender may write it
            // (but one to a peer made whole alone, whose room is the queue's
            // and the make-good's).
            if (count == 0 && p.message->Bytes().size() >= link_post::kSendAtOnceBytes &&
                p.room == Prepared::Room::kAny && WroteAtOnce(p)) {
                ++posted;
                continue;
            }
            if (p.how == Prepared::How::kCopy)
                Copy(p, queuedRoom);
            ++count;
        }
        return posted + Queue(run.first(count));
    } catch (const std::bad_alloc&) {
        // Nothing of the run stays counted (Queue's undo); what it made goes back.
        LOG_ERROR("%zu messages dropped: out of memory", messages.size() - static_cast<std::size_t>(posted));
    }
    for (Prepared& p : run.first(count)) {
        p.value.reset();
        if (p.buffer)
            m_memory.Give(std::move(p.buffer));
    }
    return posted;
}

bool CLinkPoster::WroteAtOnce(Prepared& p)
{
    HostMessage& message = *p.message;
    const std::string_view bytes = message.Bytes();
    if (!m_atOnce || p.how == Prepared::How::kShare)
        return false;
    const Written written = m_atOnce->WriteAtOnce(bytes, message.post, message.target);
    if (!written.dealt)
        return false;
    if (written.leftSlots != 0)
        QueueLeft(p, written.leftSlots);
    if (message.form == HostMessage::Form::kOwn)
        message.owned.clear(); // its memory serves the poster's next message
    return true;
}

void CLinkPoster::QueueLeft(Prepared& p, std::uint32_t targets)
{
    // A copy for the slots the send thread sees to, held once. A peer has
    // the message already: what the copy cannot have is a drop for these
    // slots alone.
    Prepared left;
    try {
        left.Begin(*p.message, kEveryPeer);
        left.ToSlots(targets);
        left.beside = std::move(p.beside);
        left.besideHeld = p.besideHeld;
        left.Decide();
        std::size_t queuedRoom = link_post::kCopyQueuedBytes;
        Copy(left, queuedRoom);
        Queue(std::span<Prepared>(&left, 1)); // what the bounds refuse, told for each slot
        return;
    } catch (const std::bad_alloc&) {
    }
    left.value.reset();
    if (left.buffer)
        m_memory.Give(std::move(left.buffer));
    for (std::uint32_t rest = targets; rest != 0; rest &= rest - 1)
        LOG_ERROR("message of %zu bytes to slot %d dropped: out of memory", p.message->Bytes().size(),
                  std::countr_zero(rest));
}

bool CLinkPoster::AdmitTrimmed(const CLinkBudget::Admission& admission)
{
    if (m_memory.LentBytes() == 0)
        return false;
    // The kept buffers past their own bound give the queue its room back.
    m_memory.Trim(link_kept::kKeptBytes);
    return m_budget.Admit(admission);
}

int CLinkPoster::Queue(std::span<Prepared> run)
{
    if (run.empty())
        return 0;
    std::int64_t bytes = 0, makeGood = 0;
    int items = 0;
    for (const Prepared& p : run) {
        bytes += p.held;
        items += p.entries;
        makeGood += p.room == Prepared::Room::kMakeGood ? p.held : 0;
    }
    if (makeGood > 0 && !m_budget.MakeGoodFits(makeGood)) {
        // The make-good's room is full now: they go as any other message.
        for (Prepared& p : run) {
            if (p.room == Prepared::Room::kMakeGood) {
                p.room = Prepared::Room::kExact;
                p.Decide();
            }
        }
        makeGood = 0;
    }
    const CLinkBudget::Admission admission(bytes, items, makeGood);
    if (!Admit(admission)) {
        if (run.size() > 1) { // as the room allows, one by one
            int queued = 0;
            for (Prepared& p : run)
                queued += Queue(std::span<Prepared>(&p, 1));
            return queued;
        }
        Prepared& p = run.front();
        const HostMessage& message = *p.message;
        if (p.targets == 0)
            m_signals.Refused(p.target, message.Bytes(), message.post);
        for (std::uint32_t rest = p.targets; rest != 0; rest &= rest - 1)
            m_signals.Refused(std::countr_zero(rest), message.Bytes(), message.post);
        m_budget.NoteRefused();
        if (p.buffer)
            m_memory.Give(std::move(p.buffer));
        return 0;
    }
    // The one undo: what was admitted and not queued is uncounted, however it failed.
    struct CUndo
    {
        CLinkBudget& budget;
        const CLinkBudget::Admission& admission;
        bool queued = false;
        ~CUndo()
        {
            if (!queued)
                budget.Withdraw(admission);
        }
    } undo{m_budget, admission};
    for (Prepared& p : run)
        if (p.how == Prepared::How::kOwn || p.needsValue)
            Make(p);
    // Every target known beforehand: under the queue's lock only the entries are made,
    // and the short copies left for it (link_post::kCopyQueuedBytes).
    CWorkItemPool* const pool = &m_memory.Pool();
    undo.queued = m_queue.Push(static_cast<std::size_t>(items), [&](const auto& emplace) noexcept {
        for (Prepared& p : run) {
            if (!p.value) { // a message of its own: one entry
                if (p.copyQueued) {
                    // Into memory it has: nothing is thrown.
                    const std::string_view bytes = p.message->Bytes();
                    p.buffer->type = 0;
                    p.buffer->bytes.assign(bytes.data(), bytes.size());
                }
                emplace(p.target, std::move(p.buffer), pool, p.message->post);
                continue;
            }
            if (p.targets == 0) {
                emplace(p.target, std::move(p.value));
                continue;
            }
            for (std::uint32_t rest = p.targets; rest != 0;) {
                const int slot = std::countr_zero(rest);
                rest &= rest - 1;
                if (rest != 0)
                    emplace(slot, p.value);
                else
                    emplace(slot, std::move(p.value)); // the last entry takes the poster's hold
            }
        }
    });
    if (!undo.queued) {
        for (Prepared& p : run) {
            p.value.reset();
            if (p.buffer)
                m_memory.Give(std::move(p.buffer));
        }
        return 0;
    }
    // A poster's buffer that was copied serves its next message.
    for (Prepared& p : run)
        if (p.message->form == HostMessage::Form::kOwn && p.how == Prepared::How::kCopy)
            p.message->owned.clear();
    return static_cast<int>(run.size());
}

void CLinkPoster::Make(Prepared& p)
{
    HostMessage& message = *p.message;
    if (p.how == Prepared::How::kOwn) {
        // The poster keeps memory for its next message: a kept buffer's.
        p.buffer = m_memory.TakeBuffer(message.owned.size(), link_post::RoomFor(message.owned.size()));
        p.buffer->bytes.swap(message.owned);
    }
    if (!p.needsValue)
        return;
    if (p.how == Prepared::How::kShare)
        p.value = m_memory.Make(message.shared, message.post, std::move(p.beside), p.entries,
                                p.room == Prepared::Room::kMakeGood);
    else
        p.value = m_memory.Make(std::move(p.buffer), message.post, std::move(p.beside), p.entries,
                                p.room == Prepared::Room::kMakeGood);
    TP_DEBUG_CHECK(p.value->Held() == p.held);
}
