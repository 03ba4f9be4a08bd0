// The record frames of the regional level-2 and older services as the host
// reads them: stock table rows (536), the notice index (551), one notice body
// (552), order-by-order records (560) and the futures history (773).
#pragma once

#include <cstdint>
#include <string_view>

struct DecodedFrame;

// True when the sub-type is one of these (the frame is then decoded).
bool DecodeRegionalRecordFrame(std::string_view payload, DecodedFrame& frame);
