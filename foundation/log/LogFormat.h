// The message of a log line made from its format and its values, in the one
// way every line is made (at once on the calling thread, or later on the log
// thread for a deferred line): the format's own text as it stands, numbers as
// printf shows them, and every text value (%s, %c) through AppendLogText:
// bounded, with its control bytes escaped, so that no value can break the
// line, forge another or send a terminal a control sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logformat {

enum class ArgKind : std::uint8_t
{
    Signed,
    Unsigned,
    Double,
    Text,
};

// A value as the formatting takes it.
struct Arg
{
    ArgKind kind = ArgKind::Signed;
    std::uint64_t bits = 0; // Signed: two's complement; Double: the double's bits
    std::string_view text;  // Text: the value's bytes (valid until the next value)
};

// What a conversion asks of its next value: its letter ('*' for a width or
// precision given as a value), its length modifier ("", "h", "hh", "l", "ll",
// "j", "z", "t", "L", "q") and, for %s, the precision (the most bytes to read;
// npos when none).
struct Request
{
    char conversion = 0;
    std::string_view length;
    std::size_t precision = std::string_view::npos;
};

// Where a line's values come from: the arguments of a call, or a deferred
// line's record.
class ArgSource
{
public:
    // The next value for the conversion; false when there is none (the
    // conversion is then written as it stands, and so is the rest).
    virtual bool Next(const Request& request, Arg& arg) = 0;

protected:
    ~ArgSource() = default;
};

// Appends the message of `format` with the values `args` gives to `out`. A
// text value that the message ends with (only line ends of the format after
// it) loses its own line ends: they end the message, as the format's do.
void AppendMessage(std::string& out, std::string_view format, ArgSource& args);

} // namespace logformat
