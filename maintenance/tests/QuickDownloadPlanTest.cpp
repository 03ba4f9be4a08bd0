// The quick history download's list file, queues, weights and file names,
// from the worked examples of its description.
#include "maintenance/QuickDownloadPlan.h"

#include "foundation/codec/MarkupReader.h"
#include "maintenance/DownList.h"
#include "testsupport/CCountedPugiMemory.h"

#include <gtest/gtest.h>

namespace {

// The queue's keys are whole URLs below this base: kind, type, date type, then the date with
// ".zip".
const std::string kBase = "http://h/History/data";

// Wraps the two parts as they are, without escaping: kinds is ready markup, dates the
// comma-separated text of ONEMONTH.
std::string ListFile(const std::string& kinds, const std::string& dates)
{
    return "<Settings>" + kinds + "<ONEMONTH>" + dates + "</ONEMONTH></Settings>";
}

// Only QDA carries a date range. QM1 and QM5 have none, which shows that the default queue takes
// the recent days without one.
const std::string kGpAllTypes = "<KIND><Kind>GP</Kind>"
                                "<TYPE><Type>QDA</Type><Date Datetype=\"DAY\" Starttime=\"2014-01-01\" "
                                "Endtime=\"2014-12-31\"/></TYPE>"
                                "<TYPE><Type>QM1</Type></TYPE><TYPE><Type>QM5</Type></TYPE></KIND>";

// Mended: the list was loaded whole: 4 MiB of tiny elements (the longest list
// the download takes) cost the parse over 64 MB. Now the markup reader
// refuses it before it builds anything; a list within the bound still reads.
TEST(ParseDownList, AFloodOfTinyElementsCostsTheParseAFewMegabytes)
{
    DownList list;
    // Has to stand before the parse, so that the peak read below covers what the parse took.
    CCountedPugiMemory counted;
    EXPECT_FALSE(ParseDownList(TinyElementFlood("<Settings>", kMaxDownListBytes, "</Settings>"), list));
    EXPECT_LT(PugiMemory::peak, kFloodParseBytesAtMost);
}

// The same for every shape on which the reader's count and the library may
// not agree (a quote in a comment of a document type's internal subset): the
// library holds at most a copy of the list, its conversion, and the bound's
// records.
TEST(ParseDownList, EveryShapeOfAFloodCostsTheLibraryAtMostItsBound)
{
    for (const MarkupShape& shape : kMarkupShapes) {
        SCOPED_TRACE(shape.name);
        // 2 MiB of flood between the tags; the bound below is reckoned from the size of the
        // finished text, tags included.
        const std::string text = ShapedFlood(shape, "<Settings>", std::size_t{2} << 20, "</Settings>");
        DownList list;
        CCountedPugiMemory counted;
        EXPECT_FALSE(ParseDownList(text, list));
        EXPECT_LE(PugiMemory::peak, LibraryBytesAtMost(text.size(), kMarkupNodes, true));
    }
}

TEST(ParseDownList, TheThreeLatestDistinctDatesAreTheRecentDays)
{
    DownList list;
    EXPECT_TRUE(
        ParseDownList(ListFile(kGpAllTypes, "2014-08-26,2014-08-29,2014-08-27,2014-08-28,2014-08-29"), list));
    // The dates come newest first and 2014-08-29, listed twice, counts once; 2014-08-26 is the
    // fourth and falls out. allDates still keeps all five entries, the repeated one too.
    EXPECT_EQ(list.recentDays, (std::vector<std::string>{"2014-08-29", "2014-08-28", "2014-08-27"}));
    EXPECT_EQ(list.allDates.size(), 5u);
    EXPECT_EQ(list.tree.at("GP").at("QDA").at("DAY").end, "2014-12-31");

    DownList two;
    // Three dates but only two distinct ones make the list invalid. The recent days are filled in
    // all the same, so a false result does not mean an empty list.
    EXPECT_FALSE(ParseDownList(ListFile(kGpAllTypes, "2014-08-26,2014-08-29,2014-08-26"), two));
    EXPECT_EQ(two.recentDays, (std::vector<std::string>{"2014-08-29", "2014-08-26"}));
}

TEST(ParseDownList, NamesAreMatchedWithoutCaseAndBadListsAreInvalid)
{
    DownList lower;
    // Element and attribute names are mixed in case here, while the values QH, QDA and YEAR serve
    // as keys just as they are written.
    EXPECT_TRUE(ParseDownList("<settings><kind><KIND>QH</KIND><type><TYPE>QDA</TYPE><date DATETYPE=\"YEAR\" "
                              "starttime=\"2010\" ENDTIME=\"2013\"/></type></kind>"
                              "<onemonth>2014-01-02,2014-01-03,2014-01-06</onemonth></settings>",
                              lower));
    EXPECT_EQ(lower.tree.at("QH").at("QDA").at("YEAR").start, "2010");

    // A wrong root, a text that is no markup, and a list whose only kind is empty: three good
    // dates do not make up for the missing kind.
    for (const std::string& bad : {std::string("<List/>"), std::string("not xml"),
                                   ListFile("<KIND/>", "2014-01-02,2014-01-03,2014-01-06")}) {
        DownList list;
        EXPECT_FALSE(ParseDownList(bad, list)) << bad;
    }
}

TEST(ParseDownList, TextsThatWouldReachAUrlOrAFileNameMustBePlain)
{
    DownList list;
    // The result is not looked at: only two dates survive, too few for a valid list. What counts
    // is what was kept.
    ParseDownList(ListFile("<KIND><Kind>../GP</Kind><TYPE><Type>QDA</Type></TYPE></KIND>"
                           "<KIND><Kind>QH</Kind><TYPE><Type>Q/DA</Type></TYPE><TYPE><Type>QM1</Type>"
                           "<Date Datetype=\"DAY?x\"/><Date Datetype=\"DAY\"/></TYPE></KIND>",
                           "2014-01-02,../../x,2014-01-03%00,2014-01-06"),
                  list);
    // A bad name drops its own level and what is below it, not its neighbours: "../GP" takes its
    // whole kind along, "Q/DA" only that type, and "DAY?x" only that date entry beside the good
    // DAY.
    EXPECT_EQ(list.tree.size(), 1u);
    ASSERT_EQ(list.tree.count("QH"), 1u);
    EXPECT_EQ(list.tree.at("QH").size(), 1u);
    EXPECT_EQ(list.tree.at("QH").at("QM1").size(), 1u);
    EXPECT_EQ(list.allDates, (std::vector<std::string>{"2014-01-02", "2014-01-06"}));
}

TEST(QuickQueue, DefaultRunWeightsMultiplyAlongTheTypes)
{
    DownList list;
    ParseDownList(ListFile(kGpAllTypes, "2014-08-27,2014-08-28,2014-08-29"), list);
    QuickChoices choices;
    choices.min1 = choices.min5 = choices.day = true;
    choices.kinds = {"GP"};
    const QuickQueue queue = BuildDefaultQueue(kBase, list, choices);
    // Three types times the three recent days.
    ASSERT_EQ(queue.size(), 9u);
    // The factors build up from type to type: QDA weighs 11, QM1 11 x 88 = 968, and QM5 968 x 22 =
    // 21296.
    EXPECT_EQ(queue.at(kBase + "/GP/QDA/DAY/2014-08-29.zip"), 11);
    EXPECT_EQ(queue.at(kBase + "/GP/QM1/DAY/2014-08-27.zip"), 968);
    EXPECT_EQ(queue.at(kBase + "/GP/QM5/DAY/2014-08-28.zip"), 21296);
    std::int32_t total = 0;
    for (const auto& [url, weight] : queue)
        total += weight;
    EXPECT_EQ(total, 3 * (11 + 968 + 21296));

    choices.kinds = {"QH"}; // a kind the list does not name
    EXPECT_TRUE(BuildDefaultQueue(kBase, list, choices).empty());
    choices.kinds = {"GP"};
    // With both minute types off, QDA alone is left, with one file for each recent day.
    choices.min1 = choices.min5 = false;
    EXPECT_EQ(BuildDefaultQueue(kBase, list, choices).size(), 3u);
}

// One picked range and the lists it must give; year and month are the current ones, on which the
// split depends.
struct RangeCase
{
    const char* name;
    QuickDate start, end;
    int year, month;
    std::vector<std::string> years, months, days;
};

// Both ends are included and days get two digits: "2014-02" with 1 and 10 gives "2014-02-01" to
// "2014-02-10". Such a text takes 11 bytes with its zero, so 16 are enough.
std::vector<std::string> DaysOf(const std::string& month, int first, int last)
{
    std::vector<std::string> days;
    for (int d = first; d <= last; ++d) {
        char text[16];
        std::snprintf(text, sizeof text, "%s-%02d", month.c_str(), d);
        days.push_back(text);
    }
    return days;
}

TEST(QuickRange, PickedDatesBecomeYearsMonthsAndDays)
{
    // Years before the current one are taken whole, so 5 November 2013 widens to all of 2013. In
    // the current year the months before the current one are taken whole, and the end month is
    // also listed day by day up to the end date: February 2014 appears as a month and as days 1 to
    // 10. The days begin at the start date only when both dates share a month. The current month
    // gives days alone, and an end in an earlier year gives years alone.
    const std::vector<RangeCase> cases = {
        {"across a year",
         {2013, 11, 5},
         {2014, 2, 10},
         2014,
         5,
         {"2013"},
         {"2014-01", "2014-02"},
         DaysOf("2014-02", 1, 10)},
        {"within a month", {2014, 3, 3}, {2014, 3, 7}, 2014, 5, {}, {"2014-03"}, DaysOf("2014-03", 3, 7)},
        {"within the current month", {2014, 5, 3}, {2014, 5, 7}, 2014, 5, {}, {}, DaysOf("2014-05", 3, 7)},
        {"an end year before this year", {2011, 6, 1}, {2012, 3, 4}, 2014, 5, {"2011", "2012"}, {}, {}},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so no list carries over from the one before.
        QuickChoices choices;
        EXPECT_TRUE(BuildRangeLists(c.start, c.end, c.year, c.month, choices)) << c.name;
        EXPECT_EQ(choices.years, c.years) << c.name;
        EXPECT_EQ(choices.months, c.months) << c.name;
        EXPECT_EQ(choices.days, c.days) << c.name;
    }
    QuickChoices choices;
    // A start after the end is refused and leaves no days behind.
    EXPECT_FALSE(BuildRangeLists({2014, 3, 8}, {2014, 3, 7}, 2014, 5, choices));
    EXPECT_TRUE(choices.days.empty());
}

TEST(QuickQueue, RangeRunsTakeWhatTheListHoldsAndMinuteItemsLeaveTheChoicesAlone)
{
    DownList list;
    // 2014-02-03 stands twice in the dates but may give only one entry per URL. QH lists only
    // years, so it must get no month files.
    ParseDownList(
        ListFile("<KIND><Kind>GP</Kind>"
                 "<TYPE><Type>QDA</Type><Date Datetype=\"YEAR\" Starttime=\"2010\" Endtime=\"2013\"/>"
                 "<Date Datetype=\"MONTH\" Starttime=\"2014-01\" Endtime=\"2014-12\"/>"
                 "<Date Datetype=\"DAY\" Starttime=\"2014-01-01\" Endtime=\"2014-12-31\"/></TYPE>"
                 "<TYPE><Type>QM1</Type><Date Datetype=\"DAY\"/></TYPE></KIND>"
                 "<KIND><Kind>QH</Kind><TYPE><Type>QDA</Type>"
                 "<Date Datetype=\"YEAR\" Starttime=\"2000\" Endtime=\"2013\"/></TYPE></KIND>",
                 "2014-02-27,2014-02-28,2014-02-03,2014-02-03"),
        list);
    QuickChoices choices;
    choices.min1 = choices.day = true;
    choices.kinds = {"GP", "QH"};
    // Gives the year 2013, the months 2014-01 and 2014-02, and the days 1 to 3 February, of which
    // the list holds only the third.
    ASSERT_TRUE(BuildRangeLists({2013, 11, 5}, {2014, 2, 3}, 2014, 5, choices));
    const QuickQueue queue = BuildRangeQueue(kBase, list, choices);

    // QDA: the year 2013 (11 x 150), the months in the list's range (11 x 14),
    // the listed days; QM1: the month's real days (28) that the list holds;
    // QH keeps its year 2013 although QM1 of GP came before; a type any kind
    // lists is tried for every kind, and listed days need no range.
    const QuickQueue expected = {
        {kBase + "/GP/QDA/DAY/2014-02-03.zip", 11},  {kBase + "/GP/QDA/MONTH/2014-01.zip", 154},
        {kBase + "/GP/QDA/MONTH/2014-02.zip", 154},  {kBase + "/GP/QDA/YEAR/2013.zip", 1650},
        {kBase + "/GP/QM1/DAY/2014-02-03.zip", 968}, {kBase + "/GP/QM1/DAY/2014-02-27.zip", 968},
        {kBase + "/GP/QM1/DAY/2014-02-28.zip", 968}, {kBase + "/QH/QDA/DAY/2014-02-03.zip", 1},
        {kBase + "/QH/QDA/YEAR/2013.zip", 140},      {kBase + "/QH/QM1/DAY/2014-02-03.zip", 50},
        {kBase + "/QH/QM1/DAY/2014-02-27.zip", 50},  {kBase + "/QH/QM1/DAY/2014-02-28.zip", 50},
    };
    // The weights start anew with each kind: a QM1 day of QH weighs 50, not a multiple of GP's
    // 968.
    EXPECT_EQ(queue, expected);
    // The queue must not use up or overwrite the caller's years while it works out the days for
    // QM1; QH, which comes after GP, still needs them.
    EXPECT_EQ(choices.years, std::vector<std::string>{"2013"});
}

TEST(QuickFileName, TheUrlsLastPartCutTo14Characters)
{
    EXPECT_EQ(QuickFileName(kBase + "/GP/QDA/YEAR/2013.zip"), "2013.zip");
    EXPECT_EQ(QuickFileName(kBase + "/GP/QDA/DAY/2014-08-29.zip"), "2014-08-29.zip");
    // The 16 characters of "2014-08-29-x.zip" lose their last two, extension or not; a plain day
    // name has exactly 14 and stays whole.
    EXPECT_EQ(QuickFileName(kBase + "/GP/QDA/DAY/2014-08-29-x.zip"), "2014-08-29-x.z");
    EXPECT_EQ(DaysInMonth(2016, 2), 29);
    // 1900 divides by 100 but not by 400, so it is no leap year.
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2014, 4), 30);
}

} // namespace
