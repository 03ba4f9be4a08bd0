// Registry values as older hosts and the external quote library look for them:
// one ini file per hive in a folder (the program folder), a section per key
// path and a line per value. Every name and value is kept as data: bytes that
// could end a line, open a section or split a name from its value are written
// escaped, so no text from outside can add a line or a key. A file is replaced
// whole (temporary file, then rename). The hives are the program folder's,
// not one user's: the machine's holds where the external quote library lies
// and the user's hive what older hosts look for (the host's folder, build and
// product), nothing secret, and the drivers and hosts of every user who may
// write the folder read them. So a hive has the folder's sharing
// (FolderSharing: 0600 where only the folder's owner writes it), and one of
// this user found there is given at least that sharing when it is read or
// written.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class RegistryHive
{
    CurrentUser,  // "HKEY_CURRENT_USER.ini"
    LocalMachine, // "HKEY_LOCAL_MACHINE.ini"
};

class Registry
{
public:
    // The hives' files lie in `folder` (made when a value is first written).
    explicit Registry(std::string folder);

    // The hive's file name in the folder.
    static const char* FileName(RegistryHive hive);
    std::string FilePath(RegistryHive hive) const;

    // Sets a text value (REG_SZ) or a 32-bit number (REG_DWORD) of the key,
    // making the key when it is missing. Key paths and value names match
    // without regard to ASCII case, as the registry's do. False (with *error
    // when given) when the hive's file cannot be read (as ReadString) or
    // written; the file is then as it was.
    bool WriteString(RegistryHive hive, std::string_view keyPath, std::string_view name,
                     std::string_view value, std::string* error = nullptr);
    bool WriteDword(RegistryHive hive, std::string_view keyPath, std::string_view name, std::uint32_t value,
                    std::string* error = nullptr);

    // The value when it exists with that type; nothing otherwise (also when
    // the file is missing, and, with *error saying why, when it is there and
    // not read: unreadable, a link, no regular file or longer than a hive may
    // be; a file of the folder is read as anybody's text).
    std::optional<std::string> ReadString(RegistryHive hive, std::string_view keyPath, std::string_view name,
                                          std::string* error = nullptr) const;
    std::optional<std::uint32_t> ReadDword(RegistryHive hive, std::string_view keyPath, std::string_view name,
                                           std::string* error = nullptr) const;

    // Escaping of names and values in the file (public for the tests).
    static std::string Escape(std::string_view bytes);
    static std::optional<std::string> Unescape(std::string_view text);

private:
    bool Write(RegistryHive hive, std::string_view keyPath, std::string_view name, std::string typedValue,
               std::string* error);
    std::optional<std::string> Read(RegistryHive hive, std::string_view keyPath, std::string_view name,
                                    std::string* error) const;

    std::string m_folder;
    mutable std::mutex m_lock; // one read-modify-write at a time in this process
};

} // namespace platform
