// The pieces of a piece-mode node: its sequence list (what the node keeps, in
// arrival order, so that a full node drops its oldest arrival) and the pieces
// it holds in memory, found by sequence. Not locked: the node's lock guards it.
//
// Sequences mostly arrive one after another, and their reader drops what it has
// applied from the smallest on. Then an add, a read by sequence and a drop are
// O(1) and free nothing: the entries lie sorted in one vector read from a front
// index, the piece bytes in one buffer, and both are reused once emptied.
// Out-of-order, repeated and gapped sequences cost a binary search and at worst
// a shift of the entries after the place; their bytes become garbage that is
// squeezed out when it outweighs the bytes held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CPieceRing
{
public:
    // A held piece found by a read; `last`: no held piece has a greater sequence.
    struct Found
    {
        std::uint32_t sequence = 0;
        std::string_view piece; // valid until the ring changes
        bool last = true;
    };

    // Sequences listed, whether their piece is held in memory or not.
    std::size_t Size() const { return m_entries.size() - m_front; }
    bool Empty() const { return m_front == m_entries.size(); }
    bool Contains(std::uint32_t sequence) const { return Find(sequence) != kNone; }
    // The listed sequence at `index` of the sequence order (unsigned), index < Size().
    std::uint32_t SequenceAt(std::size_t index) const { return m_entries[m_front + index].sequence; }
    // The index in the sequence order of the first listed sequence greater than
    // `position`; Size() when there is none.
    std::size_t IndexAfter(std::uint32_t position) const { return UpperIndex(position) - m_front; }
    // The listed sequences in arrival order, oldest first.
    std::vector<std::uint32_t> Arrivals() const;

    // Lists `sequence` as the newest arrival, without a piece in memory. False
    // when it was listed already: it then moved to the newest place and its
    // piece left memory.
    bool Push(std::uint32_t sequence);
    // Holds `piece` in memory as the piece of the listed `sequence` (replacing
    // the one held); nothing for a sequence not listed.
    void Hold(std::uint32_t sequence, std::string_view piece);
    // The oldest arrival listed; none when empty.
    std::optional<std::uint32_t> Oldest();
    // Takes `sequence` (and its piece) out of the list; nothing when not listed.
    void Erase(std::uint32_t sequence);
    // Takes every listed sequence up to `sequence` (unsigned order) out.
    void EraseThrough(std::uint32_t sequence);
    // Empties the list (the buffers stay for the next pieces unless large).
    void Clear();

    // True when some piece is held in memory.
    bool AnyHeld() const { return m_held != 0; }
    // The piece held for `sequence`; none when not listed or not held.
    std::optional<std::string_view> Held(std::uint32_t sequence) const;
    // The held piece with the smallest sequence greater than `position`.
    std::optional<Found> HeldAfter(std::uint32_t position) const;

private:
    struct Entry
    {
        std::uint64_t arrival = 0; // its place in m_arrivals (plus m_arrivalOrigin)
        std::size_t offset = 0;    // of the held piece in m_bytes
        std::size_t length = 0;
        std::uint32_t sequence = 0;
        bool held = false;
    };

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The index in m_entries of `sequence`, or kNone.
    std::size_t Find(std::uint32_t sequence) const;
    // The index in m_entries of the first sequence greater than `position`.
    std::size_t UpperIndex(std::uint32_t position) const;
    // The first index in m_entries from m_front on whose sequence is not below
    // `sequence`, searched no further than `limit`.
    std::size_t LowerIndex(std::uint32_t sequence, std::size_t limit) const;
    bool ArrivalIsLive(std::size_t place) const;
    std::uint64_t NewArrival(std::uint32_t sequence);
    void Release(Entry& entry);
    // After a change: the buffers emptied, compacted or shrunk where due.
    void Tidy();
    void TidyEntries();
    void TidyArrivals();
    void TidyBytes();
    void CompactBytes();

    std::vector<Entry> m_entries; // sorted by sequence, live from m_front on
    std::size_t m_front = 0;
    std::size_t m_held = 0; // entries whose piece is held
    // Sequences in arrival order; an entry that left or arrived again later
    // leaves a stale place behind (its entry's arrival names another place).
    std::vector<std::uint32_t> m_arrivals;
    std::size_t m_arrivalFront = 0;
    std::uint64_t m_arrivalOrigin = 0; // arrival number of m_arrivals[0]
    std::string m_bytes;               // the held pieces' bytes, and garbage
    std::size_t m_liveBytes = 0;       // bytes of the held pieces
};
