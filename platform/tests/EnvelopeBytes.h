// The bytes of one envelope as the link writes it, for tests that check what
// crossed the socket: int32 slot, int32 length (little-endian), the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline std::string EnvelopeBytes(std::int32_t slot, std::string_view message)
{
    std::string out;
    for (std::uint32_t v : {static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(message.size())})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    out.append(message);
    return out;
}
