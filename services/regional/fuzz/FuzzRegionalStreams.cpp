// libFuzzer target: random bytes through the readers of the regional
// market-level nodes: the size-prefixed zlib packing, the zero-word stage,
// the whole-market entry streams with each record's level chain undone, the
// reference records, the code-table lines and the trading-hours texts. Any
// read beyond the input is caught by AddressSanitizer.
#include "foundation/codec/ZeroCompress.h"
#include "services/regional/RegionalStkSnapshotRecord.h"
#include "services/regional/RegionalStreams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Entries(std::string_view entries)
{
    auto decode = [](std::int32_t, const std::uint8_t* bytes) {
        if (!bytes)
            return;
        RegionalStkSnapshotRecord record;
        std::memcpy(record.bytes.data(), bytes, RegionalStkSnapshotRecord::kSize);
        DecodeLevelXorChain(record);
        for (std::size_t at = 0; at + 4 <= RegionalStkSnapshotRecord::kSize; at += 4)
            RegionalRecord::Price(record.bytes, at);
    };
    RegionalStreams::WalkBasicEntries(entries, decode);
    RegionalStreams::WalkUpdateEntries(entries, decode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // As a whole-market node: size + zlib, then the zero-word stage.
    std::string inflated;
    if (RegionalStreams::InflateSized(input, inflated))
        if (auto entries = NS_COMPRESS::UnZeroCompress(inflated))
            Entries(*entries);
    // As the entry stream itself, as references, as a code table, as trading hours.
    Entries(input);
    RegionalStreams::ForEachStkRef(input, [](const RegionalStreams::StkRefRecord&) {});
    for (bool six : {false, true})
        RegionalStreams::ForEachCodeTableLine(input, six, [](const RegionalStreams::CodeTableLine& line) {
            RegionalStreams::LeadingInteger(line.fields);
        });
    RegionalStreams::ParseTimeRanges(input);
    return 0;
}
