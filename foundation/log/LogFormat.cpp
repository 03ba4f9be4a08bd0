/*
 * Builds a log message by walking the format once, from left to right. Plain text is copied in
 * runs; at a '%', AppendMessage collects flags, width and precision into a Field, asks the
 * ArgSource for the value and hands both to AppendConversion. Numbers go through snprintf or
 * to_chars, texts through AppendLogText. Values are taken strictly in order: a '*' width, then a
 * '*' precision, then the value itself, so the source must supply them in that order.
 */
#include "foundation/log/LogFormat.h"

#include "foundation/log/LogHead.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace logformat {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// A conversion's flags, width and precision as its directive spells them
// (a '*' replaced by the value it took), and what they say.
struct Field
{
    // Holds neither the '%', nor the length modifier, nor the letter: "%-8ld" leaves "-8" here.
    std::string text;
    bool left = false;
    std::size_t width = 0;
    // kNone differs from 0: "%.0s" shows nothing of its text, "%s" has no such limit.
    std::size_t precision = kNone;
};

double AsDouble(const Arg& arg)
{
    // The cast back to signed matters: the bits of -1 must give -1.0, not about 1.8e19.
    if (arg.kind == ArgKind::Signed)
        return static_cast<double>(static_cast<std::int64_t>(arg.bits));
    if (arg.kind == ArgKind::Unsigned)
        return static_cast<double>(arg.bits);
    double d = 0;
    std::memcpy(&d, &arg.bits, sizeof d);
    return d;
}

long long AsSigned(const Arg& arg)
{
    // A double met by an integer conversion is cut toward zero, so 3.9 prints as 3.
    return arg.kind == ArgKind::Double ? static_cast<long long>(AsDouble(arg))
                                       : static_cast<long long>(arg.bits);
}

// snprintf of one conversion into the end of `out`.
template <class T> void AppendFormatted(std::string& out, const std::string& directive, T value)
{
    char small[128];
    const int n = std::snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0)
        return;
    // snprintf returns the length without the closing zero, which needs a byte too: 127 characters
    // fit here, 128 take the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    const std::size_t at = out.size();
    // One byte more than the text, for the zero snprintf writes; the last resize cuts it off
    // again.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, directive.c_str(), value);
    out.resize(at + static_cast<std::size_t>(n));
}

// Pads what was appended since `from` to the width, as printf pads a text.
void PadToWidth(std::string& out, std::size_t from, const Field& field)
{
    const std::size_t written = out.size() - from;
    if (written >= field.width)
        return;
    // The width counts the bytes already escaped, and the fill is spaces even with a '0' flag:
    // "ab" at width 5 becomes "   ab", or "ab   " when left is set.
    if (field.left)
        out.append(field.width - written, ' ');
    else
        out.insert(from, field.width - written, ' ');
}

// A text value: up to its first zero byte and its precision, as printf reads
// it, then escaped and bounded.
void AppendTextValue(std::string& out, std::string_view text, const Field& field, bool endsMessage)
{
    text = text.substr(0, text.find('\0'));
    // Precision counts the raw bytes, so it is applied before escaping can lengthen the text.
    if (field.precision != kNone)
        text = text.substr(0, field.precision);
    // Done before AppendLogText, which would otherwise turn the closing breaks into a visible
    // "\r\n" escape.
    if (endsMessage)
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
    const std::size_t from = out.size();
    AppendLogText(out, text);
    PadToWidth(out, from, field);
}

void AppendConversion(std::string& out, const Field& field, char conversion, const Arg& arg, bool endsMessage)
{
    // The plain forms most lines use, made without printf.
    if (field.text.empty() && (conversion == 'd' || conversion == 'i' || conversion == 'u') &&
        arg.kind != ArgKind::Double && arg.kind != ArgKind::Text) {
        // Room for the longest 64-bit decimal, 20 characters with its sign; to_chars adds no
        // closing zero.
        char number[24];
        const auto bits = static_cast<unsigned long long>(AsSigned(arg));
        const auto end =
            conversion == 'u'
                ? std::to_chars(number, number + sizeof number, bits).ptr
                : std::to_chars(number, number + sizeof number, static_cast<long long>(bits)).ptr;
        out.append(number, static_cast<std::size_t>(end - number));
        return;
    }
    // Every integer arrives as 64 bits, so the cases add their own "ll" in place of the format's
    // modifier: "%-8hd" is printed with "%-8lld".
    const std::string directive = "%" + field.text;
    switch (conversion) {
    case 'd':
    case 'i':
        AppendFormatted(out, directive + "lld", AsSigned(arg));
        return;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        AppendFormatted(out, directive + "ll" + conversion, static_cast<unsigned long long>(AsSigned(arg)));
        return;
    case 'c': {
        const char c = arg.kind == ArgKind::Text ? (arg.text.empty() ? '\0' : arg.text.front())
                                                 : static_cast<char>(AsSigned(arg));
        const std::size_t from = out.size();
        AppendLogText(out, std::string_view(&c, 1));
        PadToWidth(out, from, field);
        return;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        AppendFormatted(out, directive + conversion, AsDouble(arg));
        return;
    case 's':
        // A number given to %s is printed as a signed decimal instead of being read as a pointer.
        if (arg.kind == ArgKind::Text)
            AppendTextValue(out, arg.text, field, endsMessage);
        else
            AppendFormatted(out, directive + "lld", AsSigned(arg));
        return;
    case 'p':
        AppendFormatted(out, directive + "p",
                        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(arg.bits)));
        return;
    // AppendMessage has already asked the source for this value, and it must not reach snprintf,
    // which would store through it.
    case 'n':
        return; // writes nothing
    default:
        // An unknown letter shows the raw 64 bits in hexadecimal: a signed -1 gives sixteen f's.
        AppendFormatted(out, directive + "llx", static_cast<unsigned long long>(arg.bits));
        return;
    }
}

bool IsIn(std::string_view set, char c)
{
    return set.find(c) != std::string_view::npos;
}

// Reads a width or precision at `j`: digits, or '*' and its value from the
// source. False when the value is missing.
bool ReadNumber(std::string_view format, std::size_t& j, ArgSource& args, long long& value, bool& given)
{
    given = false;
    value = 0;
    if (j < format.size() && format[j] == '*') {
        ++j;
        Arg arg;
        if (!args.Next(Request{'*', {}, kNone}, arg))
            return false;
        value = AsSigned(arg);
        given = true;
        return true;
    }
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        // Stops the value from growing past seven digits, so it cannot overflow; later digits are
        // still consumed. "123456789" reads as 1234567.
        if (value < 1'000'000)
            value = value * 10 + (format[j] - '0');
        given = true;
        ++j;
    }
    return true;
}

} // namespace

void AppendMessage(std::string& out, std::string_view format, ArgSource& args)
{
    // The format's last character before its closing line ends: a conversion
    // there ends the message.
    const std::size_t last = format.find_last_not_of("\r\n");
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            // The text up to the next conversion in one piece.
            const auto next = format.find('%', i);
            const auto end = next == std::string_view::npos ? format.size() : next;
            out.append(format.substr(i, end - i));
            // The loop's ++i then lands exactly on the '%', or on the format's end.
            i = end - 1;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Field field;
        std::size_t j = i + 1;
        while (j < format.size() && IsIn("-+ #0", format[j])) {
            field.left = field.left || format[j] == '-';
            field.text += format[j++];
        }
        long long number = 0;
        bool given = false;
        bool ok = ReadNumber(format, j, args, number, given);
        if (ok && given) {
            // As in printf, a negative '*' width means left-justified: -6 becomes the text "-6"
            // and width 6.
            if (number < 0) {
                field.left = true;
                field.text += '-';
                number = -number;
            }
            field.width = static_cast<std::size_t>(number);
            // The number is spelled out where '*' stood, so snprintf needs just the one value.
            field.text += std::to_string(number);
        }
        if (ok && j < format.size() && format[j] == '.') {
            ++j;
            // ReadNumber resets number to 0, so the width does not carry over and a bare '.'
            // counts as precision 0: "%.f" becomes "%.0f".
            ok = ReadNumber(format, j, args, number, given);
            if (ok && number >= 0) { // a negative precision is none
                field.precision = static_cast<std::size_t>(number);
                field.text += '.' + std::to_string(number);
            }
        }
        // The modifier goes to the source in the Request, which may need it to read the value, and
        // stays out of field.text.
        const std::size_t lengthStart = j;
        while (j < format.size() && IsIn("hlLqjzt", format[j]))
            ++j;
        if (j >= format.size()) {
            out.append(format.substr(i)); // a conversion cut short stays as it is
            break;
        }
        const char conversion = format[j];
        const Request request{conversion, format.substr(lengthStart, j - lengthStart),
                              conversion == 's' ? field.precision : kNone};
        Arg arg;
        // When a '*' found no value, the source is not asked again for this conversion.
        if (!ok || !args.Next(request, arg))
            out.append(format.substr(i, j - i + 1)); // no value for it
        else
            AppendConversion(out, field, conversion, arg, j == last);
        i = j;
    }
}

} // namespace logformat
