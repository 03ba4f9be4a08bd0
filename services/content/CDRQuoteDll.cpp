/*
 * Turns a library path into bound function pointers: Load finds a candidate with Locate, resolves
 * it, puts the result through CheckFile, opens it and binds the exports. Failures inside Load come
 * back as false with a reason, not as exceptions. Free undoes the load but keeps the program
 * folder and the registry, so that Load can run again.
 */
#include "services/content/CDRQuoteDll.h"

#include "foundation/core/StringUtil.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

template <class Fn> Fn Export(const platform::SharedLibrary& library, const char* name)
{
    return reinterpret_cast<Fn>(library.Symbol(name));
}

std::string FolderOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/a.so" gives "/", since cutting at position 0 would leave an empty name.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

CDRQuoteDll::~CDRQuoteDll()
{
    Free();
}

std::string CDRQuoteDll::Locate(std::string* reason) const
{
    std::string folder = m_programFolder.empty() ? platform::ProgramFolder() : m_programFolder;
    // "/opt/app/bin/" loses its trailing slash and then its last part, which gives
    // "/opt/app/Tickpump/libkelvanor.so". An empty or relative program folder goes straight to the
    // registry.
    if (!folder.empty() && folder.front() == '/') {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        auto slash = folder.rfind('/');
        std::string beside = folder.substr(0, slash) + kBesideProgram;
        if (platform::SharedLibrary::Inspect(beside))
            return beside;
    }
    std::string value = m_registry ? m_registry->ReadString(kRegistryKey, kRegistryValue) : std::string();
    if (value.empty()) {
        if (reason)
            *reason = "no library beside the program folder and no registry value";
        return {};
    }
    if (value.front() != '/') {
        if (reason)
            *reason = "the registry value is not an absolute path";
        return {};
    }
    return value;
}

std::string CDRQuoteDll::CheckFile(const platform::FileFacts* file, const platform::FileFacts* folder,
                                   unsigned currentUser)
{
    if (!file)
        return "the file does not exist";
    if (!file->regular)
        return "not a regular file";
    if (file->owner != currentUser && file->owner != 0)
        return FormatString("owned by another user (%u)", file->owner);
    // Octal permission bits: mode 0755 passes, while 0775 & 022 leaves 020 and is refused.
    if (file->mode & 022)
        return FormatString("writable by group or others (mode %04o)", file->mode);
    if (!folder || !folder->directory)
        return "its folder cannot be read";
    // Only the write bit for others counts here: a folder of mode 0775 passes, one of 0777 does
    // not.
    if (folder->mode & 002)
        return FormatString("its folder is writable by others (mode %04o)", folder->mode);
    return {};
}

bool CDRQuoteDll::Load(std::string* reason)
{
    if (IsLoaded())
        return true;
    try {
        auto path = Locate(reason);
        if (path.empty())
            return false;
        std::error_code ec;
        // Links are resolved first, so that the owner and mode checked below belong to the file
        // they lead to and to the folder it really lies in.
        auto real = std::filesystem::canonical(path, ec).string();
        if (ec) {
            if (reason)
                *reason = path + ": " + ec.message();
            return false;
        }
        auto file = platform::SharedLibrary::Inspect(real);
        auto folder = platform::SharedLibrary::Inspect(FolderOf(real));
        auto refusal = CheckFile(file ? &*file : nullptr, folder ? &*folder : nullptr,
                                 platform::Process::CurrentUserId());
        if (!refusal.empty()) {
            if (reason)
                *reason = real + " refused: " + refusal;
            return false;
        }
        std::string error;
        if (!m_library.Open(real, &error)) {
            if (reason)
                *reason = real + ": " + error;
            return false;
        }
        Bind();
        return true;
    } catch (const std::exception& e) {
        if (reason)
            *reason = e.what();
        return false;
    }
}

void CDRQuoteDll::Bind()
{
    // An absent export does not fail the load, so callers test a pointer before they use it.
    DRInit = Export<KelvanorDRInit>(m_library, "DRInit");
    DRConnect = m_library.Symbol("DRConnect");
    DRConnectServer = Export<KelvanorDRConnectServer>(m_library, "DRConnectServer");
    DRAskData = Export<KelvanorDRAskData>(m_library, "DRAskData");
    DRQuit = Export<KelvanorDRQuit>(m_library, "DRQuit");
    DRGetInfo = m_library.Symbol("DRGetInfo");
}

void CDRQuoteDll::Free()
{
    // The pointers lead into the library's code and are cleared before it is unloaded.
    DRInit = nullptr;
    DRConnect = nullptr;
    DRConnectServer = nullptr;
    DRAskData = nullptr;
    DRQuit = nullptr;
    DRGetInfo = nullptr;
    m_library.Close();
}
