// The user's proxy choice, copied by value into every connection (the settings
// object keeps one and hands it to each connector and HTTP client), and the
// destination a proxy is asked to connect to.
#pragma once

#include <cstdint>
#include <string>

// The stored type values; the settings files keep these numbers.
enum class ProxyType : int
{
    None = 0,
    Socks4 = 1,
    Socks4A = 2,
    Socks5 = 3,
    HttpConnect = 4,
};

struct ProxySettings
{
    int type = 0;     // a ProxyType value
    std::string host; // proxy host name or dotted address
    int port = 0;
    std::string user;     // empty: no credentials
    std::string password; // plain text in memory only
};

// Where the proxy is to connect: the name as given, its IPv4 address in host
// order when it resolved locally (0 when not), and the port.
struct ProxyDestination
{
    std::string host;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};
