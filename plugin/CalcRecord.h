// The host's calculation record as the indicator functions read it: the bar
// count, the bars (high, low, close), the result series and the parameters.
// Fields are read by their byte offsets; the record's other bytes are the host's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace wrenfnc {

// Byte offsets inside the record. The same offsets hold with 8-byte pointers.
inline constexpr std::size_t kBarCountOffset = 20;
inline constexpr std::size_t kBarsOffset = 24;
inline constexpr std::size_t kResultOffset = 52;
inline constexpr std::size_t kParamCountOffset = 68;
inline constexpr std::size_t kParamsOffset = 72;
inline constexpr std::size_t kRecordSize = kParamsOffset + sizeof(void*);

inline constexpr std::size_t kBarSize = 32;
inline constexpr std::size_t kBarHighOffset = 8;
inline constexpr std::size_t kBarLowOffset = 12;
inline constexpr std::size_t kBarCloseOffset = 16;
inline constexpr std::size_t kParamSize = 8;
// The only parameter kind the functions accept: a number.
inline constexpr std::int32_t kNumberKind = -2;

enum class Price
{
    High,
    Low,
    Close,
};

// A read-only view of one record; `Valid()` is false for a null record or null arrays.
class CalcRecordView
{
public:
    explicit CalcRecordView(const void* record);

    bool Valid() const { return m_valid; }
    int BarCount() const { return m_barCount; }
    int ParamCount() const { return m_paramCount; }
    float* Result() const { return m_result; }

    // One price of every bar, as floats.
    std::vector<float> Prices(Price price) const;

    // Parameter `index` (0-based) as an integer truncated toward zero: nothing when
    // it is missing, its kind is not a number, or its value is not finite or not
    // representable as an int.
    std::optional<int> IntParam(int index) const;

private:
    const std::byte* m_bars = nullptr;
    const std::byte* m_params = nullptr;
    float* m_result = nullptr;
    int m_barCount = 0;
    int m_paramCount = 0;
    bool m_valid = false;
};

} // namespace wrenfnc
