// The message window's read state and its per-user file "<program folder>/User/
// <user>.rec": int32 N, N newest entries {int32 service id, int32 group id,
// int32 highest number} in key order, then unread entries {service id, group
// id, number} of 12 bytes each up to the end of the file; all little-endian.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

class CMessageReadState
{
public:
    using GroupKey = std::pair<std::int32_t, std::int32_t>;                  // service id, group id
    using MessageKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>; // ... and number

    // 1 when `number` is newer than the group's newest (or the group has none):
    // it becomes the newest and unread. Else 0 and nothing changes.
    int MarkNewest(std::int32_t serviceId, std::int32_t groupId, std::int32_t number);
    // True when the group has no newest number, or the message is in the unread set.
    bool IsUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) const;
    void MarkRead(std::int32_t serviceId, std::int32_t groupId, std::int32_t number);
    void MarkUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number);
    void Clear();

    const std::map<GroupKey, std::int32_t>& Newest() const { return m_newest; }
    const std::set<MessageKey>& Unread() const { return m_unread; }

    // The file's bytes.
    std::string Encode() const;
    // Replaces the state by the file's bytes and returns true. A file shorter
    // than 4 bytes or a negative count is refused (false, the state unchanged).
    // A count beyond the file loads the whole newest entries there are and no
    // unread ones; a trailing part of fewer than 12 bytes is ignored.
    bool Decode(std::string_view bytes);

private:
    std::map<GroupKey, std::int32_t> m_newest;
    std::set<MessageKey> m_unread;
};

namespace UserRecordFile {

// The longest record read: 87,381 entries. A longer file is not read (each
// entry takes about five times its bytes in the read state).
constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

// The file name for a user: the name with "%", "/", "\", ":" and bytes below
// 0x20 or 0x7F written as "%XX", then ".rec". GBK bytes stay as they are, so a
// name can never leave the "User" folder.
std::string FileName(std::string_view userName);
// "<program folder>/User/<FileName>".
std::string PathFor(const std::string& programFolder, std::string_view userName);

} // namespace UserRecordFile
