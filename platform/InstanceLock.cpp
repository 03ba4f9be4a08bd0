#include "platform/InstanceLock.h"

#include "platform/RuntimeFolder.h"
#include "platform/SharedSection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string InstanceLock::LockFolder(std::string* error, std::string* notice)
{
    return RuntimeFolder(error, notice);
}

InstanceLock::~InstanceLock()
{
    Release();
}

bool InstanceLock::Acquire(const std::string& name)
{
    Release();
    m_error.clear();
    m_notice.clear();
    m_heldElsewhere = false;
    if (!IsValidObjectName(name)) {
        m_error = "invalid lock name";
        return false;
    }
    const std::string folder = LockFolder(&m_error, &m_notice);
    if (folder.empty())
        return false;
    const std::string path = folder + "/" + name + ".lock";
    // A holder removes the file as it releases: a file locked after it was
    // removed (or replaced) is no lock at all, so the lock is taken again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_error = std::string("open ") + path + ": " + std::strerror(errno);
            return false;
        }
        struct stat st
        {
        };
        if (::fstat(fd, &st) != 0) {
            m_error = "fstat " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        std::string foreign = ForeignOwnerText("lock file", path, st.st_uid, st.st_mode);
        if (foreign.empty() && !S_ISREG(st.st_mode))
            foreign = path + " is not a file";
        if (!foreign.empty()) {
            m_error = foreign;
            ::close(fd);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_heldElsewhere = errno == EWOULDBLOCK;
            m_error =
                m_heldElsewhere ? "held by another instance" : "flock " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        struct stat named
        {
        };
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            m_fd = fd;
            m_path = path;
            return true;
        }
        ::close(fd); // the file went away under us: try the new one
    }
    m_error = "lock file keeps changing: " + path;
    return false;
}

void InstanceLock::Release()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so nobody takes a lock on a file about to go.
    ::unlink(m_path.c_str());
    ::close(m_fd); // closing drops the lock
    m_fd = -1;
    m_path.clear();
}

} // namespace platform
