// libFuzzer target: random bytes through the stream splitter and every reader
// of server packets and of the two XML vocabularies. Any read beyond the input
// is caught by AddressSanitizer.
#include "session/AccessList.h"
#include "session/PacketHeader.h"
#include "session/PacketSplitter.h"
#include "session/ServerMessage.h"
#include "session/ServerPackets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void ParseEvery(std::string_view packet)
{
    // Each packet is fed to every reader, whatever its command says.
    ParseHelloAnswer(packet);
    if (auto answer = ParseSignInAnswer(packet); answer && answer->result != 0)
        ParseAccessList(answer->text, answer->result > 0);
    ParseAccessAnswer(packet);
    ParseDisConnect(packet);
    ParseStopService(packet);
    if (auto message = ParseServerMessagePacket(packet))
        ParseServerMessage(message->xml, "(cut)");
    ParseInvalidNode(packet);
    ParseNodeData(packet);
    ParseNodeDataSeg(packet);
    ParseFileList(packet);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The input as one packet (its header need not agree) ...
    ParseEvery(input);
    // ... and as a stream, in two reads split at a point the input chooses.
    PacketSplitter splitter(4096);
    std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    splitter.Append(input.substr(0, cut));
    std::string_view packet;
    while (splitter.Next(packet) == PacketSplitter::Status::Packet)
        ParseEvery(packet);
    splitter.Append(input.substr(cut));
    while (splitter.Next(packet) == PacketSplitter::Status::Packet)
        ParseEvery(packet);
    return 0;
}
