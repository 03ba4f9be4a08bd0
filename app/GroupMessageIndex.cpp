/*
 * Fetches a group's index from the node store and turns it into records and local date texts. Read
 * only gathers the bytes; the caller passes them to Parse, or to Listed, which filters what Parse
 * returns. A record's time then goes to LocalDate or LocalTime.
 */
#include "app/GroupMessageIndex.h"

#include "foundation/core/ByteReader.h"
#include "foundation/store/CNodeManager.h"
#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodePath.h"

#include <QDateTime>

namespace {

constexpr std::uint16_t kIndexNode = 0xF300;
// More than this many reads of one node means the store keeps answering
// "more"; the data read so far is used.
constexpr int kMaxReads = 64;

QDateTime LocalDateTime(std::uint32_t time)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time));
}

} // namespace

namespace GroupMessageIndex {

std::vector<GroupMessageRecord> Parse(std::string_view data)
{
    std::vector<GroupMessageRecord> records;
    ByteReader in(data);
    // 600 bytes give two records (544 bytes) and leave 56 unread.
    while (in.Remaining() >= GroupMessageRecord::kSize) {
        GroupMessageRecord record;
        record.number = in.I32();
        record.withdrawn = in.I32();
        record.time = in.U32();
        record.title = in.FixedString(GroupMessageRecord::kTitleSize);
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<GroupMessageRecord> Listed(std::string_view data)
{
    std::vector<GroupMessageRecord> records = Parse(data);
    std::erase_if(records, [](const GroupMessageRecord& record) { return record.withdrawn != 0; });
    return records;
}

std::string Read(CNodeManager& store, std::int32_t serviceId, std::int32_t groupId)
{
    // The path parts are 16 bits wide, so both ids must lie within 0 to 65535 to name their own
    // node.
    NodePath path{static_cast<std::uint16_t>(serviceId), static_cast<std::uint16_t>(groupId), kIndexNode};
    NodeInfo from;
    std::string data;
    for (int i = 0; i < kMaxReads; ++i) {
        std::string piece;
        int result = store.getDataByPath(path, from, piece, -1, 0);
        data += piece;
        // The piece is appended before this test, so the last one counts too. Only 1 asks for
        // another read; any other result ends the loop and keeps the bytes gathered so far.
        if (result != 1)
            break;
    }
    return data;
}

std::string LocalDate(std::uint32_t time)
{
    return LocalDateTime(time).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string LocalTime(std::uint32_t time)
{
    return LocalDateTime(time).toString(QStringLiteral("HH:mm")).toStdString();
}

} // namespace GroupMessageIndex
