// The code table finds every value it holds, at the address it was made at,
// through growth of its index and after erasures, and finds nothing else.
#include "services/mainland/CCodeTable.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <vector>

namespace {

struct Value
{
    std::int32_t code = 0;
};

// Codes that share the index's slots (multiples of a power of two, near
// neighbours), the extremes of the 32 bits and many in between.
std::vector<std::int32_t> Codes(std::size_t count)
{
    std::vector<std::int32_t> codes = {1,
                                       -1,
                                       std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min(),
                                       600000,
                                       600001,
                                       1 << 20,
                                       2 << 20,
                                       3 << 20};
    for (std::size_t i = 0; codes.size() < count; ++i)
        codes.push_back(static_cast<std::int32_t>(100000 + 7 * i));
    return codes;
}

} // namespace

TEST(CCodeTable, FindsEveryValueAtItsAddressAsTheIndexGrowsAndAfterErasures)
{
    struct Case
    {
        std::size_t count;
        std::size_t reserved; // Reserve before the values are made (0: none)
    };
    for (const Case c :
         {Case{1, 0}, Case{9, 0}, Case{40, 0}, Case{5000, 0}, Case{5000, 5000}, Case{300, 10}}) {
        SCOPED_TRACE(c.count);
        CCodeTable<Value> table;
        EXPECT_EQ(table.Find(600000), nullptr); // an empty table
        if (c.reserved != 0)
            table.Reserve(c.reserved);
        const auto codes = Codes(c.count);
        std::map<std::int32_t, Value*> made;
        for (const auto code : codes) {
            const auto [value, fresh] = table.TryEmplace(code);
            ASSERT_TRUE(fresh);
            value->code = code;
            made[code] = value;
        }
        EXPECT_EQ(table.TryEmplace(codes.front()).second, false);
        EXPECT_EQ(&table[codes.back()], made[codes.back()]);
        EXPECT_EQ(table.Size(), codes.size());
        for (const auto& [code, value] : made)
            ASSERT_EQ(table.Find(code), value) << code;
        EXPECT_EQ(table.Find(0), nullptr);
        EXPECT_EQ(table.Find(99999), nullptr);

        // Every other value dropped: the rest stay where they were.
        table.EraseIf([](std::int32_t code, const Value&) { return code % 2 == 0; });
        for (const auto& [code, value] : made)
            ASSERT_EQ(table.Find(code), code % 2 == 0 ? nullptr : value) << code;
        std::size_t walked = 0;
        for (const auto& [code, value] : table) {
            EXPECT_EQ(value.code, code);
            ++walked;
        }
        EXPECT_EQ(walked, table.Size());
        // A dropped code comes back as a fresh value.
        if (made.count(600000)) {
            EXPECT_TRUE(table.TryEmplace(600000).second);
        }
    }
}
