#include "foundation/store/CPieceRing.h"

#include <algorithm>
#include <cstring>

namespace {

// Stale arrival places tolerated beyond the listed entries.
constexpr std::size_t kArrivalSlack = 64;
// A new block holds about the bytes held so far (the blocks double as the
// node grows), within these bounds, and at least the piece.
constexpr std::size_t kMinBlock = 256;
constexpr std::size_t kMaxBlock = std::size_t{64} << 10;
// Emptied blocks kept for the next pieces: a few small ones, so that a node
// that held a burst once does not keep its memory.
constexpr std::size_t kSpareBlocks = 2;
constexpr std::size_t kKeptBlock = std::size_t{4} << 10;
// Garbage bytes tolerated beyond the bytes held before they are squeezed out.
constexpr std::size_t kGarbageSlack = 4 * kMaxBlock;

} // namespace

// ---- the sorted entries ----------------------------------------------------

std::size_t CPieceRing::LowerIndex(std::uint32_t sequence, std::size_t limit) const
{
    const auto end = m_entries.begin() + static_cast<std::ptrdiff_t>(limit);
    const auto it = std::lower_bound(m_entries.begin(), end, sequence,
                                     [](const Entry& entry, std::uint32_t s) { return entry.sequence < s; });
    return static_cast<std::size_t>(it - m_entries.begin());
}

std::size_t CPieceRing::Find(std::uint32_t sequence) const
{
    if (m_entries.empty())
        return kNone;
    const std::uint32_t first = m_entries.front().sequence;
    if (sequence < first || sequence > m_entries.back().sequence) // a new sequence, mostly
        return kNone;
    // Sequences ascend by at least 1 per entry: `sequence` lies at `dense`
    // when none is missing before it, else before it.
    const std::size_t dense = static_cast<std::size_t>(sequence - first);
    if (dense < m_entries.size() && m_entries[dense].sequence == sequence)
        return dense;
    const std::size_t limit = std::min(dense, m_entries.size());
    const std::size_t at = LowerIndex(sequence, limit);
    return at < limit && m_entries[at].sequence == sequence ? at : kNone;
}

std::size_t CPieceRing::UpperIndex(std::uint32_t position) const
{
    if (m_entries.empty())
        return 0;
    const std::uint32_t first = m_entries.front().sequence;
    if (position < first)
        return 0;
    if (position >= m_entries.back().sequence)
        return m_entries.size();
    const std::size_t dense = static_cast<std::size_t>(position - first);
    if (dense < m_entries.size() && m_entries[dense].sequence == position)
        return dense + 1;
    // The entry at `dense` (when there) is greater than `position` in any case.
    return LowerIndex(position + 1, std::min(dense, m_entries.size()));
}

bool CPieceRing::Push(std::uint32_t sequence)
{
    if (const std::size_t at = Find(sequence); at != kNone) {
        Release(m_entries[at]);
        m_entries[at].arrival = NewArrival(sequence);
        TidyArrivals();
        TidyBlocks();
        return false;
    }
    Entry entry;
    entry.sequence = sequence;
    entry.arrival = NewArrival(sequence);
    if (m_entries.empty() || sequence > m_entries.back().sequence)
        m_entries.push_back(entry);
    else if (sequence < m_entries.front().sequence)
        m_entries.push_front(entry);
    else
        m_entries.insert(
            m_entries.begin() + static_cast<std::ptrdiff_t>(LowerIndex(sequence, m_entries.size())), entry);
    TidyArrivals();
    return true;
}

void CPieceRing::Hold(std::uint32_t sequence, std::string_view piece)
{
    const std::size_t at = Find(sequence);
    if (at == kNone)
        return;
    Entry& entry = m_entries[at];
    Release(entry);
    Store(entry, piece);
    TidyBlocks();
}

void CPieceRing::Erase(std::uint32_t sequence)
{
    const std::size_t at = Find(sequence);
    if (at == kNone)
        return;
    Release(m_entries[at]);
    if (at == 0)
        m_entries.pop_front();
    else
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
    TidyArrivals();
    TidyBlocks();
}

void CPieceRing::EraseThrough(std::uint32_t sequence)
{
    // Mostly the reader applied every piece listed.
    if (!m_entries.empty() && m_entries.back().sequence <= sequence) {
        Clear();
        return;
    }
    while (!m_entries.empty() && m_entries.front().sequence <= sequence) {
        Release(m_entries.front());
        m_entries.pop_front();
    }
    TidyArrivals();
    TidyBlocks();
}

void CPieceRing::Clear()
{
    m_entries.clear();
    m_held = 0;
    m_liveBytes = 0;
    for (Block& block : m_blocks)
        block.live = 0;
    TidyArrivals();
    TidyBlocks();
}

void CPieceRing::LetGoHeld()
{
    for (Entry& entry : m_entries)
        Release(entry);
    // No entry names a block now: every block goes, the newest and spare ones too.
    m_blocks.clear();
    m_blockOrigin = 0;
    m_blockBytes = 0;
    m_spare.clear();
}

std::size_t CPieceRing::HeldBytes() const
{
    std::size_t bytes = m_blockBytes;
    for (const Block& block : m_spare)
        bytes += block.capacity;
    return bytes;
}

std::optional<std::string_view> CPieceRing::Held(std::uint32_t sequence) const
{
    const std::size_t at = Find(sequence);
    if (at == kNone || !m_entries[at].held)
        return std::nullopt;
    return BytesOf(m_entries[at]);
}

std::optional<CPieceRing::Found> CPieceRing::HeldAfter(std::uint32_t position) const
{
    std::size_t at = UpperIndex(position);
    // Entries without a piece in memory (listed under flags that kept none)
    // are passed over; mostly there are none.
    const bool every = m_held == m_entries.size();
    while (!every && at < m_entries.size() && !m_entries[at].held)
        ++at;
    if (at >= m_entries.size())
        return std::nullopt;
    std::size_t next = at + 1;
    while (!every && next < m_entries.size() && !m_entries[next].held)
        ++next;
    const Entry& entry = m_entries[at];
    return Found{entry.sequence, BytesOf(entry), next >= m_entries.size()};
}

// ---- the arrival order -----------------------------------------------------

bool CPieceRing::ArrivalIsLive(std::size_t place) const
{
    const std::size_t at = Find(m_arrivals[place]);
    return at != kNone && m_entries[at].arrival == m_arrivalOrigin + place;
}

std::uint64_t CPieceRing::NewArrival(std::uint32_t sequence)
{
    const std::uint64_t arrival = m_arrivalOrigin + m_arrivals.size();
    m_arrivals.push_back(sequence);
    return arrival;
}

std::vector<std::uint32_t> CPieceRing::Arrivals() const
{
    std::vector<std::uint32_t> list;
    list.reserve(m_entries.size());
    for (std::size_t place = 0; place < m_arrivals.size(); ++place)
        if (ArrivalIsLive(place))
            list.push_back(m_arrivals[place]);
    return list;
}

std::optional<std::uint32_t> CPieceRing::Oldest() const
{
    // TidyArrivals leaves a live place at the front.
    if (m_entries.empty() || m_arrivals.empty())
        return std::nullopt;
    return m_arrivals.front();
}

void CPieceRing::TidyArrivals()
{
    if (m_entries.empty()) {
        m_arrivals.clear();
        m_arrivalOrigin = 0;
        return;
    }
    while (!m_arrivals.empty() && !ArrivalIsLive(0)) {
        m_arrivals.pop_front();
        ++m_arrivalOrigin;
    }
    if (m_arrivals.size() <= 2 * m_entries.size() + kArrivalSlack)
        return;
    // Mostly stale places (pieces sent again, or dropped out of arrival order):
    // the live ones move down, in order, and are numbered anew.
    std::size_t kept = 0;
    for (std::size_t place = 0; place < m_arrivals.size(); ++place)
        if (ArrivalIsLive(place))
            m_arrivals[kept++] = m_arrivals[place];
    m_arrivals.resize(kept);
    m_arrivalOrigin = 0;
    for (std::size_t place = 0; place < kept; ++place)
        m_entries[Find(m_arrivals[place])].arrival = place;
}

// ---- the piece bytes -------------------------------------------------------

std::string_view CPieceRing::BytesOf(const Entry& entry) const
{
    const Block& block = m_blocks[static_cast<std::size_t>(entry.block - m_blockOrigin)];
    return std::string_view(block.data.get() + entry.offset, entry.length);
}

void CPieceRing::Store(Entry& entry, std::string_view piece)
{
    const std::size_t length = piece.size();
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < length) {
        Block block;
        // A spare block that takes the piece, else a new one.
        const auto spare = std::find_if(m_spare.begin(), m_spare.end(),
                                        [&](const Block& b) { return b.capacity >= length; });
        if (spare != m_spare.end()) {
            block = std::move(*spare);
            m_spare.erase(spare);
        } else {
            block.capacity = std::max(std::clamp(m_liveBytes, kMinBlock, kMaxBlock), length);
            block.data = std::make_unique_for_overwrite<char[]>(block.capacity);
        }
        m_blockBytes += block.capacity;
        m_blocks.push_back(std::move(block));
    }
    Block& block = m_blocks.back();
    if (length != 0)
        std::memcpy(block.data.get() + block.used, piece.data(), length);
    entry.block = m_blockOrigin + m_blocks.size() - 1;
    entry.offset = block.used;
    entry.length = length;
    entry.held = true;
    block.used += length;
    block.live += length;
    m_liveBytes += length;
    ++m_held;
}

void CPieceRing::Release(Entry& entry)
{
    if (!entry.held)
        return;
    entry.held = false;
    m_blocks[static_cast<std::size_t>(entry.block - m_blockOrigin)].live -= entry.length;
    m_liveBytes -= entry.length;
    --m_held;
}

void CPieceRing::Retire(Block&& block)
{
    // A few emptied blocks of the usual size are kept; the others are freed.
    if (m_spare.size() >= kSpareBlocks || block.capacity > kKeptBlock)
        return;
    block.used = 0;
    block.live = 0;
    m_spare.push_back(std::move(block));
}

void CPieceRing::TidyBlocks()
{
    while (m_blocks.size() > 1 && m_blocks.front().live == 0) {
        m_blockBytes -= m_blocks.front().capacity;
        Retire(std::move(m_blocks.front()));
        m_blocks.pop_front();
        ++m_blockOrigin;
    }
    if (m_held == 0 && !m_blocks.empty()) {
        // The newest block is filled again from its start, unless it is large.
        if (m_blocks.front().capacity > kKeptBlock) {
            m_blockBytes = 0;
            m_blocks.clear();
            m_blockOrigin = 0;
        } else {
            m_blocks.front().used = 0;
        }
        return;
    }
    if (m_blockBytes > 2 * m_liveBytes + kGarbageSlack)
        CompactBlocks();
}

void CPieceRing::CompactBlocks()
{
    // The held pieces move, in sequence order, into new blocks.
    std::deque<Block> old;
    old.swap(m_blocks);
    const std::uint64_t oldOrigin = m_blockOrigin;
    m_blockOrigin += old.size();
    m_blockBytes = 0;
    m_liveBytes = 0;
    m_held = 0;
    for (Entry& entry : m_entries) {
        if (!entry.held)
            continue;
        const Block& from = old[static_cast<std::size_t>(entry.block - oldOrigin)];
        Store(entry, std::string_view(from.data.get() + entry.offset, entry.length));
    }
    for (Block& block : old)
        Retire(std::move(block));
}
