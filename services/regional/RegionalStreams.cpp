/*
 * Unpacks and reads the regional services' streams: sized zlib blocks, lists of keyed entries,
 * fixed-size reference records and text tables. The walkers pass what they read to a callback in
 * stream order and drop an incomplete item at the end without a call. The entry walkers hand out
 * pointers into the caller's bytes, which last no longer than those bytes do. No state is kept
 * between calls.
 */
#include "services/regional/RegionalStreams.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/CodecLimits.h"
#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"

#include <algorithm>

namespace RegionalStreams {

namespace {

// The bytes go through unsigned char because a plain char may be signed, and one above 0x7F would
// then spread its sign over the higher bytes. The caller makes sure that four bytes are there.
std::uint32_t Word(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

const std::uint8_t* Bytes(std::string_view data, std::size_t at)
{
    return reinterpret_cast<const std::uint8_t*>(data.data() + at);
}

} // namespace

bool InflateSized(std::string_view data, std::string& out)
{
    out.clear();
    if (data.size() < 4)
        return false;
    const auto size = static_cast<std::int32_t>(Word(data, 0));
    if (size <= 0)
        return false;
    if (static_cast<std::size_t>(size) > codec_limits::kMaxOutput) {
        LOG_LINE("packed text of %zu bytes refused: it declares %d bytes, more than %zu", data.size(), size,
                 codec_limits::kMaxOutput);
        return false;
    }
    const std::string_view stream = data.substr(4);
    const auto expected = static_cast<std::size_t>(size);
    if (stream.size() == expected) {
        out.assign(stream); // stored as it stands
        return true;
    }
    // A small text's zlib stream is longer than the text: inflate it all the same.
    const std::size_t bound = std::max(expected, stream.size() + 1);
    // The raised bound lets a stream decode to more than was declared, hence the second check: 5
    // declared bytes with a 13-byte stream get a bound of 14, but a result of 6 is refused. A
    // result shorter than declared is accepted.
    if (!CCompressManage::UnCompressRaw(out, stream, bound) || out.size() > expected) {
        out.clear();
        return false;
    }
    return true;
}

// Each key is stored XORed with the key before it plus one, starting from 0, so a run of
// consecutive keys is stored as zeros: keys 7 and 8 are stored as 6 (7 ^ 1) and 0 (8 ^ 8). Every
// entry therefore has to be read in order, even one the callback has no use for.
void WalkBasicEntries(std::string_view entries,
                      const std::function<void(std::int32_t, const std::uint8_t*)>& take)
{
    std::uint32_t previous = 0;
    std::size_t at = 0;
    while (at + 8 <= entries.size()) {
        const std::uint32_t key = Word(entries, at) ^ (previous + 1);
        previous = key;
        // A zero second word marks an entry of just these 8 bytes, passed on with a null record,
        // so the callback must test the pointer. Otherwise the entry takes kBasicEntryBytes, these
        // 8 included.
        if (Word(entries, at + 4) == 0) {
            take(static_cast<std::int32_t>(key), nullptr);
            at += 8;
            continue;
        }
        if (at + kBasicEntryBytes > entries.size())
            break;
        take(static_cast<std::int32_t>(key), Bytes(entries, at + 8));
        at += kBasicEntryBytes;
    }
}

// The same key chain as in WalkBasicEntries, but every entry has one length and its data follows
// the key directly, so the callback gets no null pointer here.
void WalkUpdateEntries(std::string_view entries,
                       const std::function<void(std::int32_t, const std::uint8_t*)>& take)
{
    std::uint32_t previous = 0;
    for (std::size_t at = 0; at + kUpdateEntryBytes <= entries.size(); at += kUpdateEntryBytes) {
        const std::uint32_t key = Word(entries, at) ^ (previous + 1);
        previous = key;
        take(static_cast<std::int32_t>(key), Bytes(entries, at + 4));
    }
}

void ForEachStkRef(std::string_view data, const std::function<void(const StkRefRecord&)>& take)
{
    const std::size_t records = data.size() / kStkRefBytes;
    for (std::size_t i = 0; i < records; ++i) {
        ByteReader in(data.substr(i * kStkRefBytes, kStkRefBytes));
        StkRefRecord record;
        const std::uint16_t market = in.U16();
        const std::uint16_t code = in.U16();
        // Market in the upper 16 bits, code in the lower: market 1, code 2 gives 65538.
        record.key = static_cast<std::int32_t>((static_cast<std::uint32_t>(market) << 16) | code);
        in.Skip(4);
        record.date = in.I32();
        record.close = in.U32();
        record.price1 = in.U32();
        record.price2 = in.U32();
        record.quantity1 = in.I64();
        record.quantity2 = in.I32();
        take(record);
    }
}

// Text without a leading number gives 0, and whatever follows the digits is ignored.
std::int64_t LeadingInteger(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    std::int64_t value = 0;
    // The limit is tested before a digit is added, so the value stays below 10^12 and cannot
    // overflow however many digits follow.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 100000000000LL)
        value = value * 10 + (text[at++] - '0');
    return negative ? -value : value;
}

// Splits a number into its part above the last four digits and those four: 600123 becomes 60 << 16
// | 123, which is 3932283. A number below 10000 is its own key.
std::int32_t KeyOfNumber(std::int64_t n)
{
    if (n < 10000)
        return static_cast<std::int32_t>(n);
    return static_cast<std::int32_t>(((n / 10000) << 16) | (n % 10000));
}

void ForEachCodeTableLine(std::string_view text, bool sixDigits,
                          const std::function<void(const CodeTableLine&)>& take)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        // An empty line ends the table, which also makes reading the first character below valid.
        // A last line without its line break is not passed on.
        if (end == std::string_view::npos || end == at)
            break;
        CodeTableLine line;
        line.text = text.substr(at, end - at);
        at = end + 2;
        line.letter = line.text[0];
        // The number is read from the 6 or 7 characters after the letter, while the fields start
        // at the ninth character in both cases.
        line.number = LeadingInteger(line.text.substr(1, sixDigits ? 6 : 7));
        line.key = KeyOfNumber(line.number);
        line.fields = line.text.size() > 8 ? line.text.substr(8) : std::string_view();
        take(line);
    }
}

// Gives hours * 100 + minutes and drops seconds: "9:30:15" gives 930, and so does "930", which has
// no colon and is taken as it stands.
std::int32_t ParseClockTime(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return static_cast<std::int32_t>(LeadingInteger(text));
    std::string_view rest = text.substr(colon + 1);
    rest = rest.substr(0, rest.find(':'));
    return static_cast<std::int32_t>(LeadingInteger(text.substr(0, colon)) * 100 + LeadingInteger(rest));
}

// "9:00-12:00;13:30-15:00" gives (900, 1200) and (1330, 1500). A piece with no dash, or with
// nothing before it, is skipped; one with nothing after it ends at 0.
std::vector<std::pair<std::int32_t, std::int32_t>> ParseTimeRanges(std::string_view text)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        const std::string_view piece = text.substr(0, semicolon);
        const auto dash = piece.find('-');
        if (dash != std::string_view::npos && dash > 0)
            ranges.emplace_back(ParseClockTime(piece.substr(0, dash)),
                                ParseClockTime(piece.substr(dash + 1)));
        if (semicolon == std::string_view::npos)
            break;
        text.remove_prefix(semicolon + 1);
    }
    return ranges;
}

} // namespace RegionalStreams
