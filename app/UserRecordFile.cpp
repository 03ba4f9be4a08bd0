/*
 * Tracks the highest number seen per group and the set of unread messages, and turns both into
 * bytes and back. A message counts as read when its group is known and it is missing from the
 * unread set. The functions at the end build the file's name and path; nothing here opens the
 * file.
 */
#include "app/UserRecordFile.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/log/Log.h"

namespace {

constexpr std::size_t kEntrySize = 12;

} // namespace

int CMessageReadState::MarkNewest(std::int32_t serviceId, std::int32_t groupId, std::int32_t number)
{
    auto it = m_newest.find({serviceId, groupId});
    if (it != m_newest.end() && number <= it->second)
        return 0;
    m_newest[{serviceId, groupId}] = number;
    // Older unread numbers stay: 5 and then 8 leave both unread, while a 6 that was skipped counts
    // as read.
    m_unread.insert({serviceId, groupId, number});
    return 1;
}

bool CMessageReadState::IsUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) const
{
    if (!m_newest.contains({serviceId, groupId}))
        return true;
    return m_unread.contains({serviceId, groupId, number});
}

void CMessageReadState::MarkRead(std::int32_t serviceId, std::int32_t groupId, std::int32_t number)
{
    m_unread.erase({serviceId, groupId, number});
}

void CMessageReadState::MarkUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number)
{
    m_unread.insert({serviceId, groupId, number});
}

void CMessageReadState::Clear()
{
    m_newest.clear();
    m_unread.clear();
}

std::string CMessageReadState::Encode() const
{
    ByteWriter out;
    out.I32(static_cast<std::int32_t>(m_newest.size()));
    for (const auto& [key, number] : m_newest)
        out.I32(key.first).I32(key.second).I32(number);
    for (const auto& [serviceId, groupId, number] : m_unread)
        out.I32(serviceId).I32(groupId).I32(number);
    return out.Take();
}

bool CMessageReadState::Decode(std::string_view bytes)
{
    ByteReader in(bytes);
    std::int32_t count = in.I32();
    if (!in.Ok() || count < 0)
        return false;
    std::map<GroupKey, std::int32_t> newest;
    std::set<MessageKey> unread;
    std::size_t entries = in.Remaining() / kEntrySize;
    // Tested before reading, so the count cannot drive the loop past the data: a count of 3 with
    // 30 bytes left gives 2 entries and `whole` false.
    bool whole = static_cast<std::size_t>(count) <= entries;
    if (!whole)
        LOG_LINE("the record file promises %d newest entries and holds %zu entries", count, entries);
    std::size_t newestCount = whole ? static_cast<std::size_t>(count) : entries;
    for (std::size_t i = 0; i < newestCount; ++i) {
        std::int32_t serviceId = in.I32();
        std::int32_t groupId = in.I32();
        newest[{serviceId, groupId}] = in.I32();
    }
    while (whole && in.Remaining() >= kEntrySize) {
        std::int32_t serviceId = in.I32();
        std::int32_t groupId = in.I32();
        unread.insert({serviceId, groupId, in.I32()});
    }
    // Both parts were built aside and replace the state together.
    m_newest = std::move(newest);
    m_unread = std::move(unread);
    return true;
}

namespace UserRecordFile {

std::string FileName(std::string_view userName)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (char c : userName) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and fall under the 0x20
        // test.
        auto byte = static_cast<unsigned char>(c);
        // Escaping "%" itself keeps names apart: "a/b" gives "a%2Fb.rec" and "a%2Fb" gives
        // "a%252Fb.rec". The test goes byte by byte, so a GBK second byte 0x5C is also written as
        // "%5C".
        if (byte < 0x20 || byte == 0x7F || c == '%' || c == '/' || c == '\\' || c == ':') {
            name += '%';
            name += kHex[byte >> 4];
            name += kHex[byte & 0xF];
        } else {
            name += c;
        }
    }
    return name + ".rec";
}

std::string PathFor(const std::string& programFolder, std::string_view userName)
{
    return programFolder + "/User/" + FileName(userName);
}

} // namespace UserRecordFile
