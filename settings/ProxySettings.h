// The proxy choice handed by value to every connection.
#pragma once

#include <cstdint>
#include <string>

struct ProxySettings
{
    // 0 no proxy, 1 SOCKS4, 2 SOCKS4A, 3 SOCKS5, 4 HTTP/1.1 CONNECT; the user
    // and password are used with 3 and 4 (an empty user means no credentials).
    std::int32_t type = 0;
    std::string address;
    std::int32_t port = 0;
    std::string user;
    std::string password; // plain in memory only; never written to a file or a log

    bool operator==(const ProxySettings&) const = default;
};
