// A failed connection as a reason: what failed (the proxy, its
// authentication, the proxy's way to the server, the server, the connection
// that was up) and what the system or the proxy said of it. Log lines and
// notices word it instead of bare state and socket numbers.
#pragma once

#include "foundation/core/Reason.h"
#include "foundation/net/ProxySettings.h"

#include <string>

struct ConnectFailure
{
    int state = 0;       // a ConnectorState
    int socketError = 0; // a SocketErrorCode (0: none)
    int proxyError = 0;  // a ProxyError (0: none)
    int refusalCode = 0; // the proxy's reply code or HTTP status (0: none)
    Reason said;         // what the system or the proxy said (may be empty)
    std::string host;    // the server
    int port = 0;
    ProxySettings proxy; // type 0: direct
    int timeoutS = 0;    // the connect time-out
};

// What went wrong, with what was said of it as its detail; empty for a
// connection that has not failed.
Reason DescribeConnectFailure(const ConnectFailure& failure);

// Whether the failure lies with the proxy (unreachable, refusing, asking for
// other credentials, or not reaching the server).
bool IsProxyFailure(const ConnectFailure& failure);
