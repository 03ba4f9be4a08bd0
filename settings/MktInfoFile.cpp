/*
 * Supplies the market-info file's path, one process-wide mutex, a host notice, and the request
 * record that Build packs and Parse unpacks.
 */
#include "settings/MktInfoFile.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/PathUtil.h"
#include "hostlink/wire/HostMessages.h"

namespace {

constexpr std::int32_t kMarketInfoSubType = 1034;

} // namespace

std::string MktInfoFile::Path()
{
    return ProgramPath("\\marketinfoupdate.xml");
}

std::mutex& MktInfoFile::Lock()
{
    // Nothing here takes this mutex; callers must lock it themselves.
    static std::mutex lock;
    return lock;
}

std::string MktInfoFile::HostNotice()
{
    return HostFrame::Head(kHostFrameRecords, kMarketInfoSubType, 0);
}

std::string MktInfoRequest::Build(std::int32_t productId, std::string_view marketList)
{
    std::string record = ByteWriter(4).I32(productId).Take();
    record.append(marketList);
    record.push_back('\0');
    // Only pads: a longer list is never cut, so a record can exceed kSize.
    if (record.size() < kSize)
        record.resize(kSize, '\0');
    return record;
}

bool MktInfoRequest::Parse(std::string_view record, std::int32_t& productId, std::string& marketList)
{
    // Four id bytes plus one text byte; anything shorter leaves both outputs untouched.
    if (record.size() < 5)
        return false;
    ByteReader reader(record);
    productId = reader.I32();
    auto text = record.substr(4);
    // Without a NUL, the whole rest is taken.
    marketList.assign(text.substr(0, text.find('\0')));
    return true;
}
