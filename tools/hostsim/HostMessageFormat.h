// Turns what the driver sends to the host into one readable line or one JSON
// line: frames with their head and fields, replies, the user record (password
// never shown), the four-byte messages.
#pragma once

#include <string>
#include <string_view>

// One JSON object (no line end) describing `message` received from `fromSlot`.
std::string DescribeHostMessageJson(std::string_view message, int fromSlot);
// The same as readable text.
std::string DescribeHostMessageText(std::string_view message, int fromSlot);
namespace hostsim {
// JSON string literal of `text` (bytes above 0x7F and controls escaped as \u00XX).
std::string JsonString(std::string_view text);
} // namespace hostsim
