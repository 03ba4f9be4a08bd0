// A node's data packed the way a hostile server may pack it: a document of
// tiny pieces (`<M>`, PIECE as often as it fits whole, `</M>`) of any length
// the packing can declare, as a CompressedBlock without the zero-word stage
// (the content services' nodes) or as "int32 size + zlib" (a regional
// market's texts). Made with a streaming deflate: a block that declares
// 256 MiB costs the simulator its stream of about 256 KB.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// "block BYTES PIECE" or "sized BYTES PIECE" as the packed data, `before`
// the document and `after` it within BYTES; nothing for another form, no
// piece, or BYTES not above the document's frame or above 1 GiB.
std::optional<std::string> PackedFill(std::string_view request, std::string_view before = {},
                                      std::string_view after = {});
