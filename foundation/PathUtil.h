// Path helpers. The program's file names are written as "\name" relative to the
// program folder; ProgramPath maps them to "<program folder>/name".
#pragma once

#include <string>
#include <string_view>

// The program folder without a trailing separator ($TICKPUMP_HOME or the executable's folder).
std::string GetModuleDir();

// Maps a program-relative name such as "\service.xml" or "\data\data.st" to a
// path under the program folder, with "/" separators.
std::string ProgramPath(std::string_view name);

// The same path with every backslash turned into "/".
std::string ToNativePath(std::string_view path);
