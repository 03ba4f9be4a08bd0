/*
 * Lays out the requests to the quote server as byte strings. StartPacket opens a writer and writes
 * the header, then each builder appends its fields in wire order and takes the finished string.
 * Builders that carry a node path first check that its size fits 16 bits, so their callers must
 * expect an empty result.
 */
#include "session/ClientPackets.h"

#include "foundation/core/ByteWriter.h"
#include "foundation/store/NodePath.h"
#include "session/NodeWire.h"
#include "session/PacketHeader.h"

#include <limits>

namespace {

constexpr std::size_t TextFieldWidth = 40;

ByteWriter StartPacket(std::size_t length, std::int32_t command, std::int32_t commVersion = 0)
{
    // `length` sizes the writer and also goes into the header, so a builder must pass the exact
    // total of header and fields.
    ByteWriter writer(length);
    PacketHeader{static_cast<std::int32_t>(length), commVersion > 0 ? commVersion : CommVersion, command}
        .Write(writer);
    return writer;
}

std::string HeaderOnly(std::int32_t command)
{
    return StartPacket(PacketHeaderSize, command).Take();
}

std::string MarketPacket(std::int32_t command, std::int32_t value)
{
    auto writer = StartPacket(MarketPacketSize, command);
    writer.I32(value);
    return writer.Take();
}

bool FitsOnWire(const NodePath& path)
{
    return path.size() <= std::numeric_limits<std::uint16_t>::max();
}

} // namespace

std::string BuildHello()
{
    return HeaderOnly(CmdHello);
}

std::string BuildHeartBeat()
{
    return HeaderOnly(CmdHeartBeat);
}

std::string BuildUserSignIn(const UserSignInFields& fields)
{
    auto writer = StartPacket(UserSignInPacketSize, CmdUserSignIn);
    // The fields fill the packet exactly: 12 bytes of header, four texts of 40 and two integers of
    // 4 make 180.
    writer.FixedString(fields.user, TextFieldWidth)
        .FixedString(fields.password, TextFieldWidth)
        .I32(fields.productId)
        .FixedString(fields.productText1, TextFieldWidth)
        .FixedString(fields.productText2, TextFieldWidth)
        .I32(SignInBuildNumber);
    return writer.Take();
}

std::string BuildUserAccess(std::int32_t market)
{
    return MarketPacket(CmdUserAccess, market);
}

std::string BuildStopAccess(std::int32_t market)
{
    return MarketPacket(CmdStopAccess, market);
}

std::string BuildLastVersion(std::int32_t productId)
{
    return MarketPacket(CmdLastVersion, productId);
}

std::string BuildNodeDataRequest(const NodePath& path, std::int32_t version, std::int32_t sequence, bool push,
                                 std::int32_t commVersion)
{
    if (!FitsOnWire(path))
        return {};
    // 20 is the 12-byte header and two integers; a path of three components adds 8 bytes, giving
    // 28.
    auto writer = StartPacket(20 + NodePathWireSize(path), push ? CmdNodeDataEx : CmdNodeData, commVersion);
    writer.I32(version).I32(sequence);
    WriteNodePath(writer, path);
    return writer.Take();
}

std::string BuildNodeDataSegRequest(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                    std::int32_t segment, std::int32_t commVersion)
{
    if (!FitsOnWire(path))
        return {};
    // One integer more than the plain node request, hence 24 before the path.
    auto writer = StartPacket(24 + NodePathWireSize(path), CmdNodeDataSeg, commVersion);
    writer.I32(version).I32(sequence).I32(segment);
    WriteNodePath(writer, path);
    return writer.Take();
}

std::string BuildRemovePush(const NodePath& path)
{
    if (!FitsOnWire(path))
        return {};
    // Only the header precedes the path here, so three components give 20 bytes.
    auto writer = StartPacket(12 + NodePathWireSize(path), CmdRemovePush);
    WriteNodePath(writer, path);
    return writer.Take();
}
