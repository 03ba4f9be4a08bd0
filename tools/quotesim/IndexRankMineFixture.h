// The nodes of the index day history (2062), ranking tables (2060, 2061),
// information mine (2058) and group information (2049) services that quotesim
// serves with `--content SEED`, drawn from the seed; tests build the same
// model and compare. Times are whole days before today (UTC midnight), so a
// test and the simulator agree unless midnight passes between them.
#pragma once

#include "foundation/store/NodePath.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class SimFixture;

namespace SimContent {

struct IndexDay
{
    std::int32_t date = 0; // yyyymmdd; some are no calendar day or before 1970
    std::array<float, 10> values{};
};

struct RankStock
{
    std::string code, name; // GBK name
    std::int32_t time = 0;
    double start = 0, markup = 0;
};

struct MineItem
{
    std::int32_t id = 0, exchange = 2;
    std::string number, title; // GBK title
    std::int32_t first = 0, second = 0, sequence = 0, segment = 0;
    std::string body; // its text
};

struct GroupMessage
{
    std::int32_t id = 0, reset = 0, time = 0;
    std::string title; // GBK, parts joined by backslashes
    std::string body;
};

struct IndexRankMine
{
    // 2062: the day records of SH000001 (code 1), the same under selectors 0-2.
    std::int32_t indexCode = 1;
    std::vector<IndexDay> days;
    // 2060 and 2061: the tables of one code.
    std::int32_t rankCode = 9;
    std::vector<std::pair<std::string, std::int32_t>> rankIndex; // 0xF314: name, value
    std::vector<std::array<std::int32_t, 14>> rankDays;          // 0xF313: time, 12 figures, name index
    std::vector<std::string> rankNames;                          // 0xF313: the names a name index picks
    std::vector<std::array<std::int32_t, 20>> rankSh;            // 0xF315: time, number, 18 figures
    std::vector<RankStock> stocks1, stocks0, older, recent;      // 0xF316, 0xF317, 0xF318, 0xF319
    RankStock pushedRecent;                                      // `push 2061,9,0xF319` adds it
    std::vector<std::array<std::int32_t, 5>> codes;              // 0xF31A
    // 2058: agent 7; market lists of 513 and 514 (title, items), one more by push;
    // SH600000's item list and bodies.
    std::int32_t mineAgent = 7;
    std::string mineTitle;
    std::map<std::uint16_t, std::vector<MineItem>> marketItems;
    std::map<std::uint16_t, MineItem> pushedMarketItem;
    std::vector<MineItem> stockItems; // SH600000
    // 2049: group 5; its template, index (two records, then a push adding a
    // reset record and a new one) and bodies.
    std::int32_t group = 5;
    std::string groupTemplate;
    std::vector<GroupMessage> messages, pushedMessages;
};

IndexRankMine MakeIndexRankMine(std::uint32_t seed);
// The UTC date (yyyymmdd) of seconds since 1970.
std::int32_t UtcDateOf(std::int64_t seconds);
// Seconds since 1970 of today's UTC midnight.
std::int32_t TodayMidnight();
std::string IndexDayData(const std::vector<IndexDay>& days);
std::string RankStockData(const std::vector<RankStock>& stocks);
std::string MineListData(const std::string& title, const std::vector<MineItem>& items);
std::string MineRecord(const MineItem& item);
std::string GroupIndexData(const std::vector<GroupMessage>& messages);
void AddIndexRankMineNodes(const IndexRankMine& model, SimFixture& fixture);
std::vector<std::string> DescribeIndexRankMine(const IndexRankMine& model, const std::string& head);

} // namespace SimContent
