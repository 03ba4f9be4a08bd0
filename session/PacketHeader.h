// The head of every quote-server packet (both directions) and the command
// numbers it carries. A packet is the 12-byte PacketHeader and a body whose
// layout the command fixes; all integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

class ByteWriter;

// The communication version written into every packet the driver builds.
inline constexpr std::int32_t CommVersion = 772;
inline constexpr std::size_t PacketHeaderSize = 12;

inline constexpr std::int32_t CmdHeartBeat = 1;
inline constexpr std::int32_t CmdUserSignIn = 11;
inline constexpr std::int32_t CmdUserAccess = 13;
inline constexpr std::int32_t CmdStopAccess = 14;
inline constexpr std::int32_t CmdDisConnect = 15;
inline constexpr std::int32_t CmdStopService = 16;
inline constexpr std::int32_t CmdInfo = 21;
inline constexpr std::int32_t CmdHello = 31;
inline constexpr std::int32_t CmdInvalidNode = 101;
inline constexpr std::int32_t CmdNodeData = 102;
inline constexpr std::int32_t CmdNodeDataEx = 103;
inline constexpr std::int32_t CmdRemovePush = 104;
inline constexpr std::int32_t CmdNodeDataSeg = 105;
inline constexpr std::int32_t CmdLastVersion = 120;

struct PacketHeader
{
    std::int32_t length = 0; // the whole packet in bytes, the header included
    std::int32_t version = CommVersion;
    std::int32_t command = 0;

    // The header at the front of `bytes`; nothing when fewer than 12 bytes are given.
    static std::optional<PacketHeader> Read(std::string_view bytes);
    void Write(ByteWriter& writer) const;
};

// The command's name for log lines ("CmdNodeData"), "unknown" for any other value.
const char* CommandName(std::int32_t command);
