// Builders of every packet the driver sends to a quote server. Each returns the
// whole packet, header included, with every unused byte zero; a path too long
// for the wire (more than 65535 components) gives an empty string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class NodePath;

inline constexpr std::size_t UserSignInPacketSize = 180;
inline constexpr std::size_t MarketPacketSize = 16;
inline constexpr std::int32_t SignInBuildNumber = 20131212;

// The values of a sign-in request. Texts are GBK bytes; each is cut to 39
// bytes in its char[40] field.
struct UserSignInFields
{
    std::string_view user;
    std::string_view password;
    std::int32_t productId = 0;
    std::string_view productText1; // the host-info record's text at byte 28
    std::string_view productText2; // the host-info record's text at byte 8
};

// Header-only packets: {12, 772, command}.
std::string BuildHello();
std::string BuildHeartBeat();

// UserSignInPacket: 180 bytes, command 11.
std::string BuildUserSignIn(const UserSignInFields& fields);

// 16-byte market packets: {16, 772, command, value}.
std::string BuildUserAccess(std::int32_t market);
std::string BuildStopAccess(std::int32_t market);
std::string BuildLastVersion(std::int32_t productId);

// Node-data request: command 102 (push == false) or 103 (push == true),
// 2n + 22 bytes. A commVersion above 0 replaces 772 in the header (the
// self-upgrade's requests carry the server's own version).
std::string BuildNodeDataRequest(const NodePath& path, std::int32_t version, std::int32_t sequence, bool push,
                                 std::int32_t commVersion = 0);
// Node-data segment request: command 105, 2n + 26 bytes.
std::string BuildNodeDataSegRequest(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                    std::int32_t segment, std::int32_t commVersion = 0);
// Remove push: command 104, 2n + 14 bytes.
std::string BuildRemovePush(const NodePath& path);
