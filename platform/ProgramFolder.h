// Where the program lives: the folder of the running executable, or the folder
// named by TICKPUMP_HOME (tests point it at a temporary folder).
#pragma once

#include <string>

namespace platform {

// Full path of the running executable; empty when it cannot be determined.
std::string ExecutablePath();

// The program folder without a trailing separator: $TICKPUMP_HOME when set and
// not empty, else the executable's folder; empty when neither is known.
std::string ProgramFolder();

// Whether this process's user owns the folder `path` (a link to it is
// followed); false when it cannot be looked at.
bool OwnsFolder(const std::string& path);

} // namespace platform
