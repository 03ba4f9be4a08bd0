#include "hostlink/link/CLinkPoster.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/log/Log.h"
#include "hostlink/link/CLinkMemory.h"
#include "hostlink/link/CLinkQueue.h"
#include "hostlink/link/PeerTable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <utility>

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
    bool every = false;         // one entry for every peer
    std::uint32_t slotMask = 0; // else one entry for each of these slots
    int entries = 0;
    CLinkMessage::Beside beside;
    std::int64_t besideHeld = 0;
    std::int64_t held = 0; // once made: what its value holds
    WorkItemPtr buffer;
    LinkMessage value;

    bool NeedsValue() const
    {
        return how == How::kShare || entries != 1 || !CLinkQueue::OwnsItsWord(message->post);
    }
};

CLinkPoster::CLinkPoster(CLinkBudget& budget, CLinkQueue& queue, CLinkMemory& memory, INotes& notes,
                         IWriteAtOnce* atOnce)
    : m_budget(budget), m_queue(queue), m_memory(memory), m_notes(notes), m_atOnce(atOnce)
{}

int CLinkPoster::Post(std::span<HostMessage> messages)
{
    if (messages.size() == 1) {
        Prepared one;
        return PostRun(messages, std::span<Prepared>(&one, 1));
    }
    std::array<Prepared, kMaxBatch> run;
    int posted = 0;
    for (std::size_t from = 0; from < messages.size(); from += kMaxBatch) {
        const std::size_t count = std::min(kMaxBatch, messages.size() - from);
        posted += PostRun(messages.subspan(from, count), std::span<Prepared>(run.data(), count));
    }
    return posted;
}

int CLinkPoster::PostRun(std::span<HostMessage> messages, std::span<Prepared> run)
{
    std::size_t count = 0; // prepared to be queued together
    int posted = 0;
    try {
        for (HostMessage& message : messages) {
            Prepared& p = run[count];
            p = Prepared{}; // a run's room serves the next run
            p.message = &message;
            switch (Prepare(p, count == 0)) {
            case Step::kQueue:
                ++count;
                break;
            case Step::kDone:
                ++posted;
                break;
            case Step::kDropped:
                break;
            }
        }
        return posted + Queue(run.first(count));
    } catch (const std::bad_alloc&) {
        // Nothing of the run stays counted (Queue's undo); what it made goes back.
        LOG_ERROR("%zu messages dropped: out of memory", messages.size() - static_cast<std::size_t>(posted));
    }
    for (Prepared& p : run.first(count))
        if (p.buffer)
            m_memory.Give(std::move(p.buffer));
    return posted;
}

CLinkPoster::Step CLinkPoster::Prepare(Prepared& p, bool first)
{
    HostMessage& message = *p.message;
    const std::string_view bytes = message.Bytes();
    if (message.target == kEveryPeer) {
        p.every = true;
    } else if (PeerTable::IsSlot(message.target)) {
        p.slotMask = 1u << message.target;
    } else {
        LOG_ERROR("message of %zu bytes to slot %d dropped: no such slot", bytes.size(), message.target);
        return Step::kDropped;
    }
    p.entries = 1;
    if (message.form == HostMessage::Form::kShare && !message.shared)
        return Step::kDropped;
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return Step::kDropped;
    if (!CLinkQueue::OwnsItsWord(message.post)) {
        p.beside = CLinkMessage::Beside::For(message.post);
        p.besideHeld = p.beside.Held();
    }
    // How its bytes go in: a poster's buffer is taken on while it holds at
    // most RoomFor its length and fits the queue (else the message is copied
    // and the buffer stays with the poster).
    const std::int64_t most = m_budget.MaxQueuedBytes();
    switch (message.form) {
    case HostMessage::Form::kShare:
        p.how = Prepared::How::kShare;
        break;
    case HostMessage::Form::kOwn:
        p.how = message.owned.capacity() <= RoomFor(bytes.size()) &&
                        CLinkMessage::HeldBy(message.owned.capacity(), p.besideHeld) <= most
                    ? Prepared::How::kOwn
                    : Prepared::How::kCopy;
        break;
    case HostMessage::Form::kCopy:
        p.how = Prepared::How::kCopy;
        break;
    }
    if (const std::int64_t least = LeastHeld(p); least > most) {
        m_notes.Oversized(message.target, bytes, message.post, most);
        return Step::kDropped;
    }
    if (first && m_atOnce && p.how != Prepared::How::kShare && bytes.size() >= kSendAtOnceBytes) {
        const Written written = m_atOnce->WriteAtOnce(bytes, message.post, message.target);
        if (written.dealt) {
            if (written.leftSlots != 0) {
                // A copy for the slots the send thread sees to, held once.
                Prepared left;
                left.message = &message;
                left.slotMask = written.leftSlots;
                left.entries = std::popcount(written.leftSlots);
                left.beside = p.beside;
                left.besideHeld = p.besideHeld;
                Copy(left);
                Queue(std::span<Prepared>(&left, 1));
            }
            if (message.form == HostMessage::Form::kOwn)
                message.owned.clear(); // its memory serves the poster's next message
            return Step::kDone;
        }
    }
    switch (p.how) {
    case Prepared::How::kCopy:
        break;
    case Prepared::How::kOwn:
        p.held = CLinkMessage::HeldBy(message.owned.capacity(), p.besideHeld);
        return Step::kQueue;
    case Prepared::How::kShare:
        p.held = CLinkMessage::HeldBy(message.shared->capacity(), p.besideHeld);
        return Step::kQueue;
    }
    Copy(p);
    return Step::kQueue;
}

void CLinkPoster::Copy(Prepared& p)
{
    // In a kept buffer that holds no more than the queue can take.
    const std::string_view bytes = p.message->Bytes();
    const auto room =
        static_cast<std::size_t>(m_budget.MaxQueuedBytes() - CLinkMessage::kValueBytes - p.besideHeld);
    p.how = Prepared::How::kCopy;
    p.buffer = m_memory.TakeBuffer(bytes.size(), std::min(RoomFor(bytes.size()), room));
    FillWorkItem(*p.buffer, 0, bytes.data(), static_cast<int>(bytes.size()));
    p.held = CLinkMessage::HeldBy(p.buffer->bytes.capacity(), p.besideHeld);
}

std::int64_t CLinkPoster::LeastHeld(const Prepared& p) const
{
    const HostMessage& message = *p.message;
    switch (p.how) {
    case Prepared::How::kOwn:
        return CLinkMessage::HeldBy(message.owned.capacity(), p.besideHeld);
    case Prepared::How::kShare:
        return CLinkMessage::HeldBy(message.shared->capacity(), p.besideHeld);
    case Prepared::How::kCopy:
        break;
    }
    return CLinkMessage::HeldBy(message.Bytes().size(), p.besideHeld);
}

bool CLinkPoster::Admit(const CLinkBudget::Admission& admission)
{
    if (m_budget.Admit(admission))
        return true;
    if (m_memory.LentBytes() == 0)
        return false;
    // The kept buffers past their own bound give the queue its room back.
    m_memory.Trim(kKeptBytes);
    return m_budget.Admit(admission);
}

int CLinkPoster::Queue(std::span<Prepared> run)
{
    if (run.empty())
        return 0;
    std::int64_t bytes = 0;
    int items = 0;
    for (const Prepared& p : run) {
        bytes += p.held;
        items += p.entries;
    }
    const CLinkBudget::Admission admission(bytes, items);
    if (!Admit(admission)) {
        if (run.size() > 1) { // as the room allows, one by one
            int queued = 0;
            for (Prepared& p : run)
                queued += Queue(std::span<Prepared>(&p, 1));
            return queued;
        }
        const Prepared& p = run.front();
        const HostMessage& message = *p.message;
        for (int slot = 0; slot < PeerTable::kSlots; ++slot)
            if ((p.slotMask >> slot) & 1u)
                m_notes.Refused(slot, message.Bytes(), message.post);
        if (p.every)
            m_notes.Refused(kEveryPeer, message.Bytes(), message.post);
        m_budget.NoteRefused();
        if (run.front().buffer)
            m_memory.Give(std::move(run.front().buffer));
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
        Make(p);
    undo.queued = m_queue.Push(static_cast<std::size_t>(items), [&](const auto& emplace) noexcept {
        for (Prepared& p : run) {
            const HostMessage& message = *p.message;
            if (p.every) {
                if (p.value)
                    emplace(kEveryPeer, std::move(p.value));
                else
                    emplace(kEveryPeer, std::move(p.buffer), &m_memory.Pool(), message.post);
                continue;
            }
            for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
                if (((p.slotMask >> slot) & 1u) == 0)
                    continue;
                if (p.value)
                    emplace(slot, p.value);
                else
                    emplace(slot, std::move(p.buffer), &m_memory.Pool(), message.post);
            }
            p.value.reset();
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
        p.buffer = m_memory.TakeBuffer(message.owned.size(), RoomFor(message.owned.size()));
        p.buffer->bytes.swap(message.owned);
    }
    if (!p.NeedsValue())
        return;
    if (p.how == Prepared::How::kShare)
        p.value = m_memory.Make(message.shared, message.post, std::move(p.beside), p.entries);
    else
        p.value = m_memory.Make(std::move(p.buffer), message.post, std::move(p.beside), p.entries);
    TP_DEBUG_CHECK(p.value->Held() == p.held);
}
