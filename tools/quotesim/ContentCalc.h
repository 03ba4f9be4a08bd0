// The server-computed content service's nodes (2064, every family but the
// block list's) that quotesim serves with `--content SEED`: picks in both
// forms, indicator items, commentary, support and pressure, volume-difference
// series, text-keyed records, packed answers of rights without a handler,
// partner picks, a block index, a small zip, and bulletins per product dated
// around the day quotesim starts (with `hostile`: bulletins whose counts and
// lengths do not fit their data). Drawn from the seed by a generator of their
// own, so the other content models do not move them.
#pragma once

#include "foundation/store/NodePath.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class SimFixture;

namespace SimContent {

struct Extras;

struct CalcSeries
{
    std::string code;                 // with its market prefix
    std::int32_t kind = 0;            // 61443 day, 61441 one minute
    std::vector<std::string> records; // 20-byte records as stored (one-minute times + 28800)
    std::vector<std::string> pushed;  // the next state's new records (`push` the path)
};

struct CalcBulletin
{
    std::string title; // GBK
    std::int32_t start = 0, end = 0;
    std::string text; // GBK
};

struct CalcModel
{
    std::vector<std::string> picks;                              // 23-byte records of {2064, 1, 6}
    std::vector<std::string> legacyPicks;                        // 19-byte records of {2064, 1, 1}
    std::vector<std::string> indicators;                         // 24-byte records of {2064, 1, 2}
    std::string commentary;                                      // GBK with its final zero; {2064, 1, 3}
    std::string commentaryPushed;                                // its next state, without a final zero
    std::vector<std::string> support;                            // 52-byte records of {2064, 1, 4}
    std::vector<CalcSeries> series;                              // SH600000 and SZ000001, both kinds
    std::map<std::string, std::vector<std::string>> texts;       // key -> 20-byte records
    std::map<std::int32_t, std::string> byRight;                 // right -> unpacked answer of {2064, right}
    std::array<std::string, 4> partners;                         // {2064, 1001, n}, as stored
    std::vector<std::string> blockIndex;                         // 151-byte records (unpacked {2064, 1000})
    std::string zip;                                             // unpacked {2064, 999}
    std::map<std::int32_t, std::vector<CalcBulletin>> bulletins; // product -> its bulletins
    std::map<std::int32_t, std::string> hostileBulletins;        // product -> unpacked data that does not fit
    std::int32_t today = 0;                                      // yyyymmdd, local, when drawn
    // The rights granted to 2064, one access answer each, in turn.
    std::vector<std::int32_t> rights{1, 2, 3, 998, 999, 1000, 1001, 2015, 7};
};

constexpr std::int32_t kCalcService = 2064;
// Products whose bulletins are hostile (with `hostile`): a negative text length, a count beyond the data.
constexpr std::int32_t kHostileLengthProduct = 90;
constexpr std::int32_t kHostileCountProduct = 91;

// The local date as yyyymmdd.
std::int32_t LocalToday();
// `today` is the local date (yyyymmdd) the bulletins are dated around.
CalcModel MakeCalcModel(std::uint32_t seed, const Extras& extras, std::int32_t today);
// The unpacked bulletin node of a list.
std::string BulletinData(const std::vector<CalcBulletin>& bulletins);
// A code or key packed two bytes to a path component, low byte first.
void AppendPackedText(NodePath& path, const std::string& text);
void AddCalcNodes(const CalcModel& model, SimFixture& fixture);
// One JSON object body per value, after `head`.
void DescribeCalc(const CalcModel& model, const std::string& head, std::vector<std::string>& lines);

} // namespace SimContent
