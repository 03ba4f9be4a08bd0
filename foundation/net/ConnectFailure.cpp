/*
 * Turns the state and codes of a failed connection into a Reason: a text key, the addresses it
 * names and, where one was given, the system's or proxy's own words as detail.
 * DescribeConnectFailure chooses by state first, then by whether a proxy is set, and within the
 * proxy state by the order of its tests. IsProxyFailure answers from state and proxy type alone.
 */
#include "foundation/net/ConnectFailure.h"

#include "foundation/core/StringUtil.h"
#include "foundation/net/CAsyncProxySocket.h"
#include "foundation/net/CConnector3.h"
#include "foundation/net/CProxyHandshake.h"

namespace {

constexpr int kHttpProxyAuthentication = 407;

bool ViaProxy(const ConnectFailure& f)
{
    return f.proxy.type != static_cast<int>(ProxyType::None);
}

bool IsHttpAuthentication(const ConnectFailure& f)
{
    return f.proxy.type == static_cast<int>(ProxyType::HttpConnect) &&
           f.refusalCode == kHttpProxyAuthentication;
}

// The proxy asked for a user name and password that were not given: a SOCKS5
// proxy that takes no connection without them, an HTTP proxy's 407 to a
// request that carried none.
bool AsksCredentials(const ConnectFailure& f)
{
    // A 407 counts as asking only when no user name was set; with one set, the same status means
    // that the credentials were refused.
    return f.proxyError == PROXYERROR_SOCKS5_NOCREDS || (IsHttpAuthentication(f) && f.proxy.user.empty());
}

// The proxy refused the user name and password it was given.
bool RefusesCredentials(const ConnectFailure& f)
{
    // Also true for a 407 without a user name, so AsksCredentials has to be tested first.
    return f.proxyError == PROXYERROR_SOCKS5_AUTH || IsHttpAuthentication(f);
}

std::string Where(const std::string& host, int port)
{
    return FormatString("%s:%d", host.c_str(), port);
}

// `key` with `values`, and what was said as its detail.
Reason Told(const ConnectFailure& f, const char* key, std::vector<std::string> values)
{
    std::vector<Reason> details;
    if (!f.said.empty())
        details.push_back(f.said);
    return Reason(key, std::move(values), std::move(details));
}

} // namespace

bool IsProxyFailure(const ConnectFailure& f)
{
    if (!ViaProxy(f))
        return false;
    // With a proxy set, the connection being opened is the one to the proxy, so a failed or
    // timed-out connect is the proxy's failure and not the server's.
    return f.state == CONNSTATE_PROXY || f.state == CONNSTATE_CONNECT || f.state == CONNSTATE_CONNECT_TIMEOUT;
}

Reason DescribeConnectFailure(const ConnectFailure& f)
{
    const std::string server = Where(f.host, f.port);
    // For a direct connection this is a meaningless address, which the branches without a proxy do
    // not use.
    const std::string proxy = Where(f.proxy.host, f.proxy.port);
    switch (f.state) {
    case CONNSTATE_PROXY:
        if (AsksCredentials(f))
            return Told(f, "ProxyAsksCredentials", {proxy});
        if (RefusesCredentials(f))
            return Told(f, "ProxyRefusedCredentials", {proxy});
        if (f.proxyError == PROXYERROR_NOCONN)
            return Told(f, "ProxyUnusable", {});
        // A code means that the proxy answered: an HTTP 502 gives ProxyCannotReach, while a
        // handshake that ended without a code falls through to ProxyRefusedConnection.
        if (f.refusalCode != 0)
            return Told(f, "ProxyCannotReach", {proxy, server});
        return Told(f, "ProxyRefusedConnection", {proxy, server});
    case CONNSTATE_CONNECT:
        if (ViaProxy(f))
            return Told(f, "ProxyUnreachable", {proxy});
        return Told(f, "ServerUnreachable", {server});
    case CONNSTATE_CONNECT_TIMEOUT:
        // The time-outs are built without Told, so anything in `said` is left out; the seconds
        // waited are given instead.
        if (ViaProxy(f))
            return Reason("ProxyConnectTimeout", {proxy, server, std::to_string(f.timeoutS)});
        return Reason("ServerConnectTimeout", {server, std::to_string(f.timeoutS)});
    case CONNSTATE_RECEIVE:
        // No socket error in the receive state is worded as the server closing the connection, any
        // other value as a break with its detail.
        if (f.socketError == SOCKERR_NONE)
            return Reason("ServerClosed", {server});
        return Told(f, "ConnectionBroke", {server});
    case CONNSTATE_RECEIVE_TIMEOUT:
        return Reason("NothingInTime", {server});
    case CONNSTATE_SEND:
        return Told(f, "SendFailed", {server});
    default:
        return {};
    }
}
