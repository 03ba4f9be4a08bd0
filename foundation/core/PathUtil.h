// Path helpers. The program's file names are written as "\name" relative to the
// program folder; ProgramPath maps them to "<program folder>/name".
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The program folder without a trailing separator ($TICKPUMP_HOME or the executable's folder).
std::string GetModuleDir();

// Maps a program-relative name such as "\service.xml" or "\data\data.st" to a
// path under the program folder, with "/" separators.
std::string ProgramPath(std::string_view name);

// The same path with every backslash turned into "/".
std::string ToNativePath(std::string_view path);

// The following accept "/" and "\" alike as separators.

// The path without its last separator and what follows; unchanged without one.
std::string GetDirFromPath(std::string_view path);
// What follows the last separator; the whole path without one; a path ending in
// a separator comes back without that separator.
std::string GetFileNameFromPath(std::string_view path);
// The extension of the last component with its dot ("" when none).
std::string GetFileExt(std::string_view path);
// 1 when the name can be one path component: not empty, not starting or ending
// with a tab, blank or full stop, none of " * / : < > ? \ |.
int IsValidFileName(std::string_view name);
// Creates the folder and its missing parents; 1 when the last component was
// created here, 0 when it existed already, could not be created, or the path
// has no separator.
int CreateDirTree(const std::string& path);
// 1 when the folder exists afterwards. An invalid last component gives 0
// silently. A missing folder is created, after a yes/no question through the
// prompt when `ask` is set; a failure is reported through the prompt.
int CreateDir(const std::string& path, int ask);
// Tells the user through the prompt that the folder could not be made, with
// the system's error number: CreateDir's report of a failure, for a caller
// that makes its folder in its own way.
void ShowCreateDirFailure(const std::string& path, int error);
// Appends every regular file under the folder and its subfolders (depth first)
// whose extension equals `ext` ignoring case ("*": every file): full path,
// name, and name without extension. Symbolic links are not followed.
void FindFilesRecursive(const std::string& folder, const std::string& ext, std::vector<std::string>* paths,
                        std::vector<std::string>* names, std::vector<std::string>* titles);
