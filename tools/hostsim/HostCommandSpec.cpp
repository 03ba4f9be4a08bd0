/*
 * Turns the short text forms of host commands into the bytes that go out on the link, and reads
 * such forms from a script file. BuildCommandFromSpec takes a form apart at its first colon, picks
 * a builder by the code and hands the argument on; for a data request BuildReSendRecord builds the
 * record first, which is then wrapped in the command. The small parsers on top share one
 * convention: text that does not fit fails the whole form, and Fail carries the reason out. No
 * state is kept between calls.
 */
#include "tools/hostsim/HostCommandSpec.h"

#include "hostlink/wire/HostCommand.h"
#include "hostlink/wire/ReSendRequest.h"

#include <QFile>
#include <algorithm>
#include <charconv>

namespace {

// Empty text gives no parts rather than one empty part, so callers can take a parts count of 0 as
// "no argument". Otherwise empty parts are kept: "a,,b" gives three parts and "a," gives two,
// which is what lets a field count be checked exactly.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The whole text must be the number: from_chars stops at the first foreign character, so "12x"
// ends early and is refused. It also takes no leading space or plus sign, and a value beyond 32
// bits comes back as an error.
bool Number(const std::string& text, std::int32_t& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Empty text succeeds with an empty list, while an empty part, as in "1//2", fails. After a
// failure the list holds the numbers read before the bad part.
bool Numbers(const std::string& text, std::vector<std::int32_t>& values)
{
    values.clear();
    for (const auto& part : Split(text, '/')) {
        std::int32_t value = 0;
        if (!Number(part, value))
            return false;
        values.push_back(value);
    }
    return true;
}

// Returns the empty result itself, so a caller can report and leave in one statement; error may be
// null when the caller does not want the reason.
std::optional<std::string> Fail(std::string* error, std::string why)
{
    if (error)
        *error = std::move(why);
    return std::nullopt;
}

// The request types whose record is just LABEL,TIME. BuildReSendRecord asks this before its own
// switch, so a type listed here never reaches a case there.
bool IsSingleStock(std::int32_t type)
{
    switch (type) {
    case 3:
    case 4:
    case 10:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 35:
    case 36:
    case 37:
    case 38:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 51:
    case 59:
    case 60:
    case 62:
    case 64:
        return true;
    default:
        return false;
    }
}

// The record of a data request of `type` from its fields.
std::optional<std::string> BuildReSendRecord(std::int32_t type, const std::string& fieldText,
                                             std::string* error)
{
    const auto fields = Split(fieldText, ',');
    // Tested first in each condition: the && stops there when the count is wrong, so no missing
    // field is indexed.
    auto need = [&](std::size_t count) { return fields.size() == count; };
    std::int32_t a = 0, b = 0, c = 0, d = 0;
    std::vector<std::int32_t> first, second;
    if (IsSingleStock(type)) {
        if (need(2) && Number(fields[1], a))
            return resend::BuildSingleStock(fields[0], a);
        return Fail(error, "expected LABEL,TIME");
    }
    switch (type) {
    case 1: {
        // More than eight values must be refused here, because the copy below writes into an array
        // of eight. Fewer are fine: "5/6" gives 5, 6 and six zeros.
        if (!need(2) || !Numbers(fields[0], first) || first.size() > 8)
            return Fail(error, "expected V1/../V8,L1/L2/..");
        std::array<std::int32_t, 8> values{};
        std::copy(first.begin(), first.end(), values.begin());
        return resend::BuildTraceList(values, Split(fields[1], '/'));
    }
    case 33:
        if (need(3) && Number(fields[0], a) && Numbers(fields[1], first))
            return resend::BuildMultiChart33(a, first, Split(fields[2], '/'));
        return Fail(error, "expected PERIOD,S1/S2/..,L1/L2/..");
    case 57:
        if (need(3) && Numbers(fields[0], first) && Numbers(fields[1], second))
            return resend::BuildMultiChart57(first, second, Split(fields[2], '/'));
        return Fail(error, "expected P1/P2/..,S1/S2/..,L1/L2/..");
    case 34:
        if (need(4) && Number(fields[1], a) && Number(fields[2], b) && Number(fields[3], c))
            return resend::BuildPeriodList(fields[0], a, b, c);
        return Fail(error, "expected LABEL,P1,P2,P3");
    case 24:
        if (need(4) && Number(fields[0], a) && Numbers(fields[2], first) && Numbers(fields[3], second))
            return resend::BuildChips(a, fields[1], first, second);
        return Fail(error, "expected COUNT,LABEL,K1/..,V1/..");
    case 40:
    case 65:
        if (need(1))
            return resend::BuildLabelList(Split(fields[0], '/'));
        return Fail(error, "expected L1/L2/..");
    case 23:
        if (need(5) && Number(fields[1], a) && Number(fields[2], b) && Number(fields[3], c) &&
            Number(fields[4], d))
            return resend::BuildExtData(fields[0], a, b, c, d);
        return Fail(error, "expected LABEL,A,B,C,D");
    case 25:
        if (need(2) && Number(fields[0], a) && Number(fields[1], b))
            return resend::BuildTimeRange(a, b);
        return Fail(error, "expected START,END");
    case 22:
        if (need(1) && Number(fields[0], a))
            return resend::BuildValue(a);
        return Fail(error, "expected VALUE");
    case 32:
        if (need(3) && Number(fields[0], a) && Number(fields[1], b))
            return resend::BuildInstitutional(a, b, fields[2]);
        return Fail(error, "expected KIND,VALUE,NAME");
    case 61:
        if (need(1) && Number(fields[0], a))
            return resend::BuildSequence(a);
        return Fail(error, "expected SEQUENCE");
    // The text is passed on unsplit, so commas in it stay part of the key.
    case 56:
        return resend::BuildTextKey(fieldText);
    default:
        // A type without a form of its own gets an empty record; fields given for it are refused
        // rather than dropped.
        if (!fields.empty())
            return Fail(error, "this request type has no fields");
        return std::string();
    }
}

// Two digits make one byte, so "0a1F" gives the bytes 10 and 31. Checking the end as well as the
// error code catches a pair like "1g", where one digit parses and the second does not. Empty text
// gives no bytes and is no error.
std::optional<std::string> FromHex(const std::string& hex, std::string* error)
{
    if (hex.size() % 2 != 0)
        return Fail(error, "odd number of hex digits");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (ec != std::errc() || end != hex.data() + i + 2)
            return Fail(error, "not a hex digit");
        bytes += static_cast<char>(value);
    }
    return bytes;
}

} // namespace

std::int32_t SpecCode(const std::string& form)
{
    std::int32_t code = 0;
    return Number(form.substr(0, form.find(':')), code) ? code : -1;
}

std::optional<std::string> BuildCommandFromSpec(const std::string& form, const HostInfoSpec& hostInfo,
                                                std::string* error)
{
    // Tested before the code is read, since "raw" is no number and SpecCode would answer -1.
    if (form.rfind("raw:", 0) == 0)
        return FromHex(form.substr(4), error);
    // Only the first colon separates the code; later ones stay in the argument, as in
    // "202:34:ABC,1,2,3", where it is "34:ABC,1,2,3".
    const auto colon = form.find(':');
    const std::string arg = colon == std::string::npos ? std::string() : form.substr(colon + 1);
    const std::int32_t code = SpecCode(form);
    if (code < 0)
        return Fail(error, "the command code must be a number");
    const auto fields = Split(arg, ',');
    std::int32_t a = 0, b = 0;
    switch (code) {
    case kCmdResetMarket:
    case kCmdPriorMarket:
        return BuildTextCommand(code, arg);
    case kCmdUserPass:
    case kCmdUserPass2: {
        // The first slash separates, so a password may hold slashes: "alice/a/b" is user "alice"
        // with password "a/b". Without a slash the whole argument is the user and the password is
        // empty.
        auto slash = arg.find('/');
        return BuildUserPassCommand(code, arg.substr(0, slash),
                                    slash == std::string::npos ? "" : arg.substr(slash + 1));
    }
    case kCmdAppSubNameKey:
        return BuildAppSubNameKeyCommand(arg, 0);
    case kCmdTradeData:
        // With the label alone the time stays 0, its starting value.
        if (fields.size() == 2 && !Number(fields[1], a))
            return Fail(error, "expected LABEL[,TIME]");
        return BuildTradeDataCommand(a, fields.empty() ? std::string() : fields[0]);
    case kCmdInfoMine:
        if (fields.size() == 3 && !(Number(fields[1], a) && Number(fields[2], b)))
            return Fail(error, "expected LABEL[,FIRST,SECOND]");
        return BuildInfoMineCommand(fields.empty() ? std::string() : fields[0], a, b);
    case kCmdMarketList:
        return BuildRecordCommand(code, arg);
    case kCmdInfoDirs: {
        // The 528-byte folder record: its length, 4 bytes, the information-mine
        // folder at 8 and the news folder at 268 (260 bytes each).
        if (fields.size() > 2)
            return Fail(error, "expected INFODIR[,NEWSDIR]");
        std::string record(528, '\0');
        // The length is stored low byte first: 528 is 2 * 256 + 16, so the bytes are 16 and 2.
        record[0] = static_cast<char>(528 & 0xFF);
        record[1] = static_cast<char>(528 >> 8);
        // Replaces as many bytes as it writes, so the record keeps its 528 bytes and the second
        // folder stays at 268. A folder is cut at 259 bytes, which leaves at least one NUL to end
        // it.
        for (std::size_t i = 0; i < fields.size(); ++i)
            record.replace(8 + 260 * i, std::min<std::size_t>(fields[i].size(), 259), fields[i], 0, 259);
        return BuildRecordCommand(code, record);
    }
    case kCmdHostInfo:
        return BuildHostInfoCommand(hostInfo.productId, "", "", hostInfo.buildText, hostInfo.productName);
    case kCmdReSend: {
        // TYPE[:FIELDS][@CUT]
        std::string request = arg;
        std::optional<std::int32_t> cut;
        // The cut is taken off before the type and fields are read, or its digits would be parsed
        // as part of the last field. The last @ counts, so earlier ones remain in the fields.
        if (auto at = request.rfind('@'); at != std::string::npos) {
            std::int32_t n = 0;
            if (!Number(request.substr(at + 1), n) || n < 0)
                return Fail(error, "expected @CUT as a byte count");
            cut = n;
            request.resize(at);
        }
        const auto typeEnd = request.find(':');
        std::int32_t type = 0;
        if (!Number(request.substr(0, typeEnd), type))
            return Fail(error, "expected 202:TYPE[:FIELDS][@CUT]");
        auto record =
            BuildReSendRecord(type, typeEnd == std::string::npos ? "" : request.substr(typeEnd + 1), error);
        if (!record)
            return std::nullopt;
        // Shortens the record only, before the command is built around it; the type is passed in
        // full. For a 20-byte record @5 keeps 5 bytes, @0 none, and @20 or more leaves it whole.
        if (cut && static_cast<std::size_t>(*cut) < record->size())
            record->resize(static_cast<std::size_t>(*cut));
        return BuildReSendCommand(type, *record);
    }
    default:
        if (!arg.empty())
            return Fail(error, "this command has no fields");
        return BuildHostCommand(code);
    }
}

// Appends to specs without clearing it, so forms already there keep their place ahead of the
// script's. The forms are not checked here; a malformed one shows up when it is built.
bool ReadCommandScript(const std::string& path, std::vector<std::string>& specs, std::string* error)
{
    QFile file(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString().toStdString();
        return false;
    }
    const QByteArray all = file.readAll();
    for (const auto& rawLine :
         Split(std::string(all.constData(), static_cast<std::size_t>(all.size())), '\n')) {
        std::string line = rawLine;
        // Trailing blanks and the carriage return of a CRLF line would otherwise become part of
        // the last field and make a number fail.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        specs.push_back(line.substr(start));
    }
    return true;
}
