/*
 * Copies the fields the indicators need out of the host's record when the view is built, and
 * settles there whether its arrays may be read. The view keeps the host's pointers, so the bars,
 * parameters and result must outlive it.
 */
#include "plugin/CalcRecord.h"

#include <cmath>
#include <cstring>

namespace wrenfnc {

namespace {

// Copying bytes works at any alignment; a pointer at offset 52 is not aligned for 8 bytes.
template <typename T> T ReadAt(const std::byte* base, std::size_t offset)
{
    T value;
    std::memcpy(&value, base + offset, sizeof(T));
    return value;
}

} // namespace

CalcRecordView::CalcRecordView(const void* record)
{
    if (!record)
        return;
    auto* base = static_cast<const std::byte*>(record);
    m_barCount = ReadAt<std::int32_t>(base, kBarCountOffset);
    m_bars = ReadAt<const std::byte*>(base, kBarsOffset);
    m_result = ReadAt<float*>(base, kResultOffset);
    m_paramCount = ReadAt<std::int32_t>(base, kParamCountOffset);
    m_params = ReadAt<const std::byte*>(base, kParamsOffset);
    // The parameter array may be null when the count is zero or less, as IntParam then refuses
    // each index.
    m_valid = m_barCount > 0 && m_bars && m_result && (m_paramCount <= 0 || m_params);
}

std::vector<float> CalcRecordView::Prices(Price price) const
{
    std::size_t offset = price == Price::High  ? kBarHighOffset
                         : price == Price::Low ? kBarLowOffset
                                               : kBarCloseOffset;
    // Needs a valid view: a negative count would become a huge size.
    std::vector<float> values(static_cast<std::size_t>(m_barCount));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = ReadAt<float>(m_bars, i * kBarSize + offset);
    return values;
}

std::optional<int> CalcRecordView::IntParam(int index) const
{
    if (!m_valid || index < 0 || index >= m_paramCount)
        return std::nullopt;
    const std::byte* entry = m_params + static_cast<std::size_t>(index) * kParamSize;
    if (ReadAt<std::int32_t>(entry, 4) != kNumberKind)
        return std::nullopt;
    float value = ReadAt<float>(entry, 0);
    // Truncating a NaN, an infinity or a value outside int is undefined: refuse it.
    if (!std::isfinite(value) || value < -2147483648.0f || value >= 2147483648.0f)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace wrenfnc
