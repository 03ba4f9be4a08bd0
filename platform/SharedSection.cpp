/*
 * Maps a file in the user's run-time folder as memory shared between processes. Open gets the path
 * from PathOf, creates or opens the file, checks it through the descriptor, grows it if needed and
 * maps it. It sets m_data and m_size last, so a failed Open leaves the section closed with the
 * reason in m_error. Close unmaps but leaves the file, so others can still open it by name until
 * Unlink removes it.
 */
#include "platform/SharedSection.h"

#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// "<what> <path>: <the system's text of errno>", errno taken first.
std::string ErrnoText(const char* what, const std::string& path)
{
    // Building the string below may allocate, which can overwrite errno.
    const int code = errno;
    return std::string(what) + " " + path + ": " + std::strerror(code);
}

} // namespace

bool IsValidObjectName(const std::string& name)
{
    // With the "shm." prefix the longest file name is 204 bytes, within the usual Linux limit of
    // 255.
    if (name.empty() || name.size() > 200)
        return false;
    for (char c : name) {
        // Plain ASCII ranges do not depend on the locale, and leaving out '/' keeps a name inside
        // its folder.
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

// The source is left with null and 0, so one object owns the mapping and the source's destructor
// unmaps nothing.
SharedSection::SharedSection(SharedSection&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_createdNew(other.m_createdNew), m_error(std::move(other.m_error))
{}

SharedSection& SharedSection::operator=(SharedSection&& other) noexcept
{
    // Without this check a self-move would unmap the very section it is to keep.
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
    const std::string path = PathOf(name, &m_error);
    if (path.empty())
        return false;
    // Made here with O_EXCL, or opened as made by the user before (the
    // folder is the user's alone); never through a link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Records the exclusive attempt alone: when processes race for a new name, the one whose
    // O_EXCL succeeds sees true, and the others go on to the plain open with false.
    m_createdNew = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        m_error = ErrnoText("open", path);
        return false;
    }
    // The returns below leave closing fd to this guard. A mapping outlives its descriptor, so this
    // holds for success too.
    const ClosedAtEnd opened(fd);
    struct stat st
    {
    };
    // Asking the descriptor, not the path, gives the facts of the file that will be mapped, even
    // if the name changes meanwhile.
    if (::fstat(fd, &st) != 0) {
        m_error = ErrnoText("fstat", path);
        return false;
    }
    m_error = ForeignOwnerText("section", path, st.st_uid, st.st_mode);
    if (m_error.empty() && !S_ISREG(st.st_mode))
        m_error = "section " + path + " is not a file";
    if (!m_error.empty()) {
        return false;
    }
    // The creator may not have sized it yet; growing to the same size is harmless.
    if (static_cast<std::size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        m_error = ErrnoText("ftruncate", path);
        return false;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        m_error = ErrnoText("mmap", path);
    if (data == MAP_FAILED)
        return false;
    m_data = data;
    // This is the size asked for, not the file's: opening an 8192-byte section with 4096 maps the
    // first 4096 bytes and leaves the file as long as it was.
    m_size = size;
    return true;
}

std::string SharedSection::PathOf(const std::string& name, std::string* error)
{
    if (!IsValidObjectName(name)) {
        if (error)
            *error = "invalid section name";
        return {};
    }
    const std::string folder = RuntimeFolder(error);
    return folder.empty() ? std::string() : folder + "/shm." + name;
}

void SharedSection::Close()
{
    if (m_data)
        munmap(m_data, m_size);
    // Clearing both makes a second Close, or the destructor after a Close, do nothing.
    m_data = nullptr;
    m_size = 0;
}

bool SharedSection::Unlink(const std::string& name)
{
    const std::string path = PathOf(name, nullptr);
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

} // namespace platform
