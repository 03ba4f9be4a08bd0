// The self-upgrade's small types: its states, one entry of the server's file
// list, one segment of a file, the node paths of a file's segment list and
// data, the work items of a host stop, and the bounds every received number is
// checked against.
#pragma once

#include "foundation/store/NodePath.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

enum UpgradeState : int
{
    Idle = 0,
    VersionAsked = 1,
    UpToDate = 2,
    NewVersionWaiting = 3,
    Downloading = 4,
    Downloaded = 5,
    RestartDeclined = 6,
};

// The work items of a host stop, as the progress window takes them.
enum HostCloseStep : int
{
    HostCloseBegin = 1,
    HostCloseWaiting = 2,
    HostCloseDone = 3,
};

// One file of the server's list. Name is shown to the user and written to log
// lines only; Path says where the file's entries go (UpgradeTarget.h).
struct UpgradeFileInfo
{
    static constexpr std::size_t kMaxText = 39; // longer Name and Path attributes are cut

    std::int32_t ID = 0;
    std::string Name;
    std::int32_t Version = 0;
    std::int32_t Size = 0;
    std::string Path;

    friend bool operator==(const UpgradeFileInfo&, const UpgradeFileInfo&) = default;
};

// One record of a file's segment list (12 bytes, little-endian).
struct UpgradeSegment
{
    static constexpr std::size_t kSize = 12;

    std::int32_t unused = 0; // carries nothing this program reads
    std::int32_t offset = 0;
    std::int32_t length = 0;

    friend bool operator==(const UpgradeSegment&, const UpgradeSegment&) = default;
};

// The IDs of the files of one download that were not fetched or not staged.
using FailedIdSet = std::set<std::int32_t>;

// Bounds of what a server may send.
struct UpgradeLimits
{
    // A file's size: above 0 and at most this.
    static constexpr std::int32_t kMaxFileSize = 256 << 20;
    // A segment is answered in one packet: its data, the 105 head (30 bytes)
    // and the path (10 bytes) fit the largest packet the session takes.
    static constexpr std::int32_t kMaxSegmentLength = (16 << 20) - 40;
    static constexpr std::size_t kMaxSegments = 1 << 20;
    // A file's zip: its entries and what they unpack to.
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::uint64_t kMaxUnpackedSize = std::uint64_t{256} << 20;
    // Milliseconds an answer may take before the file is given up, counted
    // from the request or, when later, the last progress of a slow packet on
    // the session (IsAnswerLate).
    static constexpr std::int64_t kAnswerTimeoutMs = 30000;
    // A download of which no file arrived whole is fetched again after this
    // wait, doubled with each further such download, up to the last.
    static constexpr std::int64_t kFirstRetryMs = 60000;
    static constexpr std::int64_t kLongestRetryMs = 3600000;
};

// The last component of an upgrade file's paths.
constexpr std::uint16_t kUpgradeSegmentList = 0xFFFF;
constexpr std::uint16_t kUpgradeFileData = 0xFFFE;

// {0xFFFF, 0xF400, ID & 0xFFFF, last}.
NodePath UpgradeFilePath(std::int32_t id, std::uint16_t last);
// True for a path of 4 components that begins 0xFFFF, 0xF400.
bool IsUpgradeFilePath(const NodePath& path);

// The N = size / 12 records of an unpacked segment list (bytes after the last
// whole record ignored).
std::vector<UpgradeSegment> ParseSegments(std::string_view unpacked);

// Why a segment list cannot be fetched by, or nothing when it can: at least
// one segment, at most kMaxSegments, contiguous from offset 0, each length
// above 0 and at most kMaxSegmentLength, the lengths adding up to `size` (the
// file list's Size of the file). A refused list fails its file as one that
// did not arrive, fetched again with the download's retries (CUpgrade).
std::optional<std::string> CheckSegments(const std::vector<UpgradeSegment>& segments, std::int32_t size);
