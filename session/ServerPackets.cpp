/*
 * Turns whole server packets into typed answers. Each parser first has OpenPacket check the header
 * and the least size; the body is then read in order through the reader, while text fields at
 * fixed places are cut from the packet by absolute offset. A packet that fails one of these checks
 * gives nothing and leaves a log line naming its kind.
 */
#include "session/ServerPackets.h"

#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"
#include "session/PacketHeader.h"

#include <algorithm>

namespace {

// The text of bytes [from, min(end, packet size)), cut at its first zero byte.
std::string_view TextField(std::string_view packet, std::size_t from, std::size_t end)
{
    // A packet may end before an optional text starts; substr would throw for a start past the
    // end.
    if (from >= packet.size())
        return {};
    auto field = packet.substr(from, std::min(end, packet.size()) - from);
    return field.substr(0, field.find('\0'));
}

// A reader over the body of a packet whose header is whole and agrees with the
// packet's size, and which holds at least `minimum` bytes; nothing otherwise.
std::optional<ByteReader> OpenPacket(std::string_view packet, std::size_t minimum, const char* what)
{
    auto header = PacketHeader::Read(packet);
    if (!header) {
        LOG_LINE("%s refused: %zu bytes hold no packet header", what, packet.size());
        return std::nullopt;
    }
    // The declared length counts the header too and must match exactly: a packet with bytes
    // missing or bytes to spare is refused.
    if (header->length < 0 || static_cast<std::size_t>(header->length) != packet.size()) {
        LOG_LINE("%s refused: header length %d, packet %zu bytes", what, header->length, packet.size());
        return std::nullopt;
    }
    if (packet.size() < minimum) {
        LOG_LINE("%s refused: %zu bytes, at least %zu needed", what, packet.size(), minimum);
        return std::nullopt;
    }
    // The reader starts over the whole packet, so the header is skipped and the first read gives
    // the first body field.
    ByteReader reader(packet);
    reader.Skip(PacketHeaderSize);
    return reader;
}

// On false the reason is already logged, and the caller drops the whole answer, whatever `path`
// holds by then.
bool ReadPath(ByteReader& reader, NodePath& path, const char* what)
{
    auto result = ReadNodePath(reader, path, MaxReceivedPathComponents);
    if (result == PathRead::TooManyComponents) {
        LOG_LINE("%s refused: path of more than %zu components", what, MaxReceivedPathComponents);
        return false;
    }
    if (result != PathRead::Ok) {
        LOG_LINE("%s refused: path runs past the packet", what);
        return false;
    }
    // Answers are routed by the first component (the owning service).
    if (path.empty()) {
        LOG_LINE("%s refused: path without components", what);
        return false;
    }
    return true;
}

// Leaves the reader at its end, so it comes after every other read.
std::string_view Rest(ByteReader& reader)
{
    return reader.TakeView(reader.Remaining());
}

} // namespace

std::optional<std::int32_t> ParseHelloAnswer(std::string_view packet)
{
    if (!OpenPacket(packet, PacketHeaderSize, "hello answer"))
        return std::nullopt;
    // OpenPacket has just read a header from these same bytes, so the optional holds a value here.
    return PacketHeader::Read(packet)->version;
}

std::optional<SignInAnswer> ParseSignInAnswer(std::string_view packet)
{
    auto reader = OpenPacket(packet, SignInAnswerMinSize, "sign-in answer");
    if (!reader)
        return std::nullopt;
    SignInAnswer answer;
    answer.result = reader->I32();
    auto text = Rest(*reader);
    // A result other than 0 keeps the whole rest, zero bytes included; with 0 the text ends at its
    // first zero byte.
    answer.text = answer.result != 0 ? text : text.substr(0, text.find('\0'));
    return answer;
}

std::optional<AccessAnswer> ParseAccessAnswer(std::string_view packet)
{
    auto reader = OpenPacket(packet, AccessAnswerMinSize, "access answer");
    if (!reader)
        return std::nullopt;
    AccessAnswer answer;
    answer.market = reader->I32();
    answer.access = reader->I32();
    // Byte 20 follows the 12-byte header and the two numbers. The text has at most 59 bytes, fewer
    // when the packet ends before byte 79.
    answer.text = TextField(packet, 20, 79);
    return answer;
}

std::optional<DisConnectNotice> ParseDisConnect(std::string_view packet)
{
    if (!OpenPacket(packet, PacketHeaderSize, "disconnect"))
        return std::nullopt;
    // Bytes 12 to 15 are passed over. A packet of the header alone is accepted and gives an empty
    // text.
    return DisConnectNotice{TextField(packet, 16, 76)};
}

std::optional<StopServiceNotice> ParseStopService(std::string_view packet)
{
    // The 20 bytes cover the header, the four skipped bytes and the market; the text may be
    // absent.
    auto reader = OpenPacket(packet, 20, "stop service");
    if (!reader)
        return std::nullopt;
    StopServiceNotice notice;
    reader->Skip(4);
    notice.market = reader->I32();
    notice.text = TextField(packet, 20, 79);
    return notice;
}

std::optional<ServerMessagePacket> ParseServerMessagePacket(std::string_view packet)
{
    auto reader = OpenPacket(packet, 16, "server message");
    if (!reader)
        return std::nullopt;
    auto declared = reader->I32();
    if (declared < 0) {
        LOG_LINE("server message refused: text length %d", declared);
        return std::nullopt;
    }
    auto text = Rest(*reader);
    // A length past the end is cut, not refused: 100 declared with 40 present gives 40 bytes.
    // Bytes beyond a shorter declared length are left out.
    if (static_cast<std::size_t>(declared) > text.size())
        LOG_LINE("server message: text length %d cut to the %zu bytes present", declared, text.size());
    return ServerMessagePacket{text.substr(0, static_cast<std::size_t>(declared))};
}

std::optional<InvalidNodeAnswer> ParseInvalidNode(std::string_view packet)
{
    auto reader = OpenPacket(packet, 14, "invalid node");
    if (!reader)
        return std::nullopt;
    InvalidNodeAnswer answer;
    // Bytes after the path are not looked at.
    if (!ReadPath(*reader, answer.path, "invalid node"))
        return std::nullopt;
    return answer;
}

std::optional<NodeDataAnswer> ParseNodeData(std::string_view packet)
{
    auto reader = OpenPacket(packet, 30, "node data");
    if (!reader)
        return std::nullopt;
    NodeDataAnswer answer;
    ReadNodeInfo(*reader, answer.info);
    if (!ReadPath(*reader, answer.path, "node data"))
        return std::nullopt;
    answer.data = Rest(*reader);
    return answer;
}

// Laid out as in ParseNodeData but for the 16-bit field between the node info and the path, hence
// a minimum two bytes larger. The order of the reads is the packet's layout and must stay.
std::optional<NodeDataSegAnswer> ParseNodeDataSeg(std::string_view packet)
{
    auto reader = OpenPacket(packet, 32, "node data segment");
    if (!reader)
        return std::nullopt;
    NodeDataSegAnswer answer;
    ReadNodeInfo(*reader, answer.info);
    answer.lastSegment = reader->U16();
    if (!ReadPath(*reader, answer.path, "node data segment"))
        return std::nullopt;
    answer.data = Rest(*reader);
    return answer;
}

std::optional<FileListAnswer> ParseFileList(std::string_view packet)
{
    auto reader = OpenPacket(packet, PacketHeaderSize, "file list");
    if (!reader)
        return std::nullopt;
    // The body is handed on unparsed; a packet of the header alone gives an empty list.
    return FileListAnswer{Rest(*reader)};
}
