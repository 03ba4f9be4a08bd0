// A named auto-reset event shared between processes: a process-shared
// semaphore in the file "sem.<name>" of the user's RuntimeFolder (mode 0600),
// which no other user may enter, so nobody else can plant an event under the
// name. A set wakes one waiter; a set without a waiter stays until the next
// wait takes it.
#pragma once

#include "platform/Waitable.h"

#include <string>

namespace platform {

class NamedEvent final : public IWaitable
{
public:
    NamedEvent() = default;
    ~NamedEvent() override;
    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event `name` (not signalled) or opens it when it exists.
    // Refuses (false, Error() names the event and why) an event owned by
    // another user or open to other users.
    bool Open(const std::string& name);
    // Opens the event only when it exists already (never leaves a new name behind).
    bool OpenExisting(const std::string& name);
    void Close();
    bool IsOpen() const { return m_sem != nullptr; }
    const std::string& Error() const { return m_error; }

    // Signals the event. Like an auto-reset event it holds at most one pending
    // signal: setting a signalled event changes nothing. Any thread.
    bool Set();
    // Waits until the event is signalled (and takes the signal) or `timeoutMs`
    // passed; a negative time-out waits without limit. Any thread.
    WaitResult Wait(int timeoutMs) override;
    // Wakes the thread waiting on this event (it sees a signal).
    void Wake() override { Set(); }

    // Removes the name; holders keep their handle. True when it was removed.
    static bool Unlink(const std::string& name);
    // The file of the event `name`; empty (with *error) without a run-time
    // folder or for an invalid name.
    static std::string PathOf(const std::string& name, std::string* error);

private:
    bool OpenWith(const std::string& name, bool create);

    void* m_sem = nullptr; // sem_t* in the mapped file
    std::string m_error;
};

} // namespace platform
