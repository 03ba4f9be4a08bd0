#include "tools/quotesim/PackedFill.h"

#include "foundation/core/ByteWriter.h"
#include "testsupport/CodecTestUtil.h"

#include <cstdlib>

namespace {

constexpr std::size_t kMostBytes = std::size_t{1} << 30;
constexpr std::string_view kHead = "<M>", kTail = "</M>";

} // namespace

std::optional<std::string> PackedFill(std::string_view request)
{
    const auto first = request.find(' ');
    const auto second = first == std::string_view::npos ? first : request.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::string_view form = request.substr(0, first);
    const std::string bytesText(request.substr(first + 1, second - first - 1));
    const std::string_view piece = request.substr(second + 1);
    const unsigned long long bytes = std::strtoull(bytesText.c_str(), nullptr, 10);
    if ((form != "block" && form != "sized" && form != "raw") || piece.empty() ||
        bytes < kHead.size() + kTail.size() || bytes > kMostBytes)
        return std::nullopt;
    if (form == "raw") {
        char* end = nullptr;
        const std::string value(piece);
        const unsigned long byte = std::strtoul(value.c_str(), &end, 16);
        if (value.size() != 2 || *end != '\0' || byte > 0xFF)
            return std::nullopt;
        return std::string(static_cast<std::size_t>(bytes), static_cast<char>(byte));
    }
    const std::size_t pieces = (bytes - kHead.size() - kTail.size()) / piece.size();
    const std::size_t length = kHead.size() + pieces * piece.size() + kTail.size();
    const std::string stream = codec_test::DeflateFilled(kHead, piece, kTail, length);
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
