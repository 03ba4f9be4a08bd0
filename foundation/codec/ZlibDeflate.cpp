/*
 * Makes zlib streams in two ways. One compresses a whole text in a single call, into a buffer
 * sized for the worst case. The other keeps one z_stream open and feeds it the head, the repeated
 * piece and the tail in that order, finishing only with the tail. Failure comes back as an empty
 * string, which a finished stream never is.
 */
#include "foundation/codec/ZlibDeflate.h"

#include <algorithm>
#include <zlib.h>

namespace zlib_deflate {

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
        // Z_BUF_ERROR is let through: it only means that a repeat call, made because the output
        // was exactly full, found nothing more to write.
        if (rc == Z_STREAM_ERROR)
            return false;
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
}

} // namespace

std::string Deflate(std::string_view data, int level)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), level) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

std::string DeflateRepeated(std::string_view head, std::string_view piece, std::size_t count,
                            std::string_view tail)
{
    if (piece.empty() && count > 0)
        return {};
    // A megabyte of pieces at a time.
    std::string chunk;
    // Whole copies only, so that each full chunk ends where the next may begin. A 3-byte piece
    // gives 1048578 bytes; a count of 1048580 then feeds one chunk and its first 2 bytes.
    while (!piece.empty() && chunk.size() < (1u << 20))
        chunk += piece;
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    std::string out;
    bool ok = DeflateMore(stream, head, Z_NO_FLUSH, out);
    for (std::size_t left = count; ok && left > 0;) {
        const std::size_t take = std::min(left, chunk.size());
        left -= take;
        ok = DeflateMore(stream, std::string_view(chunk).substr(0, take), Z_NO_FLUSH, out);
    }
    ok = ok && DeflateMore(stream, tail, Z_FINISH, out);
    // Needed after a failed step too, since it frees the stream's state.
    deflateEnd(&stream);
    return ok ? out : std::string();
}

} // namespace zlib_deflate
