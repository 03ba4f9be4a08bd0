/*
 * Builds the packets the simulator sends, and parses and describes those a client sends. Each
 * builder opens with Start, which writes a header of length 0, appends its body in wire order and
 * closes with Finish, which fills in the length. In the other direction ReadClientPacket fills a
 * ClientPacket by command, and DescribeClientPacket turns that into JSON members. The functions
 * share no state, so any of them can be called alone.
 */
#include "tools/quotesim/SimPackets.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/store/NodePath.h"
#include "session/PacketHeader.h"

namespace {

// Patches the total length once the body is written.
std::string Finish(ByteWriter& writer)
{
    // The length is the first header field, hence offset 0, and it counts the header as well as
    // the body.
    writer.PatchU32(0, static_cast<std::uint32_t>(writer.Size()));
    return writer.Take();
}

// The length stays 0 until Finish patches it, so every packet begun here has to end there.
ByteWriter Start(std::int32_t command, std::int32_t version)
{
    ByteWriter writer;
    PacketHeader{0, version, command}.Write(writer);
    return writer;
}

} // namespace

std::string BuildHelloAnswer(std::int32_t version)
{
    auto writer = Start(CmdHello, version);
    return Finish(writer);
}

std::string BuildHelloAnswerWithLoad(std::int32_t version, std::uint16_t load)
{
    auto writer = Start(CmdHello, version);
    writer.U16(load);
    return Finish(writer);
}

std::string BuildSignInAnswer(std::int32_t result, std::string_view text, std::int32_t version)
{
    auto writer = Start(CmdUserSignIn, version);
    writer.I32(result).Bytes(text);
    // Only an accepted sign-in gets a zero byte after the text; a refusal ends with the text
    // itself.
    if (result == 0)
        writer.U8(0);
    return Finish(writer);
}

std::string BuildAccessAnswer(std::int32_t market, std::int32_t access, std::string_view text,
                              std::int32_t version)
{
    auto writer = Start(CmdUserAccess, version);
    writer.I32(market).I32(access).FixedString(text, 60);
    return Finish(writer);
}

std::string BuildDisConnect(std::string_view text, std::int32_t version)
{
    auto writer = Start(CmdDisConnect, version);
    // Cutting the text to 60 bytes leaves at least one byte of the 61-byte field free of text.
    // substr clamps, so a shorter or empty text is fine.
    writer.I32(0).FixedString(text.substr(0, 60), 61);
    return Finish(writer);
}

std::string BuildStopService(std::int32_t market, std::string_view text, std::int32_t version)
{
    auto writer = Start(CmdStopService, version);
    writer.I32(0).I32(market).FixedString(text, 60);
    return Finish(writer);
}

std::string BuildServerMessage(std::string_view xml, std::int32_t version)
{
    auto writer = Start(CmdInfo, version);
    // The count is in bytes, not characters, and covers the XML alone.
    writer.I32(static_cast<std::int32_t>(xml.size())).Bytes(xml);
    return Finish(writer);
}

std::string BuildInvalidNode(const NodePath& path, std::int32_t version)
{
    auto writer = Start(CmdInvalidNode, version);
    WriteNodePath(writer, path);
    return Finish(writer);
}

// The data have no length field of their own: they run from the end of the path to the end of the
// packet. They are written as given, so any encoding has to be done before the call.
std::string BuildNodeData(const NodeInfo& info, const NodePath& path, std::string_view data,
                          std::int32_t version)
{
    auto writer = Start(CmdNodeData, version);
    WriteNodeInfo(writer, info);
    WriteNodePath(writer, path);
    writer.Bytes(data);
    return Finish(writer);
}

std::string BuildNodeDataSeg(const NodeInfo& info, bool lastSegment, const NodePath& path,
                             std::string_view data, std::int32_t version)
{
    auto writer = Start(CmdNodeDataSeg, version);
    WriteNodeInfo(writer, info);
    // The flag sits between info and path, which puts the path two bytes further back than in
    // BuildNodeData.
    writer.U16(lastSegment ? 1 : 0);
    WriteNodePath(writer, path);
    writer.Bytes(data);
    return Finish(writer);
}

// The XML follows the header directly, without the byte count that BuildServerMessage writes.
std::string BuildFileList(std::string_view xml, std::int32_t version)
{
    auto writer = Start(CmdLastVersion, version);
    writer.Bytes(xml);
    return Finish(writer);
}

ClientPacket ReadClientPacket(std::string_view packet)
{
    ClientPacket result;
    ByteReader reader(packet);
    result.length = reader.I32();
    result.version = reader.I32();
    result.command = reader.I32();
    // A packet too short for the three header words returns here, before any body field or
    // wellFormed is set.
    if (!reader.Ok())
        return result;
    auto& path = result.path;
    switch (result.command) {
    case CmdHeartBeat:
    case CmdHello:
        break;
    // The body is 40 + 40 + 4 + 40 + 40 + 4 = 168 bytes, read strictly in this order.
    case CmdUserSignIn:
        result.user = reader.FixedString(40);
        result.password = reader.FixedString(40);
        result.productId = reader.I32();
        result.productText1 = reader.FixedString(40);
        result.productText2 = reader.FixedString(40);
        result.build = reader.I32();
        break;
    case CmdUserAccess:
    case CmdStopAccess:
    case CmdLastVersion:
        // One field serves three commands: DescribeClientPacket prints it as a market for the
        // access commands and as a product id for CmdLastVersion.
        result.value = reader.I32();
        break;
    case CmdNodeData:
    case CmdNodeDataEx:
        result.nodeVersion = reader.I32();
        result.sequence = reader.I32();
        ReadNodePath(reader, path, 0xFFFF);
        break;
    case CmdNodeDataSeg:
        result.nodeVersion = reader.I32();
        result.sequence = reader.I32();
        result.segment = reader.I32();
        ReadNodePath(reader, path, 0xFFFF);
        break;
    case CmdRemovePush:
        ReadNodePath(reader, path, 0xFFFF);
        break;
    default:
        break;
    }
    // Demands that the reads succeeded, that no byte is left over and that the stated length
    // equals the real one. An unknown command leaves its body unread, so it passes only when it
    // consists of the bare header.
    result.wellFormed =
        reader.Ok() && reader.AtEnd() && result.length == static_cast<std::int32_t>(packet.size());
    return result;
}

namespace quotesim {

std::string JsonString(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text = "\"";
    // The unsigned type keeps bytes from 0x80 up positive; as negative values they would pass the
    // c < 0x20 test and then index before the start of digits.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            text += "\\u00";
            text += digits[c >> 4];
            text += digits[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

} // namespace quotesim

// Writes decimal components, a form that ParsePathText reads back; an empty path gives an empty
// text, which that function refuses.
std::string PathText(const NodePath& path)
{
    std::string text;
    for (auto id : path.ids()) {
        if (!text.empty())
            text += ',';
        text += std::to_string(id);
    }
    return text;
}

// Returns members without the surrounding braces, so the caller can add its own and must close the
// object. For a packet that is not well formed the fields may be incomplete, which "ok" shows.
std::string DescribeClientPacket(const ClientPacket& p)
{
    std::string text = "\"cmd\":" + std::to_string(p.command) +
                       ",\"name\":" + quotesim::JsonString(CommandName(p.command)) +
                       ",\"len\":" + std::to_string(p.length) + ",\"version\":" + std::to_string(p.version) +
                       ",\"ok\":" + (p.wellFormed ? "true" : "false");
    switch (p.command) {
    case CmdUserSignIn:
        // Only the length of the password is written, so the password itself stays out of the
        // description.
        text += ",\"user\":" + quotesim::JsonString(p.user) +
                ",\"passwordLength\":" + std::to_string(p.password.size()) +
                ",\"productId\":" + std::to_string(p.productId) +
                ",\"productText1\":" + quotesim::JsonString(p.productText1) +
                ",\"productText2\":" + quotesim::JsonString(p.productText2) +
                ",\"build\":" + std::to_string(p.build);
        break;
    case CmdUserAccess:
    case CmdStopAccess:
        text += ",\"market\":" + std::to_string(p.value);
        break;
    case CmdLastVersion:
        text += ",\"productId\":" + std::to_string(p.value);
        break;
    case CmdNodeData:
    case CmdNodeDataEx:
        text += ",\"nodeVersion\":" + std::to_string(p.nodeVersion) +
                ",\"sequence\":" + std::to_string(p.sequence) +
                ",\"path\":" + quotesim::JsonString(PathText(p.path));
        break;
    case CmdNodeDataSeg:
        text += ",\"nodeVersion\":" + std::to_string(p.nodeVersion) +
                ",\"sequence\":" + std::to_string(p.sequence) + ",\"segment\":" + std::to_string(p.segment) +
                ",\"path\":" + quotesim::JsonString(PathText(p.path));
        break;
    case CmdRemovePush:
        text += ",\"path\":" + quotesim::JsonString(PathText(p.path));
        break;
    default:
        break;
    }
    return text;
}
