// Builds a host calculation record in memory for the tests and the benchmark.
#pragma once

#include "plugin/CalcRecord.h"
#include "testsupport/wrenfnc/ReferenceModel.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

// Owns the bar, result and parameter buffers and a record that holds their raw addresses, so the
// object must outlive whatever calculates on Record().
struct TestRecord
{
    std::vector<std::byte> bars;
    std::vector<float> result;
    std::vector<std::byte> params;
    // The 16 bytes past the record's end belong to the array too, so a small overrun lands in the
    // fill pattern.
    std::array<std::byte, wrenfnc::kRecordSize + 16> record{};

    TestRecord(const reference::Bars& input, std::vector<std::pair<float, int>> parameters,
               float fill = -999.0f)
        : bars(input.close.size() * wrenfnc::kBarSize), result(input.close.size(), fill),
          params(parameters.size() * wrenfnc::kParamSize)
    {
        // The length of close sets the bar count, so high and low must be at least as long.
        for (std::size_t i = 0; i < input.close.size(); ++i) {
            Put(bars.data() + i * wrenfnc::kBarSize + wrenfnc::kBarHighOffset, input.high[i]);
            Put(bars.data() + i * wrenfnc::kBarSize + wrenfnc::kBarLowOffset, input.low[i]);
            Put(bars.data() + i * wrenfnc::kBarSize + wrenfnc::kBarCloseOffset, input.close[i]);
        }
        for (std::size_t j = 0; j < parameters.size(); ++j) {
            // One parameter is a float at byte 0 and a 32-bit integer at byte 4.
            Put(params.data() + j * wrenfnc::kParamSize, parameters[j].first);
            Put(params.data() + j * wrenfnc::kParamSize + 4, static_cast<std::int32_t>(parameters[j].second));
        }
        // Fill the host's other bytes so that a stray read or write would show.
        record.fill(std::byte{0xA5});
        // Put copies as many bytes as its argument's type has, so the casts fix each field's
        // width.
        Put(record.data() + wrenfnc::kBarCountOffset, static_cast<std::int32_t>(input.close.size()));
        Put(record.data() + wrenfnc::kBarsOffset, static_cast<const void*>(bars.data()));
        Put(record.data() + wrenfnc::kResultOffset, static_cast<void*>(result.data()));
        Put(record.data() + wrenfnc::kParamCountOffset, static_cast<std::int32_t>(parameters.size()));
        Put(record.data() + wrenfnc::kParamsOffset, static_cast<const void*>(params.data()));
    }
    // A copy's record would still point into the buffers of the object it was copied from.
    TestRecord(const TestRecord&) = delete;
    TestRecord& operator=(const TestRecord&) = delete;

    void* Record() { return record.data(); }
    // Changes the number in the record alone, so a count can differ from the bars held.
    void SetBarCount(std::int32_t n) { Put(record.data() + wrenfnc::kBarCountOffset, n); }
    void SetParamCount(std::int32_t n) { Put(record.data() + wrenfnc::kParamCountOffset, n); }
    void SetPointer(std::size_t offset, const void* p) { Put(record.data() + offset, p); }

    // Uses memcpy because a field's address need not be aligned for T.
    template <typename T> static void Put(std::byte* at, T value) { std::memcpy(at, &value, sizeof(T)); }
};

inline reference::Bars SameBars(std::vector<float> prices)
{
    return {prices, prices, prices};
}
