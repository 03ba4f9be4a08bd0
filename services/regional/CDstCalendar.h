// The daylight-saving calendar of the regional markets: whether a calendar
// date falls into daylight-saving time under one of four rules (the market
// definition names them). Whole days only: the change-over days belong to one
// side by fixed rules. User-interface thread only; the records are rewritten
// while answering (one year computed at a time per rule).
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
        kUsa = 1,  // second Sunday of March to the day before the first Sunday of November
        kEur = 2,  // last Sunday of March to the day before the last Sunday of October
        kNzl = 3,  // standard time: first Sunday of April to the day before the last Sunday of September
        kAut = 4,  // standard time: first Sunday of April to the day before the first Sunday of October
    };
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
    // Stores the year and its span in the record (0 and 0 for rule 0 or an unknown rule).
    static void ComputeYear(RuleRecord& record, std::int32_t year);
    // True when the date (yyyymmdd) lies in daylight-saving time under the
    // record's rule; the record is recomputed when the date's year differs.
    static bool IsInDst(RuleRecord& record, std::int32_t date);
    // The same for a rule number, on this calendar's record of it.
    bool IsInDst(std::int32_t rule, std::int32_t date) { return IsInDst(Record(rule), date); }

private:
    std::array<RuleRecord, kRuleCount> m_records;
};
