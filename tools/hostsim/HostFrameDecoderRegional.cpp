/*
 * Puts the whole payload into one text record; a count other than 1 sets the error, yet the record
 * is still added.
 */
#include "tools/hostsim/HostFrameDecoderRegional.h"

#include "tools/hostsim/HostFrameDecoder.h"

bool IsRegionalXmlSubType(std::int32_t subType)
{
    return subType == 520 || subType == 771;
}

void DecodeRegionalXml(std::string_view payload, DecodedFrame& frame)
{
    if (frame.count != 1)
        frame.error = "XML frame with count " + std::to_string(frame.count);
    DecodedRecord record;
    record.Add("xml", DecodedValue::Text(payload));
    frame.records.push_back(std::move(record));
}
