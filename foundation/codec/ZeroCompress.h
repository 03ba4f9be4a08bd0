// ZeroFlagBlock: the zero-word packing of the node data that quote servers send.
// The readers return nothing for a malformed block and for one that would
// unpack to more than codec_limits::kMaxOutput. Stateless; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace NS_COMPRESS {

// The data of the one block that starts at offset 0 of `buffer`: 28 bytes per
// word-flag byte (callers cut it into records and ignore the tail); bytes after
// the block are ignored. An empty buffer gives empty data.
std::optional<std::string> UnZeroCompress(std::string_view buffer);
// The data of the block at *offset; *offset moves to the first byte after it,
// so blocks back to back are read one after the other. An offset at the end
// gives empty data; on failure *offset stays where it was.
std::optional<std::string> UnZeroCompress(std::string_view buffer, std::size_t* offset);
// The size of the data of the block at `offset`, read from its flags without
// unpacking it (for a caller that asks its budget first); nothing when
// UnZeroCompress would return nothing for it.
std::optional<std::size_t> UnZeroCompressedSize(std::string_view buffer, std::size_t offset);
// The bytes of the byte stage at `offset`, 7 per flag byte.
std::optional<std::string> UnZeroCompress2(std::string_view buffer, std::size_t offset);
// The same as a cursor: *offset moves past the flag run and every non-zero byte taken.
std::optional<std::string> UnZeroCompress2(std::string_view buffer, std::size_t* offset);

// The writer of a ZeroFlagBlock (the quote-server simulator's side; the driver
// never writes one). The data is padded with zero bytes to whole words; empty
// data gives an empty block.
std::string ZeroCompress(std::string_view data);

} // namespace NS_COMPRESS
