// The nodes of the group name (2054, 2055), timed text (33), limit-up
// indicator (2063) and limit-up content (2050-2053, 2057) services that
// quotesim serves with `--content SEED`, drawn from the seed; tests build the
// same model and compare. The group names reach the driver through every
// user's access list, the rights through the access answers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class SimFixture;

namespace SimContent {

// One group's XML text of 2054 or 2055 (node {service, group}, packed).
struct GroupText
{
    std::int32_t serviceId = 0;
    std::int32_t group = 0;
    std::string name; // GBK, as the access list names the group
    std::string text; // as served
    bool wellFormed = true;
};

// One 880-byte item of the timed text service's item table.
struct TimedItem
{
    std::string wc, wn, sc, sn, ec, en, la; // widths 20, 50, 20, 50, 20, 50, 206
    double tq = 0;
    std::int32_t sd = 0, ed = 0;
    std::string sm, iu; // widths 255, 101
    std::int32_t tm = 0, es = 0, wt = 0;
    double ic = 0, ip = 0, cr = 0, sp = 0;
    std::int32_t st = 0, pt = 0, pp = 0;
    double iq = 0;
    std::string ss; // width 24
};

struct TimedText
{
    std::int32_t time = 0;
    std::string text; // up to 100 bytes
};

// A 20-byte limit-up indicator record: an int32, then four float32s.
struct IndicatorRecord
{
    std::int32_t first = 0;
    std::array<float, 4> values{};
};

struct IndicatorStock
{
    std::string label; // "SH600000"
    std::int32_t market = 0, code = 0;
    std::vector<IndicatorRecord> pushed; // the push node {2063, market, lo, hi, 0xFFFE}
    std::vector<IndicatorRecord> next;   // its next state (`push`)
    std::vector<IndicatorRecord> once;   // the one-time node {..., 0xFFFF}
};

// A 42-byte short-message pick of 2050.
struct ShortPick
{
    std::string code, name; // widths 7 and 13 (GBK name)
    std::int32_t inTime = 0, outTime = 0;
    std::uint8_t market = 0, type = 0;
    double inPrice = 0, outPrice = 0, newPrice = 0; // written as PackedDecimals
};

// A 22-byte limit-up pick of 2051 and 2052.
struct LimitUpPick
{
    std::uint8_t id = 0;
    std::string label; // width 7
    std::int64_t inTime = 0;
    std::int32_t inPrice = 0;
    std::uint8_t red = 0, market = 0;
};

struct LimitUpText
{
    // 2054 and 2055: the groups of the access list, granted in this order.
    std::vector<GroupText> groups;
    // 33: item table {33,0xFFFF,0xFFFF} (packed, a cut record after the
    // items), timed texts {33,1} (packed), values {33,2}, blocks {33,3}, {33,4}.
    std::vector<TimedItem> items;
    std::vector<TimedText> texts;
    std::vector<std::int32_t> values;
    std::string block3, block4;
    // 2063: money flow {2063,1,0xFFFF} (two floats), market strength
    // {2063,2,0xFFFF} (two int32s), per stock the push and one-time nodes.
    float flowA = 0, flowB = 0;
    std::int32_t strengthA = 0, strengthB = 0;
    std::vector<IndicatorStock> stocks;
    // 2050-2053 root nodes {id} (packed): short picks (in time set and
    // negative, out time set and not), limit-up picks (with a cut record
    // after them), featured picks, the stock pool.
    std::vector<ShortPick> shortPicks;
    std::vector<LimitUpPick> sorrel, quill;
    std::string pool;
    // Right nodes {id, right}: 2051's picks, 2053's empty pool, 2057's notice
    // (2057's access request is answered with its right).
    std::int32_t sorrelRight = 1, poolRight = 1, noticeRight = 5;
    std::vector<LimitUpPick> sorrelOfRight;
    std::string notice;
};

constexpr std::int32_t kCutBytes = 5; // the cut record after 2051's root picks and 33's items

LimitUpText MakeLimitUpText(std::uint32_t seed);
std::string TimedItemData(const TimedItem& item);
std::string IndicatorData(const std::vector<IndicatorRecord>& records);
std::string ShortPickData(const std::vector<ShortPick>& picks);
std::string LimitUpPickData(const std::vector<LimitUpPick>& picks);
// The access list with an `Access` element per group service (ID, Value,
// Name) before its root's end tag; the list unchanged when it has none.
std::string WithGroupAccess(const std::string& accessXml, const std::vector<GroupText>& groups);
void AddLimitUpTextNodes(const LimitUpText& model, SimFixture& fixture);
std::vector<std::string> DescribeLimitUpText(const LimitUpText& model, const std::string& head);

} // namespace SimContent
