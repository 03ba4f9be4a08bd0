#include "testsupport/CodecTestUtil.h"

#include <algorithm>
#include <zlib.h>

namespace codec_test {

std::string Deflate(std::string_view data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

std::string DeflateRepeated(std::string_view piece, std::size_t total)
{
    std::string chunk;
    while (!piece.empty() && chunk.size() < (1u << 20))
        chunk += piece;
    z_stream stream{};
    if (chunk.empty() || deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    std::string out;
    std::string buffer(1u << 16, '\0');
    for (std::size_t left = total;;) {
        const std::size_t take = std::min(left, chunk.size());
        left -= take;
        stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_in = static_cast<uInt>(take);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            rc = deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
            if (rc == Z_STREAM_ERROR)
                break;
        } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0)
            break;
    }
    deflateEnd(&stream);
    return out;
}

} // namespace codec_test
