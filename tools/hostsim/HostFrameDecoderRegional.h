// The regional market's XML frames as the host reads them: the referenced
// stocks (sub-type 520) and the deleted stocks (771), each count 1 and the
// document text as the payload.
#pragma once

#include <cstdint>
#include <string_view>

struct DecodedFrame;

// True for the sub-types decoded here.
bool IsRegionalXmlSubType(std::int32_t subType);
// One record {"xml": the text}; an error when the count is not 1.
void DecodeRegionalXml(std::string_view payload, DecodedFrame& frame);
