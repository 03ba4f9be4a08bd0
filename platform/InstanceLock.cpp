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

// A folder of the user's own that nobody else may enter or change.
bool PrivateFolder(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? std::string(tmp) : std::string("/tmp");
}

} // namespace

std::string InstanceLock::LockFolder(std::string* error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && PrivateFolder(runtime))
        return runtime;
    const std::string folder = TemporaryFolder() + "/tickpump-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = "mkdir " + folder + ": " + std::strerror(errno);
        return {};
    }
    if (!PrivateFolder(folder)) {
        if (error)
            *error = "lock folder belongs to another user or is open to others: " + folder;
        return {};
    }
    return folder;
}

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
    const std::string folder = LockFolder(&m_error);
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
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
            !S_ISREG(st.st_mode)) {
            m_error = "lock file belongs to another user or is open to others: " + path;
            ::close(fd);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_error = errno == EWOULDBLOCK ? "held by another instance" : std::strerror(errno);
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
