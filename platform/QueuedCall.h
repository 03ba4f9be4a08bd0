// PostQueued: a call run on the thread of a Qt object by its event loop
// (QMetaObject::invokeMethod, Qt::QueuedConnection), with the hand-over told
// to ThreadSanitizer (platform/HandOver.h). Qt's event queue orders what the
// poster did before it posted ahead of the call, but ThreadSanitizer sees
// neither side of that queue: everything the call reads would read as racing
// with the poster. So the poster releases the receiver's mark before it
// posts, the call object Qt makes of it is not recorded (it is made and
// queued in one step), and the call acquires the mark before it runs (or, when
// it never runs because its receiver went first, before what it holds goes).
// Every queued call of ours goes this way, so that nothing of ours needs a
// suppression to be read as ordered.
#pragma once

#include "platform/HandOver.h"

#include <QMetaObject>
#include <QObject>
#include <type_traits>
#include <utility>

namespace platform {

namespace queued_call {

// The call as Qt keeps it, the mark inside it; a call moved from has none.
template <class F> class CQueuedCall
{
public:
    CQueuedCall(const void* mark, F call) : m_mark(mark), m_call(std::move(call)) {}
    CQueuedCall(CQueuedCall&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : m_mark(std::exchange(other.m_mark, nullptr)), m_call(std::move(other.m_call))
    {}
    CQueuedCall(const CQueuedCall&) = delete;
    CQueuedCall& operator=(const CQueuedCall&) = delete;
    CQueuedCall& operator=(CQueuedCall&&) = delete;
    ~CQueuedCall()
    {
        if (m_mark)
            HandOverAcquire(m_mark);
    }

    void operator()()
    {
        HandOverAcquire(m_mark);
        m_call();
    }

private:
    const void* m_mark;
    F m_call;
};

} // namespace queued_call

// Queues `call` (no arguments, no result) for `receiver`'s thread; true when
// queued (Qt's answer). Any thread; `receiver` must exist meanwhile, as for
// QMetaObject::invokeMethod.
template <class F> bool PostQueued(QObject* receiver, F&& call)
{
    queued_call::CQueuedCall<std::decay_t<F>> queued(receiver, std::forward<F>(call));
    HandOverRelease(receiver);
    HandOverUnrecorded unrecorded;
    return QMetaObject::invokeMethod(receiver, std::move(queued), Qt::QueuedConnection);
}

} // namespace platform
