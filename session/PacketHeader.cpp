/*
 * Turns the three leading integers of a packet into a PacketHeader and back, and names commands
 * for the log. Read and Write must keep the same field order, since nothing on the wire tells the
 * fields apart. Read checks only that the bytes suffice; judging length, version and command is
 * left to the caller.
 */
#include "session/PacketHeader.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"

std::optional<PacketHeader> PacketHeader::Read(std::string_view bytes)
{
    // Cut to the header's size, so that body bytes are not touched; substr from 0 also accepts
    // empty input.
    ByteReader reader(bytes.substr(0, PacketHeaderSize));
    PacketHeader header;
    header.length = reader.I32();
    header.version = reader.I32();
    header.command = reader.I32();
    if (!reader.Ok())
        return std::nullopt;
    return header;
}

void PacketHeader::Write(ByteWriter& writer) const
{
    writer.I32(length).I32(version).I32(command);
}

const char* CommandName(std::int32_t command)
{
    switch (command) {
    case CmdHeartBeat:
        return "CmdHeartBeat";
    case CmdUserSignIn:
        return "CmdUserSignIn";
    case CmdUserAccess:
        return "CmdUserAccess";
    case CmdStopAccess:
        return "CmdStopAccess";
    case CmdDisConnect:
        return "CmdDisConnect";
    case CmdStopService:
        return "CmdStopService";
    case CmdInfo:
        return "CmdInfo";
    case CmdHello:
        return "CmdHello";
    case CmdInvalidNode:
        return "CmdInvalidNode";
    case CmdNodeData:
        return "CmdNodeData";
    case CmdNodeDataEx:
        return "CmdNodeDataEx";
    case CmdRemovePush:
        return "CmdRemovePush";
    case CmdNodeDataSeg:
        return "CmdNodeDataSeg";
    case CmdLastVersion:
        return "CmdLastVersion";
    // A new command number needs its own case above, or the log shows it as unknown.
    default:
        return "unknown";
    }
}
