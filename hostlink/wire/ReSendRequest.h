// The record of the host's data request (command 202, from byte 12): its
// layout depends on the request type. ReSendRecord reads its fields with
// bounds checks (a field beyond the bytes received reads as missing), and the
// form sizes say how many bytes a request type needs before any field is read.
// The Build* functions write the forms as the host does (used by the host
// simulator and the tests).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resend {

// Width of a stock label in the single-stock and period-list forms, and in lists.
constexpr std::size_t kLabelWidth = 16;
constexpr std::size_t kListLabelWidth = 12;

// Bounds of the list forms.
constexpr std::int32_t kMaxTraceLabels = 10;
constexpr std::int32_t kMaxMultiChartLabels = 25;
constexpr std::int32_t kMaxCancelLabels = 25;
constexpr std::int32_t kMaxChipEntries = 5;

// Offsets of the list forms.
constexpr std::size_t kTraceValues = 8;
constexpr std::size_t kTraceCount = 40;
constexpr std::size_t kTraceLabels = 44;
constexpr std::size_t kChart33Period = 4;
constexpr std::size_t kChart33Count = 8;
constexpr std::size_t kChart33Starts = 12;
constexpr std::size_t kChart33Labels = 112;
constexpr std::size_t kChart57Periods = 4;
constexpr std::size_t kChart57Count = 104;
constexpr std::size_t kChart57Starts = 108;
constexpr std::size_t kChart57Labels = 208;
constexpr std::size_t kChipCount = 0;
constexpr std::size_t kChipLabel = 4;
constexpr std::size_t kChipKinds = 16;
constexpr std::size_t kChipValues = 36;
constexpr std::size_t kListCount = 0;
constexpr std::size_t kListLabels = 4;

// The bytes a request type's fixed fields take (for the list forms, the part
// before the labels); 0 for the types without fields.
std::size_t FixedSize(std::int32_t requestType);
// The bytes a list form takes with `count` labels.
std::size_t ListSize(std::int32_t requestType, std::int32_t count);

} // namespace resend

class ReSendRecord
{
public:
    explicit ReSendRecord(std::string_view bytes) : m_bytes(bytes) {}

    std::size_t Size() const { return m_bytes.size(); }
    bool Holds(std::size_t bytes) const { return m_bytes.size() >= bytes; }
    // The int32 at `offset`; 0 when it lies beyond the record (callers check
    // the form's size first).
    std::int32_t Int(std::size_t offset) const;
    // A text field of `width` bytes: up to its first zero byte, or all
    // `width` bytes when it has none; cut where the record ends.
    std::string Label(std::size_t offset, std::size_t width) const;
    // A text from `offset` to its zero byte or the record's end.
    std::string Text(std::size_t offset) const;

private:
    std::string_view m_bytes;
};

// ---- Writing the forms as the host does ----
namespace resend {

std::string BuildSingleStock(std::string_view label, std::int32_t time);
std::string BuildTraceList(const std::array<std::int32_t, 8>& values, const std::vector<std::string>& labels);
// Type 33: one period for every label.
std::string BuildMultiChart33(std::int32_t period, const std::vector<std::int32_t>& starts,
                              const std::vector<std::string>& labels);
// Type 57: a period per label.
std::string BuildMultiChart57(const std::vector<std::int32_t>& periods,
                              const std::vector<std::int32_t>& starts,
                              const std::vector<std::string>& labels);
std::string BuildPeriodList(std::string_view label, std::int32_t first, std::int32_t second,
                            std::int32_t third);
std::string BuildChips(std::int32_t count, std::string_view label, const std::vector<std::int32_t>& kinds,
                       const std::vector<std::int32_t>& values);
// Types 40 and 65.
std::string BuildLabelList(const std::vector<std::string>& labels);
std::string BuildExtData(std::string_view label, std::int32_t agent, std::int32_t dataType,
                         std::int32_t version, std::int32_t sequence);
std::string BuildTimeRange(std::int32_t start, std::int32_t end);
std::string BuildValue(std::int32_t value);
std::string BuildInstitutional(std::int32_t kind, std::int32_t value, std::string_view name);
std::string BuildSequence(std::int32_t sequence);
std::string BuildTextKey(std::string_view text);

} // namespace resend
