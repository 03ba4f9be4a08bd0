/*
 * Turns fixed-width fields, numbers and compressed node data into strings, answering bad input
 * with an empty or fallback text, and forwards the start-data state.
 */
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
    // substr throws for an offset beyond the end, so this test must come first.
    if (offset >= data.size())
        return {};
    // Clamped to the data: with 10 bytes, offset 8 and width 4 give 2 bytes.
    auto field = data.substr(offset, width);
    const auto zero = field.find('\0');
    return std::string(zero == std::string_view::npos ? field : field.substr(0, zero));
}

std::string FixedText(double value, int decimals)
{
    // The largest double has 309 digits before the point; with sign and point, 89 decimals still
    // fit.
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

void ReportStartData(const SessionContext& context, std::int32_t serviceId)
{
    // Without a start manager there is nobody to tell, and the call does nothing.
    if (context.startManager)
        context.startManager->StartOver(kStartDataDone, serviceId);
}
