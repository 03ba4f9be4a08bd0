#include "platform/FolderLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(20);

int LockNow(int fd, int operation)
{
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

} // namespace

FolderLock::~FolderLock()
{
    Release();
}

bool FolderLock::Open(const std::string& path)
{
    // O_CLOEXEC: a program this process starts (the host, the crash report
    // tool) must not hold the folder on after this process has ended.
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

FolderLock::Take FolderLock::TakeAlone(const std::string& path)
{
    Release();
    m_error.clear();
    if (!Open(path))
        return Take::Failed;
    const int failure = LockNow(m_fd, LOCK_EX);
    if (failure == 0) {
        m_alone = true;
        return Take::Alone;
    }
    m_error =
        failure == EWOULDBLOCK ? "held by another process" : "flock " + path + ": " + std::strerror(failure);
    Release();
    return failure == EWOULDBLOCK ? Take::HeldElsewhere : Take::Failed;
}

bool FolderLock::Share(const std::string& path, int timeoutMs)
{
    m_error.clear();
    if (Held() && !m_alone)
        return true;
    if (!Held() && !Open(path))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int failure = LockNow(m_fd, LOCK_SH);
        if (failure == 0) {
            m_alone = false;
            return true;
        }
        if (failure != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            m_error = failure == EWOULDBLOCK ? "held alone by another process"
                                             : "flock " + path + ": " + std::strerror(failure);
            Release();
            return false;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

void FolderLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the only descriptor of the open drops the lock
    m_fd = -1;
    m_alone = false;
}

} // namespace platform
