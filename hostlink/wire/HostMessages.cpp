/*
 * Builds the byte messages for the host and decodes them again. The encoders append field after
 * field, so a field's place follows from what was written before it. The decoders check size and
 * code, join the split integers and return nothing at the first part that does not fit. Frame and
 * tag views point into the message, which must outlive them, while a user record is copied.
 */
#include "hostlink/wire/HostMessages.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "hostlink/wire/MaskSplitInt.h"

#include <span>

namespace {

std::span<const std::uint8_t> Bytes(std::string_view view)
{
    return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
}

// The callers make sure beforehand that at least four bytes are there.
std::int32_t CodeOf(std::string_view message)
{
    ByteReader reader(message);
    return reader.I32();
}

} // namespace

namespace HostFrame {

void AppendHead(std::string& out, std::int32_t kind, std::int32_t subType, std::int32_t count)
{
    // Writes the lowest byte first whatever the machine's own order: 302 is 0x12E and goes out as
    // 2E 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((static_cast<std::uint32_t>(kind) >> (8 * i)) & 0xFF));
    AppendNibbleSplit(out, subType);
    AppendNibbleSplit(out, count);
    // The code and two split integers of 32 bytes each come before it, so this completes the 72
    // bytes.
    out.append(4, '\0'); // byte 68
}

std::string Head(std::int32_t kind, std::int32_t subType, std::int32_t count)
{
    std::string head;
    head.reserve(kHeadSize);
    AppendHead(head, kind, subType, count);
    return head;
}

void AppendIdentityItem(std::string& out, std::uint16_t marketId, std::int32_t code, std::size_t itemSize)
{
    // out may already hold a head or other items, so the item's size is counted from here.
    const std::size_t start = out.size();
    AppendNibbleSplit(out, -1);
    AppendBitPairSplit16(out, marketId);
    AppendNibbleSplit(out, code);
    // The sizes are unsigned, so they are compared before the subtraction. An itemSize below the
    // 80 bytes written cuts nothing off.
    if (itemSize > out.size() - start)
        out.append(itemSize - (out.size() - start), '\0');
}

} // namespace HostFrame

namespace SnapTag {

bool Append(std::string& out, char tag, std::string_view value)
{
    // The length has a single byte, hence the limit of 255; an empty value is refused because
    // ParseSnapTags rejects a length of 0.
    if (value.empty() || value.size() > 255)
        return false;
    out.push_back(tag);
    out.push_back(static_cast<char>(value.size()));
    out.append(value);
    return true;
}

} // namespace SnapTag

namespace HostReply {

// The reply has the size and layout of a frame head without payload, so only the code tells them
// apart.
std::string Build(std::int32_t code, std::int32_t value)
{
    std::string reply = ByteWriter().I32(code).Take();
    AppendNibbleSplit(reply, value);
    AppendNibbleSplit(reply, 0);
    reply.append(4, '\0');
    return reply;
}

} // namespace HostReply

namespace HostUserRecord {

std::string Build(std::string_view user, std::string_view password)
{
    ByteWriter writer(kSize);
    writer.I32(kHostUserRecordCode).FixedString(user, 40).FixedString(password, 40);
    return writer.Take();
}

} // namespace HostUserRecord

std::string HostFourByteMessage(std::int32_t value)
{
    return ByteWriter().I32(value).Take();
}

std::optional<HostFrameView> ParseHostFrame(std::string_view message)
{
    if (message.size() < HostFrame::kHeadSize)
        return std::nullopt;
    HostFrameView view;
    view.kind = CodeOf(message);
    if (view.kind != kHostFrameSnapshot && view.kind != kHostFrameRecords && view.kind != kHostFrameInfoMine)
        return std::nullopt;
    auto subType = JoinNibbleSplit(Bytes(message.substr(4, 32)));
    auto count = JoinNibbleSplit(Bytes(message.substr(36, 32)));
    if (!subType || !count)
        return std::nullopt;
    view.subType = *subType;
    view.count = *count;
    ByteReader word(message.substr(68, 4));
    view.word68 = word.U32();
    // A message of exactly 72 bytes gives an empty payload, not a failure.
    view.payload = message.substr(HostFrame::kHeadSize);
    return view;
}

std::optional<std::vector<SnapTagView>> ParseSnapTags(std::string_view payload)
{
    std::vector<SnapTagView> tags;
    ByteReader reader(payload);
    // An empty payload gives an empty list. One bad field discards the whole list, even the fields
    // already read: a length of 2 with one byte left returns nothing.
    while (!reader.AtEnd()) {
        char tag = static_cast<char>(reader.U8());
        std::uint8_t length = reader.U8();
        auto value = reader.TakeView(length);
        if (!reader.Ok() || length == 0)
            return std::nullopt;
        tags.push_back({tag, value});
    }
    return tags;
}

std::optional<HostReplyView> ParseHostReply(std::string_view message)
{
    if (message.size() != HostReply::kSize)
        return std::nullopt;
    HostReplyView view;
    view.code = CodeOf(message);
    if (view.code != kHostReplyStarted && view.code != kHostReplyDownloading &&
        view.code != kHostReplyDownloadNotice)
        return std::nullopt;
    auto value = JoinNibbleSplit(Bytes(message.substr(4, 32)));
    auto zero = JoinNibbleSplit(Bytes(message.substr(36, 32)));
    if (!value || !zero || *zero != 0)
        return std::nullopt;
    view.value = *value;
    return view;
}

std::optional<HostUserRecordView> ParseHostUserRecord(std::string_view message)
{
    // The size is compared first, so the code is read only from a message of 84 bytes.
    if (message.size() != HostUserRecord::kSize || CodeOf(message) != kHostUserRecordCode)
        return std::nullopt;
    ByteReader reader(message);
    reader.Skip(4);
    HostUserRecordView view;
    view.user = reader.FixedString(40);
    view.password = reader.FixedString(40);
    return view;
}

std::string HostMessageKind(std::string_view message)
{
    // A message of 72 bytes could be a frame or a reply, but the two share no code, so the order
    // of these tests does not change the result.
    if (const auto frame = ParseHostFrame(message))
        return "frame " + std::to_string(frame->kind) + "/" + std::to_string(frame->subType);
    if (const auto reply = ParseHostReply(message))
        return "reply " + std::to_string(reply->code);
    // Four bytes are named by their value whatever it is, not only for 1 and 6.
    if (message.size() == 4)
        return "message " + std::to_string(CodeOf(message));
    return "message";
}
