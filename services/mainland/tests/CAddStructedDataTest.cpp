// The code-table reader: the code chain, the merge of an update into the
// whole table (by the table of cases), and the nodes that cannot be read.
#include "services/mainland/CAddStructedData.h"

#include "foundation/store/CDataManager.h"
#include "services/mainland/tests/MainlandTestSupport.h"
#include "testsupport/StoreTestSupport.h"

#include <gtest/gtest.h>

using mainland::MainlandCodeTableRecord;
using mltest::CodeRow;

namespace {

MainlandCodeTableRecord Rec(std::int32_t code, const std::string& name = "", const std::string& label = "")
{
    // The copies below do not check lengths: a name may have at most 32 bytes and a label 10.
    // Shorter texts keep the NUL padding of the zeroed fields.
    MainlandCodeTableRecord r;
    r.code = code;
    std::copy(name.begin(), name.end(), r.name.begin());
    std::copy(label.begin(), label.end(), r.label.begin());
    return r;
}

std::vector<std::int32_t> Codes(const CAddStructedData::RecordList& list)
{
    std::vector<std::int32_t> codes;
    for (const auto& r : list)
        codes.push_back(r.code);
    return codes;
}

struct Store
{
    Store() { EXPECT_EQ(store.Initialize(), 1); }
    ~Store() { store.Release(); }
    void Put(std::uint16_t last, const std::string& bytes)
    {
        // `last` picks the node of service 513: 0xFFFF for the whole table, 0xFFFE for the update.
        store.SetDataByPath(NodePath{513, last}, 1, 1, mltest::kPieces, 1, bytes, 0);
    }
    // Declared before the store, so it is constructed first and destroyed after it.
    CTempHome home;
    CDataManager store;
};

} // namespace

TEST(CAddStructedData, MergeTable)
{
    struct Case
    {
        const char* what;
        std::vector<MainlandCodeTableRecord> stored, added;
        std::vector<std::int32_t> codes;
        // In these cases the result is 1 when an update record replaces a stored one or goes in
        // before one, and 0 when records are only appended, are equal or meet an empty list.
        int result, unchanged;
    };
    const std::vector<Case> cases = {
        {"an update with a changed, an inserted and an appended code",
         {Rec(1), Rec(5, "old"), Rec(9)},
         {Rec(5, "new"), Rec(7), Rec(12)},
         {1, 5, 7, 9, 12},
         1,
         0},
        {"records equal to the stored ones change nothing",
         {Rec(1, "a"), Rec(5, "b")},
         {Rec(5, "b")},
         {1, 5},
         0,
         1},
        {"codes all above the stored ones are appended in order",
         {Rec(1), Rec(2)},
         {Rec(30), Rec(10)},
         {1, 2, 10, 30},
         0,
         0},
        {"an empty stored list takes the update, sorted", {}, {Rec(9), Rec(-3)}, {-3, 9}, 0, 0},
        {"codes compare signed", {Rec(5)}, {Rec(-1)}, {-1, 5}, 1, 0},
    };
    for (const auto& c : cases) {
        // The merge takes both lists by non-const reference and the cases are const, so each run
        // works on copies.
        auto stored = c.stored;
        auto added = c.added;
        // Starts at a value no case expects, so the check fails if the merge does not write it.
        int unchanged = -1;
        EXPECT_EQ(CAddStructedData::CoalitionHistoryData(stored, added, unchanged), c.result) << c.what;
        EXPECT_EQ(unchanged, c.unchanged) << c.what;
        EXPECT_EQ(Codes(stored), c.codes) << c.what;
    }
}

TEST(CAddStructedData, UpdateRecordReplacesTheStoredOneAndOfEqualUpdateCodesTheLastWins)
{
    CAddStructedData::RecordList stored = {Rec(1), Rec(5, "old")};
    // Code 5 comes twice with 3 between, so sorting the update must keep equal codes in their
    // order of arrival, or "first" could win.
    CAddStructedData::RecordList added = {Rec(5, "first"), Rec(3, "x"), Rec(5, "last")};
    int unchanged = 0;
    EXPECT_EQ(CAddStructedData::CoalitionHistoryData(stored, added, unchanged), 1);
    ASSERT_EQ(Codes(stored), (std::vector<std::int32_t>{1, 3, 5}));
    EXPECT_EQ(stored[2].Name(), "last");
}

TEST(CAddStructedData, MergeBeyondItsBoundFailsAndLeavesTheStoredList)
{
    CAddStructedData::RecordList stored = {Rec(1), Rec(5)};
    CAddStructedData::RecordList added = {Rec(2), Rec(7), Rec(9)};
    int unchanged = 0;
    // The two lists share no code, so the merge would hold 2 + 3 = 5 records, one above the bound
    // of 4. The failure must be noticed before the stored list is altered.
    EXPECT_EQ(CAddStructedData::CoalitionHistoryData(stored, added, unchanged, 4), -1);
    EXPECT_EQ(Codes(stored), (std::vector<std::int32_t>{1, 5}));
}

TEST(CAddStructedData, CodeChainDecodes)
{
    // Stored a, a^b, b^c give a, b, c.
    const std::int32_t a = 600000, b = 600036, c = 601318;
    // Each code is recovered by XOR with the decoded code before it, not with the stored value.
    // The second entry is stored as 600000 ^ 600036 = 36, and 600000 ^ 36 gives 600036 back. The
    // first is stored plain.
    CAddStructedData::RecordList list = {Rec(a), Rec(a ^ b), Rec(b ^ c)};
    CAddStructedData::DecodeCodeChain(list);
    EXPECT_EQ(Codes(list), (std::vector<std::int32_t>{a, b, c}));
}

TEST(CAddStructedData, ReadCodeTableMergesTheUpdateIntoTheWholeNode)
{
    Store s;
    s.Put(0xFFFF, mltest::Packed(mltest::CodeTableBytes(
                      {{1, "A", "000001"}, {5, "B-old", "000005"}, {9, "C", "000009"}})));
    s.Put(0xFFFE, mltest::Packed(mltest::CodeTableBytes({{5, "B-new", "000005"}, {7, "D", "000007"}})));
    // The path names only the service; the reader itself adds the last component for the whole and
    // the update node. Code 5 is replaced in place and 7 goes in before 9, which fixes the indexes
    // checked below.
    auto table = CAddStructedData::ReadCodeTable(s.store, NodePath{513});
    ASSERT_TRUE(table);
    EXPECT_EQ(Codes(*table), (std::vector<std::int32_t>{1, 5, 7, 9}));
    EXPECT_EQ((*table)[1].Name(), "B-new");
    EXPECT_EQ((*table)[2].Label(), "000007");
}

TEST(CAddStructedData, ReadCodeTableEdgeCases)
{
    const std::string two = mltest::Packed(mltest::CodeTableBytes({{1, "A", "1"}, {2, "B", "2"}}));
    const std::string update = mltest::Packed(mltest::CodeTableBytes({{8, "U", "8"}, {3, "V", "3"}}));
    struct Case
    {
        const char* what;
        std::string whole, update;
        std::vector<std::int32_t> codes;
    };
    // The two nodes fail differently. A whole node that is present but unreadable empties the
    // table even beside a good update, while a missing one lets the update stand alone. An
    // unreadable update leaves the whole table as it was. The 45-byte node is one byte short of a
    // record, and the 47-byte one holds a record and a remainder.
    const std::vector<Case> cases = {
        {"no whole node: the update alone, sorted", "", update, {3, 8}},
        {"a whole node of less than one record: an empty table",
         mltest::Packed(std::string(45, 'x')),
         update,
         {}},
        {"a whole node that does not unpack: an empty table", "not a block at all", update, {}},
        {"an update that does not unpack: the whole table", two, "garbage!!", {1, 2}},
        {"an update of less than a record: the whole table",
         two,
         mltest::Packed(std::string(20, 'u')),
         {1, 2}},
        {"46 bytes and one more: one record",
         mltest::Packed(mltest::CodeTableBytes({{4, "A", "4"}}) + "z"),
         "",
         {4}},
    };
    for (const auto& c : cases) {
        // A new store for each case, so no node is left over from the one before.
        Store s;
        // An empty text skips Put, so the node is absent and not merely stored without bytes.
        if (!c.whole.empty())
            s.Put(0xFFFF, c.whole);
        if (!c.update.empty())
            s.Put(0xFFFE, c.update);
        auto table = CAddStructedData::ReadCodeTable(s.store, NodePath{513});
        // Even the cases that expect no codes must return a table, so failure to read shows as an
        // empty list and not as null.
        ASSERT_TRUE(table) << c.what;
        EXPECT_EQ(Codes(*table), c.codes) << c.what;
    }
}
