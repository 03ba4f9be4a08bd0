#include "platform/InstanceLock.h"

#include "platform/SharedSection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string LockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st
    {
    };
    if (runtime && *runtime && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
        return runtime;
    return "/tmp";
}

} // namespace

InstanceLock::~InstanceLock()
{
    Release();
}

bool InstanceLock::Acquire(const std::string& name)
{
    Release();
    m_error.clear();
    if (!IsValidObjectName(name)) {
        m_error = "invalid lock name";
        return false;
    }
    // The user id in the file name keeps users apart in a shared /tmp.
    std::string path = LockFolder() + "/" + name + "." + std::to_string(geteuid()) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = std::string("open ") + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) {
        m_error = "lock file belongs to another user or is open to others: " + path;
        close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno == EWOULDBLOCK ? "held by another instance" : std::strerror(errno);
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void InstanceLock::Release()
{
    if (m_fd >= 0)
        close(m_fd); // closing drops the lock
    m_fd = -1;
}

} // namespace platform
