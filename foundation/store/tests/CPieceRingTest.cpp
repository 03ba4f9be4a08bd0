#include "foundation/store/CPieceRing.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// What the ring must behave like: the sequence list in arrival order (a
// sequence listed again moves to the newest place) and a piece per listed
// sequence, found in sequence order.
class CPieceModel
{
public:
    bool Push(std::uint32_t sequence)
    {
        const bool fresh = !m_pieces.count(sequence);
        Unlist(sequence);
        m_pieces[sequence] = std::nullopt;
        m_arrivals.push_back(sequence);
        return fresh;
    }
    void Hold(std::uint32_t sequence, const std::string& piece)
    {
        if (m_pieces.count(sequence))
            m_pieces[sequence] = piece;
    }
    std::optional<std::uint32_t> Oldest() const
    {
        return m_arrivals.empty() ? std::nullopt : std::optional<std::uint32_t>(m_arrivals.front());
    }
    void Erase(std::uint32_t sequence)
    {
        Unlist(sequence);
        m_pieces.erase(sequence);
    }
    void EraseThrough(std::uint32_t sequence)
    {
        while (!m_pieces.empty() && m_pieces.begin()->first <= sequence)
            Erase(m_pieces.begin()->first);
    }
    void Clear()
    {
        m_pieces.clear();
        m_arrivals.clear();
    }

    const std::map<std::uint32_t, std::optional<std::string>>& Pieces() const { return m_pieces; }
    const std::vector<std::uint32_t>& Arrivals() const { return m_arrivals; }

private:
    void Unlist(std::uint32_t sequence)
    {
        m_arrivals.erase(std::remove(m_arrivals.begin(), m_arrivals.end(), sequence), m_arrivals.end());
    }

    std::map<std::uint32_t, std::optional<std::string>> m_pieces;
    std::vector<std::uint32_t> m_arrivals;
};

// The model's answer to a read after `position`: the held piece with the next greater sequence.
std::optional<CPieceRing::Found> ModelAfter(const CPieceModel& model, std::uint32_t position)
{
    const auto& pieces = model.Pieces();
    auto it = pieces.upper_bound(position);
    while (it != pieces.end() && !it->second)
        ++it;
    if (it == pieces.end())
        return std::nullopt;
    auto next = std::next(it);
    while (next != pieces.end() && !next->second)
        ++next;
    return CPieceRing::Found{it->first, *it->second, next == pieces.end()};
}

void ExpectSame(const CPieceRing& ring, const CPieceModel& model, std::uint32_t probe)
{
    const auto& pieces = model.Pieces();
    ASSERT_EQ(ring.Size(), pieces.size());
    ASSERT_EQ(ring.Arrivals(), model.Arrivals());
    bool anyHeld = false;
    std::size_t index = 0;
    std::vector<std::uint32_t> positions{0, UINT32_MAX, probe};
    for (const auto& [sequence, piece] : pieces) {
        ASSERT_EQ(ring.SequenceAt(index++), sequence);
        ASSERT_TRUE(ring.Contains(sequence));
        const auto held = ring.Held(sequence);
        ASSERT_EQ(held.has_value(), piece.has_value()) << "sequence " << sequence;
        if (piece) {
            ASSERT_EQ(*held, *piece) << "sequence " << sequence;
        }
        anyHeld = anyHeld || piece.has_value();
        positions.insert(positions.end(), {sequence, sequence - 1, sequence + 1});
    }
    ASSERT_EQ(ring.AnyHeld(), anyHeld);
    for (std::uint32_t position : positions) {
        const auto expected = ModelAfter(model, position);
        const auto found = ring.HeldAfter(position);
        ASSERT_EQ(found.has_value(), expected.has_value()) << "after " << position;
        if (expected) {
            ASSERT_EQ(found->sequence, expected->sequence) << "after " << position;
            ASSERT_EQ(found->piece, expected->piece) << "after " << position;
            ASSERT_EQ(found->last, expected->last) << "after " << position;
        }
        const auto greater = std::distance(pieces.begin(), pieces.upper_bound(position));
        ASSERT_EQ(ring.IndexAfter(position), static_cast<std::size_t>(greater)) << "after " << position;
        ASSERT_EQ(ring.Contains(position), pieces.count(position) == 1) << position;
    }
}

std::string PieceOf(std::uint32_t sequence, std::size_t length)
{
    std::string piece(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        piece[i] = static_cast<char>('a' + (sequence + i) % 26);
    return piece;
}

// How a run of pieces arrives: the shares (in 1000ths) of each kind of step.
struct Traffic
{
    const char* name;
    int resend; // a listed sequence again
    int late;   // a sequence below the newest that is not listed
    int gap;    // a jump of 2 to 40 ahead
    int far;    // a jump of a million ahead
    int drop;   // the reader applied up to a point
    int trim;   // the oldest arrival leaves (a full node)
    int unheld; // listed without a piece in memory
    std::size_t checkEvery;
};

class CPieceRingTraffic : public ::testing::TestWithParam<Traffic>
{
};

} // namespace

// Random traffic of every kind against the model, through the steps where the
// ring reuses, cuts and squeezes its buffers.
TEST_P(CPieceRingTraffic, BehavesAsTheSequenceListItStandsFor)
{
    const Traffic traffic = GetParam();
    std::mt19937 random(20261213);
    auto chance = [&](int share) { return static_cast<int>(random() % 1000) < share; };
    CPieceRing ring;
    CPieceModel model;
    std::uint32_t newest = 1000;
    for (std::size_t step = 0; step < 40000; ++step) {
        const std::uint32_t probe = newest - static_cast<std::uint32_t>(random() % 64);
        if (chance(traffic.drop)) {
            // Mostly all that was read, else a part of it.
            const std::uint32_t through = chance(500) ? newest : probe;
            ring.EraseThrough(through);
            model.EraseThrough(through);
        } else if (chance(traffic.trim)) {
            const auto oldest = ring.Oldest();
            ASSERT_EQ(oldest, model.Oldest());
            if (oldest) {
                ring.Erase(*oldest);
                model.Erase(*oldest);
            }
        } else if (step % 9973 == 9972) {
            ring.Clear();
            model.Clear();
        } else {
            std::uint32_t sequence = newest + 1;
            if (chance(traffic.resend) && !model.Pieces().empty()) {
                auto it = model.Pieces().lower_bound(probe);
                sequence = it == model.Pieces().end() ? model.Pieces().begin()->first : it->first;
            } else if (chance(traffic.late)) {
                sequence = probe;
            } else if (chance(traffic.gap)) {
                sequence = newest + 2 + static_cast<std::uint32_t>(random() % 39);
            } else if (chance(traffic.far)) {
                sequence = newest + 1000000;
            }
            newest = std::max(newest, sequence);
            ASSERT_EQ(ring.Push(sequence), model.Push(sequence)) << "step " << step;
            if (!chance(traffic.unheld)) {
                const std::string piece = PieceOf(sequence, 1 + random() % 200);
                ring.Hold(sequence, piece);
                model.Hold(sequence, piece);
            }
        }
        if (step % traffic.checkEvery == 0) {
            ASSERT_NO_FATAL_FAILURE(ExpectSame(ring, model, probe)) << "step " << step;
        }
    }
    ExpectSame(ring, model, newest);
}

INSTANTIATE_TEST_SUITE_P(CPieceRing, CPieceRingTraffic,
                         ::testing::Values(
                             // The update node: in order, the reader applying all it read.
                             Traffic{"InOrderAppliedAtOnce", 0, 0, 0, 0, 300, 0, 0, 1},
                             // A reader that falls behind: the list grows long before it drops.
                             Traffic{"InOrderAppliedLate", 0, 0, 0, 0, 3, 0, 0, 101},
                             Traffic{"SentAgain", 300, 0, 0, 0, 20, 0, 0, 7},
                             // Most deliveries sent again: the arrival list is mostly stale places.
                             Traffic{"MostlySentAgain", 800, 0, 0, 0, 1, 0, 0, 13},
                             Traffic{"OutOfOrder", 20, 200, 0, 0, 20, 0, 0, 7},
                             Traffic{"Gapped", 20, 20, 200, 20, 20, 0, 0, 7},
                             // A full node: its oldest arrival leaves at every delivery.
                             Traffic{"Trimmed", 100, 100, 50, 5, 0, 450, 0, 7},
                             Traffic{"PiecesNotHeld", 100, 100, 50, 5, 20, 0, 300, 7}),
                         [](const ::testing::TestParamInfo<Traffic>& info) { return info.param.name; });

TEST(CPieceRing, SequencesAreUnsignedAtBothEnds)
{
    CPieceRing ring;
    for (std::uint32_t sequence : {UINT32_MAX, 0u, 0x80000000u, 1u}) {
        ring.Push(sequence);
        ring.Hold(sequence, std::to_string(sequence));
    }
    EXPECT_EQ(ring.Arrivals(), (std::vector<std::uint32_t>{UINT32_MAX, 0, 0x80000000u, 1}));
    EXPECT_EQ(ring.SequenceAt(0), 0u);
    EXPECT_EQ(ring.SequenceAt(3), UINT32_MAX);
    EXPECT_FALSE(ring.HeldAfter(UINT32_MAX));
    ASSERT_TRUE(ring.HeldAfter(0x7FFFFFFFu));
    EXPECT_EQ(ring.HeldAfter(0x7FFFFFFFu)->piece, "2147483648");
    EXPECT_FALSE(ring.HeldAfter(0x7FFFFFFFu)->last);
    ring.EraseThrough(0x80000000u);
    EXPECT_EQ(ring.Arrivals(), (std::vector<std::uint32_t>{UINT32_MAX}));
}

// A piece sent again takes the newest place: a full list drops the oldest
// arrival, which is not the smallest sequence.
TEST(CPieceRing, OldestIsTheFirstArrivalNotTheSmallestSequence)
{
    CPieceRing ring;
    for (std::uint32_t sequence : {10u, 11u, 12u, 10u})
        ring.Push(sequence);
    EXPECT_EQ(ring.Oldest(), 11u);
    ring.Erase(11);
    EXPECT_EQ(ring.Oldest(), 12u);
    EXPECT_EQ(ring.Arrivals(), (std::vector<std::uint32_t>{12, 10}));
}

// A piece listed again leaves memory until it is held anew; the pieces beside
// it keep theirs, and a read passes over it.
TEST(CPieceRing, PieceListedAgainLeavesMemory)
{
    CPieceRing ring;
    for (std::uint32_t sequence : {1u, 2u, 3u}) {
        ring.Push(sequence);
        ring.Hold(sequence, "p" + std::to_string(sequence));
    }
    EXPECT_FALSE(ring.Push(2));
    EXPECT_FALSE(ring.Held(2));
    const auto found = ring.HeldAfter(1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sequence, 3u);
    EXPECT_EQ(found->piece, "p3");
    EXPECT_TRUE(found->last);
    ring.Hold(7, "not listed");
    EXPECT_FALSE(ring.Contains(7));
}
