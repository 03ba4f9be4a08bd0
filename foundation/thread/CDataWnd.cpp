#include "foundation/thread/CDataWnd.h"

#include "foundation/core/DebugOutput.h"
#include "platform/QueuedCall.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <exception>

CDataWnd::CDataWnd() = default;

CDataWnd::~CDataWnd()
{
    Uninitialize();
}

int CDataWnd::Initialize(int periodMs)
{
    if (m_initialized.load())
        return 1;
    try {
        m_period = periodMs;
        m_wakePending.store(false);
        {
            std::lock_guard lock(m_windowMutex);
            if (!m_window) {
                // Made whole before it is kept: a making that fails leaves none.
                auto window = std::make_unique<QObject>();
                window->setObjectName(QStringLiteral("DataWnd"));
                auto* timer = new QTimer(window.get());
                timer->setSingleShot(true);
                QObject::connect(timer, &QTimer::timeout, window.get(), [this] { OnTimerMessage(); });
                m_window = std::move(window);
                m_timer = timer;
            }
        }
        if (m_period > 0) {
            m_timerId = 1;
            m_timer->start(m_period);
        }
        m_initialized.store(1);
        return 1;
    } catch (...) {
        DebugOutput("error CDataWnd::Initialize.");
        return 0;
    }
}

void CDataWnd::Uninitialize()
{
    m_initialized.store(0);
    m_timerId = 0;
    m_queue.Clear();
    m_wakePending.store(false); // the posted wake is removed below
    std::unique_ptr<QObject> window;
    {
        std::lock_guard lock(m_windowMutex);
        window = std::move(m_window);
        if (m_timer)
            m_timer->stop();
        m_timer = nullptr;
    }
    if (!window)
        return;
    if (window->thread() == QThread::currentThread()) {
        QCoreApplication::removePostedEvents(window.get());
        if (m_delivering > 0)
            window.release()->deleteLater(); // its own event is being handled right now
        else
            window.reset();
    } else {
        // Deleting a QObject belongs to its own thread.
        DebugOutput("error CDataWnd::Uninitialize: called off the owning thread.");
        window.release()->deleteLater();
    }
}

int CDataWnd::SendData(int type, const void* data, int len)
{
    try {
        if (!m_initialized.load())
            return 0;
        auto item = MakeWorkItem(type, data, len);
        if (!item)
            return 0;
        m_queue.Push(std::move(item), [this](int count) { OnQueued(count); });
        // One wake at a time: the wake delivers what is queued when it
        // begins, and what comes after it began posts the next one.
        if (m_wakePending.exchange(true))
            return 1;
        std::lock_guard lock(m_windowMutex);
        if (m_window)
            platform::PostQueued(m_window.get(), [this] { GetDataFromList(); });
        else
            m_wakePending.store(false);
        return 1;
    } catch (...) {
        DebugOutput("error CDataWnd::SendData.");
        return 0;
    }
}

void CDataWnd::GetDataFromList()
{
    ++m_delivering;
    m_wakePending.store(false);
    // What is queued from now on posts a wake of its own (SendData), which
    // the event loop takes after the timers and calls already waiting.
    m_queue.TakeQueued(
        [this](int count) {
            try {
                OnDequeue(count);
            } catch (...) {
                DebugOutput("error CDataWnd::OnDequeue");
            }
        },
        [this](WorkItemPtr item) {
            try {
                OnData(item->type, item->Length(), item->Data());
            } catch (...) {
                DebugOutput("error CDataWnd::GetDataFromList"); // the items after it still go
            }
        });
    --m_delivering;
}

void CDataWnd::OnTimerMessage()
{
    if (!m_timer)
        return;
    ++m_delivering;
    GetDataFromList();
    try {
        if (m_timer)
            OnTick();
    } catch (...) {
        DebugOutput("error CDataWnd::OnTick.");
    }
    --m_delivering;
    if (m_timer && m_timerId != 0)
        m_timer->start(m_period);
}
