// Reading and writing the settings files of the program folder. A file is
// written whole to a temporary file beside it and then renamed over the old
// one, so a crash leaves the old or the new file, never half of one. The
// folder's settings (and what was downloaded for it) are shared with every
// user who may write the folder, as the folder shares them
// (platform::FolderSharing: the user's alone where only the folder's owner
// writes it); a saved sign-in is one user's own and readable and writable by
// that user only.
//
// A file of the program folder is read as anybody's text: another member of
// the folder's group may have put a link, a pipe or a file of any size in its
// place. It is read through platform::ReadBoundedFile, never past its bound,
// never through a link, and only when it is a regular file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest settings file read: the bound of the settings' texts
// (kXmlTextBytes, settings/XmlText.h).
inline constexpr std::size_t kSettingsFileBytes = std::size_t{4} << 20;
// The longest profile ("[section]" and "key=value" lines) or list of numbers
// read: such a file holds a few values, and each of its bytes may cost a
// hundred in memory once it is parsed.
inline constexpr std::size_t kProfileFileBytes = std::size_t{64} << 10;

// Reads the whole file when it is a regular file of at most `bound` bytes.
// False when it is missing (no line: the caller keeps its defaults), and, with
// one line naming it and saying why, when it is longer, a link (never
// followed), no regular file (a pipe holds nobody back) or cannot be read.
// `error` (when given) gets the system's error number of a file that is there
// but could not be opened or read (EACCES: this user may not read it), else 0.
bool ReadSettingsFile(const std::string& path, std::string& bytes, std::size_t bound = kSettingsFileBytes,
                      int* error = nullptr);
// The same for a file that holds one user's own choices ("\user.set", the
// older "\tickpump.xml", a user's record): it is used only when it belongs to
// this process's user and nobody else may write it; otherwise one line says
// whose it is (or that others may write it) and false.
bool ReadPrivateSettingsFile(const std::string& path, std::string& bytes, std::size_t bound);

// What a write into the program folder came to: true when it was written.
// A user who may only read the program folder (CStartupFacts::
// programFolderWritable false, which the start-up has said once) writes
// nothing there: the write is not tried, and its caller says nothing of it
// (a save the user asked for tells the user, CSettingsManager::SaveFaultText).
class SettingsWrite
{
public:
    enum class Result
    {
        Written,
        FolderReadOnly,
        Failed,
    };
    SettingsWrite(Result result) : m_result(result) {}
    explicit operator bool() const { return m_result == Result::Written; }
    // Not tried: this user may only read the program folder.
    bool FolderReadOnly() const { return m_result == Result::FolderReadOnly; }

private:
    Result m_result;
};

// Replaces the file atomically with the sharing of its folder: a setting of
// the folder, which the drivers of every user who may write it read and
// write. On failure fills *error (when given) with the system's description
// and leaves the old file; a user who may only read the folder writes nothing.
SettingsWrite WriteSettingsFile(const std::string& path, std::string_view bytes,
                                std::string* error = nullptr);
// The same with mode 0600: a file one user keeps for themselves (a saved
// sign-in: "\user.set", "\tickpump.xml", a user's record).
SettingsWrite WritePrivateSettingsFile(const std::string& path, std::string_view bytes,
                                       std::string* error = nullptr);
// Makes the folder `path` of the program folder (and those above it) with the
// program folder's sharing; written when it is there afterwards. On failure
// *error (when given) gets the system's error number.
SettingsWrite CreateSettingsFolder(const std::string& path, int* error = nullptr);

bool SettingsFileExists(const std::string& path);

// Deletes the file; false (with the system's error number and description in
// *error when given) when it exists and cannot be deleted.
bool RemoveSettingsFile(const std::string& path, std::string* error = nullptr);
