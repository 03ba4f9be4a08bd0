// The whole-market quote map: its erasure count and the order of its entries
// it keeps while they are added above one another.
#include "session/CSnapshotMap.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

MktSnapshotEntry Quote(std::int32_t time)
{
    MktSnapshotEntry e;
    e.time = time;
    return e;
}

// The codes of the known order, or {-1} when the map does not know it.
std::vector<std::int32_t> KnownCodes(const CSnapshotMap& map)
{
    const auto* order = map.KnownOrder();
    if (!order)
        return {-1};
    std::vector<std::int32_t> codes;
    for (const auto entry : *order)
        codes.push_back(entry->first);
    return codes;
}

std::vector<std::int32_t> CodesInOrder(std::span<const CSnapshotMap::iterator> order)
{
    std::vector<std::int32_t> codes;
    for (const auto entry : order)
        codes.push_back(entry->first);
    return codes;
}

} // namespace

TEST(CSnapshotMap, KnowsItsOrderWhileEntriesAreAddedAboveEveryOther)
{
    CSnapshotMap map;
    EXPECT_EQ(KnownCodes(map), (std::vector<std::int32_t>{}));
    map.emplace_hint(map.end(), 1, Quote(1));
    map.insert_or_assign(5, Quote(5));
    map[9] = Quote(9);
    EXPECT_EQ(KnownCodes(map), (std::vector<std::int32_t>{1, 5, 9}));
    // Assignments to entries there are keep it, and so does an add of a code
    // that is there.
    map.insert_or_assign(5, Quote(50));
    map[1].time = 10;
    map.emplace_hint(map.end(), 9, Quote(90));
    EXPECT_EQ(KnownCodes(map), (std::vector<std::int32_t>{1, 5, 9}));
    EXPECT_EQ(map.KnownOrder()->at(1)->second.time, 50);
    // A key erased that is not there changes nothing.
    EXPECT_EQ(map.erase(7), 0u);
    EXPECT_EQ(KnownCodes(map), (std::vector<std::int32_t>{1, 5, 9}));
}

TEST(CSnapshotMap, ForgetsItsOrderOnAnyOtherChangeAndLearnsItAgainByAWalk)
{
    struct Case
    {
        const char* change;
        void (*apply)(CSnapshotMap&);
    };
    const Case cases[] = {
        {"added below the highest", [](CSnapshotMap& m) { m.insert_or_assign(4, Quote(4)); }},
        {"added below by index", [](CSnapshotMap& m) { m[0] = Quote(0); }},
        {"added below with a hint", [](CSnapshotMap& m) { m.emplace_hint(m.end(), 2, Quote(2)); }},
        {"erased by iterator", [](CSnapshotMap& m) { m.erase(m.find(5)); }},
        {"erased by key", [](CSnapshotMap& m) { m.erase(1); }},
        {"replaced",
         [](CSnapshotMap& m) {
             m = CSnapshotMap::Map{{3, Quote(3)}, {8, Quote(8)}};
         }},
        {"copied over",
         [](CSnapshotMap& m) {
             CSnapshotMap other;
             other[6] = Quote(6);
             other[2] = Quote(2);
             m = other;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        CSnapshotMap map;
        for (std::int32_t code : {1, 5, 9})
            map[code] = Quote(code);
        c.apply(map);
        EXPECT_EQ(map.KnownOrder(), nullptr);
        std::vector<std::int32_t> expected;
        for (const auto& [code, quote] : map)
            expected.push_back(code);
        EXPECT_EQ(CodesInOrder(map.InOrder()), expected);
        EXPECT_EQ(KnownCodes(map), expected);
        // Learnt again, it grows with entries added above every other.
        map[100] = Quote(100);
        expected.push_back(100);
        EXPECT_EQ(KnownCodes(map), expected);
    }
}

TEST(CSnapshotMap, AClearedMapKnowsItsOrderAgainAndCountsTheErasure)
{
    CSnapshotMap map;
    map[5] = Quote(5);
    map[1] = Quote(1);
    EXPECT_EQ(map.KnownOrder(), nullptr);
    const auto erasures = map.Erasures();
    map.clear();
    EXPECT_EQ(map.Erasures(), erasures + 1);
    EXPECT_EQ(KnownCodes(map), (std::vector<std::int32_t>{}));
    map[3] = Quote(3);
    EXPECT_EQ(KnownCodes(map), (std::vector<std::int32_t>{3}));
    // A copy knows the order of its own entries only when it is empty.
    const CSnapshotMap copy(map);
    EXPECT_EQ(copy.KnownOrder(), nullptr);
    const CSnapshotMap empty{CSnapshotMap()};
    EXPECT_EQ(KnownCodes(empty), (std::vector<std::int32_t>{}));
}
