#include "foundation/store/CPieceRing.h"

#include <algorithm>
#include <cstring>

namespace {

// Garbage bytes tolerated beyond the bytes held before they are squeezed out.
constexpr std::size_t kByteSlack = 4096;
// Stale arrival places tolerated beyond the listed entries.
constexpr std::size_t kArrivalSlack = 64;
// A front of dropped entries (or arrival places) smaller than this is not cut off.
constexpr std::size_t kFrontSlack = 64;
// Buffers up to these sizes are kept for the next pieces once emptied; larger
// ones (left by a burst) are given back when mostly unused.
constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
constexpr std::size_t kKeptEntries = std::size_t{1} << 15;

template <class Buffer> void ShrinkWhenMostlyUnused(Buffer& buffer, std::size_t kept)
{
    if (buffer.capacity() > kept && buffer.capacity() > 4 * buffer.size())
        buffer.shrink_to_fit();
}

} // namespace

std::size_t CPieceRing::LowerIndex(std::uint32_t sequence, std::size_t limit) const
{
    const auto begin = m_entries.begin() + static_cast<std::ptrdiff_t>(m_front);
    const auto end = m_entries.begin() + static_cast<std::ptrdiff_t>(limit);
    const auto it = std::lower_bound(begin, end, sequence,
                                     [](const Entry& entry, std::uint32_t s) { return entry.sequence < s; });
    return static_cast<std::size_t>(it - m_entries.begin());
}

std::size_t CPieceRing::Find(std::uint32_t sequence) const
{
    if (Empty())
        return kNone;
    const std::uint32_t first = m_entries[m_front].sequence;
    if (sequence < first)
        return kNone;
    // Sequences ascend by at least 1 per entry: `sequence` lies at `dense`
    // when none is missing before it, else before it.
    const std::size_t dense = m_front + static_cast<std::size_t>(sequence - first);
    if (dense < m_entries.size() && m_entries[dense].sequence == sequence)
        return dense;
    const std::size_t limit = std::min(dense, m_entries.size());
    const std::size_t at = LowerIndex(sequence, limit);
    return at < limit && m_entries[at].sequence == sequence ? at : kNone;
}

std::size_t CPieceRing::UpperIndex(std::uint32_t position) const
{
    if (Empty())
        return m_entries.size();
    const std::uint32_t first = m_entries[m_front].sequence;
    if (position < first)
        return m_front;
    const std::size_t dense = m_front + static_cast<std::size_t>(position - first);
    if (dense < m_entries.size() && m_entries[dense].sequence == position)
        return dense + 1;
    // The entry at dense + 1 (when there) is greater than `position` in any case.
    const std::size_t limit = dense < m_entries.size() ? dense + 1 : m_entries.size();
    if (position == UINT32_MAX)
        return m_entries.size();
    return LowerIndex(position + 1, limit);
}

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
    list.reserve(Size());
    for (std::size_t place = m_arrivalFront; place < m_arrivals.size(); ++place)
        if (ArrivalIsLive(place))
            list.push_back(m_arrivals[place]);
    return list;
}

bool CPieceRing::Push(std::uint32_t sequence)
{
    if (const std::size_t at = Find(sequence); at != kNone) {
        Release(m_entries[at]);
        m_entries[at].arrival = NewArrival(sequence);
        Tidy();
        return false;
    }
    Entry entry;
    entry.sequence = sequence;
    entry.arrival = NewArrival(sequence);
    if (Empty()) {
        m_entries.clear();
        m_front = 0;
        m_entries.push_back(entry);
    } else if (sequence > m_entries.back().sequence) {
        m_entries.push_back(entry);
    } else if (sequence < m_entries[m_front].sequence && m_front > 0) {
        m_entries[--m_front] = entry;
    } else {
        const std::size_t at = LowerIndex(sequence, m_entries.size());
        m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), entry);
    }
    Tidy();
    return true;
}

void CPieceRing::Hold(std::uint32_t sequence, std::string_view piece)
{
    const std::size_t at = Find(sequence);
    if (at == kNone)
        return;
    Entry& entry = m_entries[at];
    Release(entry);
    entry.offset = m_bytes.size();
    entry.length = piece.size();
    entry.held = true;
    m_bytes.append(piece);
    m_liveBytes += piece.size();
    ++m_held;
    TidyBytes();
}

void CPieceRing::Release(Entry& entry)
{
    if (!entry.held)
        return;
    entry.held = false;
    m_liveBytes -= entry.length;
    --m_held;
}

std::optional<std::uint32_t> CPieceRing::Oldest()
{
    while (m_arrivalFront < m_arrivals.size()) {
        if (ArrivalIsLive(m_arrivalFront))
            return m_arrivals[m_arrivalFront];
        ++m_arrivalFront;
    }
    return std::nullopt;
}

void CPieceRing::Erase(std::uint32_t sequence)
{
    const std::size_t at = Find(sequence);
    if (at == kNone)
        return;
    Release(m_entries[at]);
    if (at == m_front)
        ++m_front;
    else
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
    Tidy();
}

void CPieceRing::EraseThrough(std::uint32_t sequence)
{
    while (!Empty() && m_entries[m_front].sequence <= sequence)
        Release(m_entries[m_front++]);
    Tidy();
}

void CPieceRing::Clear()
{
    m_entries.clear();
    m_front = 0;
    m_held = 0;
    m_liveBytes = 0;
    Tidy();
}

void CPieceRing::Tidy()
{
    TidyEntries();
    TidyArrivals();
    TidyBytes();
}

void CPieceRing::TidyEntries()
{
    if (Empty()) {
        m_entries.clear();
        m_front = 0;
    } else if (m_front >= kFrontSlack && m_front > Size()) {
        // Each entry moves at most once per time the list halves.
        m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(m_front));
        m_front = 0;
    }
    ShrinkWhenMostlyUnused(m_entries, kKeptEntries);
}

void CPieceRing::TidyArrivals()
{
    if (Empty()) {
        m_arrivals.clear();
        m_arrivalFront = 0;
        m_arrivalOrigin = 0;
        ShrinkWhenMostlyUnused(m_arrivals, kKeptEntries);
        return;
    }
    // The live place of every listed entry lies ahead of the front.
    while (m_arrivalFront < m_arrivals.size() && !ArrivalIsLive(m_arrivalFront))
        ++m_arrivalFront;
    if (m_arrivals.size() - m_arrivalFront > 2 * Size() + kArrivalSlack) {
        // Mostly stale places (pieces sent again, or dropped out of arrival
        // order): the live ones move down, in order, and are numbered anew.
        std::size_t kept = 0;
        for (std::size_t place = m_arrivalFront; place < m_arrivals.size(); ++place)
            if (ArrivalIsLive(place))
                m_arrivals[kept++] = m_arrivals[place];
        m_arrivals.resize(kept);
        m_arrivalFront = 0;
        m_arrivalOrigin = 0;
        for (std::size_t place = 0; place < kept; ++place)
            m_entries[Find(m_arrivals[place])].arrival = place;
    } else if (m_arrivalFront >= kFrontSlack && m_arrivalFront > m_arrivals.size() / 2) {
        m_arrivals.erase(m_arrivals.begin(),
                         m_arrivals.begin() + static_cast<std::ptrdiff_t>(m_arrivalFront));
        m_arrivalOrigin += m_arrivalFront;
        m_arrivalFront = 0;
    }
    ShrinkWhenMostlyUnused(m_arrivals, kKeptEntries);
}

void CPieceRing::TidyBytes()
{
    if (m_held == 0)
        m_bytes.clear();
    else if (m_bytes.size() > 2 * m_liveBytes + kByteSlack)
        CompactBytes();
    ShrinkWhenMostlyUnused(m_bytes, kKeptBytes);
}

void CPieceRing::CompactBytes()
{
    // Mostly the held pieces lie in the buffer in sequence order, and each
    // moves down in place; otherwise they are copied into a new buffer.
    bool inPlace = true;
    std::size_t cursor = 0;
    for (std::size_t at = m_front; at < m_entries.size() && inPlace; ++at) {
        const Entry& entry = m_entries[at];
        if (!entry.held)
            continue;
        inPlace = entry.offset >= cursor;
        cursor += entry.length;
    }
    if (inPlace) {
        cursor = 0;
        for (std::size_t at = m_front; at < m_entries.size(); ++at) {
            Entry& entry = m_entries[at];
            if (!entry.held)
                continue;
            if (entry.length != 0)
                std::memmove(m_bytes.data() + cursor, m_bytes.data() + entry.offset, entry.length);
            entry.offset = cursor;
            cursor += entry.length;
        }
        m_bytes.resize(cursor);
        return;
    }
    std::string packed;
    packed.reserve(m_liveBytes);
    for (std::size_t at = m_front; at < m_entries.size(); ++at) {
        Entry& entry = m_entries[at];
        if (!entry.held)
            continue;
        const std::size_t offset = packed.size();
        packed.append(m_bytes, entry.offset, entry.length);
        entry.offset = offset;
    }
    m_bytes.swap(packed);
}

std::optional<std::string_view> CPieceRing::Held(std::uint32_t sequence) const
{
    const std::size_t at = Find(sequence);
    if (at == kNone || !m_entries[at].held)
        return std::nullopt;
    const Entry& entry = m_entries[at];
    return std::string_view(m_bytes).substr(entry.offset, entry.length);
}

std::optional<CPieceRing::Found> CPieceRing::HeldAfter(std::uint32_t position) const
{
    std::size_t at = UpperIndex(position);
    // Entries without a piece in memory (listed under flags that kept none)
    // are passed over; mostly there are none.
    const bool every = m_held == Size();
    while (!every && at < m_entries.size() && !m_entries[at].held)
        ++at;
    if (at >= m_entries.size())
        return std::nullopt;
    const Entry& entry = m_entries[at];
    std::size_t next = at + 1;
    while (!every && next < m_entries.size() && !m_entries[next].held)
        ++next;
    return Found{entry.sequence, std::string_view(m_bytes).substr(entry.offset, entry.length),
                 next >= m_entries.size()};
}
