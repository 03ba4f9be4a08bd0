/*
 * Carries out the reads, writes and removals of settings files, with the rules for who may use
 * them. Both public readers meet in ReadSettingsFileBounded and differ in whether the file's
 * ownership is tested. Both writers meet in WriteFolderFile and differ only in the sharing mode.
 * Writes and folder creation first ask CStartupFacts whether the program folder is writable, so
 * those facts must be settled before the first call.
 */
#include "settings/SettingsFile.h"

#include "foundation/core/CStartupFacts.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"
#include "platform/File.h"
#include "platform/FileRead.h"
#include "settings/XmlText.h"

#include <QFile>
#include <QFileInfo>

static_assert(kSettingsFileBytes == kXmlTextBytes, "a settings file is read as long as its text may be");

namespace {

QString ToQPath(const std::string& path)
{
    return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
}

// Reads a settings file (see ReadSettingsFile); with `ownChoices` only one of
// this user's own that nobody else may write is taken.
bool ReadSettingsFileBounded(const std::string& path, std::string& bytes, std::size_t bound, bool ownChoices,
                             int* error = nullptr)
{
    platform::FileRead read = platform::ReadBoundedFile(path, bound);
    // Set before any return, so the caller's number is never stale. A missing file gives 0, and so
    // does one refused for another status than Failed.
    if (error)
        *error = read.status == platform::FileReadStatus::Failed ? read.error : 0;
    // A missing file is no fault: its settings keep their defaults.
    if (read.status == platform::FileReadStatus::Missing)
        return false;
    if (!read) {
        LOG_ERROR("the settings file %s %s; its settings keep their defaults.", path.c_str(),
                  read.Why().c_str());
        return false;
    }
    // Tested on the finished read and before `bytes` is filled, so the contents of a refused file
    // never reach the caller.
    if (ownChoices) {
        const std::string foreign = read.NotOwnWhy("the settings file", path);
        if (!foreign.empty()) {
            LOG_ERROR("%s, so it is not used: it holds one user's own choices; they keep their defaults.",
                      foreign.c_str());
            return false;
        }
    }
    // The only place that touches `bytes`: after a false return the caller's buffer still holds
    // what it held before.
    bytes = std::move(read.bytes);
    return true;
}

// The one door of the writes into the program folder.
SettingsWrite WriteFolderFile(const std::string& path, std::string_view bytes, std::string* error,
                              platform::WholeFileMode mode)
{
    // A user who may only read the folder writes nothing there; the start-up
    // has said so once.
    if (!CStartupFacts::Get().programFolderWritable)
        return SettingsWrite::Result::FolderReadOnly;
    if (!platform::ReplaceFileWhole(path, bytes, error, mode))
        return SettingsWrite::Result::Failed;
    return SettingsWrite::Result::Written;
}

} // namespace

bool ReadSettingsFile(const std::string& path, std::string& bytes, std::size_t bound, int* error)
{
    return ReadSettingsFileBounded(path, bytes, bound, false, error);
}

bool ReadPrivateSettingsFile(const std::string& path, std::string& bytes, std::size_t bound)
{
    return ReadSettingsFileBounded(path, bytes, bound, true);
}

SettingsWrite WriteSettingsFile(const std::string& path, std::string_view bytes, std::string* error)
{
    return WriteFolderFile(path, bytes, error, platform::WholeFileMode::Shared);
}

SettingsWrite WritePrivateSettingsFile(const std::string& path, std::string_view bytes, std::string* error)
{
    return WriteFolderFile(path, bytes, error, platform::WholeFileMode::Private);
}

SettingsWrite CreateSettingsFolder(const std::string& path, int* error)
{
    // Repeats the test of WriteFolderFile, as a folder is not made through it. Without it a
    // read-only user would get Failed, which callers treat as a fault, instead of FolderReadOnly.
    if (!CStartupFacts::Get().programFolderWritable)
        return SettingsWrite::Result::FolderReadOnly;
    if (!platform::CreateSharedDirectory(path, error))
        return SettingsWrite::Result::Failed;
    return SettingsWrite::Result::Written;
}

bool SettingsFileExists(const std::string& path)
{
    return QFileInfo::exists(ToQPath(path));
}

bool RemoveSettingsFile(const std::string& path, std::string* error)
{
    QFile file(ToQPath(path));
    // A file that is not there counts as removed. Existence is asked first because QFile::remove
    // also returns false for a missing file.
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = std::to_string(static_cast<int>(file.error())) + ": " + LogText(file.errorString());
    return false;
}
