#include "platform/SharedSection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A shared object is trusted only when it belongs to us and nobody else may open it.
bool OwnedPrivately(const struct stat& st)
{
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

} // namespace

bool IsValidObjectName(const std::string& name)
{
    if (name.empty() || name.size() > 200)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return name != "." && name != "..";
}

SharedSection::~SharedSection()
{
    Close();
}

SharedSection::SharedSection(SharedSection&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_createdNew(other.m_createdNew), m_error(std::move(other.m_error))
{}

SharedSection& SharedSection::operator=(SharedSection&& other) noexcept
{
    if (this != &other) {
        Close();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_createdNew = other.m_createdNew;
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool SharedSection::Open(const std::string& name, std::size_t size)
{
    Close();
    m_error.clear();
    if (!IsValidObjectName(name) || size == 0) {
        m_error = "invalid section name or size";
        return false;
    }
    const std::string path = "/" + name;
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    m_createdNew = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
        m_error = ErrnoText("shm_open");
        return false;
    }
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || !OwnedPrivately(st)) {
        m_error = "section belongs to another user or is open to others";
        close(fd);
        return false;
    }
    // The creator may not have sized it yet; growing to the same size is harmless.
    if (static_cast<std::size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        m_error = ErrnoText("ftruncate");
        close(fd);
        return false;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (data == MAP_FAILED) {
        m_error = ErrnoText("mmap");
        return false;
    }
    m_data = data;
    m_size = size;
    return true;
}

void SharedSection::Close()
{
    if (m_data)
        munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

bool SharedSection::Unlink(const std::string& name)
{
    if (!IsValidObjectName(name))
        return false;
    return shm_unlink(("/" + name).c_str()) == 0;
}

} // namespace platform
