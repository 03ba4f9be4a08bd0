/*
 * Speaks the client side of a proxy handshake without touching a socket: it produces the bytes to
 * send and consumes the bytes received. Begin checks the destination, builds the first request and
 * sets m_step to 1; Feed then passes replies to the reader for the proxy's type, which gathers
 * them in m_reply until a step is complete. SOCKS5 may take three steps, SOCKS4 and HTTP CONNECT
 * take one. A handshake ends in Finish, Fail or Refuse, and Feed's return value tells the caller
 * how many bytes were used; the rest are still the caller's.
 */
#include "foundation/net/CProxyHandshake.h"

#include "foundation/codec/CBase64Coding.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/net/ProxySettings.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::size_t kMaxFieldLength = 255;                 // one-byte length fields of SOCKS5
constexpr std::size_t kMaxHttpReply = std::size_t{8} * 1024; // a proxy's reply header beyond this is refused

bool HasControlBytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes from 0x80 up could be negative and count as control bytes, so
        // UTF-8 names would be refused.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

// A destination name that may go into a request: not empty, fits one length
// byte, and holds no control byte, blank or NUL (which would end or split the
// SOCKS4A name, the CONNECT line or the Host line).
bool IsSendableHost(std::string_view host)
{
    return !host.empty() && host.size() <= kMaxFieldLength && !HasControlBytes(host) &&
           host.find(' ') == std::string_view::npos;
}

void AppendU16BE(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

// Takes the address as a number in host order: 0x7F000001 gives 7F 00 00 01, which is 127.0.0.1.
void AppendU32BE(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>((v >> 16) & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
}

std::uint8_t Byte(const std::string& s, std::size_t i)
{
    return static_cast<std::uint8_t>(s[i]);
}

} // namespace

// To be called before Begin: Feed also goes by m_proxy and m_credentials, so a change in
// mid-handshake could have the replies read by the rules of another proxy type.
void CProxyHandshake::SetProxy(const ProxySettings& proxy, bool withCredentials)
{
    m_proxy = proxy;
    m_credentials = withCredentials;
}

void CProxyHandshake::SetProxy(int type, std::string user, std::string password, bool withCredentials)
{
    ProxySettings proxy;
    proxy.type = type;
    proxy.user = std::move(user);
    proxy.password = std::move(password);
    SetProxy(proxy, withCredentials);
}

// Leaves m_error and the refusal fields alone, which lets Fail and Refuse use it and keep their
// result; Begin clears those itself.
void CProxyHandshake::Reset()
{
    m_step = 0;
    m_done = false;
    m_reply.clear();
}

void CProxyHandshake::Fail(int error)
{
    m_error = error;
    Reset();
}

void CProxyHandshake::Refuse(int error, int code, Reason said)
{
    m_refusalCode = code;
    m_refusal = std::move(said);
    Fail(error);
}

namespace {

// The meaning of a SOCKS5 reply code, as the protocol names it.
const char* Socks5ReplyMeaning(int code)
{
    switch (code) {
    case 1:
        return "Socks5GeneralFailure";
    case 2:
        return "Socks5NotAllowed";
    case 3:
        return "Socks5NetworkUnreachable";
    case 4:
        return "Socks5HostUnreachable";
    case 5:
        return "Socks5ConnectionRefused";
    case 6:
        return "Socks5TtlExpired";
    case 7:
        return "Socks5CommandNotSupported";
    case 8:
        return "Socks5AddressNotSupported";
    // Also reached with code 0, when the reply's version byte was wrong rather than its code.
    default:
        return "Socks5UnknownReply";
    }
}

// A proxy's status line as a log may show it: printable ASCII, at most 100 bytes.
std::string PrintableLine(std::string_view line)
{
    std::string out;
    for (char c : line.substr(0, 100))
        out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    return out;
}

} // namespace

void CProxyHandshake::Finish()
{
    Reset();
    // Must follow Reset, which sets m_done to false.
    m_done = true;
}

int CProxyHandshake::Begin(std::string_view host, std::uint32_t address, std::uint16_t port,
                           std::string& request)
{
    return Begin(ProxyDestination{std::string(host), address, port}, request);
}

int CProxyHandshake::Begin(const ProxyDestination& destination, std::string& request)
{
    request.clear();
    Reset();
    m_error = PROXYERROR_NONE;
    m_refusalCode = 0;
    m_refusal = {};
    // Kept as a copy because the SOCKS5 connect request is built from it in a later Feed; the view
    // below points into this copy.
    m_destination = destination;
    const std::string_view host = m_destination.host;
    const std::uint32_t address = m_destination.address;
    const std::uint16_t port = m_destination.port;

    const auto type = static_cast<ProxyType>(m_proxy.type);
    switch (type) {
    case ProxyType::Socks4:
    case ProxyType::Socks4A:
        // A plain SOCKS4 request has no room for a name, so without an address it ends here;
        // SOCKS4A can pass the name on for the proxy to resolve.
        if (address == 0 && type == ProxyType::Socks4) {
            m_error = PROXYERROR_SOCKS4_NORESOLVE;
            return m_error;
        }
        if (address == 0 && !IsSendableHost(host)) {
            LOG_LINE("destination name refused for SOCKS4A (%zu bytes)", host.size());
            m_error = PROXYERROR_BADFIELD;
            return m_error;
        }
        request.push_back(4);
        request.push_back(1);
        AppendU16BE(request, port);
        AppendU32BE(request, address == 0 ? 1u : address);
        request.push_back(0); // empty user id
        if (address == 0) {
            request.append(host);
            request.push_back(0);
        }
        break;
    case ProxyType::Socks5:
        if (address == 0 && !IsSendableHost(host)) {
            LOG_LINE("destination name refused for SOCKS5 (%zu bytes)", host.size());
            m_error = PROXYERROR_BADFIELD;
            return m_error;
        }
        // Each of the two is sent behind a one-byte length, so a length of 256 would turn into 0
        // and the proxy would misread the rest.
        if (m_credentials &&
            (m_proxy.user.size() > kMaxFieldLength || m_proxy.password.size() > kMaxFieldLength)) {
            LOG_LINE("SOCKS5 user name or password longer than %zu bytes refused", kMaxFieldLength);
            m_error = PROXYERROR_BADFIELD;
            return m_error;
        }
        // Version, number of methods, methods: 2 is user name and password, 0 is no
        // authentication. The lengths are given since the zero byte would otherwise end the
        // string.
        request = m_credentials ? std::string("\x05\x02\x02\x00", 4) : std::string("\x05\x01\x00", 3);
        break;
    case ProxyType::HttpConnect: {
        if (!IsSendableHost(host)) {
            LOG_LINE("destination name refused for HTTP CONNECT (%zu bytes)", host.size());
            m_error = PROXYERROR_BADFIELD;
            return m_error;
        }
        const std::string name(host);
        request =
            FormatString("CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n", name.c_str(), port, name.c_str(), port);
        if (m_credentials) {
            // Standard Base64 on one line: the program's own Base64 breaks its
            // lines after 72 characters, which would cut the header value of
            // credentials longer than 54 bytes in two and break the request.
            const std::string token = CBase64Coding::EncodeStandard(m_proxy.user + ":" + m_proxy.password);
            request += "Authorization: Basic " + token + "\r\n";
            request += "Proxy-Authorization: Basic " + token + "\r\n";
        }
        request += "\r\n";
        break;
    }
    default:
        m_error = PROXYERROR_REQUESTFAILED;
        return m_error;
    }
    // Set only now, so that after a refusal above m_step is still 0 and Feed takes no reply.
    m_step = 1;
    return PROXYERROR_NONE;
}

std::size_t CProxyHandshake::Collect(std::string_view in, std::size_t want)
{
    // want is the total to hold, not the number to add: with 3 bytes held, want 8 and 10 arriving,
    // 5 are taken. The comparison keeps the unsigned subtraction from wrapping when m_reply
    // already holds enough.
    const std::size_t take = std::min(in.size(), want > m_reply.size() ? want - m_reply.size() : 0);
    m_reply.append(in.substr(0, take));
    return take;
}

std::size_t CProxyHandshake::Feed(std::string_view in, std::string& toSend)
{
    toSend.clear();
    if (m_done)
        return 0;
    if (m_step == 0 || Failed()) {
        // A reply before any request (or after a failure) is refused.
        if (!in.empty() && !Failed())
            Fail(PROXYERROR_REQUESTFAILED);
        return 0;
    }
    switch (static_cast<ProxyType>(m_proxy.type)) {
    case ProxyType::Socks4:
    case ProxyType::Socks4A:
        return FeedSocks4(in);
    case ProxyType::Socks5:
        return FeedSocks5(in, toSend);
    case ProxyType::HttpConnect:
        return FeedHttp(in);
    default:
        Fail(PROXYERROR_REQUESTFAILED);
        return 0;
    }
}

std::size_t CProxyHandshake::FeedSocks4(std::string_view in)
{
    // A SOCKS4 reply has eight bytes; only the first two, a zero and the code (90 for granted),
    // matter here.
    const std::size_t used = Collect(in, 8);
    if (m_reply.size() < 8)
        return used;
    if (Byte(m_reply, 0) != 0 || Byte(m_reply, 1) != 90) {
        const int code = Byte(m_reply, 1);
        Refuse(PROXYERROR_REQUESTFAILED, code, Reason("Socks4Refused", {std::to_string(code)}));
    } else
        Finish();
    return used;
}

std::string CProxyHandshake::Socks5ConnectRequest() const
{
    // Version 5, command 1 for connect, a reserved zero, then the address type: 1 for IPv4, 3 for
    // a name behind its length byte.
    std::string req("\x05\x01\x00", 3);
    if (m_destination.address != 0) {
        req.push_back(1);
        AppendU32BE(req, m_destination.address);
    } else {
        req.push_back(3);
        req.push_back(static_cast<char>(m_destination.host.size())); // checked in Begin
        req.append(m_destination.host);
    }
    AppendU16BE(req, m_destination.port);
    return req;
}

std::size_t CProxyHandshake::FeedSocks5(std::string_view in, std::string& toSend)
{
    // One call completes at most one of the first two steps: bytes behind the two-byte reply are
    // not consumed, so the caller has to offer them again.
    if (m_step == 1) {
        const std::size_t used = Collect(in, 2);
        if (m_reply.size() < 2)
            return used;
        const std::uint8_t version = Byte(m_reply, 0);
        const std::uint8_t method = Byte(m_reply, 1);
        m_reply.clear();
        if (version != 5) {
            Fail(PROXYERROR_SOCKS5_VERSION);
        } else if (method == 0) {
            toSend = Socks5ConnectRequest();
            m_step = 3;
        } else if (method == 2) {
            if (!m_credentials) {
                Fail(PROXYERROR_SOCKS5_NOCREDS);
                return used;
            }
            // The user name and password exchange has its own version number, 1. Begin has checked
            // that both lengths fit one byte.
            toSend.push_back(1);
            toSend.push_back(static_cast<char>(m_proxy.user.size()));
            toSend.append(m_proxy.user);
            toSend.push_back(static_cast<char>(m_proxy.password.size()));
            toSend.append(m_proxy.password);
            m_step = 2;
        } else {
            Fail(PROXYERROR_SOCKS5_METHOD);
        }
        return used;
    }
    if (m_step == 2) {
        const std::size_t used = Collect(in, 2);
        if (m_reply.size() < 2)
            return used;
        const bool granted = Byte(m_reply, 1) == 0;
        m_reply.clear();
        if (!granted) {
            Refuse(PROXYERROR_SOCKS5_AUTH, 0, Reason("Socks5AuthRefused"));
            return used;
        }
        toSend = Socks5ConnectRequest();
        m_step = 3;
        return used;
    }
    // Step 3: the connect reply. Its length follows the address type of the
    // bound address: IPv4 4 bytes, a name its length byte plus the name, IPv6 16.
    std::size_t used = Collect(in, 5);
    // Five bytes are enough to know the whole length, since the fifth is a name's length byte.
    // Once they are held, a later call takes nothing here and reads the type again from m_reply.
    if (m_reply.size() < 5)
        return used;
    if (Byte(m_reply, 0) != 5 || Byte(m_reply, 1) != 0) {
        const int code = Byte(m_reply, 1);
        Refuse(PROXYERROR_REQUESTFAILED, code,
               Reason("Socks5Reply", {std::to_string(code)}, {Reason(Socks5ReplyMeaning(code))}));
        return used;
    }
    std::size_t whole = 0;
    switch (Byte(m_reply, 3)) {
    case 1:
        whole = 4 + 4 + 2;
        break;
    case 3:
        // A name of 9 bytes makes 4 + 1 + 9 + 2 = 16.
        whole = 4 + 1 + Byte(m_reply, 4) + 2;
        break;
    case 4:
        whole = 4 + 16 + 2;
        break;
    default:
        Fail(PROXYERROR_REQUESTFAILED);
        return used;
    }
    // The total counts the five bytes already held, and collecting stops there, so tunnel data
    // behind the reply is not swallowed.
    used += Collect(in.substr(used), whole);
    if (m_reply.size() == whole)
        Finish();
    return used;
}

std::size_t CProxyHandshake::FeedHttp(std::string_view in)
{
    static constexpr std::string_view kPrefix = "HTTP/";
    std::size_t used = 0;
    while (used < in.size()) {
        // Taken byte by byte, so that used stops right behind the blank line and the first tunnel
        // bytes stay with the caller.
        m_reply.push_back(in[used++]);
        const std::size_t n = std::min(m_reply.size(), kPrefix.size());
        // Compares as much as has arrived, up to five characters, so a peer that does not speak
        // HTTP is refused at its first wrong byte.
        if (std::string_view(m_reply).substr(0, n) != kPrefix.substr(0, n)) {
            Fail(PROXYERROR_REQUESTFAILED);
            return used;
        }
        const std::size_t lineEnd = m_reply.find("\r\n");
        if (lineEnd != std::string::npos && m_reply.size() == lineEnd + 2) {
            // The first line has just completed: only a 2xx status opens the tunnel.
            const std::size_t blank = m_reply.find(' ');
            // With "HTTP/1.1 407 Denied" the blank is at 8 and index 9 holds '4': refused, with
            // 407 as the code.
            if (blank == std::string::npos || blank >= lineEnd || m_reply[blank + 1] != '2') {
                LOG_LINE("HTTP proxy refused: %s", m_reply.substr(0, lineEnd).c_str());
                const int status =
                    blank == std::string::npos ? 0 : std::atoi(m_reply.substr(blank + 1, 3).c_str());
                Refuse(PROXYERROR_REQUESTFAILED, status,
                       PeerWords(PrintableLine(std::string_view(m_reply).substr(0, lineEnd))));
                return used;
            }
        }
        if (m_reply.size() >= 4 && m_reply.compare(m_reply.size() - 4, 4, "\r\n\r\n") == 0) {
            Finish();
            return used;
        }
        // Keeps a proxy that never sends the blank line from growing m_reply without end.
        if (m_reply.size() > kMaxHttpReply) {
            LOG_LINE("HTTP proxy reply header longer than %zu bytes refused", kMaxHttpReply);
            Fail(PROXYERROR_REQUESTFAILED);
            return used;
        }
    }
    return used;
}
