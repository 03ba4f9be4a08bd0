/*
 * Sends the chip records as one host frame and decodes the older service's pages of them. The
 * record size of the type is what the rest is built on: for a type outside 31 to 34 it is 0, and
 * then the sub-type and the byte bound are 0 too, nothing is sent, and a page decodes as damaged.
 */
#include "services/regional/RegionalChipFrames.h"

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "services/regional/SyncRecordIO.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"

#include <algorithm>
#include <cstring>

namespace RegionalChip {

std::size_t RecordSize(std::int32_t type)
{
    switch (type) {
    case 31:
        return 68;
    case 32:
        return 44;
    case 33:
        return 32;
    case 34:
        return 36;
    default:
        return 0;
    }
}

std::int32_t SubType(std::int32_t type)
{
    return RecordSize(type) == 0 ? 0 : 267 + (type - 31);
}

void SendFrame(SessionContext& context, std::uint16_t market, std::string_view label, std::int32_t type,
               std::string_view records)
{
    const std::size_t size = RecordSize(type);
    if (size == 0)
        return;
    const std::size_t count = records.size() / size;
    // A partial record at the end is not counted; the one item more is the identity.
    if (!FrameRoom::Fits(count + 1, size, "chip frame", label))
        return;
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, SubType(type), (count + 1) * size);
    frame.resize(HostFrame::kHeadSize + size, '\0');
    // Written before the records are appended, as the append may move the buffer this points into.
    // The zero fill leaves the label's tenth byte zero.
    auto* identity = reinterpret_cast<std::uint8_t*>(frame.data() + HostFrame::kHeadSize);
    syncio::PutLe32(identity, 0xFFFFFFFFu);
    syncio::PutLe16(identity + 4, market);
    std::memcpy(identity + 6, label.data(), std::min<std::size_t>(9, label.size()));
    frame.append(records.data(), count * size);
    HostPayload::SetFrameCount(frame, static_cast<std::int32_t>(count + 1));
    HostPayload::SendFrame(context, frame, HostPost::Other());
}

std::size_t MaxRecordBytes(std::int32_t type)
{
    const std::size_t size = RecordSize(type);
    return size == 0 ? 0 : FrameRoom::RecordBytes(size, size);
}

RegionalPages::Decoded DecodeOlder(std::int32_t type, std::int32_t form, std::string_view data,
                                   std::int32_t base, const char* what, std::string& records)
{
    return RegionalPages::DecodePage(data, form, RecordSize(type), base, MaxRecordBytes(type), what, records);
}

} // namespace RegionalChip
