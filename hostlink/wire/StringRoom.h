// Room at the end of a string that its writer fills: the frame builders make a
// record's room and write it at once, so the room is not cleared first.
#pragma once

#include <cstddef>
#include <string>

namespace HostPayload {

// Makes `bytes` `size` long (at most its memory grows, geometrically as a
// string grows); the bytes it adds are left as the memory held them, to be
// written by the caller before they are read or kept (a writer cuts the string
// back to what it wrote). Shortening cuts as resize does.
void ResizeUnfilled(std::string& bytes, std::size_t size);

} // namespace HostPayload
