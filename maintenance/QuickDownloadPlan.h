// The quick history download's queue: which archive URLs a run fetches, with
// their progress weights, from the list file and a copy of the page's
// choices. A run of the default mode takes the three latest dates of the list
// file; a range run takes the whole years, months and days between the two
// dates the user picked.
#pragma once

#include "maintenance/DownList.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The page's choices as a work item carries them (the worker never reads the page).
struct QuickChoices
{
    bool min1 = false;               // 1075
    bool min5 = false;               // 1077
    bool day = true;                 // 1076
    bool block = false;              // 1095
    bool rangeMode = false;          // 1080 checked (else 1079, the three latest dates)
    std::set<std::string> kinds;     // the checked rows' kinds ("GP", "QH")
    std::vector<std::string> years;  // "%d"
    std::vector<std::string> months; // "%d-%02d"
    std::vector<std::string> days;   // "%d-%02d-%02d"
};

struct QuickDate
{
    int year = 0;
    int month = 0;
    int day = 0;
};

// URL -> weight, in ascending text order of the URL.
using QuickQueue = std::map<std::string, std::int32_t>;

// The range run's items from the two picked dates and today's year and month
// (into choices.years/months/days). False, with nothing added, when the end
// lies before the start.
bool BuildRangeLists(QuickDate start, QuickDate end, int currentYear, int currentMonth,
                     QuickChoices& choices);

// The queue of a default run (the list's recent days) and of a range run,
// below `base` (the history-data endpoint).
QuickQueue BuildDefaultQueue(const std::string& base, const DownList& list, const QuickChoices& choices);
QuickQueue BuildRangeQueue(const std::string& base, const DownList& list, const QuickChoices& choices);

// The file name a URL is saved under: the text after its last "/", at most 14 characters.
std::string QuickFileName(const std::string& url);

// Days of the month (28 to 31); 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

namespace QuickUrl {
constexpr const char* kList = "/DOWNLIST/downlist.xml";
constexpr const char* kBlocks = "/StkBlock/StkBlock.zip";
constexpr const char* kBlocksName = "StkBlock.zip";
constexpr std::int32_t kBlocksWeight = 20;
} // namespace QuickUrl
