#include "app/CIe.h"

#include "app/IUrlOpener.h"
#include "app/PageMarkup.h"
#include "app/UiText.h"
#include "app/WebEndpoints.h"
#include "foundation/log/Log.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <algorithm>
#include <utility>

namespace {

const char* const kTooLarge = "tickpumpTooLarge";

// The system's proxy, except for the loopback interface, which is always reached directly.
class CLoopbackDirectProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        QString host = query.peerHostName();
        QHostAddress ip;
        if (host.compare("localhost", Qt::CaseInsensitive) == 0 || (ip.setAddress(host) && ip.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

bool IsHttp(const QUrl& url)
{
    return (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

std::string ForLog(const QUrl& url)
{
    return WebEndpoints::ForLog(url.toString().toStdString());
}

// What the view answers for a name it does not serve (an image not, or not
// yet, fetched; a style sheet): a transparent pixel, which Qt reads as no
// sheet. Qt, given nothing or an image it cannot draw, would load the name
// itself: decode a "data:" address, open a file of that name.
const QImage& Placeholder()
{
    static const QImage image = [] {
        QImage pixel(1, 1, QImage::Format_ARGB32);
        pixel.fill(Qt::transparent);
        return pixel;
    }();
    return image;
}

QString DecoderName(std::string charset)
{
    // GB2312 pages use GBK's extra characters freely; GBK reads both.
    if (charset.empty() || charset == "gb2312" || charset == "gbk" || charset == "x-gbk")
        return QStringLiteral("GBK");
    return QString::fromStdString(charset);
}

} // namespace

CIe::CIe(QWidget* parent) : QTextBrowser(parent), m_pNetwork(new QNetworkAccessManager(this))
{
    m_pNetwork->setProxyFactory(new CLoopbackDirectProxyFactory());
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &CIe::OnLink);
}

CIe::~CIe()
{
    // No answer may reach this view once it is going.
    if (m_pPageReply != nullptr)
        m_pPageReply->disconnect(this);
    for (QNetworkReply* reply : m_imageReplies.keys())
        reply->disconnect(this);
    AbortAll();
}

bool CIe::Navigate(const std::string& url)
{
    QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url));
    if (address.toString() == "about:blank") {
        AbortAll();
        m_bNavigated = true;
        m_baseUrl = QUrl();
        ShowPage({});
        CompleteIfDone();
        return true;
    }
    if (!address.isValid() || !IsHttp(address)) {
        LOG_LINE("navigation to a \"%s\" address refused", address.scheme().toUtf8().constData());
        return false;
    }
    AbortAll();
    m_bNavigated = true;
    m_document.reset();
    StartPage(address);
    return true;
}

void CIe::SetDocumentHtml(const QString& html, const QUrl& base)
{
    AbortAll();
    m_bNavigated = true;
    m_baseUrl = IsHttp(base) ? base : QUrl();
    const QByteArray utf8 = QStringView(html).left(m_limits.maxPageBytes).toUtf8();
    ShowPage(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
             static_cast<std::size_t>(std::max<qsizetype>(html.size() - m_limits.maxPageBytes, 0)));
    CompleteIfDone();
}

void CIe::SetDocumentGbk(std::string_view gbk, const QUrl& base)
{
    AbortAll();
    m_bNavigated = true;
    m_baseUrl = IsHttp(base) ? base : QUrl();
    const std::string_view head = gbk.substr(0, static_cast<std::size_t>(m_limits.maxPageBytes));
    const QByteArray utf8 = FromGbk(head).toUtf8();
    ShowPage(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
             gbk.size() - head.size());
    CompleteIfDone();
}

void CIe::StartPage(const QUrl& url)
{
    LOG_LINE("loading %s", ForLog(url).c_str());
    QNetworkRequest request(url);
    request.setTransferTimeout(m_limits.timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    m_baseUrl = url;
    QNetworkReply* reply = m_pNetwork->get(request);
    m_pPageReply = reply;
    WatchSize(reply, m_limits.maxPageBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { OnPageFinished(reply); });
}

bool CIe::WatchSize(QNetworkReply* reply, qint64 limit)
{
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, limit](qint64 received, qint64 total) {
        if (received <= limit && total <= limit)
            return;
        if (reply->property(kTooLarge).toBool())
            return;
        LOG_LINE("%s is larger than %lld bytes; dropped", ForLog(reply->url()).c_str(),
                 static_cast<long long>(limit));
        reply->setProperty(kTooLarge, true);
        reply->abort();
    });
    return true;
}

void CIe::OnPageFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != m_pPageReply)
        return; // stopped or replaced
    m_pPageReply = nullptr;
    m_baseUrl = reply->url();
    bool httpAnswer = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    QByteArray body;
    bool failed =
        reply->property(kTooLarge).toBool() || (reply->error() != QNetworkReply::NoError && !httpAnswer);
    if (!failed) {
        body = reply->readAll();
        failed = body.size() > m_limits.maxPageBytes;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!failed && !m_bShowsErrorPages && status >= 400) {
        LOG_LINE("%s answered HTTP %d; nothing is shown", ForLog(reply->url()).c_str(), status);
        ShowPage({});
        CompleteIfDone();
        return;
    }
    if (failed) {
        LOG_LINE("%s could not be loaded: %s", ForLog(reply->url()).c_str(),
                 reply->errorString().toUtf8().constData());
        ShowPage({});
        CompleteIfDone();
        return;
    }
    const QByteArray utf8 =
        Decode(body, reply->header(QNetworkRequest::ContentTypeHeader).toString()).toUtf8();
    body.clear();
    ShowPage(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    CompleteIfDone();
}

QString CIe::Decode(const QByteArray& bytes, const QString& contentType) const
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    std::string charset = CHtmlDocument::CharsetOfContentType(contentType.toStdString());
    if (charset.empty())
        charset = CHtmlDocument::DeclaredCharset(std::string_view(bytes.constData(), bytes.size()));
    QStringDecoder decoder(DecoderName(charset).toUtf8().constData());
    if (!decoder.isValid()) {
        LOG_LINE("unknown charset \"%s\"; the page is read as GBK", charset.c_str());
        decoder = QStringDecoder("GBK");
    }
    return decoder(bytes);
}

// The one place where a page reaches Qt's rich text: its bounded markup, from
// which its document is read too. `dropped`: the length of the text past the
// view's bound, not read.
void CIe::ShowPage(std::string_view utf8, std::size_t dropped)
{
    const CPageMarkup page =
        CPageMarkup::Build(utf8, IsHttp(m_baseUrl) ? CPageMarkup::Base::Http : CPageMarkup::Base::None);
    if (!page.Cut().empty() || dropped > 0) {
        std::string cut = page.Cut();
        if (dropped > 0)
            cut += (cut.empty() ? "" : "; ") + std::string("the text past the view's bound of ") +
                   std::to_string(m_limits.maxPageBytes) + " is dropped, unread";
        const std::string name = m_baseUrl.isValid() ? ForLog(m_baseUrl) : "a page given as text";
        LOG_LINE("%s: %s", name.c_str(), cut.c_str());
    }
    m_document = CHtmlDocument::Parse(page);
    m_images.clear();
    m_imagePixels = 0;
    m_requestedImages.clear();
    m_imageCutSaid = false;
    document()->clear();
    document()->setBaseUrl(m_baseUrl);
    setHtml(QString::fromStdString(page.Html()));
    m_shownMarkup = page.Html();
    for (const std::string& source : m_document->ImageSources()) {
        QUrl name = QUrl(QString::fromStdString(source));
        FetchImage(m_baseUrl.isValid() ? m_baseUrl.resolved(name) : name);
    }
}

void CIe::FetchImage(const QUrl& absolute)
{
    if (!IsHttp(absolute) || m_requestedImages.contains(absolute))
        return;
    if (m_requestedImages.size() >= m_limits.maxImages) {
        // Once a page: the names past the bound come when the page is built
        // and again each time Qt asks for them.
        if (!m_imageCutSaid)
            LOG_LINE("more than %d images on %s; the rest are not loaded", m_limits.maxImages,
                     ForLog(m_baseUrl).c_str());
        m_imageCutSaid = true;
        return;
    }
    m_requestedImages.insert(absolute);
    QNetworkRequest request(absolute);
    request.setTransferTimeout(m_limits.timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    QNetworkReply* reply = m_pNetwork->get(request);
    m_imageReplies.insert(reply, absolute);
    WatchSize(reply, m_limits.maxImageBytes);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, absolute] { OnImageFinished(reply, absolute); });
}

void CIe::OnImageFinished(QNetworkReply* reply, const QUrl& absolute)
{
    reply->deleteLater();
    if (!m_imageReplies.remove(reply))
        return; // stopped or replaced
    QImage image;
    if (!reply->property(kTooLarge).toBool() && reply->error() == QNetworkReply::NoError) {
        QByteArray bytes = reply->readAll();
        if (bytes.size() <= m_limits.maxImageBytes)
            image = DecodeImage(bytes, absolute);
    }
    if (!image.isNull()) {
        m_images.insert(absolute, image);
        document()->addResource(QTextDocument::ImageResource, absolute, image);
        document()->markContentsDirty(0, document()->characterCount());
        viewport()->update();
    } else {
        LOG_LINE("the image %s could not be loaded", ForLog(absolute).c_str());
    }
    CompleteIfDone();
}

QImage CIe::DecodeImage(QByteArray& bytes, const QUrl& absolute)
{
    // A few bytes may declare an image of any size: its size is read first.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    const qint64 pixels = size.isValid() ? qint64{size.width()} * size.height() : -1;
    if (pixels < 0 || m_imagePixels + pixels > m_limits.maxImagePixels) {
        LOG_LINE("the image %s of %d x %d pixels is not shown: the page's images would pass %lld pixels",
                 ForLog(absolute).c_str(), size.width(), size.height(),
                 static_cast<long long>(m_limits.maxImagePixels));
        return QImage();
    }
    QImage image = reader.read();
    if (!image.isNull())
        m_imagePixels += pixels;
    return image;
}

QVariant CIe::loadResource(int type, const QUrl& name)
{
    // Never nothing: Qt would serve the name itself. And of every kind the
    // same: Qt keeps an answer by the name alone and hands it out for any
    // kind (an empty sheet, asked again as an image, would be no picture, and
    // Qt would open a file of that name).
    if (type != QTextDocument::ImageResource)
        return Placeholder();
    // An image without an address Qt asks for by the page's own (or an empty
    // name): it names no picture.
    const QUrl absolute = m_baseUrl.isValid() ? m_baseUrl.resolved(name) : name;
    if (!name.isEmpty() && absolute != m_baseUrl && IsHttp(absolute)) {
        auto it = m_images.constFind(absolute);
        if (it != m_images.constEnd())
            return *it;
        FetchImage(absolute);
    }
    return Placeholder();
}

void CIe::OnLink(const QUrl& link)
{
    QUrl absolute = m_baseUrl.isValid() ? m_baseUrl.resolved(link) : link;
    if (!IsHttp(absolute)) {
        LOG_LINE("a link to a \"%s\" address was dropped", absolute.scheme().toUtf8().constData());
        return;
    }
    if (m_pOpener == nullptr) {
        LOG_LINE("no browser to open %s", ForLog(absolute).c_str());
        return;
    }
    m_pOpener->OpenUrl(absolute.toEncoded().toStdString());
}

void CIe::Stop()
{
    AbortAll();
}

void CIe::AbortAll()
{
    if (QNetworkReply* page = std::exchange(m_pPageReply, nullptr))
        page->abort();
    QHash<QNetworkReply*, QUrl> images = std::exchange(m_imageReplies, {});
    for (QNetworkReply* reply : images.keys())
        reply->abort();
}

void CIe::CompleteIfDone()
{
    if (Busy() || !m_document)
        return;
    if (m_onComplete)
        m_onComplete();
}

bool CIe::Busy() const
{
    return m_pPageReply != nullptr || !m_imageReplies.isEmpty();
}

int CIe::ReadyState() const
{
    if (m_pPageReply != nullptr)
        return kLoading;
    if (!m_imageReplies.isEmpty())
        return kInteractive;
    if (m_document)
        return kComplete;
    return kUninitialized;
}

QString CIe::LocationName() const
{
    return m_document ? QString::fromStdString(m_document->Title()) : QString();
}
