// Readers of every packet a quote server sends. Each takes one whole packet
// (header included, exactly as long as its header says, as PacketSplitter cuts
// them) and returns its fields, or nothing with a log line when the packet is
// too short for them. Views point into the packet: keep it while they are used.
// No field is read, and no text taken, beyond the packet's last byte.
#pragma once

#include "foundation/store/NodePath.h"
#include "session/NodeWire.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr std::size_t SignInAnswerMinSize = 17;
inline constexpr std::size_t AccessAnswerMinSize = 80;

// Command 11. On success (result != 0) `text` is the access-list document, the
// packet's bytes from 16 to its end; on refusal the reason, up to its first
// zero byte or the packet's end.
struct SignInAnswer
{
    std::int32_t result = 0;
    std::string_view text;
};

// Command 13: market (service id), access (0 = refused) and the text of bytes
// 20 to 78 (the receiver ends it at byte 79).
struct AccessAnswer
{
    std::int32_t market = 0;
    std::int32_t access = 0;
    std::string_view text;
};

// Command 15: the server's text from byte 16, at most 60 bytes (ended at
// byte 76); a packet without it has an empty text.
struct DisConnectNotice
{
    std::string_view text;
};

// Command 16: the market at byte 16 and the text from byte 20 (ended at byte 79).
struct StopServiceNotice
{
    std::int32_t market = 0;
    std::string_view text;
};

// Command 21: the XML document (L bytes from byte 16, L taken at most up to the
// packet's end).
struct ServerMessagePacket
{
    std::string_view xml;
};

// Command 101: the path of the node that the server does not have.
struct InvalidNodeAnswer
{
    NodePath path;
};

// Command 102: the node's information, its path and its data (length - 30 - 2n bytes).
struct NodeDataAnswer
{
    NodeInfo info;
    NodePath path;
    std::string_view data;
};

// Command 105: one segment; `lastSegment` is the 16-bit flag at byte 28 (0 =
// more segments follow).
struct NodeDataSegAnswer
{
    NodeInfo info;
    std::uint16_t lastSegment = 0;
    NodePath path;
    std::string_view data;
};

// Command 120: the upgrade file list, bytes 12 to the end.
struct FileListAnswer
{
    std::string_view xml;
};

// Command 31: the server's communication version (the header's version field).
std::optional<std::int32_t> ParseHelloAnswer(std::string_view packet);
std::optional<SignInAnswer> ParseSignInAnswer(std::string_view packet);
std::optional<AccessAnswer> ParseAccessAnswer(std::string_view packet);
std::optional<DisConnectNotice> ParseDisConnect(std::string_view packet);
std::optional<StopServiceNotice> ParseStopService(std::string_view packet);
std::optional<ServerMessagePacket> ParseServerMessagePacket(std::string_view packet);
// Paths without components, of more than 9, or running past the packet are refused.
std::optional<InvalidNodeAnswer> ParseInvalidNode(std::string_view packet);
std::optional<NodeDataAnswer> ParseNodeData(std::string_view packet);
std::optional<NodeDataSegAnswer> ParseNodeDataSeg(std::string_view packet);
std::optional<FileListAnswer> ParseFileList(std::string_view packet);
