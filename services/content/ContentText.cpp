#include "services/content/ContentText.h"

#include "foundation/codec/CCompressManage.h"
#include "session/SessionPeers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

constexpr int kStartDataDone = 6;

} // namespace

std::string FieldText(std::string_view data, std::size_t offset, std::size_t width)
{
    if (offset >= data.size())
        return {};
    auto field = data.substr(offset, width);
    const auto zero = field.find('\0');
    return std::string(zero == std::string_view::npos ? field : field.substr(0, zero));
}

std::string FixedText(double value, int decimals)
{
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return std::string(buffer.data(), end);
}

std::string UnpackNode(std::string_view block)
{
    if (block.empty())
        return {};
    try {
        return CCompressManage::UnCompressData(block, false);
    } catch (const std::exception&) {
        return {};
    }
}

std::string EscapeControlBytes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r')
            out += "\\r";
        else if (byte == '\n')
            out += "\\n";
        else if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else
            out += c;
    }
    return out;
}

void ReportStartData(const SessionContext& context, std::int32_t serviceId)
{
    if (context.startManager)
        context.startManager->StartOver(kStartDataDone, serviceId);
}
