// A WorkItem queue drained on the thread that initialised it (which runs a Qt
// event loop), with a periodic tick. Each wake delivers what was queued when it
// began; what comes meanwhile waits for the next wake, so that the thread's
// timers and posted calls run between batches however fast the senders are.
#pragma once

#include "foundation/thread/WorkItem.h"

#include <atomic>
#include <memory>
#include <mutex>

class QObject;
class QTimer;

class CDataWnd : public CWorkQueueHooks
{
public:
    CDataWnd();
    // Uninitialises. A subclass uninitialises in its own destructor when its
    // hooks may still be reached.
    ~CDataWnd() override;
    CDataWnd(const CDataWnd&) = delete;
    CDataWnd& operator=(const CDataWnd&) = delete;

    // Binds the queue to the calling thread and starts the tick every periodMs
    // (0 or less: no tick). 1 on success or when already initialised.
    int Initialize(int periodMs);
    // Stops the tick and frees every queued item without delivering it. Call it
    // on the thread that initialised.
    void Uninitialize();
    // Queues a copy of len bytes and wakes the owning thread; 1 when queued,
    // 0 when not initialised or out of memory. Any thread.
    int SendData(int type, const void* data, int len);
    // Delivers the items queued when it begins to OnData in order (those
    // queued meanwhile have a wake of their own); runs on the owning thread.
    void GetDataFromList();

    bool IsInitialized() const { return m_initialized.load() != 0; }

protected:
    virtual void OnTick() {}
    virtual void OnData(int type, int len, const char* data)
    {
        (void)type;
        (void)len;
        (void)data;
    }

private:
    void OnTimerMessage();

    std::atomic<int> m_initialized{0};
    int m_timerId = 0;
    int m_period = 0;
    CWorkQueue m_queue;
    // The window: a QObject on the owning thread that queued wakes are sent to.
    // Guarded by m_windowMutex, since any thread posts to it.
    std::mutex m_windowMutex;
    std::unique_ptr<QObject> m_window;
    QTimer* m_timer = nullptr;              // child of m_window
    int m_delivering = 0;                   // depth of deliveries running on the owning thread
    std::atomic<bool> m_wakePending{false}; // a wake is posted and has not started yet
};
