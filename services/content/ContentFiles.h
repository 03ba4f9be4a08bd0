// Files the sector list service writes into the host's folders: the check of
// a server-given file name and the write that replaces a file whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Checks a file name the server gave (GBK text) and gives its UTF-8 form.
// Refused (false, with the reason in *why): an empty name, "." or "..", a
// name with "/" or "\" (judged per GBK character, so a second byte 0x5C of a
// double-byte character is no separator), a control character, bytes that
// have no GBK form, or the name of a write's temporary ("<name>.new-<pid>",
// which a start would remove).
bool CheckHostFileName(std::string_view gbkName, std::string* utf8Name, std::string* why);

// Writes `data` to `target` through a temporary file beside it that is then
// renamed into place: readers see the old file or the whole new one, and a
// symbolic link at the target is replaced, never followed. The temporary is
// this write's own (platform::WholeFileTemporaryPath): writers of one target
// each put their whole file in place, and a killed writer's temporary goes at
// the next start. False with the system's text in *error when the file cannot
// be written; no temporary stays then. Any thread may call it.
bool WriteFileReplacing(const std::filesystem::path& target, std::string_view data, std::string* error);
