/*
 * Sizes, reads and builds the records of the host's data request, whose layout follows from the
 * request type. FixedSize and ListSize give the bytes a form needs, so that a reader checks the
 * length first and then takes fields by offset through ReSendRecord, which only views the bytes
 * and must not outlive them. The Build functions go the other way: they make a zero-filled string
 * of the final length and write fields into it in place, so gaps and padding read as zero.
 */
#include "hostlink/wire/ReSendRequest.h"

#include "foundation/core/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace resend {

// For the forms that end in text of open length (32 and 56) the size is where the text starts, so
// an empty text still passes a size check. Type 24 comes to 36 + 4 * 5 = 56 bytes. An unlisted
// type gives 0, just like a type without fields.
std::size_t FixedSize(std::int32_t requestType)
{
    switch (requestType) {
    case 1:
        return kTraceLabels;
    case 3:
    case 4:
    case 10:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 35:
    case 36:
    case 37:
    case 38:
    case 41: // not among the host's forms: read as a single stock
    case 42:
    case 43:
    case 44:
    case 45:
    case 51:
    case 59: // likewise
    case 60: // likewise
    case 62:
    case 64:
        return 24; // +4 label[16], +20 time
    case 22:
        return 24; // +20 value
    case 23:
        return 32; // +4 label, +16 .. +28
    case 24:
        return kChipValues + 4 * kMaxChipEntries;
    case 25:
        return 40; // +32 start, +36 end
    case 32:
        return 12; // +4 kind, +8 value, +12 name
    case 33:
        return kChart33Labels;
    case 34:
        return 32; // +4 label[16], +20 +24 +28 periods
    case 40:
    case 65:
        return kListLabels;
    case 56:
        return 6; // +6 text
    case 57:
        return kChart57Labels;
    case 61:
        return 4; // +0 sequence
    default:
        return 0;
    }
}

std::size_t ListSize(std::int32_t requestType, std::int32_t count)
{
    // A zero or negative count adds nothing; cast without this test, -1 would become a huge
    // length. Three labels of type 40 need 4 + 3 * 12 = 40 bytes.
    const std::size_t labels = count > 0 ? static_cast<std::size_t>(count) * kListLabelWidth : 0;
    return FixedSize(requestType) + labels;
}

} // namespace resend

std::int32_t ReSendRecord::Int(std::size_t offset) const
{
    ByteReader reader(m_bytes);
    // A field that cannot be read looks the same as one that holds 0; only Holds, asked
    // beforehand, tells them apart.
    if (!reader.Seek(offset))
        return 0;
    std::int32_t value = 0;
    return reader.Read(value) ? value : 0;
}

std::string ReSendRecord::Label(std::size_t offset, std::size_t width) const
{
    // substr throws std::out_of_range for a start past the end, so that case is answered first; a
    // width that runs over the end is cut by substr itself.
    if (offset >= m_bytes.size())
        return {};
    std::string_view field = m_bytes.substr(offset, width);
    // Without a zero byte find gives npos and substr keeps the whole field, so a label that fills
    // its width comes back complete.
    return std::string(field.substr(0, field.find('\0')));
}

std::string ReSendRecord::Text(std::size_t offset) const
{
    if (offset >= m_bytes.size())
        return {};
    std::string_view rest = m_bytes.substr(offset);
    return std::string(rest.substr(0, rest.find('\0')));
}

namespace resend {
namespace {

void PutInt(std::string& record, std::size_t offset, std::int32_t value)
{
    // Shifting the low byte out first gives little-endian order on any machine: 0x01020304 is
    // stored as 04 03 02 01. The string is not grown here, so the record must already hold offset
    // + 4 bytes.
    auto u = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
        record[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

// Copies at most `width` bytes of the text (a label of exactly `width` bytes
// has no zero byte, as the host may send it).
void PutText(std::string& record, std::size_t offset, std::string_view text, std::size_t width)
{
    // The bytes after a shorter text keep the zeros of the builder's fill, and those end the text
    // for Label.
    std::memcpy(record.data() + offset, text.data(), std::min(text.size(), width));
}

void PutLabels(std::string& record, std::size_t offset, const std::vector<std::string>& labels)
{
    for (std::size_t i = 0; i < labels.size(); ++i)
        PutText(record, offset + i * kListLabelWidth, labels[i], kListLabelWidth);
}

} // namespace

std::string BuildSingleStock(std::string_view label, std::int32_t time)
{
    std::string record(24, '\0');
    PutText(record, 4, label, kLabelWidth);
    PutInt(record, 20, time);
    return record;
}

std::string BuildTraceList(const std::array<std::int32_t, 8>& values, const std::vector<std::string>& labels)
{
    // The eight values fill bytes 8 to 39, right up to the count at 40. Count and length follow
    // the list given, which is not held to kMaxTraceLabels.
    std::string record(kTraceLabels + labels.size() * kListLabelWidth, '\0');
    for (std::size_t i = 0; i < values.size(); ++i)
        PutInt(record, kTraceValues + 4 * i, values[i]);
    PutInt(record, kTraceCount, static_cast<std::int32_t>(labels.size()));
    PutLabels(record, kTraceLabels, labels);
    return record;
}

std::string BuildMultiChart33(std::int32_t period, const std::vector<std::int32_t>& starts,
                              const std::vector<std::string>& labels)
{
    std::string record(kChart33Labels + labels.size() * kListLabelWidth, '\0');
    PutInt(record, kChart33Period, period);
    PutInt(record, kChart33Count, static_cast<std::int32_t>(labels.size()));
    // 25 starts of 4 bytes fill bytes 12 to 111 exactly, so the cap keeps a longer list from
    // running into the labels at 112. Starts not given stay 0.
    for (std::size_t i = 0; i < starts.size() && i < kMaxMultiChartLabels; ++i)
        PutInt(record, kChart33Starts + 4 * i, starts[i]);
    PutLabels(record, kChart33Labels, labels);
    return record;
}

std::string BuildMultiChart57(const std::vector<std::int32_t>& periods,
                              const std::vector<std::int32_t>& starts, const std::vector<std::string>& labels)
{
    std::string record(kChart57Labels + labels.size() * kListLabelWidth, '\0');
    // Periods take bytes 4 to 103 and starts 108 to 207: a 26th period would land on the count, a
    // 26th start on the first label.
    for (std::size_t i = 0; i < periods.size() && i < kMaxMultiChartLabels; ++i)
        PutInt(record, kChart57Periods + 4 * i, periods[i]);
    PutInt(record, kChart57Count, static_cast<std::int32_t>(labels.size()));
    for (std::size_t i = 0; i < starts.size() && i < kMaxMultiChartLabels; ++i)
        PutInt(record, kChart57Starts + 4 * i, starts[i]);
    PutLabels(record, kChart57Labels, labels);
    return record;
}

std::string BuildPeriodList(std::string_view label, std::int32_t first, std::int32_t second,
                            std::int32_t third)
{
    std::string record(32, '\0');
    PutText(record, 4, label, kLabelWidth);
    PutInt(record, 20, first);
    PutInt(record, 24, second);
    PutInt(record, 28, third);
    return record;
}

std::string BuildChips(std::int32_t count, std::string_view label, const std::vector<std::int32_t>& kinds,
                       const std::vector<std::int32_t>& values)
{
    // The record is 56 bytes whatever the lists hold: entries past the fifth are dropped and
    // missing ones stay 0. The count is written as given, not taken from the lists.
    std::string record(FixedSize(24), '\0');
    PutInt(record, kChipCount, count);
    PutText(record, kChipLabel, label, kListLabelWidth);
    for (std::size_t i = 0; i < kinds.size() && i < kMaxChipEntries; ++i)
        PutInt(record, kChipKinds + 4 * i, kinds[i]);
    for (std::size_t i = 0; i < values.size() && i < kMaxChipEntries; ++i)
        PutInt(record, kChipValues + 4 * i, values[i]);
    return record;
}

std::string BuildLabelList(const std::vector<std::string>& labels)
{
    std::string record(kListLabels + labels.size() * kListLabelWidth, '\0');
    PutInt(record, kListCount, static_cast<std::int32_t>(labels.size()));
    PutLabels(record, kListLabels, labels);
    return record;
}

std::string BuildExtData(std::string_view label, std::int32_t agent, std::int32_t dataType,
                         std::int32_t version, std::int32_t sequence)
{
    std::string record(32, '\0');
    // Cut at 11 bytes, one less than the room before the agent at 16, so byte 15 stays zero and
    // ends the label.
    PutText(record, 4, label, 11);
    PutInt(record, 16, agent);
    PutInt(record, 20, dataType);
    PutInt(record, 24, version);
    PutInt(record, 28, sequence);
    return record;
}

std::string BuildTimeRange(std::int32_t start, std::int32_t end)
{
    std::string record(40, '\0');
    PutInt(record, 32, start);
    PutInt(record, 36, end);
    return record;
}

std::string BuildValue(std::int32_t value)
{
    std::string record(24, '\0');
    PutInt(record, 20, value);
    return record;
}

std::string BuildInstitutional(std::int32_t kind, std::int32_t value, std::string_view name)
{
    // The extra byte leaves a zero after the name: a name of 3 bytes makes a record of 16.
    std::string record(12 + name.size() + 1, '\0');
    PutInt(record, 4, kind);
    PutInt(record, 8, value);
    PutText(record, 12, name, name.size());
    return record;
}

std::string BuildSequence(std::int32_t sequence)
{
    std::string record(4, '\0');
    PutInt(record, 0, sequence);
    return record;
}

std::string BuildTextKey(std::string_view text)
{
    std::string record(6 + text.size() + 1, '\0');
    PutText(record, 6, text, text.size());
    return record;
}

} // namespace resend
