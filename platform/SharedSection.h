// A named shared-memory section that several processes map by name: the file
// "shm.<name>" in the user's RuntimeFolder (mode 0600), which no other user may
// enter, so nobody else can plant a section under the name.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class SharedSection
{
public:
    SharedSection() = default;
    ~SharedSection();
    SharedSection(SharedSection&& other) noexcept;
    SharedSection& operator=(SharedSection&& other) noexcept;
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    // Creates the section `name` (letters, digits, '_', '-', '.'; no '/') with
    // `size` bytes, or opens it when another process of the user created it
    // first, and maps it read-write. A new section is zero-filled. Refuses
    // (false, Error() names the section and why) a section owned by another
    // user or open to other users, and works only where RuntimeFolder finds a
    // folder of the user's own.
    bool Open(const std::string& name, std::size_t size);
    void Close();

    bool IsOpen() const { return m_data != nullptr; }
    // True when this Open created the section.
    bool CreatedNew() const { return m_createdNew; }
    void* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    const std::string& Error() const { return m_error; }

    // Removes the name; processes that mapped it keep their mapping. True when
    // the name existed and was removed.
    static bool Unlink(const std::string& name);
    // The file of the section `name`; empty (with *error) without a run-time
    // folder or for an invalid name.
    static std::string PathOf(const std::string& name, std::string* error);

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_createdNew = false;
    std::string m_error;
};

// True when `name` can name a shared object: 1..200 characters of letters,
// digits, '_', '-' and '.'.
bool IsValidObjectName(const std::string& name);

} // namespace platform
