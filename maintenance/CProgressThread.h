// The progress window of a host stop. It keeps the contract of a window
// thread: started (the dialog made, hidden), items taken in posting order,
// items posted while it is stopped dropped (0), and the dialog destroyed once
// the items posted before the stop were handled. Widgets belong to the
// user-interface thread, so the dialog lives there: items may be posted from
// any thread (the host stop runs on a worker) and are applied on the thread
// that made this object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class IProgressDlg;
class IProgressHost;
class QObject;

class CProgressThread
{
public:
    // Made on the user-interface thread.
    explicit CProgressThread(IProgressHost& host);
    ~CProgressThread();
    CProgressThread(const CProgressThread&) = delete;
    CProgressThread& operator=(const CProgressThread&) = delete;

    // Starts taking items and makes the dialog (hidden) when it has none; the
    // period is not used (no tick). 1; a running object is left as it is.
    // User-interface thread.
    int Start(int periodMs);
    // Stops taking items; the dialog goes after the items posted so far. With
    // wait (user-interface thread only) that happens before Stop returns.
    // Any thread.
    void Stop(bool wait);
    // Queues the item `type` (the bytes are not used); 1 when queued, 0 while
    // stopped. Any thread.
    int SendThreadData(int type, const void* data, int len);
    // 0 stopped, 2 running.
    int State() const;

    // The dialog (null when none); user-interface thread.
    IProgressDlg* Dialog() const { return m_dlg.get(); }

private:
    void OnThreadData(int type);
    void DestroyAfterStop(std::uint64_t generation);

    IProgressHost& m_host;
    std::unique_ptr<QObject> m_receiver; // lives on the user-interface thread
    mutable std::mutex m_lock;
    int m_state = 0;
    std::uint64_t m_generation = 0; // counts the starts
    std::unique_ptr<IProgressDlg> m_dlg;
};
