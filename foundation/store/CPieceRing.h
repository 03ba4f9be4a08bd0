// The pieces of a piece-mode node: its sequence list (what the node keeps, in
// arrival order, so that a full node drops its oldest arrival) and the pieces
// it holds in memory, found by sequence. Not locked: the node's lock guards it.
//
// Sequences mostly arrive one after another, and their reader drops what it has
// applied from the smallest on. Then an add, a read by sequence and a drop are
// O(1) and free nothing per piece: the entries lie sorted in a deque, the piece
// bytes in blocks filled in turn, and a block whose pieces are all gone serves
// the next ones. Nothing is copied as the node grows. Out-of-order, repeated
// and gapped sequences cost a binary search and at worst a shift of the
// entries on one side of their place; the bytes they leave behind are
// squeezed out when they outweigh the bytes held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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

    CPieceRing() = default;
    CPieceRing(const CPieceRing&) = delete;
    CPieceRing& operator=(const CPieceRing&) = delete;

    // Sequences listed, whether their piece is held in memory or not.
    std::size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    bool Contains(std::uint32_t sequence) const { return Find(sequence) != kNone; }
    // The listed sequence at `index` of the sequence order (unsigned), index < Size().
    std::uint32_t SequenceAt(std::size_t index) const { return m_entries[index].sequence; }
    // The index in the sequence order of the first listed sequence greater than
    // `position`; Size() when there is none.
    std::size_t IndexAfter(std::uint32_t position) const { return UpperIndex(position); }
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
    std::optional<std::uint32_t> Oldest() const;
    // Takes `sequence` (and its piece) out of the list; nothing when not listed.
    void Erase(std::uint32_t sequence);
    // Takes every listed sequence up to `sequence` (unsigned order) out.
    void EraseThrough(std::uint32_t sequence);
    // Empties the list.
    void Clear();
    // Lets go of every piece held in memory; the list stays as it is.
    void LetGoHeld();
    // The bytes the blocks of piece bytes hold, spare ones too.
    std::size_t HeldBytes() const;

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
        std::uint64_t block = 0;   // of the held piece (plus m_blockOrigin: its place in m_blocks)
        std::size_t offset = 0;    // in its block
        std::size_t length = 0;
        std::uint32_t sequence = 0;
        bool held = false;
    };
    // Piece bytes, filled from the front; `live`: bytes of pieces still held.
    struct Block
    {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t live = 0;
    };

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The index of `sequence` in m_entries, or kNone.
    std::size_t Find(std::uint32_t sequence) const;
    // The index of the first sequence greater than `position`.
    std::size_t UpperIndex(std::uint32_t position) const;
    // The first index whose sequence is not below `sequence`, searched below `limit`.
    std::size_t LowerIndex(std::uint32_t sequence, std::size_t limit) const;
    bool ArrivalIsLive(std::size_t place) const;
    std::uint64_t NewArrival(std::uint32_t sequence);
    // After a change: stale arrival places at the front cut off, a list of
    // mostly stale places rebuilt.
    void TidyArrivals();

    std::string_view BytesOf(const Entry& entry) const;
    // Copies `piece` into the newest block (a new one when it does not fit).
    void Store(Entry& entry, std::string_view piece);
    void Release(Entry& entry);
    // Blocks whose pieces are all gone leave the front (the newest stays);
    // bytes left mostly as garbage are squeezed out.
    void TidyBlocks();
    // A block out of m_blocks: kept as a spare or freed.
    void Retire(Block&& block);
    void CompactBlocks();

    std::deque<Entry> m_entries; // sorted by sequence
    std::size_t m_held = 0;      // entries whose piece is held
    // Sequences in arrival order; an entry that left or arrived again later
    // leaves a stale place behind (its entry's arrival names another place).
    std::deque<std::uint32_t> m_arrivals;
    std::uint64_t m_arrivalOrigin = 0; // arrival number of m_arrivals.front()

    std::deque<Block> m_blocks;
    std::uint64_t m_blockOrigin = 0; // block number of m_blocks.front()
    std::vector<Block> m_spare;      // emptied blocks kept for the next pieces
    std::size_t m_blockBytes = 0;    // capacity of m_blocks
    std::size_t m_liveBytes = 0;     // bytes of the held pieces
};
