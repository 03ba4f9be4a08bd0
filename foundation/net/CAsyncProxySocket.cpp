/*
 * Wraps a QTcpSocket in recv/send style calls and, when a proxy is set, completes the proxy
 * handshake before the subclass can move a byte. Connect either dials the peer directly, or
 * prepares the first request, sets m_pendingOperation and dials the proxy. Socket signals drive
 * the rest: HandleConnected sends that request, and HandleReadyRead passes replies to ProxyReceive
 * until the handshake is done or FailProxy closes the socket. Create has to come before Connect;
 * SetProxy and SetResolver take effect at the next Connect.
 */
#include "foundation/net/CAsyncProxySocket.h"

#include "foundation/log/Log.h"
#include "foundation/net/ProxySettings.h"
#include "platform/QueuedCall.h"
#include "platform/SocketOptions.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

int MapSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return SOCKERR_CONNECTION_REFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return SOCKERR_CONNECTION_RESET;
    case QAbstractSocket::HostNotFoundError:
        return SOCKERR_HOST_NOT_FOUND;
    case QAbstractSocket::SocketResourceError:
        return SOCKERR_NO_BUFFER_SPACE;
    case QAbstractSocket::SocketTimeoutError:
        return SOCKERR_TIMED_OUT;
    case QAbstractSocket::NetworkError:
        return SOCKERR_NETWORK_UNREACHABLE;
    default:
        return SOCKERR_OTHER;
    }
}

// The system's error in the user's words (its own text is English).
Reason SocketErrorReason(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return Reason("SocketRefused");
    case QAbstractSocket::RemoteHostClosedError:
        return Reason("SocketClosed");
    case QAbstractSocket::HostNotFoundError:
        return Reason("SocketHostNotFound");
    case QAbstractSocket::SocketResourceError:
        return Reason("SocketResource");
    case QAbstractSocket::SocketTimeoutError:
        return Reason("SocketTimedOut");
    case QAbstractSocket::NetworkError:
        return Reason("SocketNetwork");
    default:
        // Qt's own number goes along, so errors without a text of their own can still be told
        // apart: SocketAccessError gives "3".
        return Reason("SocketOther", {std::to_string(static_cast<int>(error))});
    }
}

// Local resolution as the proxy types need it: a dotted address first, then
// the system resolver (blocking, as the destination must be known before the
// first request can be built).
std::uint32_t ResolveLocally(const std::string& host)
{
    QHostAddress address;
    if (address.setAddress(QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size()))) &&
        address.protocol() == QAbstractSocket::IPv4Protocol)
        return address.toIPv4Address();
    // An IPv6 literal such as ::1 parses above but is not IPv4, so it comes here too; the loop
    // skips its address and the result is 0.
    const QHostInfo info =
        QHostInfo::fromName(QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size())));
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toIPv4Address();
    }
    return 0;
}

} // namespace

CAsyncProxySocket::CAsyncProxySocket() : m_resolver(ResolveLocally) {}

CAsyncProxySocket::~CAsyncProxySocket()
{
    // The subclass part is already destroyed here, and OnProxyError is pure in this class, so no
    // handler may run any more: the signals are cut before abort() can raise one.
    m_cancelled = true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

int CAsyncProxySocket::Create()
{
    m_socket = std::make_unique<QTcpSocket>();
    // Handshakes are our own bytes: the platform must never add a proxy of its own.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(kReadWindow);
    connect(m_socket.get(), &QTcpSocket::connected, this, [this] { HandleConnected(); });
    connect(m_socket.get(), &QTcpSocket::readyRead, this, [this] { HandleReadyRead(); });
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, [this] { HandleBytesWritten(); });
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, [this] { HandleError(); });
    return 1;
}

bool CAsyncProxySocket::SetKeepAlive(int idleS, int intervalS, int probes)
{
    // Before the connection is up there is no descriptor to set options on. With a proxy, the
    // probes go to the proxy, as that is the TCP peer.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return platform::SetTcpKeepAlive(static_cast<std::intptr_t>(m_socket->socketDescriptor()), idleS,
                                     intervalS, probes);
}

void CAsyncProxySocket::SetProxy(int type, const std::string& host, int port)
{
    // The settings are replaced as a whole, so a user and password from an earlier call do not
    // survive.
    m_proxy = ProxySettings{type, host, port, {}, {}};
    m_credentials = false;
}

void CAsyncProxySocket::SetProxy(int type, const std::string& host, int port, const std::string& user,
                                 const std::string& password)
{
    // Has to come first: the shorter overload clears the user, the password and m_credentials.
    SetProxy(type, host, port);
    m_proxy.user = user;
    m_proxy.password = password;
    m_credentials = true;
}

void CAsyncProxySocket::SetResolver(HostResolver resolver)
{
    // An empty function would throw when Connect calls it, so it selects the default resolver
    // instead.
    m_resolver = resolver ? std::move(resolver) : HostResolver(ResolveLocally);
}

// A return of 1 means only that dialling has begun; the outcome arrives by notification. The
// direct path expects m_pendingOperation to be 0 already, since HandleConnected takes any other
// value for a proxy handshake.
int CAsyncProxySocket::Connect(const std::string& host, int port)
{
    m_lastError = SOCKERR_NONE;
    m_proxyError = PROXYERROR_NONE;
    m_failureText = {};
    // The range is checked before the cast to 16 bits, where 70000 would silently become port
    // 4464.
    if (!m_socket || port <= 0 || port > 0xffff) {
        m_lastError = SOCKERR_INVALID_ARGUMENT;
        return 0;
    }
    // Left over from an earlier connection, m_peerGone would make Send fail and Receive report a
    // close on the new one.
    m_tcpUp = false;
    m_peerGone = false;
    m_peerError = SOCKERR_NONE;
    if (m_proxy.type == static_cast<int>(ProxyType::None)) {
        m_socket->connectToHost(QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size())),
                                static_cast<quint16>(port));
        return 1;
    }

    ProxyDestination destination;
    destination.host = host;
    // HTTP CONNECT always sends the name, so only the SOCKS types look it up here.
    destination.address = m_proxy.type == static_cast<int>(ProxyType::HttpConnect) ? 0 : m_resolver(host);
    destination.port = static_cast<std::uint16_t>(port);
    m_handshake.SetProxy(m_proxy, m_credentials);
    // The request is built before any dialling, so a destination the proxy type cannot express
    // fails here without network traffic. The bytes wait in m_firstRequest for HandleConnected.
    const int error = m_handshake.Begin(destination, m_firstRequest);
    if (error != PROXYERROR_NONE) {
        m_proxyError = error;
        m_lastError = SOCKERR_INVALID_ARGUMENT;
        m_failureText =
            Reason(error == PROXYERROR_SOCKS4_NORESOLVE ? "Socks4NoAddress" : "ProxyRequestUnfit");
        m_handshake.Reset();
        return 0;
    }
    return ConnectToProxy();
}

int CAsyncProxySocket::ConnectToProxy()
{
    if (m_proxy.host.empty() || m_proxy.port <= 0 || m_proxy.port > 0xffff) {
        LOG_LINE("proxy address not set (type %d, port %d)", m_proxy.type, m_proxy.port);
        m_proxyError = PROXYERROR_NOCONN;
        m_lastError = SOCKERR_INVALID_ARGUMENT;
        m_failureText = Reason("NoProxyAddress");
        m_handshake.Reset();
        return 0;
    }
    // Set before dialling, so that the handlers already see a handshake under way whenever the
    // first signal comes.
    m_pendingOperation = 1;
    m_requestSent = false;
    m_socket->connectToHost(
        QString::fromLatin1(m_proxy.host.data(), static_cast<qsizetype>(m_proxy.host.size())),
        static_cast<quint16>(m_proxy.port));
    return 1;
}

int CAsyncProxySocket::Receive(char* buffer, int len)
{
    m_lastError = SOCKERR_NONE;
    // Bytes arriving now are the proxy's replies; handing them out would break the handshake.
    if (m_pendingOperation != 0) {
        m_lastError = SOCKERR_WOULD_BLOCK;
        return -1;
    }
    if (!m_socket || len <= 0) {
        m_lastError = SOCKERR_INVALID_ARGUMENT;
        return -1;
    }
    // Buffered bytes go before the close: with 250 bytes left and a buffer of 100, the calls
    // return 100, 100, 50 and then 0 for an orderly close.
    if (m_socket->bytesAvailable() > 0) {
        const qint64 n = m_socket->read(buffer, len);
        if (n > 0)
            return static_cast<int>(n);
    }
    if (m_peerGone) {
        if (m_peerError == SOCKERR_NONE)
            return 0;
        m_lastError = m_peerError;
        return -1;
    }
    m_lastError = m_tcpUp ? SOCKERR_WOULD_BLOCK : SOCKERR_NOT_CONNECTED;
    return -1;
}

int CAsyncProxySocket::Send(const char* data, int len)
{
    m_lastError = SOCKERR_NONE;
    if (m_pendingOperation != 0) {
        m_lastError = SOCKERR_WOULD_BLOCK;
        return -1;
    }
    if (!m_socket || !m_tcpUp || m_peerGone) {
        m_lastError = m_peerGone && m_peerError != SOCKERR_NONE ? m_peerError : SOCKERR_NOT_CONNECTED;
        return -1;
    }
    // With 60000 bytes still unwritten, room is 65536 - 60000 = 5536, so a call with 10000 bytes
    // returns 5536. The caller keeps the rest and tries again on OnSend.
    const qint64 room = kPlatformWindow - m_socket->bytesToWrite();
    if (room <= 0 || len <= 0) {
        m_lastError = SOCKERR_WOULD_BLOCK;
        return -1;
    }
    const qint64 n = m_socket->write(data, std::min<qint64>(len, room));
    if (n < 0) {
        m_lastError = SOCKERR_OTHER;
        return -1;
    }
    return static_cast<int>(n);
}

void CAsyncProxySocket::Close()
{
    // What Send accepted is on its way, as with a system socket: hand it to the
    // system before the connection is dropped.
    if (m_socket && m_tcpUp && !m_peerGone)
        m_socket->flush();
    // m_proxyError, m_lastError and m_failureText are left as they are, so the reason for a
    // failure can still be read after closing.
    m_handshake.Reset();
    m_pendingOperation = 0;
    m_requestSent = false;
    m_tcpUp = false;
    if (m_socket)
        m_socket->abort();
}

void CAsyncProxySocket::CancelNotifications()
{
    // Disconnecting is not enough: a notification queued by PostReadNotification is no socket
    // signal and still runs, so the handlers test this flag. Nothing sets it back to false.
    m_cancelled = true;
    if (m_socket)
        m_socket->disconnect(this);
}

std::int64_t CAsyncProxySocket::BytesAvailable() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

std::int64_t CAsyncProxySocket::ReadBufferSize() const
{
    return m_socket ? m_socket->readBufferSize() : 0;
}

std::int64_t CAsyncProxySocket::BytesUnwritten() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

int CAsyncProxySocket::ProxyStep() const
{
    // Also 0 once the handshake is done, because ProxyReceive clears m_requestSent. Together with
    // PROXYERROR_NONE and no pending operation, that tells CClientSocket the tunnel is up.
    return m_requestSent ? m_handshake.Step() : 0;
}

void CAsyncProxySocket::HandleConnected()
{
    if (m_cancelled)
        return;
    m_tcpUp = true;
    m_lastError = SOCKERR_NONE;
    // Only a direct connection reports success through OnConnect. Through a proxy, the first
    // OnReceive after the handshake takes that role.
    if (m_pendingOperation == 0) {
        OnConnect(SOCKERR_NONE);
        return;
    }
    // The connection to the proxy is up: the first request goes out whole or not at all.
    if (!SendWhole(m_firstRequest)) {
        FailProxy(PROXYERROR_REQUESTFAILED);
        return;
    }
    m_requestSent = true;
}

void CAsyncProxySocket::HandleError()
{
    if (m_cancelled || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    m_failureText = SocketErrorReason(error);
    // An unreachable proxy is reported here as well, through OnConnect and not OnProxyError, and
    // ProxyError() stays PROXYERROR_NONE.
    if (!m_tcpUp) {
        // The connection (to the peer or to the proxy) did not come up.
        m_handshake.Reset();
        m_pendingOperation = 0;
        m_requestSent = false;
        m_lastError = MapSocketError(error);
        OnConnect(m_lastError);
        return;
    }
    if (m_peerGone)
        return;
    // Bytes already received are still read before the close is seen.
    m_peerGone = true;
    // An orderly close is kept as SOCKERR_NONE, which makes Receive return 0 instead of -1.
    m_peerError = error == QAbstractSocket::RemoteHostClosedError ? SOCKERR_NONE : MapSocketError(error);
    PostReadNotification();
}

void CAsyncProxySocket::HandleReadyRead()
{
    if (m_cancelled)
        return;
    if (m_pendingOperation != 0) {
        ProxyReceive();
        // FailProxy also brings m_pendingOperation back to 0, through Close, so m_proxyError is
        // what separates a failed handshake from a finished one.
        if (m_cancelled || m_pendingOperation != 0 || m_proxyError != PROXYERROR_NONE)
            return;
    }
    // Right after the handshake this may run with no bytes to read. Bytes that came behind the
    // proxy's reply are announced again below if the subclass leaves them.
    OnReceive(SOCKERR_NONE);
    // Members are read after the hook, so the hook must not delete this object directly;
    // CConnector3 uses deleteLater(). After a close, notifications repeat until the subclass
    // cancels them or connects again.
    if (m_cancelled || !m_socket)
        return;
    // What a notification left (the subclass stopped reading, or a close
    // behind the bytes) gets a notification of its own, as the platform would
    // announce it.
    if (m_socket->bytesAvailable() > 0 || m_peerGone)
        PostReadNotification();
}

void CAsyncProxySocket::PostReadNotification()
{
    // Several requests before the queued call runs merge into one notification.
    if (m_readPosted || m_cancelled)
        return;
    m_readPosted = true;
    platform::PostQueued(this, [this] {
        // Cleared first, so that HandleReadyRead can post the next one.
        m_readPosted = false;
        HandleReadyRead();
    });
}

void CAsyncProxySocket::HandleBytesWritten()
{
    // Handshake bytes leaving the socket are not the subclass's business, so they raise no OnSend.
    if (!m_cancelled && m_pendingOperation == 0)
        OnSend(SOCKERR_NONE);
}

void CAsyncProxySocket::ProxyReceive()
{
    if (!m_requestSent) {
        // A reply before the request.
        FailProxy(PROXYERROR_REQUESTFAILED);
        return;
    }
    // Peeked, not read: if Feed uses 8 of 20 bytes, 8 are skipped and the other 12 stay buffered
    // for the next reply or for Receive.
    const QByteArray available = m_socket->peek(m_socket->bytesAvailable());
    std::string toSend;
    const std::size_t used = m_handshake.Feed(
        std::string_view(available.constData(), static_cast<std::size_t>(available.size())), toSend);
    m_socket->skip(static_cast<qint64>(used));
    if (m_handshake.Failed()) {
        FailProxy(m_handshake.Error());
        return;
    }
    if (!toSend.empty() && !SendWhole(toSend)) {
        FailProxy(PROXYERROR_REQUESTFAILED);
        return;
    }
    if (m_handshake.Done()) {
        m_pendingOperation = 0;
        m_requestSent = false;
        return;
    }
    // Tested after Feed and Done(), so a proxy that sends its full reply and then closes still
    // counts as success.
    if (m_peerGone && m_socket->bytesAvailable() == 0) {
        // The proxy closed before its reply was complete.
        FailProxy(m_handshake.Step() == 2 ? PROXYERROR_SOCKS5_AUTH : PROXYERROR_REQUESTFAILED);
    }
}

bool CAsyncProxySocket::SendWhole(const std::string& bytes)
{
    // Writes past the Send method, which refuses while the handshake is pending and may take only
    // part.
    return m_socket && m_socket->write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                           static_cast<qint64>(bytes.size());
}

void CAsyncProxySocket::FailProxy(int error)
{
    LOG_LINE("proxy handshake failed, error %d (type %d, %s:%d)", error, m_proxy.type, m_proxy.host.c_str(),
             m_proxy.port);
    m_proxyError = error;
    // Taken before Close(), which resets the handshake. The text stays empty when the proxy gave
    // no refusal and is still connected.
    m_failureText = !m_handshake.Refusal().empty() ? m_handshake.Refusal()
                    : m_peerGone                   ? Reason("ProxyClosed")
                                                   : Reason();
    // Saved because Close() sets it to 0. The hook comes last, when the socket is closed and the
    // error fields are final.
    const int operation = m_pendingOperation;
    Close();
    OnProxyError(operation);
}
