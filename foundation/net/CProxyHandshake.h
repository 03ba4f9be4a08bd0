// The byte-level proxy handshake (SOCKS4, SOCKS4A, SOCKS5 with or without
// user name and password, HTTP CONNECT): requests out, replies in, no socket.
// CAsyncProxySocket drives it from its notifications; tests feed it byte by byte.
#pragma once

#include "foundation/core/Reason.h"
#include "foundation/net/ProxySettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Last-proxy-error codes, as the socket reports them.
enum ProxyError : int
{
    PROXYERROR_NONE = 0,
    PROXYERROR_NOCONN = 1,           // the connection to the proxy failed to start
    PROXYERROR_REQUESTFAILED = 2,    // a request did not go out, a read failed, a reply was refused
    PROXYERROR_SOCKS5_VERSION = 3,   // first SOCKS5 reply without version 5
    PROXYERROR_SOCKS5_METHOD = 4,    // the proxy chose a method other than 0 and 2
    PROXYERROR_SOCKS5_AUTH = 5,      // the user-name/password reply is not success
    PROXYERROR_SOCKS5_NOCREDS = 6,   // the proxy asks for credentials but none are set
    PROXYERROR_SOCKS4_NORESOLVE = 7, // SOCKS4 needs an address that resolves locally
    PROXYERROR_BADFIELD = 8,         // a name or credential cannot be put into the request
};

class CProxyHandshake
{
public:
    // The proxy's type (1..4), user and password; credentials are used only by
    // SOCKS5 and HTTP, and only with `withCredentials`.
    void SetProxy(const ProxySettings& proxy, bool withCredentials);
    void SetProxy(int type, std::string user, std::string password, bool withCredentials);

    // Builds the first request for the destination. `address` is the IPv4
    // address in host order, 0 when the name did not resolve locally (then
    // `host` is sent, except for SOCKS4, which needs an address). Returns
    // PROXYERROR_NONE and the request in `request`, or an error code (nothing
    // to send): names and credentials that do not fit their length fields or
    // that carry control bytes are refused here, never truncated.
    int Begin(const ProxyDestination& destination, std::string& request);
    int Begin(std::string_view host, std::uint32_t address, std::uint16_t port, std::string& request);

    // Takes reply bytes from the front of `in` and returns how many it used;
    // bytes behind the proxy's reply are left for the destination's reader.
    // A message to send next is put into `toSend` (cleared first). After the
    // call check Failed() and Done().
    std::size_t Feed(std::string_view in, std::string& toSend);

    bool Running() const { return m_step != 0; }
    bool Done() const { return m_done; }
    bool Failed() const { return m_error != PROXYERROR_NONE; }
    int Error() const { return m_error; }
    // The proxy's own answer to a refused request: the SOCKS reply code or
    // the HTTP status (0: none came), and what it said: the HTTP status line
    // as the proxy wrote it, a SOCKS reply by its meaning.
    int RefusalCode() const { return m_refusalCode; }
    const Reason& Refusal() const { return m_refusal; }
    // 0 before the first request, 1 after it, 2 SOCKS5 credentials sent, 3 SOCKS5 connect sent.
    int Step() const { return m_step; }

    // Forgets the reply collected so far and the step (the error is kept).
    void Reset();

private:
    std::size_t FeedSocks4(std::string_view in);
    std::size_t FeedSocks5(std::string_view in, std::string& toSend);
    std::size_t FeedHttp(std::string_view in);
    std::size_t Collect(std::string_view in, std::size_t want);
    std::string Socks5ConnectRequest() const;
    void Fail(int error);
    void Refuse(int error, int code, Reason said);
    void Finish();

    ProxySettings m_proxy;
    bool m_credentials = false;
    ProxyDestination m_destination;

    int m_step = 0;
    int m_error = PROXYERROR_NONE;
    bool m_done = false;
    std::string m_reply;
    int m_refusalCode = 0;
    Reason m_refusal;
};
