/*
 * Builds a document of repeated pieces and packs it with a streaming deflate, so that the whole
 * text need not be put together here. The request is split at its first two blanks into form, byte
 * count and piece, and the rest of the line, blanks included, is the piece.
 */
#include "tools/quotesim/PackedFill.h"

#include "foundation/core/ByteWriter.h"
#include "testsupport/CodecTestUtil.h"

#include <cstdlib>

namespace {

constexpr std::size_t kMostBytes = std::size_t{1} << 30;
constexpr std::string_view kHead = "<M>", kTail = "</M>";

} // namespace

std::optional<std::string> PackedFill(std::string_view request, std::string_view before,
                                      std::string_view after)
{
    const auto first = request.find(' ');
    const auto second = first == std::string_view::npos ? first : request.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::string_view form = request.substr(0, first);
    const std::string bytesText(request.substr(first + 1, second - first - 1));
    const std::string_view piece = request.substr(second + 1);
    const unsigned long long bytes = std::strtoull(bytesText.c_str(), nullptr, 10);
    const std::string head = std::string(before) + std::string(kHead);
    const std::string tail = std::string(kTail) + std::string(after);
    if ((form != "block" && form != "sized") || piece.empty() || bytes < head.size() + tail.size() ||
        bytes > kMostBytes)
        return std::nullopt;
    // The rest of the division is dropped, so the document may be shorter than asked. "block 30
    // ab" without surrounding text leaves 30 - 3 - 4 = 23 bytes, which is 11 pieces, and the
    // declared length is 3 + 22 + 4 = 29.
    const std::size_t pieces = (bytes - head.size() - tail.size()) / piece.size();
    const std::size_t length = head.size() + pieces * piece.size() + tail.size();
    const std::string stream = codec_test::DeflateFilled(head, piece, tail, length);
    if (stream.empty())
        return std::nullopt;
    ByteWriter out;
    if (form == "block") {
        out.U32(static_cast<std::uint32_t>(stream.size())).U32(static_cast<std::uint32_t>(length));
        out.Bytes(stream);
        out.U8(0);
    } else {
        out.I32(static_cast<std::int32_t>(length));
        out.Bytes(stream);
    }
    return out.Take();
}
