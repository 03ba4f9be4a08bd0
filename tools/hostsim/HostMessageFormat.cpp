/*
 * Describes one received message as a JSON object or as readable text. Both forms sort it in the
 * same order: a four-byte word by its length, then a reply, a user record and a frame, with a hex
 * excerpt for what none of these accepts. Snapshot frames are cut into tags whose values are read
 * according to their size, XML documents are given whole, and other record frames go through the
 * host's frame decoder. No state is kept between calls.
 */
#include "tools/hostsim/HostMessageFormat.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/StringUtil.h"
#include "hostlink/driver/CLinkWindowSystem.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "tools/hostsim/HostFrameDecoder.h"
#include "tools/hostsim/LimitUpTextFrames.h"

#include <span>

namespace {

// The record frame that carries the sign-in's access list as XML text.
constexpr std::int32_t kAccessListSubType = kHostSubTypeAccessList;
// The record frames of XML documents: extended data, the block list.
constexpr std::int32_t kExtDataSubType = kHostSubTypeExtData;
constexpr std::int32_t kBlockListSubType = kHostSubTypeBlockList;
// The ranking tables' documents.
constexpr std::int32_t kRankingFirstSubType = kHostSubTypeRankingFirst;
constexpr std::int32_t kRankingLastSubType = kHostSubTypeRankingLast;

bool IsAccessList(const HostFrameView& frame)
{
    return frame.kind == kHostFrameRecords && frame.subType == kAccessListSubType;
}

// Tells whether the payload is shown as text. The limit-up test judges sub-type, count and length
// together; the other documents need a count of 1, and with another count they go to the record
// decoder.
bool IsXmlDocument(const HostFrameView& frame)
{
    if (frame.kind != kHostFrameRecords)
        return false;
    if (IsLimitUpTextDocument(frame.subType, frame.count, frame.payload.size()))
        return true;
    return frame.count == 1 &&
           (frame.subType == kExtDataSubType || frame.subType == kBlockListSubType ||
            (frame.subType >= kRankingFirstSubType && frame.subType <= kRankingLastSubType));
}

// Views the same bytes without copying, so the span is valid only as long as the data behind
// `view`.
std::span<const std::uint8_t> Bytes(std::string_view view)
{
    return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
}

// Writes two digits per byte for at most `limit` bytes, then dots if more follow: 40 bytes give 64
// digits and "...".
std::string Hex(std::string_view bytes, std::size_t limit = 32)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i)
        text += FormatString("%02x", static_cast<unsigned char>(bytes[i]));
    if (bytes.size() > limit)
        text += "...";
    return text;
}

// A tagged field's value: a 16-byte BitPairSplit16 (the market number of M),
// a 32-byte MaskSplitInt, a 64-byte ByteSplit64, a run of 32-byte
// MaskSplitInts, PackedDecimals, or bytes.
std::string DescribeTagValue(std::string_view value)
{
    // The sizes overlap, so the order decides, and a failed join falls through to the next
    // reading. Sixteen bytes that do not join end up as four decimals, since 16 is a multiple of
    // 4.
    if (value.size() == 16)
        if (auto v = JoinBitPairSplit16(Bytes(value)))
            return std::to_string(*v);
    if (value.size() == 32)
        if (auto v = JoinNibbleSplit(Bytes(value)))
            return std::to_string(*v);
    // Must stand before the list below, which would take 64 bytes as two integers; that reading is
    // tried only when this join fails.
    if (value.size() == 64)
        if (auto v = JoinByteSplit64(Bytes(value)))
            return std::to_string(*v);
    // An empty value gets here too, as 0 is a multiple of 32, and gives "[]".
    if (value.size() % 32 == 0) {
        std::string list;
        bool ok = true;
        for (std::size_t at = 0; at < value.size() && ok; at += 32) {
            auto v = JoinNibbleSplit(Bytes(value.substr(at, 32)));
            // One part that does not join ends the loop and drops the list, so the value is never
            // shown half decoded.
            ok = v.has_value();
            list += (at ? "," : "") + (ok ? std::to_string(*v) : std::string());
        }
        if (ok)
            return "[" + list + "]";
    }
    if (value.size() % 4 == 0) {
        std::string list;
        ByteReader reader(value);
        for (std::size_t at = 0; at < value.size(); at += 4) {
            PackedDecimal p;
            p.bits = reader.U32();
            list += (at ? "," : "") + FormatString("%.7g", p.ToDouble());
        }
        // One decimal is a bare number, several are an array: 4 bytes may give 12.5, 8 bytes
        // [12.5,13].
        return value.size() == 4 ? list : "[" + list + "]";
    }
    // A length that is no multiple of 4 fits none of the forms; the hex is quoted to stay valid
    // JSON.
    return hostsim::JsonString(Hex(value));
}

// The price levels of a snapshot record: bid and ask prices (b, s; at ten
// levels also v, u) and volumes (B, S; x, z).
bool IsLevelTag(char tag)
{
    return std::string_view("bBsSvxuz").find(tag) != std::string_view::npos;
}

// A level tag whose prices or volumes are all zero: an index, or a market
// sent without levels.
bool IsEmptyLevel(const SnapTagView& tag)
{
    if (!IsLevelTag(tag.tag))
        return false;
    // Prices take 4 bytes a level and volumes 32, so ten levels are 40 or 320 bytes.
    const bool prices = tag.tag == 'b' || tag.tag == 's' || tag.tag == 'v' || tag.tag == 'u';
    const std::size_t width = prices ? 4 : 32;
    // A value that is missing or cut short is not called an empty level, so the text form still
    // shows it.
    if (tag.value.empty() || tag.value.size() % width != 0)
        return false;
    for (std::size_t at = 0; at < tag.value.size(); at += width) {
        const std::string_view part = tag.value.substr(at, width);
        if (prices) {
            ByteReader reader(part);
            PackedDecimal p;
            p.bits = reader.U32();
            if (p.ToDouble() != 0)
                return false;
        } else if (JoinNibbleSplit(Bytes(part)).value_or(1) != 0) {
            // A volume that does not join counts as 1 through value_or, which keeps it visible.
            return false;
        }
    }
    return true;
}

// The decoded records of a frame: ,"head":{..},"records":[..] (and the error).
std::string RecordsJson(std::string_view message)
{
    // Gives an empty string when there is no head, record or error to show. Otherwise the result
    // begins with a comma, as it follows members already written.
    auto decoded = DecodeHostFrame(message);
    if (!decoded || (decoded->records.empty() && decoded->head.fields.empty() && decoded->error.empty()))
        return {};
    std::string json;
    if (!decoded->head.fields.empty())
        json += ",\"head\":" + decoded->head.Json();
    json += ",\"records\":[";
    for (std::size_t i = 0; i < decoded->records.size(); ++i)
        json += (i ? "," : "") + decoded->records[i].Json();
    json += "]";
    if (!decoded->error.empty())
        json += ",\"decode_error\":" + hostsim::JsonString(decoded->error);
    return json;
}

// Returns the frame's members without the enclosing braces, which DescribeHostMessageJson writes.
std::string FrameJson(const HostFrameView& frame, std::string_view message)
{
    std::string json =
        FormatString("\"type\":\"frame\",\"kind\":%d,\"sub_type\":%d,\"count\":%d,\"word68\":%u", frame.kind,
                     frame.subType, frame.count, frame.word68);
    if (frame.kind == kHostFrameSnapshot) {
        auto tags = ParseSnapTags(frame.payload);
        // null marks a payload that could not be cut into tags, where an empty array would mean it
        // had none.
        if (!tags)
            return json + ",\"tags\":null" + RecordsJson(message);
        json += ",\"tags\":[";
        for (std::size_t i = 0; i < tags->size(); ++i) {
            const auto& tag = (*tags)[i];
            json += FormatString("%s{\"tag\":%s,\"len\":%zu,\"value\":%s}", i ? "," : "",
                                 hostsim::JsonString(std::string(1, tag.tag)).c_str(), tag.value.size(),
                                 DescribeTagValue(tag.value).c_str());
        }
        return json + "]" + RecordsJson(message);
    }
    if (IsAccessList(frame) || IsXmlDocument(frame))
        return json + ",\"xml\":" + hostsim::JsonString(frame.payload);
    // The payload of sub-type 1 is a run of tags, not equal items, so an identity or item size
    // would mean nothing.
    if (frame.kind == kHostFrameRecords && frame.subType == 1)
        return json + RecordsJson(message);
    // The length is tested before the cuts, as substr throws when its start lies past the end. The
    // positive count also keeps the division below from dividing by zero.
    if (frame.kind == kHostFrameRecords && frame.count > 0 &&
        frame.payload.size() >= HostFrame::kIdentityItemSize) {
        auto first = JoinNibbleSplit(Bytes(frame.payload.substr(0, 32)));
        auto market = JoinBitPairSplit16(Bytes(frame.payload.substr(32, 16)));
        auto code = JoinNibbleSplit(Bytes(frame.payload.substr(48, 32)));
        // Only a first field of -1 marks an identity item; a data item in first place adds no
        // identity.
        if (first && *first == -1 && market && code)
            json += FormatString(",\"identity\":{\"market\":%u,\"code\":%d}", *market, *code);
        // Integer division: 264 bytes with count 3 give 88, and a remainder is dropped.
        json +=
            FormatString(",\"item_size\":%zu", frame.payload.size() / static_cast<std::size_t>(frame.count));
    }
    return json + RecordsJson(message);
}

} // namespace

namespace hostsim {

std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            json += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7F)
            json += FormatString("\\u%04x", c);
        else
            json += static_cast<char>(c);
    }
    return json + "\"";
}

} // namespace hostsim

std::string DescribeHostMessageJson(std::string_view message, int fromSlot)
{
    std::string head =
        FormatString("{\"event\":\"message\",\"from\":%d,\"bytes\":%zu,", fromSlot, message.size());
    // The length alone marks these messages, so they are taken before the parsers run.
    if (message.size() == 4) {
        ByteReader reader(message);
        std::int32_t value = reader.I32();
        // A value without a name is called "word"; the number is printed in either case.
        const char* name = value == kHostMessageLinked    ? "linked"
                           : value == kHostMessageNoStart ? "no_start"
                           : value == kHostCloseRequest   ? "close_request"
                           : value == kWindowCloseMessage ? "window_close"
                                                          : "word";
        return head + FormatString("\"type\":\"%s\",\"value\":%d}", name, value);
    }
    if (auto reply = ParseHostReply(message))
        return head + FormatString("\"type\":\"reply\",\"code\":%d,\"value\":%d}", reply->code, reply->value);
    // Only the password's length goes out; keep it so when adding fields.
    if (auto user = ParseHostUserRecord(message))
        return head + FormatString("\"type\":\"user_record\",\"user\":%s,\"password_length\":%zu}",
                                   hostsim::JsonString(user->user).c_str(), user->password.size());
    if (auto frame = ParseHostFrame(message))
        return head + FrameJson(*frame, message) + "}";
    // Hex shows the first 32 bytes; the full size is already in `head`.
    return head +
           FormatString("\"type\":\"unknown\",\"head\":%s}", hostsim::JsonString(Hex(message)).c_str());
}

// Follows the same sorting as the JSON form, so a new kind of message needs a branch in both. Each
// part added to a frame's first line starts on a new line, indented by four spaces.
std::string DescribeHostMessageText(std::string_view message, int fromSlot)
{
    std::string prefix = FormatString("from slot %d, %zu bytes: ", fromSlot, message.size());
    if (message.size() == 4) {
        ByteReader reader(message);
        std::int32_t value = reader.I32();
        if (value == kHostCloseRequest)
            return prefix + "close request (3027)";
        if (value == kWindowCloseMessage)
            return prefix + "window close (16)";
        return prefix + (value == kHostMessageLinked ? "link is up (1)" : FormatString("word %d", value));
    }
    if (auto reply = ParseHostReply(message))
        return prefix + FormatString("reply %d = %d", reply->code, reply->value);
    if (auto user = ParseHostUserRecord(message))
        return prefix + FormatString("user record: user \"%s\", password of %zu characters",
                                     user->user.c_str(), user->password.size());
    if (auto frame = ParseHostFrame(message)) {
        std::string text = prefix + FormatString("frame %d/%d, count %d, payload %zu bytes", frame->kind,
                                                 frame->subType, frame->count, frame->payload.size());
        if (IsAccessList(*frame))
            text += "\n    access list: " + std::string(frame->payload);
        if (IsXmlDocument(*frame))
            text += "\n    document: " + std::string(frame->payload);
        // Levels are shown only where the quotes carry them.
        if (frame->kind == kHostFrameSnapshot)
            if (auto tags = ParseSnapTags(frame->payload))
                for (const auto& tag : *tags)
                    if (!IsEmptyLevel(tag))
                        text += FormatString("\n    %c = %s", tag.tag, DescribeTagValue(tag.value).c_str());
        // Frames already printed as text above are left out, or they would appear twice. Only
        // records are written here; head fields and a decode error appear in the JSON form alone.
        if ((frame->kind == kHostFrameRecords && !IsAccessList(*frame) && !IsXmlDocument(*frame)) ||
            frame->kind == kHostFrameInfoMine)
            if (auto decoded = DecodeHostFrame(message))
                for (const auto& record : decoded->records)
                    text += "\n    " + record.Json();
        return text;
    }
    return prefix + "unknown message " + Hex(message);
}
