// The data-management rows: markets with a stock table, single stocks added
// by "SH600050" once each, and the clearing that counts what it cleared.
#include "maintenance/CClearDataRows.h"

#include "DownloadTestSupport.h"

#include <gtest/gtest.h>

using namespace download_test;

// Of the three services only SH gets a market row: SZ has an empty stock table and XX has the id
// -1.
TEST(CClearDataRows, MarketRowsAndEachStockOnce)
{
    CCatalogue catalogue(7);
    catalogue.Service(1, 513, {600050, 600051}, "SH");
    catalogue.Service(1, 514, {}, "SZ");
    catalogue.Service(-1, 99, {5}, "XX");
    CClearDataRows rows(catalogue.settings.Session());
    rows.FillMarketList();
    ASSERT_EQ(rows.m_rows.size(), 1u);
    EXPECT_EQ(rows.m_rows[0].text.bytes, "svc513(SH)");

    // The market is found in any case, and the new row comes after the market row, hence index 1.
    const int row = rows.AddStock("sh600050");
    ASSERT_EQ(row, 1);
    EXPECT_EQ(rows.m_rows[1].text.bytes, "n600050(SH600050)");
    EXPECT_TRUE(rows.m_rows[1].ticked);
    EXPECT_EQ(rows.AddStock("  Sh600050 \t"), 1) << "the same stock finds its row";
    EXPECT_EQ(rows.m_rows.size(), 2u);
    EXPECT_EQ(rows.AddStock("SZ600050"), -1) << "no such stock";
    EXPECT_EQ(rows.AddStock("HK600050"), -1) << "no such market";
}

TEST(CClearDataRows, ClearingCountsWhatWasCleared)
{
    CCatalogue catalogue(7);
    catalogue.Service(1, 513, {1, 2}, "SH");
    catalogue.Service(2, 514, {3}, "SZ");
    CClearDataRows rows(catalogue.settings.Session());
    rows.FillMarketList();
    std::vector<std::pair<int, int>> progress;
    auto record = [&](int position, int range) { progress.emplace_back(position, range); };
    EXPECT_EQ(rows.Clear(61443, record), 0) << "nothing ticked";
    // Even with nothing to clear, progress is reported once, as 0 of 0.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0}}));

    rows.m_rows[0].ticked = true;
    // The two markets hold rows 0 and 1. The added stock is ticked from the start, so the range
    // below is the two stocks of SH plus this one, 3, reported before the first and after each.
    ASSERT_EQ(rows.AddStock("SZ3"), 2);
    progress.clear();
    EXPECT_EQ(rows.Clear(61444, record), 3);
    EXPECT_EQ(catalogue.log,
              (std::vector<std::string>{"clear 513:1:61444", "clear 513:2:61444", "clear 514:3:61444"}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));

    // The single stock's service is gone: its row clears and counts nothing.
    catalogue.settings.m_mapServiceType.erase(2);
    // The change to the map must be announced before the rows are cleared again. Then the stock's
    // row stays in the list, but only the two stocks of SH are cleared and counted.
    catalogue.settings.CatalogueChanged();
    catalogue.log.clear();
    EXPECT_EQ(rows.Clear(61443, record), 2);
    EXPECT_EQ(catalogue.log.size(), 2u);
}
