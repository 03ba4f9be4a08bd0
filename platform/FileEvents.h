// The order in which the durable file operations reach the system (a file
// synced, a folder synced, a whole file system synced, a rename), told to one
// observer when one is set.
// Tests set it to check that every replacement syncs the new file before its
// rename and the folder after it; nothing else uses it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class FileEvent
{
    SyncFile,       // a file's data synced (its name or path)
    SyncFolder,     // a folder's entries synced (its path)
    SyncFileSystem, // every file of a folder's file system synced (the folder's path)
    Rename,         // a rename done (the new name or path)
};

using FileEventObserver = std::function<void(FileEvent event, const std::string& name)>;

// Sets the observer (an empty one removes it). Not for use while other
// threads write files.
void SetFileEventObserver(FileEventObserver observer);
// Tells the observer, when there is one.
void ReportFileEvent(FileEvent event, std::string_view name);

} // namespace platform
