// An asynchronous TCP socket that can open its connection through a SOCKS4,
// SOCKS4A, SOCKS5 or HTTP CONNECT proxy. The handshake runs inside the socket's
// own connect and read notifications; the subclass sees the connection only
// once the tunnel is up. All notifications arrive on the thread that owns it.
#pragma once

#include "foundation/net/CProxyHandshake.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QTcpSocket;

// Socket error numbers reported with failures (the familiar Winsock numbers,
// so that log lines read the same on every platform).
enum SocketErrorCode : int
{
    SOCKERR_NONE = 0,
    SOCKERR_INVALID_ARGUMENT = 10022,
    SOCKERR_WOULD_BLOCK = 10035,
    SOCKERR_NETWORK_UNREACHABLE = 10051,
    SOCKERR_CONNECTION_RESET = 10054,
    SOCKERR_NO_BUFFER_SPACE = 10055,
    SOCKERR_NOT_CONNECTED = 10057,
    SOCKERR_TIMED_OUT = 10060,
    SOCKERR_CONNECTION_REFUSED = 10061,
    SOCKERR_HOST_UNREACHABLE = 10065,
    SOCKERR_HOST_NOT_FOUND = 11001,
    SOCKERR_OTHER = 10050, // network down / anything else the platform reports
};

// Resolves a host name locally to an IPv4 address in host order; 0 = not resolved.
using HostResolver = std::function<std::uint32_t(const std::string& host)>;

class CAsyncProxySocket : public QObject
{
public:
    CAsyncProxySocket();
    ~CAsyncProxySocket() override;
    CAsyncProxySocket(const CAsyncProxySocket&) = delete;
    CAsyncProxySocket& operator=(const CAsyncProxySocket&) = delete;

    // Creates the platform socket; returns 1 (0 when it cannot be created).
    int Create();

    // Proxy without credentials (type 0 = direct), then with user and password.
    void SetProxy(int type, const std::string& host, int port);
    void SetProxy(int type, const std::string& host, int port, const std::string& user,
                  const std::string& password);
    // Replaces the local name resolution (tests resolve without asking DNS).
    void SetResolver(HostResolver resolver);

    // Starts connecting to the destination (through the proxy when one is set).
    // Returns 1 while under way, 0 on failure (LastError() and ProxyError() tell why).
    int Connect(const std::string& host, int port);

    // recv/send semantics: bytes moved, 0 from Receive when the peer closed,
    // -1 on error with LastError() set (SOCKERR_WOULD_BLOCK while the handshake
    // runs or nothing can move now).
    int Receive(char* buffer, int len);
    int Send(const char* data, int len);
    // Clears the handshake state and closes the platform socket.
    void Close();
    // Switches TCP keep-alive on for the connected socket (see
    // platform::SetTcpKeepAlive); false without a connected socket.
    bool SetKeepAlive(int idleS, int intervalS, int probes);
    // No further notifications reach the subclass (the socket waits to be deleted).
    void CancelNotifications();

    int LastError() const { return m_lastError; }
    int ProxyError() const { return m_proxyError; }
    // What the system or the proxy said of the last failure (the socket's
    // error, the proxy's refusal); empty when nothing has failed.
    const Reason& FailureText() const { return m_failureText; }
    // The proxy's reply code or HTTP status of a refused request (0: none).
    int ProxyRefusalCode() const { return m_handshake.RefusalCode(); }
    // 0 before the first request went out, then as CProxyHandshake::Step.
    int ProxyStep() const;
    int PendingOperation() const { return m_pendingOperation; }
    std::int64_t BytesAvailable() const;
    // The bound of the platform's read buffer (kReadWindow; 0 before Create).
    std::int64_t ReadBufferSize() const;
    // Bytes accepted by Send that the platform has not yet written.
    std::int64_t BytesUnwritten() const;

    // How many bytes the platform may hold unwritten; Send takes no more than this.
    static constexpr std::int64_t kPlatformWindow = 64 * 1024;
    // How many received bytes the platform may hold unread: once they are
    // there it reads no more from the peer until some are taken, so a peer that
    // sends faster than its bytes are used waits instead of filling memory.
    static constexpr std::int64_t kReadWindow = 256 * 1024;

protected:
    virtual void OnConnect(int error) { (void)error; }
    virtual void OnReceive(int error) { (void)error; }
    virtual void OnSend(int error) { (void)error; }
    // The handshake failed (the code is in ProxyError(); the socket is closed).
    virtual void OnProxyError(int operation) = 0;

private:
    void HandleConnected();
    void HandleError();
    void HandleReadyRead();
    void HandleBytesWritten();
    void PostReadNotification();
    void ProxyReceive();
    bool SendWhole(const std::string& bytes);
    void FailProxy(int error);
    int ConnectToProxy();

    std::unique_ptr<QTcpSocket> m_socket;
    CProxyHandshake m_handshake;
    HostResolver m_resolver;

    ProxySettings m_proxy; // type 0: direct
    bool m_credentials = false;

    std::string m_firstRequest;
    bool m_requestSent = false;

    int m_pendingOperation = 0;
    int m_proxyError = PROXYERROR_NONE;
    int m_lastError = SOCKERR_NONE;
    Reason m_failureText;
    bool m_tcpUp = false;           // the TCP connection (to the proxy or the peer) is established
    bool m_peerGone = false;        // the peer closed or the connection broke after it was up
    int m_peerError = SOCKERR_NONE; // 0 for an orderly close
    bool m_readPosted = false;
    bool m_cancelled = false;
};
