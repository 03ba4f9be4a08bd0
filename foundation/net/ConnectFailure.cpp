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

bool IsAuthentication(const ConnectFailure& f)
{
    return f.proxyError == PROXYERROR_SOCKS5_AUTH || f.proxyError == PROXYERROR_SOCKS5_NOCREDS ||
           (f.proxy.type == static_cast<int>(ProxyType::HttpConnect) &&
            f.refusalCode == kHttpProxyAuthentication);
}

// " (text)" or nothing.
std::string Said(const ConnectFailure& f)
{
    return f.text.empty() ? std::string() : " (" + f.text + ")";
}

std::string Where(const std::string& host, int port)
{
    return FormatString("%s:%d", host.c_str(), port);
}

} // namespace

bool IsProxyFailure(const ConnectFailure& f)
{
    if (!ViaProxy(f))
        return false;
    return f.state == CONNSTATE_PROXY || f.state == CONNSTATE_CONNECT || f.state == CONNSTATE_CONNECT_TIMEOUT;
}

std::string DescribeConnectFailure(const ConnectFailure& f)
{
    const std::string server = Where(f.host, f.port);
    const std::string proxy = Where(f.proxy.host, f.proxy.port);
    switch (f.state) {
    case CONNSTATE_PROXY:
        if (IsAuthentication(f))
            return "the proxy " + proxy + " refused the user name or password" + Said(f);
        if (f.proxyError == PROXYERROR_NOCONN)
            return "the proxy could not be used" + Said(f);
        if (f.refusalCode != 0)
            return "the proxy " + proxy + " could not reach the server " + server + Said(f);
        return "the proxy " + proxy + " refused the connection to " + server + Said(f);
    case CONNSTATE_CONNECT:
        if (ViaProxy(f))
            return "the proxy " + proxy + " is not reachable" + Said(f);
        return "the server " + server + " is not reachable" + Said(f);
    case CONNSTATE_CONNECT_TIMEOUT:
        if (ViaProxy(f))
            return FormatString("no connection through the proxy %s to %s within %d s", proxy.c_str(),
                                server.c_str(), f.timeoutS);
        return FormatString("no connection to the server %s within %d s", server.c_str(), f.timeoutS);
    case CONNSTATE_RECEIVE:
        if (f.socketError == SOCKERR_NONE)
            return "the server " + server + " closed the connection";
        return "the connection to " + server + " broke" + Said(f);
    case CONNSTATE_RECEIVE_TIMEOUT:
        return "nothing arrived from " + server + " in time";
    case CONNSTATE_SEND:
        return "sending to " + server + " failed" + Said(f);
    default:
        return {};
    }
}
