// The driver's browser view: an HTML subset (no scripts) fed by its own
// network access. Navigate fetches http(s) pages and their images within
// size and time limits, through the system's proxy (never for the loopback
// interface); nothing else is ever read: file:, qrc: and other addresses are
// refused, relative names resolve against the page's http(s) address. A
// page's text is decoded by the charset its answer or its <meta> declares,
// else as GBK. A link never navigates the view: an http(s) one goes to the
// URL opener, any other is logged and dropped.
// The view never lays out or draws a page itself: it hands the page's
// bounded markup (app/PageMarkup.h) and the pictures it fetched to a child
// process of its own (app/CPageChild.h, tickpump-page), which Qt's rich text
// reads, lays out and draws there within the kernel's limits and a budget of
// its processor time and of the wall clock for each piece of work; the view
// shows the pictures the child draws of the part in view, and forwards
// clicks, scrolls and sizes. A page whose child passes its budget, ends or
// misbehaves is not shown, said in the page's one log line. libxml2 reads
// the same bounded markup here (app/HtmlDocument.h), a cost our own reader
// bounds. User-interface thread.
#pragma once

#include "app/CPageChild.h"
#include "app/HtmlDocument.h"
#include "app/PageMarkup.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IClock;
class IUrlOpener;
class QTimer;
class QNetworkAccessManager;
class QNetworkReply;

class CIe : public QAbstractScrollArea, private CPageChild::IListener
{
public:
    enum ReadyState : int
    {
        kUninitialized = 0, // nothing navigated yet
        kLoading = 1,       // the page is being fetched
        kInteractive = 3,   // the page is being laid out or drawn, images still coming
        kComplete = 4,
    };

    // The longest page read: a fetched page past it is not shown, a page
    // given as text is read up to it.
    static constexpr qint64 kMaxPageBytes = qint64{2} << 20;
    // The processor time the page's child may take for each piece of work
    // (reading and laying out the page, taking a picture, laying it out again,
    // drawing), and the wall clock's time: past either it is ended and the
    // page not shown.
    static constexpr int kPageProcessorMs = 1000;
    static constexpr int kPageWallMs = 10000;
    // While pictures come, the part in view is drawn again at most this often:
    // each drawing is read whole from the child on this thread, and a page's
    // pictures one by one would cost it a drawing each.
    static constexpr int kPictureRedrawMs = 500;

    struct Limits
    {
        qint64 maxPageBytes = kMaxPageBytes;
        qint64 maxImageBytes = 1024 * 1024;
        int maxImages = 64;
        // The pixels of a page's images together (4 bytes each, decoded): an
        // image that would pass them is not decoded.
        qint64 maxImagePixels = qint64{4} << 20;
        // The sides of a page's images as Qt lays them out with their
        // pictures (a side the page gives, the other by the picture's), in
        // pixels together: a picture that would pass them is not shown (the
        // page's lengths and text keep within the rest of Qt's range).
        double maxImageSides = 1000000;
        int timeoutMs = 30000; // without progress
        int maxRedirects = 5;
        int pageProcessorMs = kPageProcessorMs;
        int pageWallMs = kPageWallMs;
    };

    explicit CIe(QWidget* parent = nullptr);
    ~CIe() override;

    // Where links go (not owned; null: links are logged and dropped).
    void SetUrlOpener(IUrlOpener* opener) { m_pOpener = opener; }
    // Whether a page that answers with an HTTP error (status 400 or above) is
    // shown as the server sent it (the default) or counts as not loaded: an
    // empty page, as a page that could not be fetched.
    void SetShowsErrorPages(bool shows) { m_bShowsErrorPages = shows; }
    void SetLimits(const Limits& limits);
    // The clock the child's wall-clock budget is read on (tests); the system's by default.
    void SetClock(const IClock& clock);
    // Called once a navigation has completed (the page laid out and drawn, its images in).
    void SetOnNavigateComplete(std::function<void()> handler) { m_onComplete = std::move(handler); }

    // Starts loading an http(s) address (encoded); "about:blank" completes at
    // once with an empty page. Any other address is refused: false, nothing changes.
    bool Navigate(const std::string& url);
    // Shows a page given as text (its relative names resolve against `base`,
    // http(s) only); complete once its child has laid it out, nothing fetched
    // but its images. At most maxPageBytes of it (characters, GBK bytes) are read.
    void SetDocumentHtml(const QString& html, const QUrl& base = QUrl());
    void SetDocumentGbk(std::string_view gbk, const QUrl& base = QUrl());
    // Ends every running fetch, and gives up the page's layout in hand.
    void Stop();
    bool Busy() const;
    int ReadyState() const;
    // The current page's document; null until a navigation has completed.
    // A page that could not be fetched gives an empty document.
    const CHtmlDocument* Document() const { return m_document ? &*m_document : nullptr; }
    QString LocationName() const;
    QUrl LocationUrl() const { return m_baseUrl; }
    // The markup the view last handed to its child.
    const std::string& ShownMarkup() const { return m_shownMarkup; }
    // The text of the page shown, as a user may copy it (empty while none is).
    QString toPlainText() const { return m_text; }
    // The sides of the page shown as Qt laid it out, in pixels.
    QSize DocumentSize() const { return m_documentSize; }
    // The address of the link at `point` of the viewport, as the page wrote it; empty when none.
    QString anchorAt(const QPoint& point) const;
    // The page's child (tests: a look at its budget when the test moved the clock).
    const CPageChild& Child() const { return m_child; }
    CPageChild& Child() { return m_child; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // CPageChild::IListener
    void OnLaidOut(page_protocol::LaidOut&& laidOut, const std::vector<std::string>& pictures) override;
    void OnDrawn(page_protocol::Drawn&& drawn) override;
    void OnSelected(const page_protocol::Selected& selected) override;
    void OnText(std::string&& text) override;
    void OnEnded(std::uint32_t page, const std::string& why) override;

    void StartPage(const QUrl& url);
    void OnPageFinished(QNetworkReply* reply);
    void ShowPage(std::string_view utf8, std::size_t dropped = 0);
    void ClearShown();
    void EndLine(const std::string& more);
    void FetchImage(const QUrl& absolute);
    void OnImageFinished(QNetworkReply* reply, const QUrl& absolute);
    void OnLink(const QUrl& link);
    void AbortAll();
    void CompleteIfDone();
    bool WatchSize(QNetworkReply* reply, qint64 limit);
    QString Decode(const QByteArray& bytes, const QString& contentType) const;
    void UpdateScrollBars();
    void RequestDraw();
    QPointF DocumentPoint(const QPoint& point) const;
    void Select(page_protocol::Select::Action action, const QPoint& point = {});
    void CopySelection();

    QNetworkAccessManager* m_pNetwork;
    IUrlOpener* m_pOpener = nullptr;
    Limits m_limits;
    std::function<void()> m_onComplete;
    QNetworkReply* m_pPageReply = nullptr;
    QHash<QNetworkReply*, QUrl> m_imageReplies;
    QSet<QUrl> m_requestedImages;
    bool m_imageCutSaid = false;                  // the page's images past maxImages were logged
    std::vector<CPageMarkup::Picture> m_pictures; // the page's images
    QUrl m_baseUrl;
    std::optional<CHtmlDocument> m_document;
    std::string m_shownMarkup;
    CPageChild m_child;
    QTimer* m_pRedraw; // a drawing of the pictures that came meanwhile
    // The pictures fetched in this turn of the event loop, handed to the
    // child together at its end: one layout for all of them.
    std::vector<page_protocol::Picture> m_arrived;
    QTimer* m_pHandOver;
    // The page shown: its number, and what its child told of it.
    std::uint32_t m_page = 0;
    bool m_laidOut = false;
    bool m_refused = false; // its child was ended: it is not shown
    int m_laidOutWidth = 0; // the width it was laid out at
    QSize m_documentSize;
    std::vector<page_protocol::Link> m_links;
    QString m_text;
    std::string m_pictureBytes; // the memory of m_picture (declared first: it goes last)
    QImage m_picture;           // the part in view the child drew last ...
    QPoint m_pictureAt;         // ... at this place of the document
    qreal m_pictureScale = 1;   // ... at this scale
    bool m_selection = false;
    QString m_pressedLink; // a press on a link, until it moves off it
    QPoint m_pressedAt;
    bool m_selecting = false;
    // The page's one line, logged once its child has laid it out or was
    // ended: its name, bytes and what was cut of it.
    std::string m_pageName;
    std::size_t m_pageBytes = 0;
    std::string m_pageCut;
    bool m_lineOpen = false;
    bool m_completeSaid = false;
    bool m_bNavigated = false;
    bool m_bShowsErrorPages = true;
};
