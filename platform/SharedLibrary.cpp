/*
 * Owns at most one dlopen handle, kept together with the path it came from, and looks up symbols
 * through it. Moving hands both over, so a handle is closed by one object only. An address from
 * Symbol must not be used once the library is unloaded.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <utility>

namespace platform {

SharedLibrary::~SharedLibrary()
{
    Close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_path(std::move(other.m_path))
{}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    // Without this test a move onto itself would close the library it should keep.
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

bool SharedLibrary::Open(const std::string& path, std::string* error)
{
    // The old library goes first, so a failed Open leaves none loaded.
    Close();
    if (path.empty() || path.front() != '/') {
        if (error)
            *error = "not an absolute path";
        return false;
    }
    // Clears an older error, so that the text read below belongs to this dlopen. RTLD_NOW makes a
    // function that cannot be resolved fail here and not at its first call.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* text = dlerror();
            *error = text ? text : "dlopen failed";
        }
        return false;
    }
    m_handle = handle;
    m_path = path;
    return true;
}

void SharedLibrary::Close()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_path.clear();
}

void* SharedLibrary::Symbol(const char* name) const
{
    if (!m_handle || !name)
        return nullptr;
    return dlsym(m_handle, name);
}

std::optional<FileFacts> SharedLibrary::Inspect(const std::string& path)
{
    struct stat info = {};
    if (path.empty() || stat(path.c_str(), &info) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.regular = S_ISREG(info.st_mode);
    facts.directory = S_ISDIR(info.st_mode);
    facts.owner = info.st_uid;
    facts.mode = info.st_mode & 07777;
    return facts;
}

std::string SharedLibrary::PathOf(const void* address)
{
    Dl_info info = {};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

} // namespace platform
