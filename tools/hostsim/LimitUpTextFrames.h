// The host's reading of the group name, timed text, limit-up indicator and
// limit-up content frames (kind 303): the documents (513, 514, 516, 518, 519,
// 774-776) as one record {"xml": the text}, the server's bytes (517, 522,
// 778, 779) as one record {"bytes"}, and the indicator's 80-byte items
// (530-532): a mask-split identity item, then plain little-endian values.
// Each may come as the 72-byte head with count 0 and no payload (no data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct DecodedFrame;

// True when the frame's sub-type is one of them; its records and error are
// filled from `payload`.
bool DecodeLimitUpTextFrame(std::string_view payload, DecodedFrame& frame);
// True for a frame of these that carries an XML text: count 1, or under 518
// and 519 a count equal to the text's byte length.
bool IsLimitUpTextDocument(std::int32_t subType, std::int32_t count, std::size_t payloadBytes);
