// The simulated quote library's fixture: a text file beside the library
// ("kelvanorsim.txt"), one entry a line, fields separated by blanks, a text
// with blanks in double quotes, "#" starting a comment:
//   init <result>                         DRInit's result (default 1)
//   answers inline|thread                 where DRAskData's answer is made (default thread)
//   market <text> <zone hour> [HHMM-HHMM ...]   a market; its code is the text's first two bytes
//   stock <market> <label> <name>         the market's next stock (its index counts from 0)
//   quote <market> <index> <time> <28 values>   one record of the market's quote block
//   bar <market> <index> <period> <time> <open> <high> <low> <close> <volume> <amount> <extra1> <extra2>
//   tick <market> <index> <time> <price> <volume> <amount>
//   status <code> <text>                  a notice sent after connecting, before the tables
//   fault <name> [<value>]                a misbehaviour (see SimFaults)
// Values may be "nan", "inf" or "1e30".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

struct SimStock
{
    std::string label;
    std::string name;
};

struct SimMarket
{
    std::string text;
    std::uint16_t code = 0;
    std::int32_t zone = 8;
    std::vector<std::pair<int, int>> sessions; // HHMM open, close
    std::vector<SimStock> stocks;
};

struct SimQuote
{
    std::uint16_t index = 0;
    std::int32_t time = 0;
    std::array<float, 28> values{};
};

struct SimBar
{
    std::int32_t time = 0;
    std::array<float, 6> values{}; // open, high, low, close, volume, amount
    std::uint16_t extra1 = 0;
    std::uint16_t extra2 = 0;
};

struct SimTick
{
    std::int32_t time = 0;
    float price = 0;
    float volume = 0;
    float amount = 0;
};

struct SimStatus
{
    std::int32_t code = 0;
    std::string text;
};

struct SimFixture
{
    std::int32_t initResult = 1;
    bool answersInline = false;
    std::vector<SimMarket> markets;
    std::map<std::uint16_t, std::vector<SimQuote>> quotes; // by market code
    std::map<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>, std::vector<SimBar>>
        bars;                                                                      // market, index, period
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::vector<SimTick>> ticks; // market, index
    std::vector<SimStatus> statuses;
    std::map<std::string, std::int64_t> faults; // name -> value (0 when none given)

    bool Has(const std::string& fault) const { return faults.count(fault) != 0; }
    const SimMarket* FindMarket(std::uint16_t code) const;
};

// Reads the fixture text; unknown or malformed lines are skipped and named in *problems.
SimFixture ParseSimFixture(const std::string& text, std::vector<std::string>* problems);
