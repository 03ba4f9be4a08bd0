// The record pages of the older regional service (its tick, bar and chip
// pages) decoded by storage form, each record made through the decoders' one
// budget: a page makes at most what one host frame takes of its records,
// however few bytes stand for each. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CDecodeBudget;

namespace RegionalPages {

enum class Decoded
{
    kRecords, // `records` holds the page's whole records (perhaps none)
    kDamaged, // the page does not unpack: nothing
    kRefused, // its records would pass the bound: nothing, and one line said so
};

// The records of a page of `recordBytes` records in storage form `form`:
// 1, the first record plain and then one zero-word block per record holding
// its XOR delta against the record before (the block leaves out the record's
// trailing zero words; the chain ends at the first part that is no whole
// block); 3, "int32 size + zlib" of a zero-word block of the records, each
// XORed onto the one before; any other, the records plain. From the second
// record on, `raise` is added to each record's first word (forms 1 and 3).
// At most `bound` bytes of records (the codecs' bound at most): a page that
// would make more is refused with one line naming `what` (which outlives
// the call), and what it would unpack is asked of the bound before it is
// built (the packed stage of form 3, each delta of form 1), so that no
// page holds more than 61/28 of the bound at once (about 2.18 times: the
// packed block of form 3, at most 33/28 of the records it could make,
// beside the records; a delta of form 1 at most what the budget leaves and
// one record). A page shorter than a record
// (than the size word, form 3), and a record size under 4 bytes (the
// first word that `raise` is added to), are damaged.
Decoded DecodePage(std::string_view data, std::int32_t form, std::size_t recordBytes, std::int32_t raise,
                   std::size_t bound, const char* what, std::string& records);
// The same taking the records from `budget`, which the pages gathered into
// one frame share (CFramePages): kRefused once they would pass it, when the
// budget's own line (if it writes one) said so.
Decoded DecodePage(std::string_view data, std::int32_t form, std::size_t recordBytes, std::int32_t raise,
                   CDecodeBudget& budget, std::string& records);

} // namespace RegionalPages
