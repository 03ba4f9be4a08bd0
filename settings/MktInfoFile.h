// The market-info update's shared pieces: the file "\marketinfoupdate.xml"
// (root "WrenTrader" with the version "V" and the market list in "MS"), the
// lock that keeps its two writers apart, the host notice sent after each
// change, and the request record that queues a fetch.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace MktInfoFile {

// The text a file starts from when the driver creates it.
inline constexpr std::string_view kCreationText =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<WrenTrader V=\"0\"/>";

std::string Path();

// Held by every read-modify-write of the file: the user-interface thread and
// the market-info downloader's thread both write it.
std::mutex& Lock();

// The host notice of a changed file: HostFrame 303, sub-type 1034, count 0 (72 bytes).
std::string HostNotice();

} // namespace MktInfoFile

// The record of a market-info request (the downloader's message 4): int32
// product id, then the market list, zero-terminated, in a 256-byte field (260
// bytes in all). A list of more than 255 bytes is carried whole: the record
// then grows to hold it and its zero byte.
namespace MktInfoRequest {

inline constexpr std::size_t kSize = 260;
inline constexpr std::size_t kTextField = 256;

std::string Build(std::int32_t productId, std::string_view marketList);
// False for fewer than 5 bytes; the list is the text from byte 4 to its zero byte.
bool Parse(std::string_view record, std::int32_t& productId, std::string& marketList);

} // namespace MktInfoRequest
