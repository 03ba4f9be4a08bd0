// zlib streams (RFC 1950) made with deflate: of a text at once, or of a text
// made of one piece repeated, fed a piece at a time, so that a stream that
// unpacks to hundreds of megabytes costs the memory of the stream alone.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zlib_deflate {

// zlib's own compression level.
inline constexpr int kDefaultLevel = -1;

// The stream of `data` at `level` (0-9, or kDefaultLevel); empty on a zlib error.
std::string Deflate(std::string_view data, int level = kDefaultLevel);
// The stream of `head`, then `count` bytes of `piece` repeated (the last
// copy cut), then `tail`, at zlib's default level; empty on a zlib error or
// when `count` bytes are asked of an empty piece.
std::string DeflateRepeated(std::string_view head, std::string_view piece, std::size_t count,
                            std::string_view tail);

} // namespace zlib_deflate
