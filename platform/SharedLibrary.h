// A shared object loaded at run time (dlopen with RTLD_NOW | RTLD_LOCAL), its
// exported symbols, and the file facts a caller checks before it trusts a file
// enough to load it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// What the file system says about a path (symbolic links followed).
struct FileFacts
{
    bool regular = false;
    bool directory = false;
    unsigned owner = 0; // user id
    unsigned mode = 0;  // permission bits (07777)
};

class SharedLibrary
{
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the object at an absolute path (a bare or relative name is refused,
    // so the loader's search path is never consulted), closing the one held
    // before. False with *error (the loader's text) on failure.
    bool Open(const std::string& path, std::string* error);
    // Unloads the object; the symbols taken from it are invalid from here on.
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    const std::string& Path() const { return m_path; }

    // The address of an exported symbol; null when the object does not export it.
    void* Symbol(const char* name) const;

    // The file facts of `path`; nothing when it does not exist or cannot be read.
    static std::optional<FileFacts> Inspect(const std::string& path);
    // The path of the loaded object (program or shared object) that holds `address`;
    // empty when none does. Lets a shared object find files beside itself.
    static std::string PathOf(const void* address);

private:
    void* m_handle = nullptr;
    std::string m_path;
};

} // namespace platform
