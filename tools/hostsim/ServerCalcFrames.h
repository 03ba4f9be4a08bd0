// The host's reading of the server-computed content frames (kind 303): picks
// (545), indicators (546), commentary (544), support and pressure (548),
// volume difference (549, 550), text-keyed records (547), rights' answers
// (553), partner picks (563-566), the block index (567), the block package
// notice (568) and the right notice (569, a plain int32 right at byte 72).
// Only the head is mask-split: the payloads are plain little-endian records.
#pragma once

#include "tools/hostsim/HostFrameDecoder.h"

#include <string_view>

// True when the frame's sub-type is one of them; its records and error are
// filled from `payload`.
bool DecodeServerCalcFrame(std::string_view payload, DecodedFrame& frame);
