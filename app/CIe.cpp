/*
 * Shows a web page in a scroll area, with the layout and drawing done by m_child. A page comes
 * from an address or as text, and ShowPage is where these routes meet: it builds the markup,
 * raises m_page and sends both to the child. The child's answers come back through the On...
 * handlers, which compare their page number with m_page, so a late answer for an earlier page
 * changes nothing. Images are fetched here and passed on as undecoded bytes. Painting uses the
 * last drawing received, moved by the scrolling since. Whatever ends a piece of work calls
 * CompleteIfDone, which reports once nothing is pending.
 */
#include "app/CIe.h"

#include "app/IUrlOpener.h"
#include "app/PageMarkup.h"
#include "app/UiText.h"
#include "app/WebEndpoints.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHostAddress>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <bit>
#include <memory>
#include <utility>
#include <vector>

using namespace page_protocol;

namespace {

// Name of the property WatchSize sets on a reply it aborts; the finished handlers read it to tell
// an oversized answer from others.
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

// An empty name, from a page that declares no charset, also means GBK. Other names go to Qt as
// they are, and Decode handles those Qt does not know.
QString DecoderName(std::string charset)
{
    // GB2312 pages use GBK's extra characters freely; GBK reads both.
    if (charset.empty() || charset == "gb2312" || charset == "gbk" || charset == "x-gbk")
        return QStringLiteral("GBK");
    return QString::fromStdString(charset);
}

// A drawing's pixels as a picture over `bytes`, which it does not own:
// little-endian ARGB values are the picture's own memory on a little-endian
// machine; elsewhere they are turned. On an `opaque` background every pixel
// is opaque: the picture is drawn as a copy.
QImage PictureOf(const std::string& bytes, std::size_t at, int width, int height, bool opaque)
{
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    // A null picture is what paintEvent takes as nothing to draw.
    if (width <= 0 || height <= 0)
        return QImage();
    // The picture only points into `bytes`, which must stay alive and unmoved as long as the
    // picture does; OnDrawn keeps them in m_pictureBytes for this. Lines follow each other without
    // padding: a width of 300 takes 1200 bytes a line, and `bytes` has to hold height such lines
    // from `at` on.
    if constexpr (std::endian::native == std::endian::little)
        return QImage(reinterpret_cast<const uchar*>(bytes.data() + at), width, height, width * 4, format);
    QImage picture(width, height, format);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // The bytes 10 20 30 FF (hex) become the value 0xFF302010, whatever the machine's byte order.
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x, in += 4)
            row[x] = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
                     std::uint32_t{in[3]} << 24;
    }
    return picture;
}

std::uint32_t Argb(const QColor& colour)
{
    return colour.rgba();
}

} // namespace

CIe::CIe(QWidget* parent)
    : QAbstractScrollArea(parent), m_pNetwork(new QNetworkAccessManager(this)),
      m_child(*this, SystemClock(), this), m_pRedraw(new QTimer(this))
{
    // Single shot, and OnLaidOut starts it only while it is idle, so pictures arriving within one
    // interval share a drawing and cannot keep pushing it back.
    m_pRedraw->setSingleShot(true);
    m_pRedraw->setInterval(kPictureRedrawMs);
    // The running timer counts as work in Busy(), so completion has to be checked again when it
    // fires. If RequestDraw sends nothing, as for a hidden view, no OnDrawn would come to do it.
    connect(m_pRedraw, &QTimer::timeout, this, [this] {
        RequestDraw();
        CompleteIfDone();
    });
    // The network manager takes ownership of the factory.
    m_pNetwork->setProxyFactory(new CLoopbackDirectProxyFactory());
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves with no button held would not arrive, and mouseMoveEvent could not
    // change the cursor over links.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // Hands the initial limits to the child as well, so that it has its budget before any caller
    // sets one.
    SetLimits(m_limits);
}

CIe::~CIe()
{
    // No answer may reach this view once it is going.
    if (m_pPageReply != nullptr)
        m_pPageReply->disconnect(this);
    for (QNetworkReply* reply : m_imageReplies.keys())
        reply->disconnect(this);
    // abort() emits finished at once, which is why the connections are cut before this.
    AbortAll();
}

void CIe::SetLimits(const Limits& limits)
{
    // A download under way keeps the bound WatchSize was given when it started; the size check at
    // its end uses the new one.
    m_limits = limits;
    m_child.SetBudget({limits.pageProcessorMs, limits.pageWallMs});
}

void CIe::SetClock(const IClock& clock)
{
    m_child.SetClock(clock);
}

// False means the address was refused and the page before is left as it was, its loading included.
// True means only that loading has begun: a later failure shows an empty page and is reported as
// completion.
bool CIe::Navigate(const std::string& url)
{
    QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url));
    // Needs no request: an empty page is shown and reported complete before the call returns.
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
    // The old picture stays on the screen until ShowPage, but without a document CompleteIfDone
    // reports nothing and LocationName is empty in the meantime.
    m_document.reset();
    StartPage(address);
    return true;
}

void CIe::SetDocumentHtml(const QString& html, const QUrl& base)
{
    AbortAll();
    m_bNavigated = true;
    m_baseUrl = IsHttp(base) ? base : QUrl();
    // The bound counts UTF-16 units here, not the UTF-8 bytes made from them. With a bound of
    // 1000, a text of 1200 units has its first 1000 read and ShowPage is told that 200 were
    // dropped.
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
    // Here the bound counts GBK bytes, before the conversion; the difference between the two
    // lengths is what ShowPage reports as dropped.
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
    // Redirects from http to https are followed, those from https to http are not.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_limits.maxRedirects);
    // Holds the address asked for until OnPageFinished puts the address after redirects in its
    // place.
    m_baseUrl = url;
    QNetworkReply* reply = m_pNetwork->get(request);
    // OnPageFinished accepts only the reply stored here, which is how the answer to a replaced
    // request is told apart.
    m_pPageReply = reply;
    WatchSize(reply, m_limits.maxPageBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { OnPageFinished(reply); });
}

bool CIe::WatchSize(QNetworkReply* reply, qint64 limit)
{
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, limit](qint64 received, qint64 total) {
        // `total` is -1 while the length is unknown, and then only the bytes received count. An
        // announced length over the limit ends the download at the first progress report, before
        // the body has come in.
        if (received <= limit && total <= limit)
            return;
        if (reply->property(kTooLarge).toBool())
            return;
        LOG_LINE("%s is larger than %lld bytes; dropped", ForLog(reply->url()).c_str(),
                 static_cast<long long>(limit));
        // The mark has to be set before abort(), which emits finished straight away; the handler
        // run from there already reads it.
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
    // After redirects this is the final address, against which relative links and image names have
    // to be resolved.
    m_baseUrl = reply->url();
    bool httpAnswer = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    QByteArray body;
    // Qt reports an HTTP status such as 404 as an error although the answer may carry a page, so
    // an error counts as failure only when no status came at all, as with a refused connection.
    bool failed =
        reply->property(kTooLarge).toBool() || (reply->error() != QNetworkReply::NoError && !httpAnswer);
    if (!failed) {
        body = reply->readAll();
        failed = body.size() > m_limits.maxPageBytes;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only a view set to show error pages goes on with the body of a 4xx or 5xx answer; others get
    // an empty page, which still leads to a completion report.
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
    // Frees the raw bytes before the page is built from the converted copy.
    body.clear();
    ShowPage(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    CompleteIfDone();
}

QString CIe::Decode(const QByteArray& bytes, const QString& contentType) const
{
    // A UTF-8 byte order mark outweighs every declaration and is cut off, so that it does not
    // become a character of the page.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    // The charset of the HTTP header comes before the one the page declares: with utf-8 in the
    // header and gb2312 in the page, the page is read as UTF-8.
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

// The one place where a page goes on to be shown: its bounded markup, from
// which its document is read here too, handed to its child (after every
// request before it for another page is dropped). `dropped`: the length of
// the text past the view's bound, not read.
void CIe::ShowPage(std::string_view utf8, std::size_t dropped)
{
    const CPageMarkup page =
        CPageMarkup::Build(utf8, IsHttp(m_baseUrl) ? CPageMarkup::Base::Http : CPageMarkup::Base::None);
    m_pageName = m_baseUrl.isValid() ? ForLog(m_baseUrl) : "a page given as text";
    m_pageBytes = utf8.size();
    m_pageCut = page.Cut();
    if (dropped > 0)
        m_pageCut += (m_pageCut.empty() ? "" : "; ") + std::string("the text past the view's bound of ") +
                     std::to_string(m_limits.maxPageBytes) + " is dropped, unread";
    m_document = CHtmlDocument::Parse(page);
    m_pictures = page.Pictures();
    m_requestedImages.clear();
    m_imageCutSaid = false;
    m_shownMarkup = page.Html();
    ClearShown();
    // From here on, answers the child still gives for the page before fail the comparison in the
    // handlers.
    ++m_page;
    m_refused = false;
    // Opens the page's one log line about what was cut; EndLine writes it when the text arrives or
    // the page ends.
    m_lineOpen = true;
    // An empty page needs no child. It counts as laid out with an empty size, which keeps
    // RequestDraw, Select and resizeEvent from sending anything for it.
    if (utf8.empty()) {
        m_child.GiveUp();
        m_laidOut = true;
        EndLine({});
        return;
    }
    Page request;
    request.page = m_page;
    request.font = font().toString().toStdString();
    request.margin = 4;
    request.width = viewport()->width();
    request.height = viewport()->height();
    request.base = m_baseUrl.isValid() ? m_baseUrl.toEncoded().toStdString() : std::string();
    const QPalette& colours = palette();
    request.text = Argb(colours.color(QPalette::Text));
    request.background = Argb(colours.color(QPalette::Base));
    request.link = Argb(colours.color(QPalette::Link));
    request.highlight = Argb(colours.color(QPalette::Highlight));
    request.highlightedText = Argb(colours.color(QPalette::HighlightedText));
    request.maxPicturePixels = m_limits.maxImagePixels;
    request.maxPictureSides = m_limits.maxImageSides;
    for (const CPageMarkup::Picture& picture : m_pictures)
        request.pictures.push_back({picture.address, picture.width, picture.height});
    request.markup = page.Html();
    // resizeEvent compares against this width to decide between a new layout and a mere drawing.
    m_laidOutWidth = request.width;
    m_child.Send(request);
    for (const std::string& source : m_document->ImageSources()) {
        QUrl name = QUrl(QString::fromStdString(source));
        FetchImage(m_baseUrl.isValid() ? m_baseUrl.resolved(name) : name);
    }
}

// Nothing of the page before is shown.
void CIe::ClearShown()
{
    // A redraw still waiting belongs to the page before.
    m_pRedraw->stop();
    // Has to precede UpdateScrollBars: a bar that moves back to 0 calls scrollContentsBy, whose
    // RequestDraw must find nothing laid out.
    m_laidOut = false;
    m_documentSize = QSize();
    m_links.clear();
    m_text.clear();
    m_picture = QImage();
    m_selection = false;
    m_pressedLink.clear();
    m_selecting = false;
    // Allows a new report. OnEnded comes through here too, so a page whose child ends after
    // completion was reported is reported a second time.
    m_completeSaid = false;
    UpdateScrollBars();
    viewport()->update();
}

void CIe::EndLine(const std::string& more)
{
    // The exchange closes the line, so the notes on the cut are written at most once a page.
    if (!std::exchange(m_lineOpen, false)) {
        // What comes after the page's line (its child ended over a picture): a line of its own.
        if (!more.empty())
            LOG_LINE("%s: page of %zu bytes: %s", m_pageName.c_str(), m_pageBytes, more.c_str());
        return;
    }
    std::string cut = std::exchange(m_pageCut, {});
    // Notes "A" with the reason "B" give "A; B"; without notes the reason is led by the page's
    // size, as in "page of 5120 bytes: B".
    if (!more.empty())
        cut = (cut.empty() ? "page of " + std::to_string(m_pageBytes) + " bytes: " : cut + "; ") + more;
    if (!cut.empty())
        LOG_LINE("%s: %s", m_pageName.c_str(), cut.c_str());
}

void CIe::OnLaidOut(LaidOut&& laidOut, const std::vector<std::string>& pictures)
{
    if (laidOut.page != m_page || m_refused)
        return;
    // The two lists run in parallel: entry i tells what became of the picture whose address is
    // pictures[i]. The loop stops at the shorter one.
    for (std::size_t i = 0; i < laidOut.pictures.size() && i < pictures.size(); ++i) {
        const LaidOut::PictureTaken& taken = laidOut.pictures[i];
        const std::string address = ForLog(QUrl(QString::fromStdString(pictures[i])));
        switch (taken.state) {
        case LaidOut::PictureState::Shown:
            break;
        case LaidOut::PictureState::Unreadable:
            LOG_LINE("the image %s could not be loaded", address.c_str());
            break;
        case LaidOut::PictureState::OverPixels:
            LOG_LINE("the image %s of %d x %d pixels is not shown: the page's images would pass %lld pixels",
                     address.c_str(), taken.width, taken.height,
                     static_cast<long long>(m_limits.maxImagePixels));
            break;
        case LaidOut::PictureState::OverSides:
            LOG_LINE("the image %s of %d x %d pixels is not shown: laid out as the page gives its sides, the "
                     "page's images would pass %.0f pixels across and down",
                     address.c_str(), taken.width, taken.height, m_limits.maxImageSides);
            break;
        }
    }
    // An answer without text leaves m_text as it was and the page's line open.
    if (laidOut.hasText) {
        m_text = QString::fromUtf8(laidOut.text.data(), static_cast<qsizetype>(laidOut.text.size()));
        EndLine({});
    }
    m_laidOut = true;
    m_documentSize = QSize(laidOut.width, laidOut.height);
    m_links = std::move(laidOut.links);
    UpdateScrollBars();
    // Names already requested are dropped by FetchImage, so the same name may come with several
    // layouts.
    for (const std::string& name : laidOut.names) {
        const QUrl written(QString::fromStdString(name));
        FetchImage(m_baseUrl.isValid() ? m_baseUrl.resolved(written) : written);
    }
    // Pictures that come one after another are drawn together, a few times a second.
    if (pictures.empty())
        RequestDraw();
    else if (!m_pRedraw->isActive())
        m_pRedraw->start();
    // Reports nothing while the redraw timer runs; the timer's own handler checks again.
    CompleteIfDone();
}

void CIe::OnDrawn(Drawn&& drawn)
{
    if (drawn.page != m_page || m_refused)
        return;
    m_pictureAt = QPoint(drawn.x, drawn.y);
    // The picture goes before the memory under it, which the next drawing is read into.
    m_picture = QImage();
    // The new pixels move into m_pictureBytes and the old buffer goes back to the child for reuse.
    // PictureOf must then be given the member, not `drawn.pixels`, which has been moved from.
    m_child.Recycle(std::exchange(m_pictureBytes, std::move(drawn.pixels)));
    m_picture = PictureOf(m_pictureBytes, drawn.pixelsAt, drawn.width, drawn.height,
                          palette().color(QPalette::Base).alpha() == 255);
    // The same clamp as in RequestDraw, as paintEvent divides the picture's size by the scale it
    // was drawn at.
    m_pictureScale = std::clamp(devicePixelRatioF(), 1.0, Bounds::kScale);
    viewport()->update();
    CompleteIfDone();
}

void CIe::OnSelected(const Selected& selected)
{
    if (selected.page != m_page)
        return;
    m_selection = selected.any;
    // The highlight is part of the child's drawing, so a changed selection shows only after a new
    // one.
    RequestDraw();
}

void CIe::OnText(std::string&& text)
{
    // An empty text leaves the clipboard as it is.
    if (text.empty())
        return;
    QApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The page's child was ended: the page is not shown, its line says why.
void CIe::OnEnded(std::uint32_t page, const std::string& why)
{
    if (page != m_page)
        return;
    // Set first, so that no draw request can leave while the view is cleared, and pictures still
    // arriving are no longer sent on.
    m_refused = true;
    ClearShown();
    // Counts as laid out although nothing is; m_refused and the empty size keep drawing and
    // selecting off.
    m_laidOut = true;
    EndLine(why + "; the page is not shown");
    CompleteIfDone();
}

void CIe::UpdateScrollBars()
{
    const QSize view = viewport()->size();
    // A document 1500 high in a view of 600 scrolls from 0 to 900; one that fits gets the range 0
    // to 0.
    verticalScrollBar()->setRange(0, std::max(0, m_documentSize.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setRange(0, std::max(0, m_documentSize.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(20);
}

// The part in view is drawn again, once the page is laid out and the view shown.
void CIe::RequestDraw()
{
    if (!m_laidOut || m_refused || m_documentSize.isEmpty() || !isVisible() || viewport()->width() <= 0 ||
        viewport()->height() <= 0)
        return;
    // Asks for the visible part only, its corner in document coordinates. A screen scale above
    // Bounds::kScale is drawn at that bound and enlarged when painted.
    Draw draw;
    draw.page = m_page;
    draw.x = horizontalScrollBar()->value();
    draw.y = verticalScrollBar()->value();
    draw.width = std::min(viewport()->width(), Bounds::kSide);
    draw.height = std::min(viewport()->height(), Bounds::kSide);
    draw.scale = std::clamp(devicePixelRatioF(), 1.0, Bounds::kScale);
    m_child.Send(draw);
}

void CIe::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    if (m_picture.isNull())
        return;
    // Until a new drawing arrives the old one moves with the scrolling: taken at y 100 and
    // scrolled to 140, it is painted at -40. At scale 2, a picture 1600 pixels wide covers 800
    // units.
    const QPoint scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // Drawn at the screen's scale: its pixels are the screen's, one to one.
    const QRectF target(m_pictureAt - scrolled, QSizeF(m_picture.size()) / m_pictureScale);
    painter.drawImage(target, m_picture, QRectF(m_picture.rect()));
}

void CIe::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    if (!m_laidOut || m_refused || m_documentSize.isEmpty())
        return;
    // Only the width decides the line breaks, so a new height alone needs just a drawing of the
    // part in view.
    if (viewport()->width() != m_laidOutWidth) {
        m_laidOutWidth = viewport()->width();
        m_child.Send(page_protocol::Resize{m_page, viewport()->width(), viewport()->height()});
        return;
    }
    RequestDraw();
}

void CIe::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // RequestDraw sends nothing for a hidden view, so a page laid out before the view was shown
    // gets its drawing here.
    RequestDraw();
}

void CIe::scrollContentsBy(int, int)
{
    // Repaints the old picture at its moved place at once, while the drawing for the new place is
    // on its way.
    viewport()->update();
    RequestDraw();
}

QPointF CIe::DocumentPoint(const QPoint& point) const
{
    // From the viewport to the document: y 20 with the bar at 300 is 320.
    return QPointF(point.x() + horizontalScrollBar()->value(), point.y() + verticalScrollBar()->value());
}

QString CIe::anchorAt(const QPoint& point) const
{
    const QPointF at = DocumentPoint(point);
    // Where places overlap, the first in the list wins; an empty result means no link.
    for (const Link& link : m_links) {
        const QRectF place(link.x, link.y, link.width, link.height);
        if (place.contains(at))
            return QString::fromStdString(link.address);
    }
    return QString();
}

void CIe::Select(page_protocol::Select::Action action, const QPoint& point)
{
    if (!m_laidOut || m_refused || m_documentSize.isEmpty())
        return;
    const QPointF at = DocumentPoint(point);
    m_child.Send(page_protocol::Select{m_page, action, at.x(), at.y()});
}

void CIe::CopySelection()
{
    if (m_selection && !m_refused)
        m_child.Send(page_protocol::Copy{m_page});
}

void CIe::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    m_pressedAt = at;
    m_pressedLink = anchorAt(at);
    // A press on a link selects nothing yet: it becomes a click on release or a selection once the
    // mouse has moved far enough.
    m_selecting = m_pressedLink.isEmpty();
    if (m_selecting)
        Select(page_protocol::Select::Action::Press, at);
}

void CIe::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton)) {
        viewport()->setCursor(anchorAt(at).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        return;
    }
    if (!m_pressedLink.isEmpty() &&
        (at - m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        // A press on a link that moves off it selects, as a press beside one does.
        m_pressedLink.clear();
        m_selecting = true;
        // Sends the point where the button went down, so the selection starts there; the Move
        // below then extends it to the current point.
        Select(page_protocol::Select::Action::Press, m_pressedAt);
    }
    if (m_selecting)
        Select(page_protocol::Select::Action::Move, at);
}

void CIe::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QString link = std::exchange(m_pressedLink, QString());
    m_selecting = false;
    // The link opens only when released over the same address it was pressed on. After a drag
    // m_pressedLink is empty, so moving back onto the link does not open it.
    if (!link.isEmpty() && anchorAt(event->position().toPoint()) == link)
        OnLink(QUrl(link));
}

void CIe::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        CopySelection();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        Select(page_protocol::Select::Action::All);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// What a text browser of Qt's offers: copying the selection or a link's
// address, selecting all; in Qt's own words, translated as Qt's are.
void CIe::contextMenuEvent(QContextMenuEvent* event)
{
    const QString link = anchorAt(viewport()->mapFrom(this, event->pos()));
    QMenu menu(this);
    QAction* copy = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"));
    copy->setEnabled(m_selection);
    connect(copy, &QAction::triggered, this, [this] { CopySelection(); });
    if (!link.isEmpty()) {
        QAction* copyLink =
            menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Copy &Link Location"));
        // The address is captured by value, as exec() runs an event loop in which the page may be
        // replaced. Copy and Select All act on the page shown when they are chosen.
        connect(copyLink, &QAction::triggered, this, [link] { QApplication::clipboard()->setText(link); });
    }
    menu.addSeparator();
    QAction* all = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"));
    all->setEnabled(m_laidOut && !m_text.isEmpty());
    connect(all, &QAction::triggered, this, [this] { Select(page_protocol::Select::Action::All); });
    menu.exec(event->globalPos());
}

void CIe::FetchImage(const QUrl& absolute)
{
    // The set keeps addresses that failed as well, so an image is requested at most once a page,
    // however often it is named.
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
    QByteArray bytes;
    // Unlike a page, an image answered with an HTTP error is dropped, whatever its body holds.
    if (!reply->property(kTooLarge).toBool() && reply->error() == QNetworkReply::NoError)
        bytes = reply->readAll();
    if (bytes.isEmpty() || bytes.size() > m_limits.maxImageBytes) {
        LOG_LINE("the image %s could not be loaded", ForLog(absolute).c_str());
    } else if (!m_refused) {
        // Its child decodes it, and lays the page out with it (and with those that came meanwhile).
        m_child.Send(m_page, Picture{absolute.toEncoded().toStdString(),
                                     std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))});
    }
    // Called after a failure too, or a page whose last image fails would never be reported
    // complete.
    CompleteIfDone();
}

void CIe::OnLink(const QUrl& link)
{
    QUrl absolute = m_baseUrl.isValid() ? m_baseUrl.resolved(link) : link;
    // Relative links have become absolute by now; what is left with another scheme, such as
    // mailto:, is not passed to the opener.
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
    m_pRedraw->stop();
    if (m_child.Busy()) {
        m_child.GiveUp();
        EndLine({});
    }
    // The member is emptied before abort(), which runs OnPageFinished at once: it must find
    // another value there and return, or it would show an empty page. The images below are taken
    // out of their table first for the same reason.
    if (QNetworkReply* page = std::exchange(m_pPageReply, nullptr))
        page->abort();
    QHash<QNetworkReply*, QUrl> images = std::exchange(m_imageReplies, {});
    for (QNetworkReply* reply : images.keys())
        reply->abort();
}

void CIe::CompleteIfDone()
{
    if (Busy() || !m_document || m_completeSaid)
        return;
    // Set before the call, since the callback may navigate: ShowPage then clears the flag for the
    // new page, and setting it afterwards would suppress that page's report.
    m_completeSaid = true;
    if (m_onComplete)
        m_onComplete();
}

bool CIe::Busy() const
{
    return m_pPageReply != nullptr || m_child.Busy() || !m_imageReplies.isEmpty() || m_pRedraw->isActive();
}

int CIe::ReadyState() const
{
    // The order matters: an awaited page comes before everything else, and pending images, drawing
    // or child work keep a page that has a document from counting as complete.
    if (m_pPageReply != nullptr)
        return kLoading;
    if (m_child.Busy() || !m_imageReplies.isEmpty() || m_pRedraw->isActive())
        return kInteractive;
    if (m_document)
        return kComplete;
    return kUninitialized;
}

QString CIe::LocationName() const
{
    return m_document ? QString::fromStdString(m_document->Title()) : QString();
}
