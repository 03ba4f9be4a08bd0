// A download's body written to a temporary file of a folder as it arrives, up
// to a cap, so that neither memory nor the disk is filled by one answer. The
// file is removed unless it is kept under its final name. The names of the
// bodies being written are known process-wide, so that what a dead driver
// left is taken up without this driver's own downloads.
#pragma once

#include "platform/FolderHandle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CBodyFile
{
public:
    CBodyFile() = default;
    ~CBodyFile();
    CBodyFile(const CBodyFile&) = delete;
    CBodyFile& operator=(const CBodyFile&) = delete;

    // Starts a new body in `folder` (a previous one is discarded); at most
    // `cap` bytes are taken. False with the reason in *why when no file can be made.
    bool Begin(platform::FolderHandle folder, std::uint64_t cap, std::string* why);
    // Appends bytes; false once the cap would be passed or the write failed
    // (the body is then no good, see Failure).
    bool Append(std::string_view bytes);
    // Renames the body to `name` in its folder (replacing a file of that name).
    bool Keep(const std::string& name, std::string* why);
    // Removes the body's file.
    void Discard();

    bool IsOpen() const { return m_file.IsOpen(); }
    std::uint64_t Size() const { return m_size; }
    // Why Append refused; empty while the body is good.
    const std::string& Failure() const { return m_failure; }
    // The temporary file's path (while open).
    std::string Path() const { return m_folder ? m_folder->PathOf(m_name) : std::string(); }
    // Reads the whole body (at most `limit` bytes) back.
    bool ReadAll(std::string& out, std::uint64_t limit, std::string* why) const;
    const std::optional<platform::FolderHandle>& Folder() const { return m_folder; }

    // A body of this process is being written under the file name `name`
    // (which no other folder's body shares: the name is made unique).
    static bool IsWritten(const std::string& name);

private:
    std::optional<platform::FolderHandle> m_folder;
    platform::FileHandle m_file;
    std::string m_name;
    std::uint64_t m_cap = 0;
    std::uint64_t m_size = 0;
    std::string m_failure;
};
