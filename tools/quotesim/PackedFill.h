// A node's data packed the way a hostile server may pack it: a document of
// tiny pieces (`<M>`, PIECE as often as it fits whole, `</M>`) of any length
// the packing can declare, as a CompressedBlock without the zero-word stage
// (the content services' nodes) or as "int32 size + zlib" (a regional
// market's texts). Made with a streaming deflate: a block that declares
// 256 MiB costs the simulator its stream of about 256 KB. Or the bytes of a
// node as they stand ("raw"): BYTES bytes of one byte value, as a chip node
// of nothing but zero-flag blocks of 0x00.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// "block BYTES PIECE" or "sized BYTES PIECE" as the packed data, `before`
// the document and `after` it within BYTES; "raw BYTES HH" as BYTES bytes of
// the value HH (hex), with neither; nothing for another form, no piece, or
// BYTES not above the document's frame (7 for raw) or above 1 GiB.
std::optional<std::string> PackedFill(std::string_view request, std::string_view before = {},
                                      std::string_view after = {});
