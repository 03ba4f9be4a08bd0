#include "services/regional/RegionalPages.h"

#include "foundation/codec/DecodeBudget.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"
#include "services/regional/RegionalStreams.h"
#include "services/regional/SyncRecordIO.h"

#include <algorithm>
#include <optional>

namespace RegionalPages {

namespace {

// A record's first word, which Raise reads and writes.
constexpr std::size_t kLeastRecordBytes = 4;

void Raise(char* record, std::int32_t raise)
{
    const std::uint32_t first = syncio::U32(std::string_view(record, 4), 0);
    syncio::PutLe32(reinterpret_cast<std::uint8_t*>(record), first + static_cast<std::uint32_t>(raise));
}

// Form 1: every block one more record, the copy of the one before XORed with
// the block's delta. A delta is unpacked whole and its words past the record
// are dropped, so those are asked of the budget before it is unpacked (the
// record is taken as it is made): a delta that would pass what the budget
// leaves refuses the page.
Decoded DecodeChain(std::string_view data, std::size_t size, std::int32_t raise, CDecodeBudget& budget,
                    std::string& records)
{
    char* first = budget.Grow(records, size);
    if (!first)
        return Decoded::kRefused;
    data.copy(first, size);
    std::size_t offset = size;
    while (offset < data.size()) {
        const std::optional<std::size_t> unpacked = NS_COMPRESS::UnZeroCompressedSize(data, offset);
        if (!unpacked || *unpacked == 0)
            break; // the rest is no packed delta: the records decoded so far stand
        if (*unpacked > size && !budget.Allows(*unpacked - size)) {
            std::string().swap(records);
            return Decoded::kRefused;
        }
        auto delta = NS_COMPRESS::UnZeroCompress(data, &offset);
        if (!delta)
            break;
        char* record = budget.RepeatLast(records, size);
        if (!record)
            return Decoded::kRefused;
        XorBlock(static_cast<int>(std::min(size, delta->size())), delta->data(), record);
        Raise(record, raise);
    }
    return Decoded::kRecords;
}

// The fewest bytes of whole records that a zero-word block of `packed` bytes
// unpacks to: a flag byte stands for 7 words (28 bytes) and is followed, when
// every word is present with every byte non-zero, by 4 byte flags and 28 data
// bytes, so every 33 bytes of a block make at least 28 of its data. (A page that
// declares more bytes than its block holds, or a block followed by bytes that
// are no part of it, neither of which a server writes, is taken at the length
// it declares.)
std::size_t LeastRecords(std::size_t packed, std::size_t size)
{
    return (packed + 32) / 33 * 28 / size * size;
}

// Form 3: the whole zero-word block, then the chain undone in place. The
// budget is asked before each stage is built: for the packed block the least
// its records could be, then for the records themselves, so that no page
// holds more than 61/28 of what the budget leaves (the block, at most 33/28
// of the records it could make, then the records beside it) and a page that
// would pass it builds neither.
Decoded DecodePacked(std::string_view data, std::size_t size, std::int32_t raise, CDecodeBudget& budget,
                     std::string& records)
{
    const auto declared = static_cast<std::int32_t>(syncio::U32(data, 0));
    if (declared > 0 && !budget.Allows(LeastRecords(static_cast<std::size_t>(declared), size)))
        return Decoded::kRefused;
    std::string packed;
    if (!RegionalStreams::InflateSized(data, packed))
        return Decoded::kDamaged;
    const std::optional<std::size_t> unpacked = NS_COMPRESS::UnZeroCompressedSize(packed, 0);
    if (!unpacked)
        return Decoded::kDamaged;
    const std::size_t whole = *unpacked / size * size;
    if (!budget.Take(whole))
        return Decoded::kRefused;
    auto plain = NS_COMPRESS::UnZeroCompress(packed);
    if (!plain)
        return Decoded::kDamaged;
    std::string().swap(packed);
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
    if (recordBytes < kLeastRecordBytes || data.size() < (form == 3 ? 4u : recordBytes))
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
