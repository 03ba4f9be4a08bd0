// "downlist.xml", the quick history download's list file: for each data kind
// ("GP", "QH") and type ("QDA", "QM1", "QM5") the first and last item of each
// date kind ("YEAR", "MONTH", "DAY") the server holds, and the dates that day
// archives exist for (ONEMONTH). Element and attribute names are compared
// without regard to letter case. Texts that end up in URLs or file names
// (kinds, types, date kinds, dates) must be letters, digits and "-": others
// are skipped and logged.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct DownListRange
{
    std::string start; // Starttime
    std::string end;   // Endtime
};

// kind -> type -> date kind -> range.
using DownListTree = std::map<std::string, std::map<std::string, std::map<std::string, DownListRange>>>;

struct DownList
{
    DownListTree tree;
    std::vector<std::string> allDates;   // ONEMONTH dates in file order
    std::vector<std::string> recentDays; // the three latest distinct dates, latest first
};

// The longest list read (the download's own bound, CHtttpDownThread's maxList).
inline constexpr std::size_t kMaxDownListBytes = std::size_t{4} << 20;

// Parses `body` into `list` (tree, dates, then the recent days). True when the
// root is Settings, no KIND is empty and three distinct dates were found;
// what was parsed stays in `list` either way.
bool ParseDownList(std::string_view body, DownList& list);

// Takes the three greatest distinct dates of list.allDates into
// list.recentDays; false when fewer exist (those found stay).
bool PickRecentDays(DownList& list);

// A text that may stand in a URL or a file name: not empty, at most 64
// letters, digits and "-".
bool IsSafeListText(std::string_view text);
