// Reading and writing the settings files of the program folder. A file is
// written whole to a temporary file beside it and then renamed over the old
// one, so a crash leaves the old or the new file, never half of one. The
// folder's settings (and what was downloaded for it) are shared with every
// user who may write the folder, as the folder shares them
// (platform::FolderSharing: the user's alone where only the folder's owner
// writes it); a saved sign-in is one user's own and readable and writable by
// that user only.
#pragma once

#include <string>
#include <string_view>

// Reads the whole file; false when it is missing or cannot be opened or read
// (then logged with the system's reason: the caller keeps its defaults).
bool ReadSettingsFile(const std::string& path, std::string& bytes);

// Replaces the file atomically with the sharing of its folder: a setting of
// the folder, which the drivers of every user who may write it read and
// write. On failure returns false, fills *error (when given) with the
// system's description and leaves the old file.
bool WriteSettingsFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);
// The same with mode 0600: a file one user keeps for themselves (a saved
// sign-in: "\user.set", "\tickpump.xml", a user's record).
bool WritePrivateSettingsFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);

bool SettingsFileExists(const std::string& path);

// Deletes the file; false (with the system's error number and description in
// *error when given) when it exists and cannot be deleted.
bool RemoveSettingsFile(const std::string& path, std::string* error = nullptr);
