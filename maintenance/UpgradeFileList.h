// The two XML lists of the self-upgrade: the server's file list (the answer to
// the latest-version request) and "\LastFiles.xml", the versions installed so far.
#pragma once

#include "maintenance/UpgradeTypes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Installed versions by file ID.
using UpgradeVersions = std::map<std::int32_t, std::int32_t>;

// The "File" children (the name exactly, any root) of the server's list, by
// ID, a later one replacing an earlier one of the same ID; numbers read by the
// leading-digits rule, Name and Path cut to their first 39 bytes. Nothing when
// the text does not parse; *error then says why.
std::optional<std::map<std::int32_t, UpgradeFileInfo>> ParseServerFileList(std::string_view xml,
                                                                           std::string* error);

// "\LastFiles.xml" as read: the ID and Version of each "File" child of any
// root. A missing, empty or unparsable file gives no entries; *error then
// holds the log line that says so (empty for an empty file).
UpgradeVersions ParseLastFiles(std::string_view text, std::string* error);
// Reads the file itself (at most 1 MiB).
UpgradeVersions ReadLastFiles(const std::string& path, std::string* error);

// The file's text: root "Files", one "File" per entry in ascending ID with the
// attributes "ID" and then "Version" in decimal.
std::string BuildLastFiles(const UpgradeVersions& versions);

// The files to fetch: each listed file whose ID is not installed or whose
// Version is greater than the installed one, in ascending ID.
std::vector<UpgradeFileInfo> FilesToFetch(const std::map<std::int32_t, UpgradeFileInfo>& server,
                                          const UpgradeVersions& installed);
