// The program's one TCP connection engine: one outgoing connection, optionally
// through a proxy, checked every 500 ms (keep-alive, time-outs, lifetime,
// reconnects with back-off), with a bounded send buffer. Each read notification
// takes what the socket's bounded read buffer holds, in reads of up to 64 KiB,
// so a peer can send no faster than the owner takes its bytes. Everything runs
// on the thread that called Start.
#pragma once

#include "foundation/net/CAsyncProxySocket.h"
#include "foundation/net/ConnectFailure.h"
#include "foundation/net/ProxySettings.h"

#include <cstdint>
#include <memory>
#include <string>

class IClock;
class QTimer;

// State codes of a failed socket (the first argument of OnClose).
enum ConnectorState : int
{
    CONNSTATE_OK = 0,
    CONNSTATE_PROXY = 2,   // the proxy handshake failed
    CONNSTATE_CONNECT = 3, // connecting failed
    CONNSTATE_CONNECT_TIMEOUT = 4,
    CONNSTATE_RECEIVE = 5,         // receive error, or the peer closed (error 0)
    CONNSTATE_RECEIVE_TIMEOUT = 6, // receive time-out or lifetime over
    CONNSTATE_SEND = 7,            // send error (also: the send buffer limit was reached)
};

class CConnector3
{
public:
    class CClientSocket;

    // The clock gives the whole seconds that every time-out is counted in.
    explicit CConnector3(IClock* clock = nullptr);
    // Stops a running connector with reason 1. A subclass's OnStop is not reached
    // from here (it is already destroyed): subclasses stop in their own destructor.
    virtual ~CConnector3();
    CConnector3(const CConnector3&) = delete;
    CConnector3& operator=(const CConnector3&) = delete;

    // For later attempts. The connect time-out (0 = none) also serves as the
    // receive time-out when `receiveTimeoutOn`; lifetime 0 = none; a negative
    // maximum of attempts becomes 0 (= unlimited).
    void SetServer(const std::string& host, int port, int connectTimeoutS, int receiveTimeoutOn,
                   int lifetimeS, int maxConnects);
    void SetProxy(const ProxySettings& proxy);
    // The clock of the next Start's attempts (null: the system's), so that an
    // owner whose clock is chosen later counts every time-out on the same one.
    void SetClock(IClock* clock);
    // Replaces the local name resolution that the proxy types use (tests).
    void SetResolver(HostResolver resolver);

    // Starts (or restarts) the attempts on the calling thread; returns 1.
    int Start();
    // Only while running: drops the socket (unsent bytes are discarded), ends
    // the checks and calls OnStop(reason).
    void Stop(int reason);
    // Queues bytes for the connected peer; 0 unless connected and healthy, or
    // when the send buffer limit is reached (the connection then fails with 7).
    int Send(const void* data, int len);

    // The periodic check (normally from the timer; tests drive it directly).
    void CheckState();

    int RunningState() const { return m_runningState; }
    // The failure that OnClose reported last, with what the system or the
    // proxy said about it (DescribeConnectFailure words it).
    const ConnectFailure& LastFailure() const { return m_lastFailure; }
    int Attempts() const { return m_attempts; }
    CClientSocket* Socket() const { return m_socket.get(); }
    bool IsConnected() const;

    // Timer periods (the first check after Start, then after each check).
    void SetCheckPeriods(int firstMs, int periodMs);
    // Most bytes a socket may hold unsent before the connection fails with 7.
    void SetSendLimit(std::size_t bytes) { m_sendLimit = bytes; }

    // Most bytes one OnReceiveData call carries.
    static constexpr int kReadChunk = 64 * 1024;
    // The send buffer's capacity kept when it is empty.
    static constexpr std::size_t kSendBufferKept = 1024;
    static constexpr int kKeepAliveSeconds = 5;
    static constexpr std::size_t kDefaultSendLimit = std::size_t{4} * 1024 * 1024;
    static constexpr int kMaxBackoffSeconds = 30;

protected:
    virtual void OnStart() {}
    virtual void OnStop(int reason) { (void)reason; }
    virtual void OnConnecting() {}
    virtual void OnClose(int state, int socketError) { (void)state, (void)socketError; }
    virtual void OnConnect() {}
    virtual void OnKeepAlive() {}
    // 1 to kReadChunk received bytes, with a zero byte behind them.
    virtual void OnReceiveData(const char* data, int len) { (void)data, (void)len; }
    virtual void OnTick() {}
    virtual void OnSendComplete() {}

    IClock& Clock() const { return *m_clock; }
    // TCP keep-alive for the connected socket (from OnConnect); false when
    // there is none or the system refuses.
    bool EnableKeepAlive(int idleS, int intervalS, int probes);
    // Expires when the connector is destroyed: code that calls a hook and then
    // goes on checks it, because a hook may delete its own connector.
    std::weak_ptr<const char> LifeToken() const { return m_life; }

private:
    friend class CClientSocket;
    struct SocketDeleter
    {
        void operator()(CClientSocket* socket) const;
    };

    void Connect();
    void OnTimer();
    int BackoffSeconds() const;

    IClock* m_clock;
    std::unique_ptr<CClientSocket, SocketDeleter> m_socket;
    std::string m_host;
    int m_port = 0;
    int m_maxConnects = 0;
    int m_attempts = 0;
    int m_timeoutS = 0;
    int m_receiveTimeoutOn = 0;
    std::int64_t m_startTime = 0;
    int m_lifetimeS = 0;
    bool m_lifetimeSpent = false; // the lifetime ended a connection: the next one counts afresh
    ProxySettings m_proxy;
    HostResolver m_resolver;
    int m_runningState = 0;
    std::unique_ptr<QTimer> m_timer;
    bool m_windowAlive = false;
    bool m_inTimer = false;
    std::shared_ptr<const char> m_life = std::make_shared<const char>('\0');
    std::int64_t m_lastDrop = 0;
    ConnectFailure m_lastFailure;
    int m_firstPeriodMs = 50;
    int m_periodMs = 500;
    std::size_t m_sendLimit = kDefaultSendLimit;
};

// The connector's socket: keeps the times the checks look at, the state code
// of a failure and the send buffer.
class CConnector3::CClientSocket : public CAsyncProxySocket
{
public:
    explicit CClientSocket(CConnector3* owner);

    // Appends to the send buffer and flushes; 0 for no bytes, on a send error,
    // or when the buffer would exceed the owner's limit (state 7 is then set).
    int SendData(const void* data, int len);
    // Sends what the buffer holds; 0 on a send error.
    int Flush();

    int StateCode() const { return m_stateCode; }
    int StateError() const { return m_stateError; }
    bool Connected() const { return m_connected; }
    bool SendPending() const { return m_sendPending; }
    std::size_t Buffered() const { return m_buffer.size(); }

protected:
    void OnConnect(int error) override;
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnProxyError(int operation) override;

private:
    friend class CConnector3;
    void Fail(int state, int error);
    void MarkConnected();
    // One read into the read buffer; false when nothing more is to be read now
    // (would block, or the failure is recorded).
    bool ReadOnce(int& n);

    std::int64_t m_lastSend = 0;
    std::int64_t m_lastReceive = 0;
    std::int64_t m_connectStart = 0;
    int m_stateCode = CONNSTATE_OK;
    int m_stateError = 0;
    bool m_sendPending = false;
    bool m_connected = false;
    CConnector3* m_owner;
    std::string m_buffer;
    std::unique_ptr<char[]> m_readBuffer; // kReadChunk + 1, made at the first read
};
