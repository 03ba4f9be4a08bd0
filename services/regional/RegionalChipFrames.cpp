#include "services/regional/RegionalChipFrames.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "services/regional/RegionalStreams.h"
#include "services/regional/SyncRecordIO.h"
#include "session/HostSend.h"

#include <algorithm>
#include <cstring>

namespace RegionalChip {

namespace {

void AddBase(char* record, std::int32_t base)
{
    const std::int32_t first = syncio::I32(std::string_view(record, 4), 0);
    syncio::PutLe32(reinterpret_cast<std::uint8_t*>(record),
                    static_cast<std::uint32_t>(static_cast<std::int64_t>(first) + base));
}

} // namespace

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
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, SubType(type), (count + 1) * size);
    frame.resize(HostFrame::kHeadSize + size, '\0');
    auto* identity = reinterpret_cast<std::uint8_t*>(frame.data() + HostFrame::kHeadSize);
    syncio::PutLe32(identity, 0xFFFFFFFFu);
    syncio::PutLe16(identity + 4, market);
    std::memcpy(identity + 6, label.data(), std::min<std::size_t>(9, label.size()));
    frame.append(records.data(), count * size);
    HostPayload::SetFrameCount(frame, static_cast<std::int32_t>(count + 1));
    HostPayload::SendFrame(context, frame, HostPost::Other());
}

bool DecodeOlder(std::int32_t type, std::int32_t form, std::string_view data, std::int32_t base,
                 std::string& records)
{
    records.clear();
    const std::size_t size = RecordSize(type);
    if (size == 0 || data.size() < (form == 3 ? 4u : size))
        return false;
    if (form == 1) {
        records.assign(data.substr(0, size));
        std::size_t offset = size;
        while (offset < data.size()) {
            const std::size_t before = offset;
            auto delta = NS_COMPRESS::UnZeroCompress(data, &offset);
            if (!delta || offset <= before)
                break; // the rest is no packed delta: the records decoded so far stand
            delta->resize(size, '\0');
            const std::size_t at = records.size();
            records.append(records, at - size, size);
            XorBlock(static_cast<int>(size), delta->data(), records.data() + at);
            AddBase(records.data() + at, base);
        }
        return true;
    }
    if (form == 3) {
        std::string packed;
        if (!RegionalStreams::InflateSized(data, packed))
            return false;
        auto plain = NS_COMPRESS::UnZeroCompress(packed);
        if (!plain)
            return false;
        records = std::move(*plain);
        records.resize(records.size() / size * size);
        for (std::size_t at = size; at < records.size(); at += size) {
            XorBlock(static_cast<int>(size), records.data() + at - size, records.data() + at);
            AddBase(records.data() + at, base);
        }
        return true;
    }
    records.assign(data.substr(0, data.size() / size * size));
    return true;
}

} // namespace RegionalChip
