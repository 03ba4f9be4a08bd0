/*
 * Keeps the coded words of a whole market current. Both entry points unpack a block and walk it
 * with ForEachRecord; TakeBasic replaces the stored words, while TakeUpdate XORs onto them and
 * hands out keys. They share m_sequence, which tells what the stored words already contain and
 * whether a delivery was skipped.
 */
#include "tools/pipebench/MainlandPushDecoder.h"

#include "foundation/codec/CCompressManage.h"
#include "services/mainland/MainlandDialect.h"

namespace pipebench {

namespace {

// Words 2 to 8 are stored at indexes 0 to 6, so the volume sits at index 5.
constexpr std::size_t kVolumeWord = 7;
constexpr std::size_t kFirstDeltaWord = 2;
constexpr std::size_t kLastDeltaWord = 8;

// Calls `take(words)` for each record of `plain`, its code and time words
// unchained from the record before.
template <typename Take> void ForEachRecord(std::string_view plain, std::size_t recordSize, Take take)
{
    // The callers have ruled out a record size of zero before this division.
    const std::size_t count = plain.size() / recordSize;
    std::uint32_t previousCode = 0, previousTime = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto words = mainland::ReadSnapshotWords(plain.substr(i * recordSize, recordSize), recordSize);
        if (i > 0) {
            words[0] ^= previousCode;
            words[1] ^= previousTime;
        }
        // The next record is chained to the decoded values: codes 5 and 6 travel as 5 and 3, and 3
        // ^ 5 gives 6.
        previousCode = words[0];
        previousTime = words[1];
        take(words);
    }
}

} // namespace

MainlandPushDecoder::MainlandPushDecoder(std::size_t recordSize) : m_recordSize(recordSize) {}

bool MainlandPushDecoder::TakeBasic(std::string_view block, std::int32_t sequence)
{
    const std::string plain = CCompressManage::UnCompressData(block, true);
    if (plain.empty() || m_recordSize == 0)
        return false;
    // Cleared only after a successful unpack, so a failed load leaves the earlier state intact.
    m_words.clear();
    ForEachRecord(plain, m_recordSize, [this](const auto& words) {
        auto& kept = m_words[static_cast<std::int32_t>(words[0])];
        for (std::size_t k = kFirstDeltaWord; k <= kLastDeltaWord; ++k)
            kept[k - kFirstDeltaWord] = words[k];
    });
    m_sequence = sequence;
    m_basicLoaded = true;
    return true;
}

bool MainlandPushDecoder::TakeUpdate(std::string_view block, std::int32_t sequence,
                                     std::vector<StockKey>& keys)
{
    if (m_basicLoaded && sequence <= m_sequence)
        return true;
    const std::string plain = CCompressManage::UnCompressData(block, true);
    if (plain.empty() || m_recordSize == 0)
        return false;
    // With the basic node at 10, update 11 follows on, and 13 after it counts as one gap.
    if (m_basicLoaded && sequence != m_sequence + 1)
        ++m_gaps;
    m_sequence = sequence;
    ForEachRecord(plain, m_recordSize, [this, &keys](const auto& words) {
        const auto code = static_cast<std::int32_t>(words[0]);
        auto& kept = m_words[code]; // a stock not seen before starts from zero words
        for (std::size_t k = kFirstDeltaWord; k <= kLastDeltaWord; ++k)
            kept[k - kFirstDeltaWord] ^= words[k];
        keys.push_back({code, static_cast<std::int32_t>(kept[kVolumeWord - kFirstDeltaWord])});
    });
    return true;
}

} // namespace pipebench
