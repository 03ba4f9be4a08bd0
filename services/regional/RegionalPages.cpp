#include "services/regional/RegionalPages.h"

#include "foundation/codec/DecodeBudget.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"
#include "services/regional/RegionalStreams.h"
#include "services/regional/SyncRecordIO.h"

#include <algorithm>

namespace RegionalPages {

namespace {

void Raise(char* record, std::int32_t raise)
{
    const std::uint32_t first = syncio::U32(std::string_view(record, 4), 0);
    syncio::PutLe32(reinterpret_cast<std::uint8_t*>(record), first + static_cast<std::uint32_t>(raise));
}

// Form 1: every block one more record, the copy of the one before XORed with
// the block's delta.
Decoded DecodeChain(std::string_view data, std::size_t size, std::int32_t raise, CDecodeBudget& budget,
                    std::string& records)
{
    char* first = budget.Grow(records, size);
    if (!first)
        return Decoded::kRefused;
    data.copy(first, size);
    std::size_t offset = size;
    while (offset < data.size()) {
        const std::size_t before = offset;
        auto delta = NS_COMPRESS::UnZeroCompress(data, &offset);
        if (!delta || offset <= before)
            break; // the rest is no packed delta: the records decoded so far stand
        char* record = budget.RepeatLast(records, size);
        if (!record)
            return Decoded::kRefused;
        XorBlock(static_cast<int>(std::min(size, delta->size())), delta->data(), record);
        Raise(record, raise);
    }
    return Decoded::kRecords;
}

// Form 3: the whole zero-word block, then the chain undone in place.
Decoded DecodePacked(std::string_view data, std::size_t size, std::int32_t raise, CDecodeBudget& budget,
                     std::string& records)
{
    std::string packed;
    if (!RegionalStreams::InflateSized(data, packed))
        return Decoded::kDamaged;
    auto plain = NS_COMPRESS::UnZeroCompress(packed);
    if (!plain)
        return Decoded::kDamaged;
    const std::size_t whole = plain->size() / size * size;
    if (!budget.Take(whole))
        return Decoded::kRefused;
    records = std::move(*plain);
    records.resize(whole);
    for (std::size_t at = size; at < records.size(); at += size) {
        XorBlock(static_cast<int>(size), records.data() + at - size, records.data() + at);
        Raise(records.data() + at, raise);
    }
    return Decoded::kRecords;
}

} // namespace

Decoded DecodePage(std::string_view data, std::int32_t form, std::size_t recordBytes, std::int32_t raise,
                   std::size_t bound, const char* what, std::string& records)
{
    CDecodeBudget budget(bound, what, data.size());
    return DecodePage(data, form, recordBytes, raise, budget, records);
}

Decoded DecodePage(std::string_view data, std::int32_t form, std::size_t recordBytes, std::int32_t raise,
                   CDecodeBudget& budget, std::string& records)
{
    records.clear();
    if (recordBytes == 0 || data.size() < (form == 3 ? 4u : recordBytes))
        return Decoded::kDamaged;
    if (budget.Refused())
        return Decoded::kRefused;
    if (form == 1)
        return DecodeChain(data, recordBytes, raise, budget, records);
    if (form == 3)
        return DecodePacked(data, recordBytes, raise, budget, records);
    const std::size_t whole = data.size() / recordBytes * recordBytes;
    if (!budget.Take(whole))
        return Decoded::kRefused;
    records.assign(data.substr(0, whole));
    return Decoded::kRecords;
}

} // namespace RegionalPages
