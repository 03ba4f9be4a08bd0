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

namespace {

// Feeds `bytes` to the stream, `out` taking what it gives; Z_FINISH ends it.
bool DeflateMore(z_stream& stream, std::string_view bytes, int flush, std::string& out)
{
    std::string buffer(1u << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        rc = deflate(&stream, flush);
        if (rc == Z_STREAM_ERROR)
            return false;
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
}

// A stream of `head`, then `count` bytes of `piece` repeated (the last copy
// cut), then `tail`, fed a megabyte of pieces at a time.
std::string DeflateStream(std::string_view head, std::string_view piece, std::size_t count,
                          std::string_view tail)
{
    std::string chunk;
    while (!piece.empty() && chunk.size() < (1u << 20))
        chunk += piece;
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    std::string out;
    bool ok = DeflateMore(stream, head, Z_NO_FLUSH, out);
    for (std::size_t left = chunk.empty() ? 0 : count; ok && left > 0;) {
        const std::size_t take = std::min(left, chunk.size());
        left -= take;
        ok = DeflateMore(stream, std::string_view(chunk).substr(0, take), Z_NO_FLUSH, out);
    }
    ok = ok && DeflateMore(stream, tail, Z_FINISH, out);
    deflateEnd(&stream);
    return ok ? out : std::string();
}

} // namespace

std::string DeflateRepeated(std::string_view piece, std::size_t total)
{
    if (piece.empty())
        return {};
    return DeflateStream({}, piece, total, {});
}

std::string DeflateFilled(std::string_view head, std::string_view piece, std::string_view tail,
                          std::size_t total)
{
    if (piece.empty() || total < head.size() + tail.size())
        return {};
    const std::size_t pieces = (total - head.size() - tail.size()) / piece.size();
    return DeflateStream(head, piece, pieces * piece.size(), tail);
}

} // namespace codec_test
