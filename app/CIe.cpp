#include "app/CIe.h"

#include "app/IUrlOpener.h"
#include "app/PageMarkup.h"
#include "app/UiText.h"
#include "app/WebEndpoints.h"
#include "foundation/core/CMutex.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"
#include "platform/QueuedCall.h"
#include "platform/ThreadClock.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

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
    return WebEndpoints::ForLog(url);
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

// The threads on which Qt reads pages, the ones given up included, until
// they are deleted (once they ended). User-interface thread.
std::vector<QPointer<QThread>>& PageThreads()
{
    static std::vector<QPointer<QThread>> threads;
    return threads;
}

// Whether the page threads wait before they read (tests only).
std::atomic<bool>& ReadsHeld()
{
    static std::atomic<bool> held{false};
    return held;
}

int RunningPageThreads()
{
    std::vector<QPointer<QThread>>& threads = PageThreads();
    threads.erase(std::remove_if(threads.begin(), threads.end(),
                                 [](const QPointer<QThread>& thread) { return thread.isNull(); }),
                  threads.end());
    return static_cast<int>(
        std::count_if(threads.begin(), threads.end(),
                      [](const QPointer<QThread>& thread) { return !thread->isFinished(); }));
}

// Before the application is taken down (which takes Qt's fonts and more
// with it), every page Qt still reads is read to its end, and its thread
// deleted. The driver ends earlier when one still runs (CTICKPUMPApp).
void AwaitPagesRead()
{
    for (const QPointer<QThread>& reader : PageThreads()) {
        if (reader.isNull())
            continue;
        reader->wait();
        QCoreApplication::sendPostedEvents(reader, QEvent::DeferredDelete);
    }
}

// How often the view looks at the processor time of the page Qt reads.
constexpr int kReadWatchMs = 20;

QString DecoderName(std::string charset)
{
    // GB2312 pages use GBK's extra characters freely; GBK reads both.
    if (charset.empty() || charset == "gb2312" || charset == "gbk" || charset == "x-gbk")
        return QStringLiteral("GBK");
    return QString::fromStdString(charset);
}

} // namespace

// A page's document. On the thread that reads the page every name Qt asks
// for gets the placeholder; once the view took the document,
// the view's rule answers (CIe::loadResource). Nothing is kept of an answer:
// Qt asks again as it lays the page out and draws it for the view.
class CIe::CPageDocument : public QTextDocument
{
public:
    // What a page's document takes of the view: its font, options and width.
    struct Look
    {
        QFont font;
        QTextOption option;
        qreal margin = 4;
        QString sheet;
        QUrl base;
        qreal width = 0;
    };

    CPageDocument()
    {
        setUndoRedoEnabled(false);
        setResourceProvider([](const QUrl&) { return QVariant(Placeholder()); });
    }
    void Take(const Look& look)
    {
        setDefaultFont(look.font);
        setDefaultTextOption(look.option);
        setDocumentMargin(look.margin);
        setDefaultStyleSheet(look.sheet);
        setBaseUrl(look.base);
        setTextWidth(look.width);
    }
    // From now on the view answers (user-interface thread).
    void ServeBy(CIe* view)
    {
        setResourceProvider({});
        m_pView = view;
    }

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        return m_pView != nullptr ? m_pView->loadResource(type, name) : QVariant(Placeholder());
    }

private:
    CIe* m_pView = nullptr;
};

// A page Qt reads on a thread of its own for a view: what the thread reads,
// and the view that waits for it, which the view clears when it no longer
// does (then the thread ends as soon as Qt lets it, and its document goes).
struct CIe::PageRead
{
    // Set before the thread starts; read by it alone.
    std::string html;
    CPageDocument::Look look;
    std::int64_t budgetNs = 0;
    QThread* home = nullptr; // the view's thread
    // The reading thread (the view's, for it alone).
    QPointer<QThread> reader;
    // The reading thread's clock, once `clocked` says it is set.
    platform::CThreadClock clock;
    std::atomic<bool> clocked{false};

    CMutex mutex;
    CIe* view TP_GUARDED_BY(mutex) = nullptr;

    bool Wanted()
    {
        CMutexLock lock(mutex);
        return view != nullptr;
    }
};

// The thread's part: reads the page's markup into a document and, unless its
// processor time passed the budget, lays a copy of it out at the view's width
// (a document laid out here would keep this thread's fonts, which go with
// it); then hands the document, never laid out, to the view that still waits
// for it, with the processor time both took.
void CIe::ReadPage(const std::shared_ptr<PageRead>& read)
{
    read->clock = platform::CThreadClock::OfThisThread();
    read->clocked.store(true, std::memory_order_release);
    auto document = std::make_unique<CPageDocument>();
    document->Take(read->look);
    document->setHtml(QString::fromStdString(read->html));
    if (read->Wanted() && read->clock.Ns() <= read->budgetNs) {
        CPageDocument rehearsal;
        rehearsal.Take(read->look);
        QTextCursor(&rehearsal).insertFragment(QTextDocumentFragment(document.get()));
        rehearsal.rootFrame()->setFrameFormat(document->rootFrame()->frameFormat());
        rehearsal.documentLayout()->documentSize(); // the whole layout
    }
    const std::int64_t spentNs = read->clock.Ns();
    CMutexLock lock(read->mutex);
    if (read->view == nullptr)
        return; // the document goes on its own thread
    document->moveToThread(read->home);
    // The view takes the document on its own thread; were it to go first, the
    // call would be dropped with the document, on that thread too.
    auto handed = std::make_shared<std::unique_ptr<CPageDocument>>(std::move(document));
    platform::PostQueued(read->view, [view = read->view, read, handed = std::move(handed), spentNs] {
        view->OnPageRead(read, std::move(*handed), spentNs);
    });
}

CIe::CIe(QWidget* parent)
    : QTextBrowser(parent), m_pNetwork(new QNetworkAccessManager(this)), m_pReadWatch(new QTimer(this))
{
    m_pNetwork->setProxyFactory(new CLoopbackDirectProxyFactory());
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &CIe::OnLink);
    m_pReadWatch->setInterval(kReadWatchMs);
    connect(m_pReadWatch, &QTimer::timeout, this, &CIe::WatchRead);
}

CIe::~CIe()
{
    if (m_pRead) {
        CMutexLock lock(m_pRead->mutex);
        m_pRead->view = nullptr;
    }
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
        LOG_LINE("navigation to a \"%s\" address refused", LogText(address.scheme()).c_str());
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
                 LogText(reply->errorString()).c_str());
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
    std::string charset = CHtmlDocument::CharsetOfContentType(ToGbk(contentType));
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
// which its document is read too, Qt's document of it on a thread of its own
// (StartRead). `dropped`: the length of the text past the view's bound, not
// read.
void CIe::ShowPage(std::string_view utf8, std::size_t dropped)
{
    GiveUpRead();
    const CPageMarkup page =
        CPageMarkup::Build(utf8, IsHttp(m_baseUrl) ? CPageMarkup::Base::Http : CPageMarkup::Base::None);
    m_pageName = m_baseUrl.isValid() ? ForLog(m_baseUrl) : "a page given as text";
    m_pageBytes = utf8.size();
    m_pageCut = page.Cut();
    if (dropped > 0)
        m_pageCut += (m_pageCut.empty() ? "" : "; ") + std::string("the text past the view's bound of ") +
                     std::to_string(m_limits.maxPageBytes) + " is dropped, unread";
    m_document = CHtmlDocument::Parse(page);
    m_images.clear();
    m_imagePixels = 0;
    m_imageSides = 0;
    m_pictures = page.Pictures();
    m_requestedImages.clear();
    m_imageCutSaid = false;
    m_shownMarkup = page.Html();
    if (utf8.empty()) {
        Present(EmptyDocument());
        EndLine({});
    } else if (RunningPageThreads() >= kMaxPagesRead) {
        Refuse(std::to_string(kMaxPagesRead) + " pages are being read already; it is not shown");
    } else {
        StartRead(page.Html());
    }
    for (const std::string& source : m_document->ImageSources()) {
        QUrl name = QUrl(QString::fromStdString(source));
        FetchImage(m_baseUrl.isValid() ? m_baseUrl.resolved(name) : name);
    }
}

// What a page's document takes of the view, as the view's own document has it.
std::unique_ptr<CIe::CPageDocument> CIe::EmptyDocument() const
{
    auto empty = std::make_unique<CPageDocument>();
    const QTextDocument* shown = document();
    empty->Take({shown->defaultFont(), shown->defaultTextOption(), shown->documentMargin(),
                 shown->defaultStyleSheet(), m_baseUrl, static_cast<qreal>(viewport()->width())});
    return empty;
}

void CIe::StartRead(const std::string& html)
{
    auto read = std::make_shared<PageRead>();
    read->html = html;
    const QTextDocument* shown = document();
    // The font is the thread's own copy, for Qt fills a font's data in as it
    // uses it: a setter that changes it parts it from the view's (one that
    // sets what it holds may leave it shared), and a second sets it back.
    QFont font = shown->defaultFont();
    font.setKerning(!font.kerning());
    font.setKerning(!font.kerning());
    read->look = {font,
                  shown->defaultTextOption(),
                  shown->documentMargin(),
                  shown->defaultStyleSheet(),
                  m_baseUrl,
                  static_cast<qreal>(viewport()->width())};
    read->budgetNs = std::int64_t{m_limits.pageProcessorMs} * 1000000;
    read->home = thread();
    {
        CMutexLock lock(read->mutex);
        read->view = this;
    }
    static const bool awaited = [] {
        qAddPostRoutine(AwaitPagesRead);
        return true;
    }();
    static_cast<void>(awaited);
    QThread* reader = QThread::create([read] {
        while (ReadsHeld().load())
            QThread::msleep(5);
        ReadPage(read);
    });
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    PageThreads().emplace_back(reader);
    read->reader = reader;
    m_pRead = read;
    reader->start();
    m_pReadWatch->start();
}

void CIe::HoldPageReads(bool held)
{
    ReadsHeld().store(held);
}

// Each look: the page's processor time so far against the budget.
void CIe::WatchRead()
{
    if (!m_pRead) {
        m_pReadWatch->stop();
        return;
    }
    if (!m_pRead->clocked.load(std::memory_order_acquire) || m_pRead->clock.Ns() <= m_pRead->budgetNs)
        return;
    GiveUpRead();
    Refuse("Qt took more than " + std::to_string(m_limits.pageProcessorMs) +
           " ms of the processor to read it and lay it out; it is not shown");
}

void CIe::OnPageRead(const std::shared_ptr<PageRead>& read, std::unique_ptr<CPageDocument> document,
                     std::int64_t spentNs)
{
    if (read != m_pRead)
        return; // given up
    GiveUpRead();
    // Its thread's fonts go as it ends, a few steps after the call: Qt takes
    // the document up only then, on this thread alone.
    if (!read->reader.isNull())
        read->reader->wait();
    if (spentNs > read->budgetNs) {
        Refuse("Qt took more than " + std::to_string(m_limits.pageProcessorMs) +
               " ms of the processor to read it and lay it out; it is not shown");
        return;
    }
    Present(std::move(document));
    EndLine({});
    CompleteIfDone();
}

// The view waits for the page Qt reads no more: its line is logged as it stands.
void CIe::GiveUpRead()
{
    m_pReadWatch->stop();
    const std::shared_ptr<PageRead> read = std::exchange(m_pRead, nullptr);
    if (!read)
        return;
    {
        CMutexLock lock(read->mutex);
        read->view = nullptr;
    }
}

// The page is not shown: an empty document in its place, its line with `why`.
void CIe::Refuse(const std::string& why)
{
    Present(EmptyDocument());
    EndLine(why);
    CompleteIfDone();
}

// The view shows `document`, with the images it fetched so far.
void CIe::Present(std::unique_ptr<CPageDocument> document)
{
    document->setParent(this);
    document->ServeBy(this);
    for (auto it = m_images.constBegin(); it != m_images.constEnd(); ++it)
        document->addResource(QTextDocument::ImageResource, it.key(), it.value());
    QTextDocument* before = std::exchange(m_pShown, document.release());
    setDocument(m_pShown);
    if (before != nullptr)
        before->deleteLater();
}

void CIe::EndLine(const std::string& more)
{
    std::string cut = std::exchange(m_pageCut, {});
    if (!more.empty())
        cut = (cut.empty() ? "page of " + std::to_string(m_pageBytes) + " bytes: " : cut + "; ") + more;
    if (!cut.empty())
        LOG_LINE("%s: %s", m_pageName.c_str(), cut.c_str());
}

bool CIe::WaitForPagesRead(int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (const QPointer<QThread>& reader : PageThreads()) {
        const qint64 left = std::max<qint64>(ms - clock.elapsed(), 0);
        if (!reader.isNull())
            reader->wait(QDeadlineTimer(left));
    }
    return RunningPageThreads() == 0;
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
        // A page Qt still reads takes it as the view takes the page.
        if (!m_pRead) {
            document()->addResource(QTextDocument::ImageResource, absolute, image);
            document()->markContentsDirty(0, document()->characterCount());
            viewport()->update();
        }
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
    const double sides = LaidOutSides(size, absolute);
    if (m_imageSides + sides > m_limits.maxImageSides) {
        LOG_LINE("the image %s of %d x %d pixels is not shown: laid out as the page gives its sides, the "
                 "page's images would pass %.0f pixels across and down",
                 ForLog(absolute).c_str(), size.width(), size.height(), m_limits.maxImageSides);
        return QImage();
    }
    QImage image = reader.read();
    if (!image.isNull()) {
        m_imagePixels += pixels;
        m_imageSides += sides;
    }
    return image;
}

// The width and height Qt lays the page's images of `absolute` out at with
// a picture of `picture`'s size, all together: the sides the page gives, a
// side it does not give scaled from the other by the picture's, the
// picture's own where it gives neither. An address none of the page's
// images resolves to (Qt asked for it as it wrote it otherwise) is taken as
// named by each of them.
double CIe::LaidOutSides(const QSize& picture, const QUrl& absolute) const
{
    const double pictureWidth = std::max(picture.width(), 1);
    const double pictureHeight = std::max(picture.height(), 1);
    auto sides = [&](bool all) {
        double sum = 0;
        for (const CPageMarkup::Picture& image : m_pictures) {
            const QUrl name(QString::fromStdString(image.address));
            if (!all && (m_baseUrl.isValid() ? m_baseUrl.resolved(name) : name) != absolute)
                continue;
            double width = image.width;
            double height = image.height;
            if (width < 0 && height < 0) {
                width = pictureWidth;
                height = pictureHeight;
            } else if (height < 0) {
                height = width * pictureHeight / pictureWidth;
            } else if (width < 0) {
                width = height * pictureWidth / pictureHeight;
            }
            sum += width + height;
        }
        return sum;
    };
    const double named = sides(false);
    return named > 0 ? named : sides(true);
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
        LOG_LINE("a link to a \"%s\" address was dropped", LogText(absolute.scheme()).c_str());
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
    if (m_pRead) {
        GiveUpRead();
        EndLine({});
    }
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
    return m_pPageReply != nullptr || m_pRead != nullptr || !m_imageReplies.isEmpty();
}

int CIe::ReadyState() const
{
    if (m_pPageReply != nullptr)
        return kLoading;
    if (m_pRead || !m_imageReplies.isEmpty())
        return kInteractive;
    if (m_document)
        return kComplete;
    return kUninitialized;
}

QString CIe::LocationName() const
{
    return m_document ? QString::fromStdString(m_document->Title()) : QString();
}
