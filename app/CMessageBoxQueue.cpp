/*
 * Offer decides at once on each text, and Closed hands out the waiting ones oldest first.
 */
#include "app/CMessageBoxQueue.h"

CMessageBoxQueue::Admission CMessageBoxQueue::Offer(CodedText text, Origin origin)
{
    if (origin == Origin::Program)
        return Admission::Show;
    if (!m_open) {
        m_open = true;
        return Admission::Show;
    }
    if (m_waiting.size() >= kMaxWaiting)
        return Admission::Drop;
    m_waiting.push_back(std::move(text));
    return Admission::Wait;
}

std::optional<CodedText> CMessageBoxQueue::Closed()
{
    if (m_waiting.empty()) {
        m_open = false;
        // The list's blocks go back once it has drained.
        std::deque<CodedText>().swap(m_waiting);
        return std::nullopt;
    }
    // m_open stays true, so a text offered before this box closes waits behind it.
    CodedText next = std::move(m_waiting.front());
    m_waiting.pop_front();
    return next;
}
