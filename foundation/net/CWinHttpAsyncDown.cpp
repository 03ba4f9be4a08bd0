/*
 * Runs one HTTP GET at a time on Qt's network service and turns its end into an OnFinished call.
 * Download checks the URL, Request starts the GET and hooks the reply's signals, TakeBody moves
 * arriving bytes into m_body, and HandleFinished picks the result code or lets FollowRedirect go
 * on with a new request. m_request names the current reply, and the handlers compare theirs with
 * it, so a signal from a dropped reply changes nothing. m_bodyTooLarge carries a refusal from the
 * header and data signals over to HandleFinished.
 */
#include "foundation/net/CWinHttpAsyncDown.h"

#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <cstdint>

namespace {

// A limit on silence, not on the whole download: Qt aborts only when no bytes move for this long,
// so a slow transfer that keeps going may take longer than a minute.
constexpr int kTransferTimeoutMs = 60 * 1000;

// Errors without a case of their own, such as RemoteHostClosedError, become the general 12030.
// HTTP error statuses do not get here, because HandleFinished reports them by their number first.
int MapNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return CWinHttpAsyncDown::kErrorCannotConnect;
    case QNetworkReply::HostNotFoundError:
        return CWinHttpAsyncDown::kErrorNameNotResolved;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return CWinHttpAsyncDown::kErrorTimeout;
    case QNetworkReply::OperationCanceledError:
        return CWinHttpAsyncDown::kErrorOperationCancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return CWinHttpAsyncDown::kErrorSecureFailure;
    case QNetworkReply::ProtocolUnknownError:
        return CWinHttpAsyncDown::kErrorUnrecognizedScheme;
    case QNetworkReply::ProtocolFailure:
        return CWinHttpAsyncDown::kErrorInvalidServerResponse;
    default:
        return CWinHttpAsyncDown::kErrorConnectionError;
    }
}

// Errors that mean the request never reached a server.
bool IsSendError(QNetworkReply::NetworkError error)
{
    // TimeoutError is not in the list, since it can also strike after the request went out: it is
    // reported as kReceiveResponse with 12002.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProtocolUnknownError:
        return true;
    default:
        return false;
    }
}

// The system's proxy configuration for this session only (the rest of the
// program speaks to its servers directly or through the user's own proxy).
class CSystemProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

} // namespace

CWinHttpAsyncDown::CWinHttpAsyncDown() : m_session(std::make_unique<QNetworkAccessManager>())
{
    // The session takes ownership of the factory.
    m_session->setProxyFactory(new CSystemProxyFactory); // NOLINT(cppcoreguidelines-owning-memory)
    // Redirects are followed here (FollowRedirect), under this class's own rules.
    m_session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

CWinHttpAsyncDown::~CWinHttpAsyncDown()
{
    // Detaches the reply while the session still exists, so that no handler holding `this` runs
    // during destruction. The download that was running reports nothing.
    DropRequest();
}

void CWinHttpAsyncDown::DropRequest()
{
    if (!m_request)
        return;
    QNetworkReply* request = m_request;
    // The order matters: abort() emits finished before it returns, so the member is cleared and
    // the signals are cut first, or HandleFinished would report a dropped download. Deletion is
    // deferred because this may run inside one of the reply's own signals.
    m_request = nullptr;
    request->disconnect();
    request->abort();
    request->deleteLater();
}

int CWinHttpAsyncDown::Download(const char* url)
{
    DropRequest();
    m_body.clear();
    m_bodyTooLarge = false;
    m_redirects = 0;
    // A null pointer becomes an empty QUrl, which is invalid, so the check below covers it too.
    // StrictMode makes a malformed URL invalid instead of repairing it.
    const QUrl target = url ? QUrl::fromEncoded(QByteArray(url).trimmed(), QUrl::StrictMode) : QUrl();
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        LOG_LINE("URL cannot be requested: %s", url ? url : "(null)");
        return 0;
    }
    return Request(target) ? 1 : 0;
}

// Serves the first request and each redirect alike, so it leaves m_redirects and m_body to its
// callers.
bool CWinHttpAsyncDown::Request(const QUrl& target)
{
    QNetworkRequest request(target);
    request.setRawHeader("Accept", "*/*");
    request.setTransferTimeout(kTransferTimeoutMs);
    m_request = m_session->get(request);
    if (!m_request)
        return false;
    QNetworkReply* const reply = m_request;
    // The service reads no more from the server than this until the body
    // taken so far is in m_body: a body is held only as far as it is wanted.
    reply->setReadBufferSize(kReplyReadBuffer);
    // The reply is also the context object of the three connections, as this class is no QObject:
    // they end when the reply is deleted.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { HandleFinished(reply); });
    // An answer without Content-Length reads as 0 here and passes; TakeBody then applies the limit
    // to the bytes that really come.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] {
        if (reply != m_request || m_bodyTooLarge || m_maxBody <= 0)
            return;
        // The announced length, as soon as the header is in.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > m_maxBody)
            Refuse(reply);
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [this, reply] {
        if (reply != m_request || m_bodyTooLarge)
            return;
        if (!TakeBody(reply))
            Refuse(reply);
    });
    return true;
}

bool CWinHttpAsyncDown::FollowRedirect(QNetworkReply* reply, int status)
{
    // A 3xx without a target, such as a 304, is not followed and ends in HandleFinished as
    // kStatusNot200.
    const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (status < 300 || status > 399 || !location.isValid())
        return false;
    const QUrl from = reply->url();
    const QUrl to = from.resolved(location.toUrl());
    // Followed only on the same scheme, host and port, and only a few times:
    // a list server cannot send its client to other places or round in a loop.
    const QString scheme = from.scheme().toLower();
    const int defaultPort = scheme == "https" ? 443 : 80;
    const bool sameOrigin = to.scheme().toLower() == scheme &&
                            to.host().compare(from.host(), Qt::CaseInsensitive) == 0 &&
                            to.port(defaultPort) == from.port(defaultPort);
    if (!sameOrigin) {
        LOG_LINE("redirect to %s not followed: only one to the same scheme, host and port is",
                 LogText(to.toString()).c_str());
        return false;
    }
    if (m_redirects >= kMaxRedirects) {
        LOG_LINE("redirect to %s not followed: %d redirects were", LogText(to.toString()).c_str(),
                 kMaxRedirects);
        return false;
    }
    ++m_redirects;
    // The old reply is only marked for deletion, so the caller's pointer stays valid until control
    // is back in the event loop. The redirect's own body is emptied so that it does not precede
    // the real one.
    DropRequest();
    m_body.clear();
    if (!Request(to)) {
        // The failure is reported here and true returned, so that HandleFinished does not report
        // the download a second time.
        OnFinished(kSendRequest, kErrorConnectionError);
        return true;
    }
    return true;
}

bool CWinHttpAsyncDown::TakeBody(QNetworkReply* reply)
{
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return true;
    const auto held = static_cast<std::int64_t>(m_body.size());
    // The limit itself is still allowed: with a limit of 1000 and 900 held, 100 more bytes are
    // taken and 101 are refused.
    if (m_maxBody > 0 && held + available > m_maxBody)
        return false;
    // Grows the body to read straight into it, then cuts it back to what was read; a failed read
    // (-1) counts as 0 and leaves the earlier bytes alone.
    m_body.resize(static_cast<std::size_t>(held + available));
    const qint64 n = reply->read(m_body.data() + held, available);
    m_body.resize(static_cast<std::size_t>(held + std::max<qint64>(n, 0)));
    return true;
}

void CWinHttpAsyncDown::Refuse(QNetworkReply* reply)
{
    // Set before abort(), because HandleFinished runs inside that call and chooses kBodyTooLarge
    // by this flag.
    m_bodyTooLarge = true;
    reply->abort(); // reports through finished
}

void CWinHttpAsyncDown::HandleFinished(QNetworkReply* reply)
{
    if (reply != m_request)
        return;
    // Takes what is still waiting in the reply; these last bytes can pass the limit as well.
    if (!m_bodyTooLarge && !TakeBody(reply))
        m_bodyTooLarge = true;
    if (m_bodyTooLarge) {
        m_body.clear();
        // The service would go on reading the rest of the body on the
        // connection it keeps for later requests: it ends with the refusal.
        m_session->clearConnectionCache();
        LOG_LINE("the answer is larger than %lld bytes: refused", static_cast<long long>(m_maxBody));
        // The limit is 64 bits wide and the error an int, so a larger limit is reported as
        // 2147483647.
        OnFinished(kBodyTooLarge, static_cast<int>(std::min<std::int64_t>(m_maxBody, INT32_MAX)));
        return;
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is judged before the error, because Qt also sets an error for statuses such as
    // 404. Without a status no response header came.
    if (!status.isValid()) {
        m_body.clear();
        LOG_LINE("request failed: %s", LogText(reply->errorString()).c_str());
        OnFinished(IsSendError(error) ? kSendRequest : kReceiveResponse, MapNetworkError(error));
        return;
    }
    bool numeric = false;
    const int code = status.toInt(&numeric);
    if (!numeric) {
        m_body.clear();
        OnFinished(kStatusUnreadable, kErrorInvalidServerResponse);
        return;
    }
    if (FollowRedirect(reply, code))
        return;
    if (code != 200) {
        m_body.clear();
        LOG_LINE("status %d", code);
        OnFinished(kStatusNot200, code);
        return;
    }
    // The header said 200 but the transfer broke off; without this test a partial body would be
    // reported as complete.
    if (error != QNetworkReply::NoError) {
        m_body.clear();
        LOG_LINE("reading the body failed: %s", LogText(reply->errorString()).c_str());
        OnFinished(kReadData, MapNetworkError(error));
        return;
    }
    OnFinished(kComplete, 0);
}

void CWinHttpAsyncDown::OnFinished(int code, int error)
{
    (void)code;
    (void)error;
    // Drops whatever m_request holds at this moment, so an override that starts the next download
    // must call the base first.
    DropRequest();
    m_body.clear();
}
