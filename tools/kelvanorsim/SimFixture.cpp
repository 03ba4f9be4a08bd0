/*
 * Turns the fixture text into the tables the simulator answers from. Each line is split into
 * fields, and its first field, the field count and the numbers together choose the branch that
 * stores it; a line that fits no branch, or has a bad value further on, is reported and parsing
 * goes on. Order matters: a market line must come before the stock, quote, bar and tick lines that
 * name it. Markets are looked up by their whole text here, but quotes, bars and ticks are filed
 * under the two-byte code.
 */
#include "tools/kelvanorsim/SimFixture.h"

#include <cstdlib>
#include <sstream>

namespace {

// The line's fields: blank-separated, a double-quoted field may hold blanks.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        // A # starts a comment only where a field would begin; inside a field, as in a#b, it is
        // kept as text.
        if (i >= line.size() || line[i] == '#')
            break;
        std::string field;
        if (line[i] == '"') {
            // An unclosed quote takes the rest of the line; i then ends past the line's size,
            // which stops the outer loop. A pair of quotes with nothing between them still adds an
            // empty field.
            auto end = line.find('"', i + 1);
            if (end == std::string::npos)
                end = line.size();
            field = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            auto end = line.find_first_of(" \t\r", i);
            if (end == std::string::npos)
                end = line.size();
            field = line.substr(i, end - i);
            i = end;
        }
        fields.push_back(field);
    }
    return fields;
}

// The whole text must be a number: for "12x" the conversion stops at x and the result is false,
// though value has already been set to 12.
bool Integer(const std::string& text, std::int64_t& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end && *end == '\0';
}

// Works like Integer; strtof itself accepts "nan", "inf" and "1e30".
bool Number(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end && *end == '\0';
}

// The first byte is the low one: "SH" is 0x53, 0x48 and gives 0x4853. The casts through unsigned
// char keep bytes from 0x80 up from being sign-extended. Texts with the same first two bytes share
// a code.
std::uint16_t CodeOf(const std::string& text)
{
    std::uint16_t code = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    if (text.size() > 1)
        code |= static_cast<std::uint16_t>(static_cast<unsigned char>(text[1]) << 8);
    return code;
}

// The pointer leads into fixture.markets, so it must not be kept across the adding of another
// market.
SimMarket* Market(SimFixture& fixture, const std::string& text)
{
    for (auto& market : fixture.markets)
        if (market.text == text)
            return &market;
    return nullptr;
}

} // namespace

// Gives the first match in file order, or null; the pointer is valid only while the fixture's
// markets stay unchanged.
const SimMarket* SimFixture::FindMarket(std::uint16_t code) const
{
    for (const auto& market : markets)
        if (market.code == code)
            return &market;
    return nullptr;
}

SimFixture ParseSimFixture(const std::string& text, std::vector<std::string>* problems)
{
    // Empty text leaves the defaults in place and reports no problem.
    SimFixture fixture;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so a reported number matches the line in the file.
        ++number;
        auto f = Fields(line);
        if (f.empty())
            continue;
        bool ok = true;
        std::int64_t a = 0, b = 0, c = 0;
        const auto& key = f[0];
        if (key == "init" && f.size() == 2 && Integer(f[1], a)) {
            fixture.initResult = static_cast<std::int32_t>(a);
        } else if (key == "answers" && f.size() == 2) {
            fixture.answersInline = f[1] == "inline";
        } else if (key == "market" && f.size() >= 3 && Integer(f[2], a)) {
            SimMarket market;
            market.text = f[1];
            market.code = CodeOf(f[1]);
            market.zone = static_cast<std::int32_t>(a);
            // "930-1130" is split at its dash into 930 and 1130. One bad session drops the whole
            // market, and later lines that name it are then reported as well.
            for (std::size_t i = 3; i < f.size() && ok; ++i) {
                auto dash = f[i].find('-');
                ok = dash != std::string::npos && Integer(f[i].substr(0, dash), b) &&
                     Integer(f[i].substr(dash + 1), c);
                if (ok)
                    market.sessions.emplace_back(static_cast<int>(b), static_cast<int>(c));
            }
            if (ok)
                fixture.markets.push_back(market);
        } else if (key == "stock" && f.size() == 4 && Market(fixture, f[1])) {
            Market(fixture, f[1])->stocks.push_back({f[2], f[3]});
        } else if (key == "quote" && f.size() == 4 + 28 && Market(fixture, f[1]) && Integer(f[2], a) &&
                   Integer(f[3], b)) {
            SimQuote quote;
            quote.index = static_cast<std::uint16_t>(a);
            quote.time = static_cast<std::int32_t>(b);
            // Four leading fields and 28 values make 32, so the values are f[4] to f[31]. The
            // record is stored only if all of them parse.
            for (std::size_t i = 0; i < 28 && ok; ++i)
                ok = Number(f[4 + i], quote.values[i]);
            if (ok)
                fixture.quotes[CodeOf(f[1])].push_back(quote);
        } else if (key == "bar" && f.size() == 13 && Market(fixture, f[1]) && Integer(f[2], a) &&
                   Integer(f[3], b) && Integer(f[4], c)) {
            SimBar bar;
            bar.time = static_cast<std::int32_t>(c);
            for (std::size_t i = 0; i < 6 && ok; ++i)
                ok = Number(f[5 + i], bar.values[i]);
            std::int64_t x1 = 0, x2 = 0;
            // The six values end at f[10], so the extras are f[11] and f[12]. After a bad value
            // they are not read and stay 0, and the bar is not stored.
            ok = ok && Integer(f[11], x1) && Integer(f[12], x2);
            bar.extra1 = static_cast<std::uint16_t>(x1);
            bar.extra2 = static_cast<std::uint16_t>(x2);
            if (ok)
                fixture.bars[{CodeOf(f[1]), static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)}]
                    .push_back(bar);
        } else if (key == "tick" && f.size() == 7 && Market(fixture, f[1]) && Integer(f[2], a) &&
                   Integer(f[3], b)) {
            SimTick tick;
            tick.time = static_cast<std::int32_t>(b);
            ok = Number(f[4], tick.price) && Number(f[5], tick.volume) && Number(f[6], tick.amount);
            if (ok)
                fixture.ticks[{CodeOf(f[1]), static_cast<std::uint16_t>(a)}].push_back(tick);
        } else if (key == "status" && f.size() == 3 && Integer(f[1], a)) {
            fixture.statuses.push_back({static_cast<std::int32_t>(a), f[2]});
        } else if (key == "fault" && (f.size() == 2 || (f.size() == 3 && Integer(f[2], a)))) {
            // A later line with the same name replaces the value: "fault bad-n 5" followed by
            // "fault bad-n" leaves 0.
            fixture.faults[f[1]] = f.size() == 3 ? a : 0;
        } else {
            // Reached by unknown keys and also by known ones with a wrong field count, a bad
            // number or a market not yet defined.
            ok = false;
        }
        if (!ok && problems)
            problems->push_back("line " + std::to_string(number) + ": " + line);
    }
    return fixture;
}
