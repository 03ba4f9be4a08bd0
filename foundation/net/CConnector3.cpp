#include "foundation/net/CConnector3.h"

#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"

#include <QThread>
#include <QTimer>
#include <algorithm>

// ---------------------------------------------------------------------------
// CConnector3

CConnector3::CConnector3(IClock* clock) : m_clock(clock ? clock : &SystemClock()) {}

CConnector3::~CConnector3()
{
    // As Stop(1), without the hook: a subclass's OnStop cannot be reached any more.
    if (m_runningState == 1) {
        m_runningState = 2;
        m_socket.reset();
        m_windowAlive = false;
        if (m_timer)
            m_timer->stop();
    }
    if (m_inTimer && m_timer) {
        // Destroyed from its own check (a hook deleted the connector): the timer
        // goes once its notification has returned.
        m_timer->disconnect();
        m_timer.release()->deleteLater();
    }
}

void CConnector3::SetServer(const std::string& host, int port, int connectTimeoutS, int receiveTimeoutOn,
                            int lifetimeS, int maxConnects)
{
    m_host = host;
    m_port = port;
    m_timeoutS = std::max(connectTimeoutS, 0);
    m_receiveTimeoutOn = receiveTimeoutOn;
    m_lifetimeS = std::max(lifetimeS, 0);
    m_maxConnects = std::max(maxConnects, 0);
}

void CConnector3::SetProxy(const ProxySettings& proxy)
{
    m_proxy = proxy;
}

void CConnector3::SetClock(IClock* clock)
{
    m_clock = clock ? clock : &SystemClock();
}

void CConnector3::SetResolver(HostResolver resolver)
{
    m_resolver = std::move(resolver);
}

void CConnector3::SetCheckPeriods(int firstMs, int periodMs)
{
    m_firstPeriodMs = std::max(firstMs, 1);
    m_periodMs = std::max(periodMs, 1);
}

bool CConnector3::IsConnected() const
{
    return m_socket && m_socket->StateCode() == CONNSTATE_OK && m_socket->Connected();
}

int CConnector3::Start()
{
    if (m_timer && m_timer->thread() != QThread::currentThread()) {
        // Started from another thread than before: the checks move with it.
        m_timer.release()->deleteLater();
        m_windowAlive = false;
    }
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { OnTimer(); });
    }
    if (!m_windowAlive) {
        m_windowAlive = true;
        m_timer->start(m_firstPeriodMs);
    }
    m_attempts = 0;
    m_runningState = 1;
    m_startTime = m_clock->NowSeconds();
    m_lifetimeSpent = false;
    const std::weak_ptr<const char> life = m_life;
    OnStart();
    if (!life.expired() && m_runningState == 1)
        Connect();
    return 1;
}

void CConnector3::Stop(int reason)
{
    if (m_runningState != 1)
        return;
    m_runningState = 2;
    m_socket.reset();
    m_windowAlive = false;
    if (m_timer)
        m_timer->stop();
    OnStop(reason);
}

bool CConnector3::EnableKeepAlive(int idleS, int intervalS, int probes)
{
    return m_socket && m_socket->SetKeepAlive(idleS, intervalS, probes);
}

int CConnector3::Send(const void* data, int len)
{
    if (!IsConnected())
        return 0;
    return m_socket->SendData(data, len);
}

void CConnector3::OnTimer()
{
    if (!m_windowAlive)
        return;
    const std::weak_ptr<const char> life = m_life;
    m_inTimer = true;
    CheckState();
    if (life.expired())
        return;
    if (m_windowAlive)
        OnTick();
    if (life.expired())
        return;
    m_inTimer = false;
    if (m_windowAlive && !m_timer->isActive())
        m_timer->start(m_periodMs);
}

int CConnector3::BackoffSeconds() const
{
    // Consecutive failed attempts wait 0, 0, 1, 2, 4 ... up to 30 s before the next.
    if (m_attempts <= 1)
        return 0;
    const int shift = std::min(m_attempts - 2, 5);
    return std::min(1 << shift, kMaxBackoffSeconds);
}

void CConnector3::Connect()
{
    ++m_attempts;
    m_socket.reset();
    if (m_lifetimeSpent) {
        // The lifetime has ended one connection; the next one gets a lifetime of its own.
        m_startTime = m_clock->NowSeconds();
        m_lifetimeSpent = false;
    }

    std::unique_ptr<CClientSocket, SocketDeleter> socket(new CClientSocket(this));
    if (!socket->Create()) {
        LOG_LINE("CConnector3::Connect(): m_pSocket->Create() failed.");
        return;
    }
    if (m_proxy.type != static_cast<int>(ProxyType::None)) {
        if (m_proxy.user.empty())
            socket->SetProxy(m_proxy.type, m_proxy.host, m_proxy.port);
        else
            socket->SetProxy(m_proxy.type, m_proxy.host, m_proxy.port, m_proxy.user, m_proxy.password);
    }
    if (m_resolver)
        socket->SetResolver(m_resolver);
    m_socket = std::move(socket);

    CClientSocket* const attempt = m_socket.get();
    const std::weak_ptr<const char> life = m_life;
    OnConnecting();
    if (life.expired() || m_socket.get() != attempt || m_runningState != 1)
        return;
    if (!attempt->Connect(m_host, m_port)) {
        // An attempt that fails at once is a failure like any other: the next
        // check reports it through OnClose and the back-off applies.
        LOG_LINE("connect to %s:%d failed at once (error %d, proxy error %d)", m_host.c_str(), m_port,
                 attempt->LastError(), attempt->ProxyError());
        attempt->CancelNotifications();
        if (attempt->ProxyError() != PROXYERROR_NONE)
            attempt->Fail(CONNSTATE_PROXY, 0);
        else
            attempt->Fail(CONNSTATE_CONNECT, attempt->LastError());
    }
    if (m_maxConnects != 0 && m_attempts == m_maxConnects)
        CheckState();
}

void CConnector3::CheckState()
{
    if (m_runningState != 1)
        return;
    const std::int64_t now = m_clock->NowSeconds();
    CClientSocket* socket = m_socket.get();
    if (socket && socket->m_stateCode == CONNSTATE_OK) {
        if (socket->m_connected && now - socket->m_lastSend > kKeepAliveSeconds) {
            const std::weak_ptr<const char> life = m_life;
            OnKeepAlive();
            if (life.expired() || m_socket.get() != socket || m_runningState != 1)
                return;
            socket->m_lastSend = now;
        }
        auto fail = [socket](int state) {
            socket->CancelNotifications();
            socket->Fail(state, 0);
        };
        if (socket->m_connectStart != 0 && m_timeoutS != 0 && now - socket->m_connectStart > m_timeoutS)
            fail(CONNSTATE_CONNECT_TIMEOUT);
        // The receive time-out watches a connection that is up; while connecting
        // the connect time-out decides, so that its own code is reported.
        if (socket->m_connected && m_receiveTimeoutOn != 0 && m_timeoutS != 0 &&
            now - socket->m_lastReceive > m_timeoutS)
            fail(CONNSTATE_RECEIVE_TIMEOUT);
        if (m_lifetimeS != 0 && now - m_startTime > m_lifetimeS) {
            fail(CONNSTATE_RECEIVE_TIMEOUT);
            m_lifetimeSpent = true;
        }
    }
    if (socket && socket->m_stateCode != CONNSTATE_OK) {
        const int state = socket->m_stateCode;
        const int error = socket->m_stateError;
        m_lastFailure = ConnectFailure{state,
                                       error,
                                       socket->ProxyError(),
                                       socket->ProxyRefusalCode(),
                                       socket->FailureText(),
                                       m_host,
                                       m_port,
                                       m_proxy,
                                       m_timeoutS};
        m_lastFailure.proxy.password.clear(); // kept for the description only
        m_socket.reset();
        m_lastDrop = now;
        OnClose(state, error);
        return;
    }
    if (socket && socket->m_sendPending) {
        const std::weak_ptr<const char> life = m_life;
        socket->Flush();
        if (life.expired())
            return;
    }
    if (m_socket || m_runningState != 1)
        return;
    if (m_maxConnects != 0 && m_attempts >= m_maxConnects) {
        Stop(9);
        return;
    }
    if (now - m_lastDrop < BackoffSeconds())
        return;
    Connect();
}

void CConnector3::SocketDeleter::operator()(CClientSocket* socket) const
{
    // Notifications end first; the object goes once the notification that may
    // be running on it has returned.
    socket->CancelNotifications();
    socket->Close();
    socket->deleteLater();
}

// ---------------------------------------------------------------------------
// CConnector3::CClientSocket

CConnector3::CClientSocket::CClientSocket(CConnector3* owner) : m_owner(owner)
{
    const std::int64_t now = owner->m_clock->NowSeconds();
    m_lastSend = now;
    m_lastReceive = now;
    m_connectStart = now;
    m_buffer.reserve(kSendBufferKept);
}

void CConnector3::CClientSocket::Fail(int state, int error)
{
    m_stateCode = state;
    m_stateError = error;
}

void CConnector3::CClientSocket::MarkConnected()
{
    m_connected = true;
    m_lastReceive = m_owner->m_clock->NowSeconds();
    m_connectStart = 0;
    m_owner->m_attempts = 0;
    m_owner->OnConnect();
}

void CConnector3::CClientSocket::OnConnect(int error)
{
    if (error != SOCKERR_NONE) {
        CancelNotifications();
        Fail(CONNSTATE_CONNECT, error);
        return;
    }
    if (PendingOperation() != 0)
        return; // the proxy handshake runs first
    MarkConnected();
}

void CConnector3::CClientSocket::OnReceive(int error)
{
    if (error != SOCKERR_NONE) {
        CancelNotifications();
        Fail(CONNSTATE_RECEIVE, error);
        return;
    }
    if (PendingOperation() != 0)
        return;
    if (!m_connected) {
        // The proxy handshake has just finished; bytes behind it wait for the next read.
        if (ProxyStep() == 0 && ProxyError() == PROXYERROR_NONE)
            MarkConnected();
        return;
    }
    m_lastReceive = m_owner->m_clock->NowSeconds();
    if (!m_readBuffer)
        m_readBuffer = std::make_unique<char[]>(static_cast<std::size_t>(kReadChunk) + 1);
    // Everything the read buffer holds now, in large reads. The buffer is
    // bounded, so the platform reads no more from the peer until the owner has
    // taken these bytes: a peer that sends faster is held back by TCP.
    CConnector3* const owner = m_owner;
    const std::weak_ptr<const char> life = owner->m_life;
    for (;;) {
        const int n = Receive(m_readBuffer.get(), kReadChunk);
        if (n < 0) {
            if (LastError() == SOCKERR_WOULD_BLOCK)
                return;
            CancelNotifications();
            Fail(CONNSTATE_RECEIVE, LastError());
            return;
        }
        if (n == 0) {
            CancelNotifications();
            Fail(CONNSTATE_RECEIVE, 0);
            return;
        }
        if (owner->m_runningState != 1)
            continue; // dropped
        m_readBuffer[static_cast<std::size_t>(n)] = '\0';
        owner->OnReceiveData(m_readBuffer.get(), n);
        // The hook may have stopped, restarted or deleted its connector.
        if (life.expired() || owner->m_socket.get() != this || m_stateCode != CONNSTATE_OK)
            return;
    }
}

void CConnector3::CClientSocket::OnSend(int error)
{
    (void)error;
    if (m_sendPending && m_stateCode == CONNSTATE_OK && m_connected)
        Flush();
}

void CConnector3::CClientSocket::OnProxyError(int operation)
{
    (void)operation;
    CancelNotifications();
    Fail(CONNSTATE_PROXY, 0);
}

int CConnector3::CClientSocket::SendData(const void* data, int len)
{
    if (!data || len <= 0 || m_stateCode != CONNSTATE_OK)
        return 0;
    if (m_buffer.size() + static_cast<std::size_t>(len) > m_owner->m_sendLimit) {
        // The peer does not take what we send: end the connection instead of
        // growing the buffer without limit.
        LOG_LINE("send buffer limit of %zu bytes reached (%zu buffered, %d more)", m_owner->m_sendLimit,
                 m_buffer.size(), len);
        CancelNotifications();
        Fail(CONNSTATE_SEND, SOCKERR_NO_BUFFER_SPACE);
        return 0;
    }
    m_buffer.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
    return Flush();
}

int CConnector3::CClientSocket::Flush()
{
    bool completed = false;
    if (!m_buffer.empty()) {
        const int asked = static_cast<int>(m_buffer.size());
        const int sent = Send(m_buffer.data(), asked);
        if (sent < 0 && LastError() != SOCKERR_WOULD_BLOCK) {
            CancelNotifications();
            Fail(CONNSTATE_SEND, LastError());
            return 0;
        }
        if (sent > asked) {
            Fail(CONNSTATE_SEND, 0);
            return 0;
        }
        if (sent == asked) {
            m_buffer.clear();
            m_sendPending = false;
            completed = true;
        } else {
            if (sent > 0)
                m_buffer.erase(0, static_cast<std::size_t>(sent));
            m_sendPending = true;
        }
    }
    if (m_buffer.empty() && m_buffer.capacity() > kSendBufferKept) {
        std::string fresh;
        fresh.reserve(kSendBufferKept);
        m_buffer.swap(fresh);
    }
    m_lastSend = m_owner->m_clock->NowSeconds();
    if (completed)
        m_owner->OnSendComplete(); // last: the owner may send again or stop from here
    return 1;
}
