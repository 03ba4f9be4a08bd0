// The simulator's writers of the content services' node data, written from
// the record layouts the services read: the packed block (with or without the
// zero-word stage), the sector, block-list, extended-data and market-history
// records. Little-endian; text fields zero-padded (cut to their width).
#pragma once

#include "foundation/store/NodePath.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SimContent {

// A CompressedBlock of the data without the zero-word stage: uint32 stored
// length S, uint32 unpacked length U, the zlib stream (the data itself when
// zlib does not shrink it, S == U), one zero byte.
std::string PackBlock(std::string_view data);
// A CompressedBlock whose data went through the zero-word stage first (the
// market history's nodes).
std::string PackTwoStage(std::string_view data);

// A text field of `width` bytes: the text cut to width, zero-padded.
std::string Field(std::string_view text, std::size_t width);

// Sector list service: block list record (64 + 2n bytes), stock entry (40
// bytes: 8 unread, name[32]), file list entry (38 bytes: name[30], stamp, id).
std::string SectorRecord(std::int32_t kind, std::int32_t inactive, std::int32_t version,
                         std::string_view name, const NodePath& path);
std::string SectorStock(std::string_view name);
std::string SectorFile(std::string_view name, std::int32_t stamp, std::int32_t fileId);

// Block list service: block record (70 bytes), stock entry (36 bytes: 4 unread, name[32]).
std::string BlkRecord(std::int32_t parentId, std::int32_t blockId, std::int32_t kind, std::int32_t hidden,
                      std::int32_t version, std::string_view name);
std::string BlkStock(std::string_view name);

// Extended data: one field definition and the definition node's data (10
// unread bytes, uint16 count, the definitions); one record's field.
struct ExtField
{
    std::string name;
    std::int32_t kind = 0; // 0 text, else a number
    std::int32_t size = 0; // text width, or a number's decimals
};
std::string ExtDefinitions(const std::vector<ExtField>& fields);
// A record: per field a number (int32) or a text cut and padded to its width
// (a negative width takes nothing).
struct ExtValue
{
    std::int32_t number = 0;
    std::string text;
};
std::string ExtRecord(const std::vector<ExtField>& fields, const std::vector<ExtValue>& values);

// Market history: an index record (12 bytes, the day-node target first) and a
// stock block {code, n, n x 28-byte records, each but the first XORed with
// the record before it}.
struct HistRecord
{
    std::int32_t time = 0;
    std::int32_t open = 0, high = 0, low = 0, close = 0;
    std::int32_t volume = 0;
    float amount = 0;
};
std::string HistIndexRecord(std::int32_t target);
std::string HistRecordBytes(const HistRecord& record);
std::string HistBlock(std::int32_t code, const std::vector<HistRecord>& records);

} // namespace SimContent
