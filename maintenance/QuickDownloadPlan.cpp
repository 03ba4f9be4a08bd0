/*
 * Works out which archives of the download server to fetch, as a queue of URLs with a weight each.
 * BuildRangeLists first turns a date range into whole years, whole months and single days;
 * BuildRangeQueue then crosses these choices with the kinds, types and date kinds of the parsed
 * list. BuildDefaultQueue skips the range and takes the list's recent days. Both builders walk the
 * types in sorted order and carry one running weight per kind through TakeType, so the order of
 * the types affects the numbers. QuickFileName gives the local name for a queued URL.
 */
#include "maintenance/QuickDownloadPlan.h"

#include "foundation/core/StringUtil.h"

#include <algorithm>
#include <tuple>

namespace {

// Just holds a day item: "2024-01-05" has 10 characters and ".zip" 4.
constexpr std::size_t kMaxFileName = 14;

std::set<std::string> KindsOf(const DownList& list)
{
    std::set<std::string> kinds;
    for (const auto& [kind, types] : list.tree)
        kinds.insert(kind);
    return kinds;
}

// The union over all kinds, so the builders also visit a kind with types that only another kind
// lists.
std::set<std::string> TypesOf(const DownList& list)
{
    std::set<std::string> types;
    for (const auto& [kind, byType] : list.tree)
        for (const auto& [type, dates] : byType)
            types.insert(type);
    return types;
}

std::set<std::string> DateKindsOf(const DownList& list)
{
    std::set<std::string> dateKinds;
    for (const auto& [kind, byType] : list.tree)
        for (const auto& [type, dates] : byType)
            for (const auto& [dateKind, range] : dates)
                dateKinds.insert(dateKind);
    return dateKinds;
}

// Whether type `type` is taken by the choices; its factor multiplies the
// running weight `w` of the kind (and stays in it for the later types).
bool TakeType(const std::string& kind, const std::string& type, const QuickChoices& choices, std::int32_t& w)
{
    if (type == "QM1") {
        if (!choices.min1)
            return false;
        // With all three types chosen, GP starts at 11: QDA keeps 11, QM1 makes it 11 * 88 = 968
        // and QM5 968 * 22 = 21296. Without QM1 the weight for QM5 is 11 * 22 = 242.
        w *= kind == "GP" ? 88 : kind == "QH" ? 50 : 1;
    } else if (type == "QM5") {
        if (!choices.min5)
            return false;
        w *= kind == "GP" ? 22 : kind == "QH" ? 15 : 1;
    } else if (type == "QDA") {
        return choices.day;
    }
    // A type with another name is not tied to a choice: it is taken, at the weight reached so far.
    return true;
}

std::int32_t StartWeight(const std::string& kind)
{
    return kind == "GP" ? 11 : 1;
}

std::int32_t YearWeight(const std::string& kind, std::int32_t w)
{
    return kind == "GP" ? w * 150 : kind == "QH" ? w * 140 : w;
}

// QM1 does not get here, as BuildRangeQueue skips its months. Pairs not named below keep the plain
// weight.
std::int32_t MonthWeight(const std::string& kind, const std::string& type, std::int32_t w)
{
    if (kind == "GP" && type == "QDA")
        return w * 14;
    if (kind == "GP" && type == "QM5")
        return w * 25;
    if (kind == "QH" && type == "QDA")
        return w * 11;
    if (kind == "QH" && type == "QM5")
        return w * 20;
    return w;
}

std::string Url(const std::string& base, const std::string& kind, const std::string& type,
                const std::string& dateKind, const std::string& item)
{
    return base + "/" + kind + "/" + type + "/" + dateKind + "/" + item + ".zip";
}

bool InRange(const std::string& item, const DownListRange& range)
{
    // Compares as text, which is right for items of one form, such as "2023-05" between "2022-11"
    // and "2024-01". An empty range lets no item through, since no non-empty text is <= "".
    return range.start <= item && item <= range.end;
}

// The 1- and 5-minute types' items: each year becomes its twelve months, the
// greatest month also gives each of its days. Works on a copy, so that the
// later types and kinds see the lists as the user chose them.
QuickChoices MinuteItems(const QuickChoices& choices)
{
    // For the year 2023 alone this gives the months 2023-01 to 2023-12, and then the days
    // 2023-12-01 to 2023-12-31.
    QuickChoices items = choices;
    for (const auto& year : items.years)
        for (int month = 1; month <= 12; ++month)
            items.months.push_back(year + FormatString("-%02d", month));
    items.years.clear();
    if (items.months.empty())
        return items;
    const std::string latest = *std::max_element(items.months.begin(), items.months.end());
    int year = 0;
    int month = 0;
    // A month that does not read as two numbers adds no days; one outside 1 to 12 adds none
    // either, as DaysInMonth gives 0.
    if (std::sscanf(latest.c_str(), "%d-%d", &year, &month) != 2)
        return items;
    for (int day = 1; day <= DaysInMonth(year, month); ++day)
        items.days.push_back(latest + FormatString("-%02d", day));
    return items;
}

} // namespace

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Covers the range with the largest items available, which may reach beyond it. From 2022-11-15 to
// 2024-03-10, with 2024-03 as the current month, it adds the years 2022 and 2023, the months
// 2024-01 and 2024-02, and the days 2024-03-01 to 2024-03-10. The lists are appended to, not
// cleared; false leaves them untouched.
bool BuildRangeLists(QuickDate start, QuickDate end, int currentYear, int currentMonth, QuickChoices& choices)
{
    if (std::tie(end.year, end.month, end.day) < std::tie(start.year, start.month, start.day))
        return false;
    int monthFrom = start.month;
    int dayFrom = start.day;
    if (end.year > start.year) {
        for (int year = start.year; year < end.year; ++year)
            choices.years.push_back(FormatString("%d", year));
        // The earlier years are taken whole, so the end year counts from its first day and the
        // start's month and day no longer matter.
        monthFrom = 1;
        dayFrom = 1;
    }
    // A past end year is taken as a whole year, even when the range ends in its middle, and needs
    // no months or days.
    if (end.year < currentYear) {
        choices.years.push_back(FormatString("%d", end.year));
        return true;
    }
    if (monthFrom < end.month) {
        for (int month = monthFrom; month < end.month; ++month)
            choices.months.push_back(FormatString("%d-%02d", end.year, month));
        dayFrom = 1;
    }
    // A month that is already over is added whole, and its days up to the end follow as well:
    // 2024-03-05 to 2024-03-10 looked at in May gives the month 2024-03 and six days.
    if (currentMonth > end.month)
        choices.months.push_back(FormatString("%d-%02d", end.year, end.month));
    for (int day = dayFrom; day <= end.day; ++day)
        choices.days.push_back(FormatString("%d-%02d-%02d", end.year, end.month, day));
    return true;
}

QuickQueue BuildDefaultQueue(const std::string& base, const DownList& list, const QuickChoices& choices)
{
    QuickQueue queue;
    const std::set<std::string> types = TypesOf(list);
    for (const auto& kind : KindsOf(list)) {
        if (!choices.kinds.count(kind))
            continue;
        // Starts afresh for each kind, so that the factors of one kind do not carry over to the
        // next.
        std::int32_t w = StartWeight(kind);
        for (const auto& type : types) {
            if (!TakeType(kind, type, choices, w))
                continue;
            for (const auto& date : list.recentDays)
                queue[Url(base, kind, type, "DAY", date)] = w;
        }
    }
    return queue;
}

QuickQueue BuildRangeQueue(const std::string& base, const DownList& list, const QuickChoices& choices)
{
    QuickQueue queue;
    const std::set<std::string> types = TypesOf(list);
    const std::set<std::string> dateKinds = DateKindsOf(list);
    const std::set<std::string> listed(list.allDates.begin(), list.allDates.end());
    for (const auto& kind : KindsOf(list)) {
        if (!choices.kinds.count(kind))
            continue;
        std::int32_t w = StartWeight(kind);
        for (const auto& type : types) {
            // Has to be called once per type and in order, because it also multiplies `w`.
            if (!TakeType(kind, type, choices, w))
                continue;
            const bool minutes = type == "QM1" || type == "QM5";
            // Expanded per type from the untouched `choices`, so day bars still see whole years
            // where the minute types see months.
            const QuickChoices items = minutes ? MinuteItems(choices) : choices;
            for (const auto& dateKind : dateKinds) {
                // Minute types have no use for YEAR, as MinuteItems has emptied the years; QM1
                // skips MONTH too and is fetched by days only.
                if ((dateKind == "YEAR" && minutes) || (dateKind == "MONTH" && type == "QM1"))
                    continue;
                // Stays empty when this kind lacks the type or the date kind, and InRange then
                // refuses each year and month.
                DownListRange range;
                if (auto k = list.tree.find(kind); k != list.tree.end())
                    if (auto t = k->second.find(type); t != k->second.end())
                        if (auto d = t->second.find(dateKind); d != t->second.end())
                            range = d->second;
                if (dateKind == "YEAR") {
                    for (const auto& year : items.years)
                        if (InRange(year, range))
                            queue[Url(base, kind, type, dateKind, year)] = YearWeight(kind, w);
                } else if (dateKind == "MONTH") {
                    for (const auto& month : items.months)
                        if (InRange(month, range))
                            queue[Url(base, kind, type, dateKind, month)] = MonthWeight(kind, type, w);
                } else if (dateKind == "DAY") {
                    // Days are checked against the ONEMONTH dates, not against `range`, so a day
                    // without an archive, such as one added by MinuteItems, drops out here.
                    for (const auto& day : items.days)
                        if (listed.count(day))
                            queue[Url(base, kind, type, dateKind, day)] = w;
                }
            }
        }
    }
    return queue;
}

std::string QuickFileName(const std::string& url)
{
    const std::size_t slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    // A longer last part is cut, its extension included; a URL without a slash is taken as the
    // name itself.
    if (name.size() > kMaxFileName)
        name.resize(kMaxFileName);
    return name;
}
