#include "platform/NamedEvent.h"

#include "platform/SharedSection.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

sem_t* Sem(void* p)
{
    return static_cast<sem_t*>(p);
}

// Named semaphores live as "sem.<name>" files under /dev/shm; their owner and
// mode tell whether a stranger created the name before us.
bool OwnedPrivately(const std::string& name)
{
    struct stat st
    {
    };
    std::string file = "/dev/shm/sem." + name;
    if (stat(file.c_str(), &st) != 0)
        return true; // not a file-backed implementation: nothing more to check
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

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
    if (!IsValidObjectName(name)) {
        m_error = "invalid event name";
        return false;
    }
    sem_t* sem =
        create ? sem_open(("/" + name).c_str(), O_CREAT, 0600, 0) : sem_open(("/" + name).c_str(), 0);
    if (sem == SEM_FAILED) {
        m_error = std::string("sem_open: ") + std::strerror(errno);
        return false;
    }
    if (!OwnedPrivately(name)) {
        sem_close(sem);
        m_error = "event belongs to another user or is open to others";
        return false;
    }
    m_sem = sem;
    return true;
}

void NamedEvent::Close()
{
    if (m_sem)
        sem_close(Sem(m_sem));
    m_sem = nullptr;
}

bool NamedEvent::Set()
{
    if (!m_sem)
        return false;
    int value = 0;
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
    while (sem_clockwait(Sem(m_sem), CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT)
            return WaitResult::TimedOut;
        if (errno != EINTR)
            return WaitResult::Failed;
    }
    return WaitResult::Signalled;
}

bool NamedEvent::Unlink(const std::string& name)
{
    if (!IsValidObjectName(name))
        return false;
    return sem_unlink(("/" + name).c_str()) == 0;
}

} // namespace platform
