/*
 * Builds a signal shared between processes from a POSIX semaphore kept in a memory-mapped file,
 * whose path is made from the event's name in the runtime folder. Opening maps that file, creating
 * it first if asked, and from then on Set and Wait work on the mapping alone, without the
 * descriptor. A successful Wait takes the signal with it, so a Set releases one waiter rather than
 * all of them. An object without a mapping answers Set with false and Wait with Failed.
 */
#include "platform/NamedEvent.h"

#include "platform/RuntimeFolder.h"
#include "platform/SharedSection.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

sem_t* Sem(void* p)
{
    return static_cast<sem_t*>(p);
}

// "<what> <path>: <the system's text of errno>", errno taken first.
std::string ErrnoText(const char* what, const std::string& path)
{
    const int code = errno;
    return std::string(what) + " " + path + ": " + std::strerror(code);
}

void* MapSemaphore(int fd)
{
    void* p = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Makes the event's file whole before it bears the name: a semaphore is set
// up in a file of a name of its own, which is then linked to `path`, so that
// nobody opens a file whose semaphore is not yet made. False with *error;
// true also when another process linked its file first (*fd is then -1).
bool CreateEventFile(const std::string& path, int* fd, std::string* error)
{
    *fd = -1;
    // The process id tells processes apart and the counter tells threads of one process apart, so
    // that two creators don't share a draft; O_EXCL fails the open if a file of that name is
    // already there.
    static std::atomic<unsigned> serial{0};
    const std::string draft = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    int made = ::open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made < 0) {
        *error = ErrnoText("open", draft);
        return false;
    }
    // The new file is empty and must get its size before it is mapped: touching a mapped page past
    // the end of a file raises SIGBUS.
    bool ok = ftruncate(made, sizeof(sem_t)) == 0;
    void* sem = ok ? MapSemaphore(made) : nullptr;
    // The 1 shares the semaphore between processes, the 0 makes the event begin unsignalled.
    ok = sem && sem_init(Sem(sem), 1, 0) == 0;
    if (!ok)
        *error = ErrnoText("event file", draft);
    if (sem)
        munmap(sem, sizeof(sem_t));
    bool first = true;
    // link, unlike rename, fails when the name exists, so a semaphore others may already have
    // mapped is not replaced.
    if (ok && ::link(draft.c_str(), path.c_str()) != 0) {
        first = false;
        if (errno != EEXIST) { // else another process was first: its file is the event
            *error = ErrnoText("link", path);
            ok = false;
        }
    }
    ::unlink(draft.c_str());
    if (!ok || !first) {
        ::close(made);
        made = -1;
    }
    if (!ok)
        return false;
    *fd = made;
    return true;
}

// An absolute time on the monotonic clock, for ms of 0 or more. Both nanosecond parts are below
// one second, so one carry is enough: 1500 ms after 10.7 s gives 11 s and 1,200,000,000 ns, which
// becomes 12.2 s.
timespec DeadlineAfter(int ms)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += ms / 1000;
    now.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    if (now.tv_nsec >= 1'000'000'000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1'000'000'000L;
    }
    return now;
}

} // namespace

NamedEvent::~NamedEvent()
{
    Close();
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : m_sem(std::exchange(other.m_sem, nullptr)), m_error(std::move(other.m_error))
{}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept
{
    if (this != &other) {
        Close();
        m_sem = std::exchange(other.m_sem, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool NamedEvent::Open(const std::string& name)
{
    return OpenWith(name, true);
}

bool NamedEvent::OpenExisting(const std::string& name)
{
    return OpenWith(name, false);
}

bool NamedEvent::OpenWith(const std::string& name, bool create)
{
    Close();
    m_error.clear();
    const std::string path = PathOf(name, &m_error);
    if (path.empty())
        return false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
        if (!CreateEventFile(path, &fd, &m_error))
            return false;
        // Another process linked its file first, so that one is opened.
        if (fd < 0)
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        if (m_error.empty())
            m_error = ErrnoText("open", path);
        return false;
    }
    // Closed however this is left: the texts below may fail to be made.
    const ClosedAtEnd opened(fd);
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        m_error = ErrnoText("fstat", path);
    else
        m_error = ForeignOwnerText("event", path, st.st_uid, st.st_mode);
    // From here an empty m_error means that the checks so far have passed.
    if (m_error.empty() && (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) < sizeof(sem_t)))
        m_error = "event " + path + " is not an event's file";
    void* sem = m_error.empty() ? MapSemaphore(fd) : nullptr;
    if (m_error.empty() && !sem)
        m_error = ErrnoText("mmap", path);
    if (!sem)
        return false;
    m_sem = sem;
    return true;
}

std::string NamedEvent::PathOf(const std::string& name, std::string* error)
{
    if (!IsValidObjectName(name)) {
        if (error)
            *error = "invalid event name";
        return {};
    }
    const std::string folder = RuntimeFolder(error);
    return folder.empty() ? std::string() : folder + "/sem." + name;
}

void NamedEvent::Close()
{
    if (m_sem)
        munmap(m_sem, sizeof(sem_t));
    // Only this mapping goes; the semaphore is not destroyed, since other processes may still use
    // it.
    m_sem = nullptr;
}

bool NamedEvent::Set()
{
    if (!m_sem)
        return false;
    int value = 0;
    // Repeated Sets with no Wait between them count as one signal.
    if (sem_getvalue(Sem(m_sem), &value) == 0 && value > 0)
        return true; // already signalled
    return sem_post(Sem(m_sem)) == 0;
}

WaitResult NamedEvent::Wait(int timeoutMs)
{
    if (!m_sem)
        return WaitResult::Failed;
    if (timeoutMs < 0) {
        while (sem_wait(Sem(m_sem)) != 0) {
            if (errno != EINTR)
                return WaitResult::Failed;
        }
        return WaitResult::Signalled;
    }
    const timespec deadline = DeadlineAfter(timeoutMs);
    // The deadline is absolute, so a wait resumed after a signal handler (EINTR) does not start
    // its time-out anew. With a time-out of 0 this still takes a signal that is already there.
    while (sem_clockwait(Sem(m_sem), CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT)
            return WaitResult::TimedOut;
        if (errno != EINTR)
            return WaitResult::Failed;
    }
    return WaitResult::Signalled;
}

// Removes the name only: whoever has the event open keeps the old semaphore, while a later Open
// makes a separate one.
bool NamedEvent::Unlink(const std::string& name)
{
    const std::string path = PathOf(name, nullptr);
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

} // namespace platform
