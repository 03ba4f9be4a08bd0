/*
 * Turns the host's byte messages into HostCommand values and writes the same layouts back. The
 * parser reads the code, then checks the size or declared length which that code needs before it
 * hands out a command. Host information that is too short is zero-filled and kept with a note;
 * other commands that are too short come back empty with a reason. Parser and Build functions rely
 * on the same offsets and widths, so a layout has to change on both sides together.
 */
#include "hostlink/wire/HostCommand.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/StringUtil.h"

namespace {

constexpr std::size_t kInfoDirSize = 528;
// One width serves both texts: the user lies at bytes 4 to 43, the password at 44 to 83.
constexpr std::size_t kUserField = 40;
constexpr std::size_t kLabelField = 12; // stock label of 304 (bytes 4-15)
// Texts without a field of their own (market names, the label of 201) end at
// their terminator or at the end of the message: the host sends C texts and
// gives them no width.
constexpr std::size_t kToTheEnd = std::string_view::npos;

// The text at `offset`: up to the first zero byte, the end of the message or
// `width` bytes, whichever comes first.
std::string BoundedText(std::string_view message, std::size_t offset, std::size_t width)
{
    // substr throws for an offset past the end, so such a text is returned as empty before it is
    // called.
    if (offset >= message.size())
        return {};
    auto field = message.substr(offset, width);
    // Without a zero byte find gives npos, and substr then takes the whole field.
    return std::string(field.substr(0, field.find('\0')));
}

// The size is that of the whole message with its code, as in "command 304 of 27 bytes dropped:
// label and two values need 28 bytes".
HostCommandParse Fail(std::int32_t code, std::size_t size, const char* need)
{
    return {std::nullopt, FormatString("command %d of %zu bytes dropped: %s", code, size, need)};
}

// Keeps the command whatever the record's length, since the fields are read from at least 180
// bytes. A message of 104 bytes brings 100 record bytes and gets 80 zeros: the build text at 48 to
// 87 is whole, and 12 bytes of the product name remain.
HostCommandParse ParseHostInfo(HostCommand command, std::string_view message)
{
    // The driver keeps the record's first 180 bytes; a shorter record is kept
    // zero-filled to that size, so that the driver still starts.
    std::string padded;
    auto record = message.substr(4);
    if (record.size() < HostInfoRecord::kKeptSize) {
        command.note = FormatString("command %d of %zu bytes is short of 184: the host information is kept "
                                    "zero-filled",
                                    command.code, message.size());
        padded.assign(record);
        padded.resize(HostInfoRecord::kKeptSize, '\0');
        // The copy's length field gives the copy's own length.
        padded.replace(0, 4, ByteWriter().I32(static_cast<std::int32_t>(HostInfoRecord::kKeptSize)).Take());
        // The view now points into padded, which is declared outside this block so that it lives
        // until the fields are copied.
        record = padded;
    }
    ByteReader reader(record);
    HostInfoRecord& info = command.hostInfo;
    info.length = reader.I32();
    info.productId = reader.I32();
    info.productText2 = reader.FixedString(20);
    info.productText1 = reader.FixedString(20);
    info.buildText = reader.FixedString(40);
    info.productName = reader.FixedString(HostInfoRecord::kKeptSize - 88);
    // For a short record this is the padded copy, so its first four bytes give 180 and not the
    // length received.
    info.kept = std::string(record.substr(0, HostInfoRecord::kKeptSize));
    return {std::move(command), {}};
}

} // namespace

// Lists the same codes as the switch in ParseHostCommand. A code added to only one of them would
// be called known yet ignored, or parsed yet called unknown.
bool IsKnownHostCommand(std::int32_t code)
{
    switch (code) {
    case kCmdNothing:
    case kCmdQuit:
    case kCmdShowWindow:
    case kCmdHideWindow:
    case kCmdResetMarket:
    case kCmdPriorMarket:
    case kCmdHostInfo:
    case kCmdMarketList:
    case kCmdInfoDirs:
    case kCmdUserPass:
    case kCmdDeleteData:
    case kCmdShowInfoWindow:
    case kCmdQueryStarted:
    case kCmdQueryDownloading:
    case kCmdAppSubNameKey:
    case kCmdTradeData:
    case kCmdReSend:
    case kCmdNothing2:
    case kCmdInfoMine:
    case kCmdUserPass2:
        return true;
    default:
        return false;
    }
}

// The command owns copies of its texts and records, so the message need not outlive the call.
HostCommandParse ParseHostCommand(std::string_view message)
{
    if (message.size() < 4)
        return {std::nullopt, FormatString("command of %zu bytes dropped: no code", message.size())};
    HostCommand command;
    ByteReader reader(message);
    command.code = reader.I32();
    const std::size_t size = message.size();
    switch (command.code) {
    case kCmdNothing:
    case kCmdNothing2:
    case kCmdQuit:
    case kCmdShowWindow:
    case kCmdHideWindow:
    case kCmdDeleteData:
    case kCmdShowInfoWindow:
    case kCmdQueryStarted:
    case kCmdQueryDownloading:
        // Bytes behind the code are ignored for these commands, not refused.
        return {std::move(command), {}};
    case kCmdResetMarket:
    case kCmdPriorMarket:
        // Five bytes are the code and one byte of text. That byte may be the terminator, so an
        // empty name still parses.
        if (size < 5)
            return Fail(command.code, size, "no market name");
        command.text = BoundedText(message, 4, kToTheEnd);
        return {std::move(command), {}};
    case kCmdHostInfo:
        return ParseHostInfo(std::move(command), message);
    case kCmdMarketList: {
        // The record's first int32 is its own length, which must lie within the message.
        std::int32_t length = reader.I32();
        // size is unsigned but at least 4 here, so size - 4 cannot wrap. In a message of 13 bytes
        // a length of 9 passes and 10 does not.
        if (!reader.Ok() || length < 4 || static_cast<std::size_t>(length) > size - 4)
            return Fail(command.code, size, "the market list's length does not fit the message");
        // The copy starts at the length field, so the record still carries its own length in
        // front.
        command.record = std::string(message.substr(4, static_cast<std::size_t>(length)));
        return {std::move(command), {}};
    }
    case kCmdInfoDirs:
        // A longer message is accepted, and only its 528 record bytes are kept.
        if (size < 4 + kInfoDirSize)
            return Fail(command.code, size, "the folder record needs 532 bytes");
        command.record = std::string(message.substr(4, kInfoDirSize));
        return {std::move(command), {}};
    case kCmdUserPass:
    case kCmdUserPass2:
        if (size < 4 + 2 * kUserField)
            return Fail(command.code, size, "user name and password need 84 bytes");
        // The width stops a user name that fills all 40 bytes from running on into the password.
        command.user = BoundedText(message, 4, kUserField);
        command.password = BoundedText(message, 4 + kUserField, kUserField);
        return {std::move(command), {}};
    case kCmdAppSubNameKey: {
        std::int32_t length = reader.I32();
        command.first = reader.I32();
        // Ok() has to be tested first, because size - 12 would wrap around for a message of fewer
        // than 12 bytes.
        if (!reader.Ok() || length < 0 || static_cast<std::size_t>(length) > size - 12)
            return Fail(command.code, size, "the key's length does not fit the message");
        command.text = BoundedText(message, 12, static_cast<std::size_t>(length));
        return {std::move(command), {}};
    }
    case kCmdTradeData:
        command.first = reader.I32();
        // Nine bytes are the code, the time and one byte of label; a lone terminator gives an
        // empty label.
        if (size < 9)
            return Fail(command.code, size, "time and stock label need 9 bytes");
        command.text = BoundedText(message, 8, kToTheEnd);
        return {std::move(command), {}};
    case kCmdReSend:
        command.first = reader.I32();
        if (size < 12)
            return Fail(command.code, size, "the request needs 12 bytes");
        // Bytes 8 to 11 are passed over. A message of exactly 12 bytes gives an empty record.
        command.record = std::string(message.substr(12));
        return {std::move(command), {}};
    case kCmdInfoMine:
        if (size < 28)
            return Fail(command.code, size, "label and two values need 28 bytes");
        command.text = BoundedText(message, 4, kLabelField);
        reader.Seek(16);
        command.first = reader.I32();
        // Bytes 20 to 23 lie between the two values and are not read, hence the second seek.
        reader.Seek(24);
        command.second = reader.I32();
        return {std::move(command), {}};
    default:
        return {std::nullopt, {}};
    }
}

std::string BuildHostCommand(std::int32_t code)
{
    return ByteWriter().I32(code).Take();
}

std::string BuildHostInfoCommand(std::int32_t productId, std::string_view productText2,
                                 std::string_view productText1, std::string_view buildText,
                                 std::string_view productName)
{
    // The record's fields add up to 4 + 4 + 20 + 20 + 40 + 92 = 180 bytes, which with the code
    // makes 184, so the parser has nothing to fill.
    ByteWriter writer(4 + HostInfoRecord::kKeptSize);
    writer.I32(kCmdHostInfo)
        .I32(static_cast<std::int32_t>(HostInfoRecord::kKeptSize))
        .I32(productId)
        .FixedString(productText2, 20)
        .FixedString(productText1, 20)
        .FixedString(buildText, 40)
        .FixedString(productName, HostInfoRecord::kKeptSize - 88);
    return writer.Take();
}

std::string BuildTextCommand(std::int32_t code, std::string_view text)
{
    // The zero byte brings even an empty text to the 5 bytes the parser asks for.
    return ByteWriter().I32(code).Bytes(text).U8(0).Take();
}

std::string BuildUserPassCommand(std::int32_t code, std::string_view user, std::string_view password)
{
    return ByteWriter().I32(code).FixedString(user, kUserField).FixedString(password, kUserField).Take();
}

std::string BuildAppSubNameKeyCommand(std::string_view key, std::int32_t flag)
{
    // The key has no terminator, its length field ends it: "TW" gives 14 bytes with a length of 2
    // at byte 4.
    return ByteWriter()
        .I32(kCmdAppSubNameKey)
        .I32(static_cast<std::int32_t>(key.size()))
        .I32(flag)
        .Bytes(key)
        .Take();
}

std::string BuildTradeDataCommand(std::int32_t time, std::string_view label)
{
    return ByteWriter().I32(kCmdTradeData).I32(time).Bytes(label).U8(0).Take();
}

std::string BuildInfoMineCommand(std::string_view label, std::int32_t first, std::int32_t second)
{
    return ByteWriter()
        .I32(kCmdInfoMine)
        .FixedString(label, kLabelField)
        .I32(first)
        .Zeros(4)
        .I32(second)
        .Take();
}

std::string BuildRecordCommand(std::int32_t code, std::string_view record)
{
    ByteWriter writer;
    writer.I32(code);
    // The market list's length counts its own four bytes: "list" is written with a length of 8.
    // Other codes get the record as it stands.
    if (code == kCmdMarketList)
        writer.I32(static_cast<std::int32_t>(record.size() + 4));
    writer.Bytes(record);
    return writer.Take();
}

std::string BuildReSendCommand(std::int32_t requestType, std::string_view request)
{
    // The four zeros fill bytes 8 to 11, so that the request starts at byte 12, where the parser
    // takes it.
    return ByteWriter().I32(kCmdReSend).I32(requestType).Zeros(4).Bytes(request).Take();
}
