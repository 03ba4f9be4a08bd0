/*
 * Shows the progress of a host stop in a dialog that only the receiver's thread touches, while
 * other threads may post to it. Start switches to running and makes the dialog; SendThreadData and
 * Stop merely queue calls on the receiver, which later run as OnThreadData and DestroyAfterStop.
 * One mutex guards the state and the start counter, and posting happens under it, so the queue
 * keeps the order in which items and stops were accepted.
 */
#include "maintenance/CProgressThread.h"

#include "foundation/log/Log.h"
#include "maintenance/IProgressDlg.h"
#include "maintenance/UpgradeTypes.h"
#include "platform/QueuedCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <exception>

namespace {

constexpr int kStopped = 0;
constexpr int kRunning = 2;
// The full bar of a host stop (SetPos sets the range 0..20).
constexpr int kFullBar = 20;

} // namespace

CProgressThread::CProgressThread(IProgressHost& host) : m_host(host), m_receiver(std::make_unique<QObject>())
{}

CProgressThread::~CProgressThread()
{
    // Items still queued go with the receiver; the dialog with this object.
    m_receiver.reset();
    if (m_dlg && m_dlg->IsWindow())
        m_dlg->Destroy();
}

int CProgressThread::Start(int periodMs)
{
    (void)periodMs;
    {
        std::lock_guard lock(m_lock);
        if (m_state == kRunning)
            return 1;
        m_state = kRunning;
        ++m_generation;
    }
    // A dialog that cannot be made does not undo the start: the state stays running, items are
    // still accepted, and OnThreadData drops them for want of a window.
    try {
        if (!m_dlg || !m_dlg->IsWindow()) {
            m_dlg = m_host.CreateProgressDlg();
            if (m_dlg && !m_dlg->Create())
                LOG_LINE("the progress window cannot be made");
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    return 1;
}

void CProgressThread::Stop(bool wait)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_state == kStopped)
            return;
        m_state = kStopped;
        generation = m_generation;
        // Posted while the lock is held, so an item is either queued ahead of this call or finds
        // the state stopped and gets 0.
        platform::PostQueued(m_receiver.get(), [this, generation] { DestroyAfterStop(generation); });
    }
    // Runs the queued calls at once, earlier items first and the destroy last. On any other
    // thread, wait has no effect.
    if (wait && QThread::currentThread() == m_receiver->thread())
        QCoreApplication::sendPostedEvents(m_receiver.get(), QEvent::MetaCall);
}

int CProgressThread::SendThreadData(int type, const void* data, int len)
{
    (void)data;
    (void)len;
    std::lock_guard lock(m_lock);
    if (m_state != kRunning)
        return 0;
    platform::PostQueued(m_receiver.get(), [this, type] { OnThreadData(type); });
    return 1;
}

int CProgressThread::State() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

void CProgressThread::DestroyAfterStop(std::uint64_t generation)
{
    {
        // With a stop queued at generation 3 and a new start making it 4, this call returns and
        // the dialog stays for the new run.
        std::lock_guard lock(m_lock);
        // A start since then keeps the dialog.
        if (m_state != kStopped || m_generation != generation)
            return;
    }
    if (m_dlg && m_dlg->IsWindow())
        m_dlg->Destroy();
    // The next start makes a new one.
    m_dlg.reset();
}

void CProgressThread::OnThreadData(int type)
{
    try {
        if (!m_dlg || !m_dlg->IsWindow())
            return;
        switch (type) {
        case HostCloseBegin: {
            // Only over a main window: before it exists nothing is shown.
            const auto main = m_host.MainWindowRect();
            if (!main)
                return;
            const UiRect place = CentredOn(*main, m_dlg->Rect());
            m_dlg->Move(place.left, place.top);
            m_dlg->SetTitle(m_host.LngText("Upgrade", "Restart"));
            m_dlg->SetText(m_host.LngText("Upgrade", "Close1"));
            m_dlg->SetPos(0);
            m_dlg->Show();
            break;
        }
        case HostCloseWaiting:
            m_dlg->SetText(m_host.LngText("Upgrade", "Close2"));
            m_dlg->StepBy(1);
            m_dlg->Show();
            break;
        case HostCloseDone:
            m_dlg->SetText(m_host.LngText("Upgrade", "Close3"));
            m_dlg->SetPos(kFullBar);
            m_dlg->Show();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}
