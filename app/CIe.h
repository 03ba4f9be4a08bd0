// The driver's browser view: a QTextBrowser (an HTML subset, no scripts) fed
// by its own network access. Navigate fetches http(s) pages and their images
// within size and time limits, through the system's proxy (never for the
// loopback interface); nothing else is ever read: file:, qrc: and other
// addresses are refused, relative names resolve against the page's http(s)
// address. A page's text is decoded by the charset its answer or its <meta>
// declares, else as GBK. A link never navigates the view: an http(s) one goes
// to the URL opener, any other is logged and dropped. Whatever a view shows,
// Qt's rich text and libxml2 read only the page's bounded markup
// (app/PageMarkup.h), what is cut of it said in the page's one log line: the
// view is the program's one door to Qt's rich text. Qt reads and lays out a
// page on a thread of its own, never on the one that serves the quotes, and
// the view takes the finished document; a page Qt takes more than a budget of
// processor time over is not shown. User-interface thread.
#pragma once

#include "app/HtmlDocument.h"
#include "app/PageMarkup.h"

#include <QHash>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IUrlOpener;
class QNetworkAccessManager;
class QNetworkReply;
class QTextDocument;
class QTimer;

class CIe : public QTextBrowser
{
public:
    enum ReadyState : int
    {
        kUninitialized = 0, // nothing navigated yet
        kLoading = 1,       // the page is being fetched
        kInteractive = 3,   // the page is shown, images still coming
        kComplete = 4,
    };

    // The longest page read: a fetched page past it is not shown, a page
    // given as text is read up to it.
    static constexpr qint64 kMaxPageBytes = qint64{2} << 20;
    // The processor time Qt may take to read a page's markup and lay it out,
    // on the thread that reads it: a page that takes more is not shown. The
    // view lays the page out again in steps as it shows it, each no longer
    // than the whole layout was there.
    static constexpr int kPageProcessorMs = 500;
    // The pages Qt reads at once for every view together (a page given up
    // is read to its end on its thread): a page past them is not shown.
    static constexpr int kMaxPagesRead = 4;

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
    };

    explicit CIe(QWidget* parent = nullptr);
    ~CIe() override;

    // Where links go (not owned; null: links are logged and dropped).
    void SetUrlOpener(IUrlOpener* opener) { m_pOpener = opener; }
    // Whether a page that answers with an HTTP error (status 400 or above) is
    // shown as the server sent it (the default) or counts as not loaded: an
    // empty page, as a page that could not be fetched.
    void SetShowsErrorPages(bool shows) { m_bShowsErrorPages = shows; }
    void SetLimits(const Limits& limits) { m_limits = limits; }
    // Called whenever a navigation has completed (the page and its images).
    void SetOnNavigateComplete(std::function<void()> handler) { m_onComplete = std::move(handler); }

    // Starts loading an http(s) address (encoded); "about:blank" completes at
    // once with an empty page. Any other address is refused: false, nothing changes.
    bool Navigate(const std::string& url);
    // Shows a page given as text (its relative names resolve against `base`,
    // http(s) only); complete once Qt has read it, nothing fetched but its
    // images. At most maxPageBytes of it (characters, GBK bytes) are read.
    void SetDocumentHtml(const QString& html, const QUrl& base = QUrl());
    void SetDocumentGbk(std::string_view gbk, const QUrl& base = QUrl());
    // Ends every running fetch, and gives up the page Qt reads.
    void Stop();
    bool Busy() const;
    int ReadyState() const;
    // The current page's document; null until a navigation has completed.
    // A page that could not be fetched gives an empty document.
    const CHtmlDocument* Document() const { return m_document ? &*m_document : nullptr; }
    QString LocationName() const;
    QUrl LocationUrl() const { return m_baseUrl; }
    // The markup the view last handed to Qt's rich text.
    const std::string& ShownMarkup() const { return m_shownMarkup; }

    // What Qt asks of a page's names: an image from what this view fetched
    // over http(s) (fetching it when it is not yet), relative names only
    // against an http(s) address; every other name, and every other kind
    // (a style sheet), gets a transparent pixel (no sheet), never nothing,
    // so that Qt reads no file and decodes no "data:" address itself.
    QVariant loadResource(int type, const QUrl& name) override;

    // Waits up to `ms` for the pages Qt reads for any view, the ones given
    // up included, to end; true when none is left. For the end of the
    // program: Qt is not taken down under a page it reads.
    static bool WaitForPagesRead(int ms);
    // For tests: while held, a page's thread waits before Qt reads it, so
    // that reads are in flight however fast Qt would be. Any thread.
    static void HoldPageReads(bool held);

private:
    struct PageRead;
    class CPageDocument;

    void StartPage(const QUrl& url);
    void OnPageFinished(QNetworkReply* reply);
    void ShowPage(std::string_view utf8, std::size_t dropped = 0);
    void StartRead(const std::string& html);
    static void ReadPage(const std::shared_ptr<PageRead>& read);
    void OnPageRead(const std::shared_ptr<PageRead>& read, std::unique_ptr<CPageDocument> document,
                    std::int64_t spentNs);
    void WatchRead();
    void GiveUpRead();
    void Refuse(const std::string& why);
    std::unique_ptr<CPageDocument> EmptyDocument() const;
    void Present(std::unique_ptr<CPageDocument> document);
    void EndLine(const std::string& more);
    void FetchImage(const QUrl& absolute);
    void OnImageFinished(QNetworkReply* reply, const QUrl& absolute);
    QImage DecodeImage(QByteArray& bytes, const QUrl& absolute);
    double LaidOutSides(const QSize& picture, const QUrl& absolute) const;
    void OnLink(const QUrl& link);
    void AbortAll();
    void CompleteIfDone();
    bool WatchSize(QNetworkReply* reply, qint64 limit);
    QString Decode(const QByteArray& bytes, const QString& contentType) const;

    QNetworkAccessManager* m_pNetwork;
    IUrlOpener* m_pOpener = nullptr;
    Limits m_limits;
    std::function<void()> m_onComplete;
    QNetworkReply* m_pPageReply = nullptr;
    QHash<QNetworkReply*, QUrl> m_imageReplies;
    QSet<QUrl> m_requestedImages;
    bool m_imageCutSaid = false; // the page's images past maxImages were logged
    QHash<QUrl, QImage> m_images;
    qint64 m_imagePixels = 0;                     // of m_images
    double m_imageSides = 0;                      // ... as Qt lays them out
    std::vector<CPageMarkup::Picture> m_pictures; // the page's images
    QUrl m_baseUrl;
    std::optional<CHtmlDocument> m_document;
    std::string m_shownMarkup;
    std::shared_ptr<PageRead> m_pRead; // the page Qt reads for this view
    QTimer* m_pReadWatch;              // while it does: its processor time against the budget
    QTextDocument* m_pShown = nullptr; // the document shown, once a page was read (a child)
    // The page's one line, logged once Qt's read of it ends: its name, bytes
    // and what was cut of it.
    std::string m_pageName;
    std::size_t m_pageBytes = 0;
    std::string m_pageCut;
    bool m_bNavigated = false;
    bool m_bShowsErrorPages = true;
};
