// Rolling a log file over, as the log thread and WriteErrorLog do it: the full
// file is moved aside under its name with the local time appended
// ("%Y%m%d%H%M%S", then "_1" ... "_9" when that name is taken; an existing file
// is never replaced), and of the files a log has so moved aside only the
// newest few are kept, so that a log's history is bounded.
#pragma once

#include <cstddef>
#include <string>

// Moves the file at `path` aside and then removes the oldest of its rolled
// files beyond the newest `keep`. False, with the reason in *error, when no
// free name could be taken (the file stays where it is, nothing is removed).
// The caller serialises the roll-overs of one file.
bool MoveLogAside(const std::string& path, std::size_t keep, std::string* error);

// Removes the files rolled from `path` (its name followed by fourteen digits
// and perhaps "_" and a number) but the newest `keep`, newest by the time in
// their names and then by that number. Other files are left alone.
void RemoveOldRolledLogs(const std::string& path, std::size_t keep);
