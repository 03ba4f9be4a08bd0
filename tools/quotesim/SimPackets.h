// The quote-server simulator's side of the packet format: builders of every
// packet a server sends, and a reader of every packet a driver sends that
// describes it as one JSON object (the simulator's log line).
#pragma once

#include "foundation/store/NodePath.h"
#include "session/NodeWire.h"

#include <cstdint>
#include <string>
#include <string_view>

// Server-to-client packets; `version` is the header's communication version.
std::string BuildHelloAnswer(std::int32_t version);
// The hello answer of a server that tells its load: 14 bytes, the load figure
// as uint16 at byte 12.
std::string BuildHelloAnswerWithLoad(std::int32_t version, std::uint16_t load);
// Success (result != 0): the access-list document fills bytes 16 to the end.
// Refusal: the reason and a zero byte.
std::string BuildSignInAnswer(std::int32_t result, std::string_view text, std::int32_t version);
// 80 bytes: market, access, text in bytes 20 to 79 (cut to 59 bytes).
std::string BuildAccessAnswer(std::int32_t market, std::int32_t access, std::string_view text,
                              std::int32_t version);
// 77 bytes: text from byte 16 (cut to 60 bytes).
std::string BuildDisConnect(std::string_view text, std::int32_t version);
// 80 bytes: market at 16, text from byte 20 (cut to 59 bytes).
std::string BuildStopService(std::int32_t market, std::string_view text, std::int32_t version);
// Text length at 12, the document from 16.
std::string BuildServerMessage(std::string_view xml, std::int32_t version);
std::string BuildInvalidNode(const NodePath& path, std::int32_t version);
std::string BuildNodeData(const NodeInfo& info, const NodePath& path, std::string_view data,
                          std::int32_t version);
std::string BuildNodeDataSeg(const NodeInfo& info, bool lastSegment, const NodePath& path,
                             std::string_view data, std::int32_t version);
std::string BuildFileList(std::string_view xml, std::int32_t version);

// What a driver's packet says, for the log and for answering it.
struct ClientPacket
{
    std::int32_t length = 0;
    std::int32_t version = 0;
    std::int32_t command = 0;
    bool wellFormed = false; // long enough for every field of its command
    std::string user, password, productText1, productText2;
    std::int32_t productId = 0, build = 0;
    std::int32_t value = 0; // market (13, 14) or product id (120)
    std::int32_t nodeVersion = 0, sequence = 0, segment = 0;
    NodePath path;
};

// Reads one whole packet (as PacketSplitter cuts it).
ClientPacket ReadClientPacket(std::string_view packet);
// The packet as a JSON object without braces' surroundings, e.g.
// "cmd":102,"name":"CmdNodeData",...; the password is never written, only its length.
std::string DescribeClientPacket(const ClientPacket& packet);

namespace quotesim {
// JSON string literal of bytes: ASCII as is (escaped where JSON needs it),
// every other byte as \u00XX so GBK bytes survive in a valid UTF-8 log.
std::string JsonString(std::string_view bytes);
} // namespace quotesim
// "a,b,c" of a path's components.
std::string PathText(const NodePath& path);
