/*
 * Builds zlib streams for fixtures by handing both helpers on to zlib_deflate.
 */
#include "testsupport/CodecTestUtil.h"

#include "foundation/codec/ZlibDeflate.h"

namespace codec_test {

std::string Deflate(std::string_view data)
{
    return zlib_deflate::Deflate(data);
}

std::string DeflateRepeated(std::string_view piece, std::size_t total)
{
    // An empty piece could never add up to `total`; the result is an empty string, not a zlib
    // stream.
    if (piece.empty())
        return {};
    return zlib_deflate::DeflateRepeated({}, piece, total, {});
}

} // namespace codec_test
