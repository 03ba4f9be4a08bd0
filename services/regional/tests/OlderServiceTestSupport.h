// Helpers of the tests of the older and reduced regional services: the
// services with their node and segment requests recorded, a zone with a
// standard offset, and the page formats written from their layouts (plain
// first record, one zero-word block per XOR delta; the bar index chain with
// its page + 1 step) so that expected values never come from the decoders.
#pragma once

#include "services/regional/CDummyService.h"
#include "services/regional/CTWService.h"
#include "services/regional/tests/RegionalTestSupport.h"

namespace regionaltest {

// The stock the older services' tests use: market 3, code 25 (family 0x7003).
constexpr std::int32_t kKey = (3 << 16) | 25;

// A zone `hours` east of UTC all year.
class COffsetZone final : public ILocalTimeProvider
{
public:
    explicit COffsetZone(std::int32_t hours) : m_hours(hours) {}
    std::int32_t LocalDate(std::int64_t utc) const override
    {
        return MakeLocalTimeProvider("UTC")->LocalDate(utc + std::int64_t{m_hours} * 3600);
    }
    std::int32_t StandardOffsetSeconds() const override { return m_hours * 3600; }

private:
    std::int32_t m_hours;
};

class CTestOlderService : public CRecorded<CTWService>
{
public:
    using CRecorded<CTWService>::CRecorded;
    void RequestSegment(const NodePath& path, std::int32_t version, std::int32_t sequence,
                        std::int32_t segment) override
    {
        requests.push_back(path.ToString() + " " + std::to_string(version) + " " + std::to_string(sequence) +
                           " seg" + std::to_string(segment));
    }
    void SendChipData(std::int32_t type, std::int32_t key, std::int32_t form, std::string_view data,
                      std::int32_t base, CFramePages&, std::int32_t) override
    {
        chips.push_back(std::to_string(type) + " " + std::to_string(key) + " " + std::to_string(form) + " " +
                        std::to_string(data.size()) + " " + std::to_string(base));
    }
    std::vector<std::string> chips;
};

using CTestDummy = CRecorded<CDummyService>;

// A 44-byte tick record.
inline std::string TickBytes(std::int32_t time, std::uint32_t price, std::int64_t volume, std::int64_t amount,
                             std::uint32_t sell, std::uint32_t buy, std::int32_t mark = 0)
{
    return Le32(static_cast<std::uint32_t>(time)) + Le32(price) + Le64(static_cast<std::uint64_t>(volume)) +
           Le64(static_cast<std::uint64_t>(amount)) + std::string(4, '\0') + Le32(sell) + Le32(buy) +
           std::string(4, '\0') + Le32(static_cast<std::uint32_t>(mark));
}

// A 40-byte bar record.
inline std::string BarBytes(std::int32_t time, std::uint32_t open, std::uint32_t high, std::uint32_t low,
                            std::uint32_t close, std::int64_t volume, std::int64_t amount)
{
    return Le32(static_cast<std::uint32_t>(time)) + Le32(open) + Le32(high) + Le32(low) + Le32(close) +
           Le64(static_cast<std::uint64_t>(volume)) + Le64(static_cast<std::uint64_t>(amount)) +
           std::string(4, '\0');
}

// Records of `size` bytes as a delta page: the first plain, then one
// zero-word block per record of (record XOR previous record) with the first
// word lowered by `raise` first (the reader raises it after the XOR).
inline std::string DeltaPage(const std::vector<std::string>& records, std::int32_t raise = 0)
{
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i == 0) {
            out += records[0];
            continue;
        }
        std::string record = records[i];
        std::uint32_t first = 0;
        std::memcpy(&first, record.data(), 4);
        first -= static_cast<std::uint32_t>(raise);
        std::memcpy(record.data(), &first, 4);
        out += NS_COMPRESS::ZeroCompress(XorBytes(record, records[i - 1]));
    }
    return out;
}

// A tick index: {page, version} entries, oldest first.
inline std::string TickIndex(const std::vector<std::pair<std::int32_t, std::int32_t>>& entries)
{
    std::string out;
    for (const auto& [page, version] : entries)
        out += Le32(static_cast<std::uint32_t>(page)) + Le32(static_cast<std::uint32_t>(version));
    return out;
}

// A bar index: n, then one zero-word block of base and the chained entries
// (entry i stored as (entry i with page - 1) XOR entry i - 1).
inline std::string BarIndex(std::int32_t base, const std::vector<std::array<std::int32_t, 3>>& entries,
                            std::int32_t n = -1)
{
    std::string plain = Le32(static_cast<std::uint32_t>(base));
    std::string previous;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        std::string entry = Le32(static_cast<std::uint32_t>(e[0] - (i ? 1 : 0))) +
                            Le32(static_cast<std::uint32_t>(e[1])) + Le32(static_cast<std::uint32_t>(e[2]));
        std::string current = Le32(static_cast<std::uint32_t>(e[0])) + entry.substr(4);
        plain += i ? XorBytes(entry, previous) : entry;
        previous = current;
    }
    const auto count = n < 0 ? static_cast<std::int32_t>(entries.size()) : n;
    return Le32(static_cast<std::uint32_t>(count)) + NS_COMPRESS::ZeroCompress(plain);
}

} // namespace regionaltest
