#include "foundation/net/CWinHttpAsyncDown.h"

#include "foundation/log/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <cstdint>

namespace {

// The system HTTP service's error numbers, so that log lines read the same everywhere.
constexpr int kErrorTimeout = 12002;
constexpr int kErrorUnrecognizedScheme = 12006;
constexpr int kErrorNameNotResolved = 12007;
constexpr int kErrorOperationCancelled = 12017;
constexpr int kErrorCannotConnect = 12029;
constexpr int kErrorConnectionError = 12030;
constexpr int kErrorInvalidServerResponse = 12152;
constexpr int kErrorSecureFailure = 12175;

constexpr int kTransferTimeoutMs = 60 * 1000;

int MapNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return kErrorCannotConnect;
    case QNetworkReply::HostNotFoundError:
        return kErrorNameNotResolved;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return kErrorTimeout;
    case QNetworkReply::OperationCanceledError:
        return kErrorOperationCancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return kErrorSecureFailure;
    case QNetworkReply::ProtocolUnknownError:
        return kErrorUnrecognizedScheme;
    case QNetworkReply::ProtocolFailure:
        return kErrorInvalidServerResponse;
    default:
        return kErrorConnectionError;
    }
}

// Errors that mean the request never reached a server.
bool IsSendError(QNetworkReply::NetworkError error)
{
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
    m_session->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

CWinHttpAsyncDown::~CWinHttpAsyncDown()
{
    DropRequest();
}

void CWinHttpAsyncDown::DropRequest()
{
    if (!m_request)
        return;
    QNetworkReply* request = m_request;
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
    const QUrl target = url ? QUrl::fromEncoded(QByteArray(url).trimmed(), QUrl::StrictMode) : QUrl();
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        LOG_LINE("URL cannot be requested: %s", url ? url : "(null)");
        return 0;
    }
    QNetworkRequest request(target);
    request.setRawHeader("Accept", "*/*");
    request.setTransferTimeout(kTransferTimeoutMs);
    m_request = m_session->get(request);
    if (!m_request)
        return 0;
    QNetworkReply* const reply = m_request;
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { HandleFinished(reply); });
    if (m_maxBody > 0) {
        // The announced length as soon as the header is in, then what has arrived.
        auto check = [this, reply] {
            if (reply != m_request || m_bodyTooLarge)
                return;
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.toLongLong() <= m_maxBody && reply->bytesAvailable() <= m_maxBody)
                return;
            m_bodyTooLarge = true;
            reply->abort(); // reports through finished
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
        QObject::connect(reply, &QIODevice::readyRead, reply, check);
    }
    return 1;
}

void CWinHttpAsyncDown::HandleFinished(QNetworkReply* reply)
{
    if (reply != m_request)
        return;
    if (m_bodyTooLarge) {
        LOG_LINE("the answer is larger than %lld bytes: refused", static_cast<long long>(m_maxBody));
        OnFinished(kBodyTooLarge, static_cast<int>(std::min<std::int64_t>(m_maxBody, INT32_MAX)));
        return;
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        LOG_LINE("request failed: %s", reply->errorString().toLocal8Bit().constData());
        OnFinished(IsSendError(error) ? kSendRequest : kReceiveResponse, MapNetworkError(error));
        return;
    }
    bool numeric = false;
    const int code = status.toInt(&numeric);
    if (!numeric) {
        OnFinished(kStatusUnreadable, kErrorInvalidServerResponse);
        return;
    }
    if (code != 200) {
        LOG_LINE("status %d", code);
        OnFinished(kStatusNot200, code);
        return;
    }
    if (error != QNetworkReply::NoError) {
        LOG_LINE("reading the body failed: %s", reply->errorString().toLocal8Bit().constData());
        OnFinished(kReadData, MapNetworkError(error));
        return;
    }
    const QByteArray body = reply->readAll();
    m_body.assign(body.constData(), static_cast<std::size_t>(body.size()));
    OnFinished(kComplete, 0);
}

void CWinHttpAsyncDown::OnFinished(int code, int error)
{
    (void)code;
    (void)error;
    DropRequest();
    m_body.clear();
}
