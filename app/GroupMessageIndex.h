// A message group's index as the node store holds it (node {service id, group
// id, 0xF300}): 272-byte little-endian records {int32 number, int32 withdrawn,
// uint32 time (seconds since 1970 UTC), char[260] title (GBK, zero-terminated)}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CNodeManager;

struct GroupMessageRecord
{
    static constexpr std::size_t kSize = 272;
    static constexpr std::size_t kTitleSize = 260;

    std::int32_t number = 0;
    std::int32_t withdrawn = 0;
    // Unsigned: the field carries dates past 2038.
    std::uint32_t time = 0;
    std::string title;
};

namespace GroupMessageIndex {

// Every whole record of the data, in order; a trailing part shorter than a
// record is ignored. A title without a zero byte takes all 260 bytes.
std::vector<GroupMessageRecord> Parse(std::string_view data);
// The records that are not withdrawn.
std::vector<GroupMessageRecord> Listed(std::string_view data);
// The whole data of the group's index node (empty when there is none).
std::string Read(CNodeManager& store, std::int32_t serviceId, std::int32_t groupId);
// The record's local date "yyyy-MM-dd" and time "HH:mm".
std::string LocalDate(std::uint32_t time);
std::string LocalTime(std::uint32_t time);

} // namespace GroupMessageIndex
