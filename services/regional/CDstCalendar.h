// The daylight-saving calendar of the regional markets: whether a calendar
// date falls into daylight-saving time under one of four rules (the market
// definition names them). Each rule is a region's time zone, and every year
// takes that zone's own rules of the year from the time-zone database (ICU's),
// so past years keep the change-overs they had. Whole days only: a day
// belongs to the side it is on at noon, so a change-over day counts as after
// the change. User-interface thread only; the records are rewritten while
// answering (one year computed at a time per rule).
#pragma once

#include <array>
#include <cstdint>

class CDstCalendar
{
public:
    // Rule numbers as the market definition's "dst" names select them.
    enum Rule : std::int32_t
    {
        kNone = 0, // "NONE" and every unknown name
        kUsa = 1,  // America/New_York (today: second Sunday of March to the day before the first Sunday of
                   // November)
        kEur = 2,  // Europe/London (today: last Sunday of March to the day before the last Sunday of October)
        kNzl = 3,  // Pacific/Auckland, standard time (today: first Sunday of April to the day before the last
                   // Sunday of September)
        kAut = 4, // Australia/Sydney, standard time (today: first Sunday of April to the day before the first
                  // Sunday of October)
    };
    // The time zone of a rule (empty for rule 0 and unknown rules).
    static const char* ZoneOf(std::int32_t rule);
    static constexpr int kRuleCount = 5;

    struct RuleRecord
    {
        std::int32_t rule = 0;
        std::int32_t year = 0;     // the year computed last; 0 before the first
        std::int32_t firstDay = 0; // yyyymmdd: rules 1, 2 first day of DST; 3, 4 first day of standard time
        std::int32_t lastDay = 0;  // yyyymmdd: the last day of the same span
    };

    // The process's calendar, built on first use.
    static CDstCalendar& GetInstance();

    CDstCalendar() { Init(); }

    // Record i holds rule i, nothing computed.
    void Init();
    // The record of a rule number; rules outside 0..4 answer with record 0.
    RuleRecord& Record(std::int32_t rule);
    // Stores the year and its span in the record (0 and 0 for rule 0 or an
    // unknown rule). A year without daylight-saving time: 0 and 0 for rules 1
    // and 2, the whole year as standard time for rules 3 and 4.
    static void ComputeYear(RuleRecord& record, std::int32_t year);
    // True when the date (yyyymmdd) lies in daylight-saving time under the
    // record's rule; the record is recomputed when the date's year differs.
    static bool IsInDst(RuleRecord& record, std::int32_t date);
    // The same for a rule number, on this calendar's record of it.
    bool IsInDst(std::int32_t rule, std::int32_t date) { return IsInDst(Record(rule), date); }

private:
    std::array<RuleRecord, kRuleCount> m_records;
};
