// The messages the driver sends to the host, and their decoders (used by the
// tests and the host simulator). Every message is a little-endian byte block:
//   HostFrame       int32 kind (302, 303, 304), NibbleSplit sub-type, NibbleSplit
//                   count, int32 0 at byte 68, payload from byte 72;
//   HostReply       72 bytes: int32 code (107, 108, 501), NibbleSplit value,
//                   NibbleSplit 0, 4 zero bytes;
//   HostUserRecord  84 bytes: int32 301, char[40] user, char[40] password;
//   four-byte       int32 1 (the link is up) or int32 6.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum HostFrameKind : std::int32_t
{
    kHostFrameSnapshot = 302, // tagged snapshot fields
    kHostFrameRecords = 303,  // fixed-size items
    kHostFrameInfoMine = 304, // information-mine index and text
};

// The frame sub-types that more than one sender (or the link) names.
enum HostFrameSubType : std::int32_t
{
    kHostSubTypeCodeTable = 1,               // 303: a market's code table
    kHostSubTypeSnapshot = 2,                // 302: quotes (and references) of most markets
    kHostSubTypeTick = 256,                  // 303: ticks
    kHostSubTypeCodeValueList = 512,         // 303: a market's code-value list
    kHostSubTypeRefStockList = 520,          // 303: the stocks with references
    kHostSubTypeExtData = 521,               // 303: an extended data set
    kHostSubTypeAccessList = 523,            // 303: the access list
    kHostSubTypeBlockList = 524,             // 303: the block list document
    kHostSubTypeRankingFirst = 525,          // 303: the first of the ranking tables
    kHostSubTypeRankingLast = 529,           // 303: the last of them
    kHostSubTypeSupplementQuote = 768,       // 303: a stock's supplementary quote
    kHostSubTypeDeletedStocks = 771,         // 303: the stocks the code table deleted
    kHostSubTypeSnapshotFutures = 1036,      // 302: quotes of services 769 and 770
    kHostSubTypeSnapshotIndexFutures = 1037, // 302: quotes of services 101 and 102
};

enum HostReplyCode : std::int32_t
{
    kHostReplyStarted = 107,
    kHostReplyDownloading = 108,
    kHostReplyDownloadNotice = 501,
};

constexpr std::int32_t kHostUserRecordCode = 301;
constexpr std::int32_t kHostMessageLinked = 1;  // four-byte message once the link is up
constexpr std::int32_t kHostMessageNoStart = 6; // four-byte message for hosts that sign in themselves

namespace HostFrame {

constexpr std::size_t kHeadSize = 72;
constexpr std::size_t kIdentityItemSize = 80;

// The 72-byte head. The word at byte 68 is written as 0: it held the sender's
// own memory address, which means nothing in another process.
std::string Head(std::int32_t kind, std::int32_t subType, std::int32_t count);
// The same head, appended to `out` in place.
void AppendHead(std::string& out, std::int32_t kind, std::int32_t subType, std::int32_t count);
// Appends the identity item of a record frame: NibbleSplitData(-1),
// BitPairSplit16(marketId), NibbleSplitData(code), zero-filled to itemSize
// (at least 80 bytes).
void AppendIdentityItem(std::string& out, std::uint16_t marketId, std::int32_t code, std::size_t itemSize);

} // namespace HostFrame

namespace SnapTag {

// Appends one tagged field: the tag letter, the value's length (1-255), the
// value. False (nothing appended) for an empty or longer value.
bool Append(std::string& out, char tag, std::string_view value);

} // namespace SnapTag

namespace HostReply {

constexpr std::size_t kSize = 72;
std::string Build(std::int32_t code, std::int32_t value);

} // namespace HostReply

namespace HostUserRecord {

constexpr std::size_t kSize = 84;
// Each text is cut to 39 bytes and NUL-terminated in its 40-byte field.
std::string Build(std::string_view user, std::string_view password);

} // namespace HostUserRecord

std::string HostFourByteMessage(std::int32_t value);

// The kind of a message for a log line, read from its head alone (never its
// payload): "frame 303/1", "reply 107", "message 1", or "message" when it is
// none of the driver's kinds. What a message is to the link (what its loss
// costs a peer) is its poster's word (HostPost), never this.
std::string HostMessageKind(std::string_view message);

// ---- Decoding (what the host does with the bytes) ----

struct HostFrameView
{
    std::int32_t kind = 0;
    std::int32_t subType = 0;
    std::int32_t count = 0;
    std::uint32_t word68 = 0;
    std::string_view payload;
};

struct SnapTagView
{
    char tag = 0;
    std::string_view value;
};

struct HostReplyView
{
    std::int32_t code = 0;
    std::int32_t value = 0;
};

struct HostUserRecordView
{
    std::string user;
    std::string password;
};

// Each returns nothing when the bytes are not such a message (too short, a
// part that no encoder writes, a wrong code or length).
std::optional<HostFrameView> ParseHostFrame(std::string_view message);
std::optional<std::vector<SnapTagView>> ParseSnapTags(std::string_view payload);
std::optional<HostReplyView> ParseHostReply(std::string_view message);
std::optional<HostUserRecordView> ParseHostUserRecord(std::string_view message);
