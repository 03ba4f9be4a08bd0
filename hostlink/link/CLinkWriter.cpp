/*
 * Sends a batch of messages to a peer's window and turns the sender's result into an Outcome the
 * link can act on. SendBatch fills in the count of whole messages and the offset into the next
 * one, and Write then picks the Delivery from the result and, for a broken connection, from the
 * state of the peer's process and window. The other methods pass straight through to the one
 * MessageSender owned here.
 */
#include "hostlink/link/CLinkWriter.h"

#include "foundation/core/StringUtil.h"
#include "platform/MessageWindow.h"
#include "platform/Process.h"

CLinkWriter::CLinkWriter() : m_sender(std::make_unique<platform::MessageSender>()) {}

CLinkWriter::~CLinkWriter() = default;

CLinkWriter::Outcome CLinkWriter::Write(const PeerSlot& peer, int ownSlot,
                                        std::span<const std::string_view> messages, bool mayBeStale,
                                        int timeoutMs, std::size_t resume,
                                        const std::function<bool()>& proceed)
{
    std::size_t written = 0;
    std::size_t partial = resume;
    const auto result = m_sender->SendBatch(peer.window, static_cast<int>(peer.processId), ownSlot, messages,
                                            timeoutMs, written, proceed, &partial);
    using Result = platform::MessageSender::Result;
    switch (result) {
    case Result::Delivered:
        return {written, Delivery::kDelivered, 0, {}};
    // Only a stall hands the offset back. With 2 written and partial 40, the next call starts at
    // messages[2] with `resume` 40; the other outcomes return 0.
    case Result::TimedOut:
        return {written, Delivery::kStalled, partial, {}};
    case Result::Stopped:
        return {written, Delivery::kStopped, 0, {}};
    case Result::NoWindow:
        return {written, Delivery::kGone, 0, "its window is gone"};
    case Result::Failed:
        // A connection that broke is the window's doing while its peer runs
        // (a message it refused), the peer's end otherwise: a killed peer's
        // connection breaks as it ends, before its process has ended.
        if (platform::Process::Ending(static_cast<int>(peer.processId)))
            return {written, Delivery::kGone, 0, "its connection broke and its process ended"};
        if (!platform::MessageWindow::Exists(peer.window))
            return {written, Delivery::kGone, 0, "its connection broke and its window is gone"};
        // The window still exists and its process is not ending, so the peer is not reported gone:
        // the checks below decide.
        break;
    case Result::Refused:
        break;
    }
    // Reached by a refusal, or by a break with the peer still there. It comes after the kGone
    // returns, so a possibly stale table never hides that a peer ended.
    if (mayBeStale)
        return {written, Delivery::kStale, 0, {}};
    std::string reason = result == Result::Refused
                             ? FormatString("window %08x belongs to another process or user", peer.window)
                             : FormatString("the connection to window %08x broke", peer.window);
    return {written, Delivery::kDropped, 0, std::move(reason)};
}

bool CLinkWriter::CanWriteAtOnce(const PeerSlot& peer, std::size_t bytes)
{
    return m_sender->CanSendAtOnce(peer.window, static_cast<int>(peer.processId), bytes);
}

void CLinkWriter::SetSendBuffer(int bytes)
{
    m_sender->SetSendBuffer(bytes);
}

void CLinkWriter::Forget(std::uint32_t window)
{
    m_sender->Forget(window);
}

void CLinkWriter::Clear()
{
    m_sender->Clear();
}

std::int64_t CLinkWriter::Writes() const
{
    return m_sender->Writes();
}
