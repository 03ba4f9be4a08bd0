// The browser view against the HTTP test peer on 127.0.0.1: ready states and
// busy, the page's document and title, charsets as declared else GBK, size
// limits, images over http only, links handed to the opener (never followed,
// never for other schemes), refused addresses, redirects off http, and stop;
// hostile pages handed to the page's child bounded; nothing a page names
// opened or decoded by Qt itself; a child that passes its budget, hangs,
// ends or sends what it may not ended at no cost to the view's thread.
#include "app/CIe.h"

#include "app/CWebUIController.h"
#include "app/PageLengths.h"
#include "app/PageMarkup.h"
#include "app/PageTables.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/FontFamilies.h"
#include "app/tests/PageShape.h"
#include "platform/Process.h"
#include "platform/ProcessClock.h"
#include "platform/ThreadClock.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OpenWatch.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/TempFolder.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <thread>

// A sanitizer's checks of every access and copy make the view thread's
// processor time a multiple of the plain build's; clang names its sanitizers
// through __has_feature only, GCC through its macros.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CIE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CIE_TEST_SANITIZED 1
#endif
#endif
#ifdef CIE_TEST_SANITIZED
constexpr long long kViewsTimeScale = 6;
#else
constexpr long long kViewsTimeScale = 1;
#endif

using namespace app_test;
using namespace page_test;

namespace {

// The limits of a test's view. A sanitized child takes a multiple of the
// plain build's processor time for the same work, and more still on cores
// that others keep busy (the 120,000-line <pre> drawn in 0.76 s on an idle
// machine, past the 1 s budget in a run beside other tests): its processor
// budget is scaled as the view thread's bounds are, so that a test meets the
// budget only where it asks for it.
::CIe::Limits TestLimits()
{
    ::CIe::Limits limits;
    limits.pageProcessorMs = static_cast<int>(::CIe::kPageProcessorMs * kViewsTimeScale);
    return limits;
}

// The processor time the child of `view` has taken so far, in ns: how far
// the work on its page went. -1 with no child.
long long ChildWork(::CIe& view)
{
    const int pid = view.Child().ChildPid();
    return pid == 0 ? -1 : platform::CProcessClock::Of(pid).Ns();
}

// Waits until `view` completes its navigation, for as long as the page's
// child works on it: at its lower priority on two cores that others kept
// busy, a sanitized child was given a small part of a core and laid 120,000
// tabs out in more than 30 s of the wall clock, within its budget, which
// leaves that wait out. A child that stands still fails the wait after
// kWaitForBoundMs, as before. The wait is the view's event loop alone, the
// child looked at twice a second: a wait that looked again and again would
// take the processor time some tests measure.
bool Completes(::CIe& view)
{
    QEventLoop loop;
    view.SetOnNavigateComplete([&] { loop.quit(); });
    long long seen = ChildWork(view);
    QElapsedTimer still;
    still.start();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (const long long now = ChildWork(view); now != seen) {
            seen = now;
            still.restart();
        } else if (still.elapsed() >= kWaitForBoundMs) {
            loop.quit();
        }
    });
    watch.start(500);
    if (view.ReadyState() != ::CIe::kComplete)
        loop.exec();
    view.SetOnNavigateComplete({});
    return view.ReadyState() == ::CIe::kComplete;
}

int CountOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

std::string Hex(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toHex(' ').toStdString();
}

// A red picture of `side` pixels square, or, for `declared`, one that packs
// to a few KB (of one bit a pixel).
std::string PngBytes(int side = 4, bool declared = false)
{
    QImage image(side, side, declared ? QImage::Format_Mono : QImage::Format_RGB32);
    image.fill(declared ? 0 : QColor(Qt::red).rgb());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A red picture of `width` by `height` pixels.
std::string PictureBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(Qt::red).rgb());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Whether `image` holds a pixel of pure red.
bool HasRed(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(Qt::red))
                return true;
    return false;
}

std::string Script()
{
    std::string gbkPage = "<html><body>" + Gbk("中文") + "</body></html>";
    std::string utf8Meta =
        "<html><head><meta charset=\"utf-8\"></head><body>\xE4\xB8\xAD\xE6\x96\x87</body></html>";
    return "answer /page.html type=text/html body=text:<html><head><title>Hello</title></head>"
           "<body id=1><p>hi</p></body></html>\n"
           "answer /gbk.html type=text/html body=hex:" +
           Hex(gbkPage) +
           "\n"
           "answer /utf8.html header=Content-Type:text/html;%20charset=utf-8 body=hex:" +
           Hex("<body>\xE4\xB8\xAD\xE6\x96\x87</body>") +
           "\n"
           "answer /meta.html type=text/html body=hex:" +
           Hex(utf8Meta) +
           "\n"
           "answer /big.html type=text/html body=text:<body>" +
           std::string(5000, 'x') +
           "</body>\n"
           "answer /images.html type=text/html body=text:<body><img src=\"/a.png\">"
           "<img src=\"file:///etc/hostname\"></body>\n"
           "answer /a.png type=image/png delay=1000 body=hex:" +
           Hex(PngBytes()) +
           "\n"
           "answer /huge.html type=text/html body=text:<body><img src=\"/huge.png\"><img "
           "src=\"/b.png\"></body>\n"
           "answer /huge.png type=image/png body=hex:" +
           Hex(PngBytes(2100, true)) +
           "\n"
           "answer /b.png type=image/png body=hex:" +
           Hex(PngBytes()) +
           "\n"
           "answer /tall.png type=image/png body=hex:" +
           Hex(PictureBytes(1, 1000)) +
           "\n"
           "answer /slow.html delay=100000 body=text:<body>late</body>\n"
           "answer /gone noanswer\n"
           "answer /missing.html status=404 type=text/html body=text:<title>Not "
           "here</title><body>404</body>\n"
           "answer /redirect status=302 header=Location:file:///etc/passwd\n";
}

} // namespace

// The suite carries the view's name; ::CIe is the view itself.
namespace suites {

class CIe : public ::testing::Test
{
protected:
    CIe() : web(Script())
    {
        browser.SetUrlOpener(&opener);
        browser.SetLimits(TestLimits());
        browser.resize(400, 300);
    }

    std::string Url(const std::string& path) const { return web.Base() + path; }
    bool Load(const std::string& path)
    {
        if (!browser.Navigate(Url(path)))
            return false;
        return Completes(browser);
    }
    // Shows a page given as text, once Qt has read it on its thread.
    bool Show(const QString& page, const QUrl& base = QUrl())
    {
        browser.SetDocumentHtml(page, base);
        return Completes(browser);
    }
    // A point of the view's viewport on the link to `href`.
    QPoint LinkPoint(const QString& href)
    {
        for (int y = 0; y < browser.viewport()->height(); y += 2) {
            for (int x = 0; x < browser.viewport()->width(); x += 2) {
                if (browser.anchorAt(QPoint(x, y)) == href)
                    return QPoint(x, y);
            }
        }
        ADD_FAILURE() << "no link to " << href.toStdString();
        return QPoint();
    }

    CWebFixture web;
    CRecordingUrlOpener opener;
    ::CIe browser;
};

TEST_F(CIe, LoadsAPageWithItsDocumentAndTitle)
{
    int completed = 0;
    browser.SetOnNavigateComplete([&] { ++completed; });
    EXPECT_EQ(browser.ReadyState(), ::CIe::kUninitialized);
    EXPECT_EQ(browser.Document(), nullptr);
    ASSERT_TRUE(browser.Navigate(Url("/page.html")));
    EXPECT_EQ(browser.ReadyState(), ::CIe::kLoading);
    EXPECT_TRUE(browser.Busy());
    EXPECT_EQ(browser.Document(), nullptr);
    ASSERT_TRUE(Spin([&] { return browser.ReadyState() == ::CIe::kComplete; }));
    EXPECT_FALSE(browser.Busy());
    ASSERT_NE(browser.Document(), nullptr);
    EXPECT_EQ(browser.Document()->BodyId(), "1");
    EXPECT_EQ(browser.LocationName(), "Hello");
    EXPECT_TRUE(browser.toPlainText().contains("hi"));
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(web.Paths(), (std::vector<std::string>{"/page.html"}));
}

TEST_F(CIe, DecodesTheDeclaredCharsetElseGbk)
{
    for (const char* path : {"/gbk.html", "/utf8.html", "/meta.html"}) {
        ASSERT_TRUE(Load(path)) << path;
        EXPECT_TRUE(browser.toPlainText().contains(QString::fromUtf8("中文"))) << path;
    }
}

TEST_F(CIe, APageAboveTheLimitIsDroppedAndGivesAnEmptyDocument)
{
    ::CIe::Limits limits = TestLimits();
    limits.maxPageBytes = 1000;
    browser.SetLimits(limits);
    ASSERT_TRUE(Load("/big.html"));
    ASSERT_NE(browser.Document(), nullptr);
    EXPECT_FALSE(browser.Document()->HasBody());
    EXPECT_FALSE(browser.toPlainText().contains("xxxx"));
}

TEST_F(CIe, ImagesComeOverHttpOnly)
{
    ASSERT_TRUE(browser.Navigate(Url("/images.html")));
    ASSERT_TRUE(Spin([&] { return browser.ReadyState() == ::CIe::kInteractive; }));
    EXPECT_TRUE(browser.Busy()) << "the image is still coming";
    browser.show();
    ASSERT_TRUE(Spin([&] { return web.server->Requests() == 2; }));
    web.timers.Advance(1000);
    ASSERT_TRUE(Spin([&] { return browser.ReadyState() == ::CIe::kComplete; }));
    QApplication::processEvents();
    QImage shown = browser.grab().toImage();
    bool red = false;
    for (int y = 0; y < 40 && !red; ++y)
        for (int x = 0; x < 60 && !red; ++x)
            red = shown.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_TRUE(red) << "the image arrived in the page";
    // The <img> whose file address was left out has none: Qt asks for it by
    // no name or by the page's own address, which names no picture and is not fetched.
    EXPECT_EQ(web.Paths(), (std::vector<std::string>{"/images.html", "/a.png"}));
    EXPECT_FALSE(browser.Busy()) << "the page itself is not fetched as an image";
}

// Mended: an image of a few bytes that declares 8,000 by 8,000 pixels was
// decoded (256 MB). The pixels of a page's images together are bounded
// (4 Mi): an image that would pass them is not decoded, with its line.
TEST_F(CIe, AnImageThatWouldPassThePagesPixelsIsNotDecoded)
{
    logcheck::CLogLines lines;
    browser.show();
    ASSERT_TRUE(Load("/huge.html"));
    QApplication::processEvents();
    EXPECT_TRUE(HasRed(browser.grab().toImage())) << "the small picture is shown";
    EXPECT_NE(lines.Since().find("/huge.png of 2100 x 2100 pixels is not shown: the page's images would pass "
                                 "4194304 pixels"),
              std::string::npos)
        << lines.Since();
}

TEST_F(CIe, LinksGoToTheOpenerOnlyForHttp)
{
    browser.show();
    ASSERT_TRUE(Show("<p><a href=\"http://127.0.0.1/x\">one</a></p>"
                     "<p><a href=\"javascript:alert(1)\">two</a></p>"
                     "<p><a href=\"file:///etc/passwd\">three</a></p>"
                     "<p><a href=\"rel.html?a=1\">four</a></p>",
                     QUrl("http://127.0.0.1:9/dir/page.html")));
    QApplication::processEvents();
    for (const char* href :
         {"http://127.0.0.1/x", "javascript:alert(1)", "file:///etc/passwd", "rel.html?a=1"}) {
        QPoint at = LinkPoint(href);
        QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, at);
    }
    EXPECT_EQ(opener.urls,
              (std::vector<std::string>{"http://127.0.0.1/x", "http://127.0.0.1:9/dir/rel.html?a=1"}));
    EXPECT_EQ(browser.LocationUrl(), QUrl("http://127.0.0.1:9/dir/page.html")) << "the view never navigates";
    EXPECT_TRUE(web.Paths().empty());
}

TEST_F(CIe, OnlyHttpAddressesAreNavigated)
{
    ASSERT_TRUE(Load("/page.html"));
    for (const char* url :
         {"file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:alert(1)", "qrc:/x", "/page.html"})
        EXPECT_FALSE(browser.Navigate(url)) << url;
    EXPECT_EQ(browser.LocationName(), "Hello") << "a refused address changes nothing";
    EXPECT_EQ(browser.ReadyState(), ::CIe::kComplete);

    ASSERT_TRUE(browser.Navigate("about:blank"));
    EXPECT_EQ(browser.ReadyState(), ::CIe::kComplete);
    ASSERT_NE(browser.Document(), nullptr);
    EXPECT_EQ(browser.LocationName(), "");
}

TEST_F(CIe, FailedFetchesGiveAnEmptyDocumentServerPagesTheirOwn)
{
    ASSERT_TRUE(Load("/gone"));
    ASSERT_NE(browser.Document(), nullptr);
    EXPECT_FALSE(browser.Document()->HasBody());

    ASSERT_TRUE(Load("/missing.html"));
    EXPECT_EQ(browser.LocationName(), "Not here");

    ASSERT_TRUE(Load("/redirect"));
    EXPECT_FALSE(browser.Document()->HasBody()) << "a redirect off http is not followed";
}

// Mended: the advertisement pane showed the portal's raw "not found" page.
TEST_F(CIe, WithoutErrorPagesAnHttpErrorShowsNothing)
{
    browser.SetShowsErrorPages(false);
    ASSERT_TRUE(Load("/missing.html"));
    ASSERT_NE(browser.Document(), nullptr);
    EXPECT_FALSE(browser.Document()->HasBody());
    EXPECT_EQ(browser.LocationName(), "");
    EXPECT_EQ(browser.toPlainText(), "");
    ASSERT_TRUE(Load("/page.html"));
    EXPECT_TRUE(browser.Document()->HasBody()) << "a page that is there is shown";
}

TEST_F(CIe, StopEndsARunningFetch)
{
    ASSERT_TRUE(browser.Navigate(Url("/slow.html")));
    ASSERT_TRUE(Spin([&] { return web.server->Requests() == 1; }));
    EXPECT_TRUE(browser.Busy());
    EXPECT_EQ(browser.ReadyState(), ::CIe::kLoading);
    browser.Stop();
    EXPECT_FALSE(browser.Busy());
    EXPECT_EQ(browser.ReadyState(), ::CIe::kUninitialized);
    EXPECT_EQ(browser.Document(), nullptr);
}

// What the view last handed to Qt is within the page's bounds, and so is what
// Qt's document holds of it.
void ExpectBoundedInQt(const ::CIe& view, const std::string& name)
{
    EXPECT_TRUE(WithinPageBounds(view.ShownMarkup())) << name;
    // A character for each byte of the markup at most, a line for each cell of a table's grid.
    EXPECT_LE(static_cast<std::size_t>(view.toPlainText().size()),
              PageBounds::kBytes + CPageTables::kGridCells)
        << name;
}

// Mended: a page went to Qt's rich text whole on the user-interface thread
// (2 MiB of "<p>" took 541 MB and 5.8 s, unclosed "<b>" a time growing with
// the square of their number), and libxml2 read attributes without "=" uncounted.
TEST_F(CIe, EveryHostilePageReachesQtBoundedAndItsCutIsLogged)
{
    for (const HostilePage& hostile : HostilePages()) {
        logcheck::CLogLines lines;
        ASSERT_TRUE(Show(QString::fromStdString(hostile.text))) << hostile.name;
        ExpectBoundedInQt(browser, hostile.name);
        ASSERT_NE(browser.Document(), nullptr);
        EXPECT_EQ(browser.ReadyState(), ::CIe::kComplete);
        const std::string& log = lines.Since();
        const std::string line =
            "a page given as text: page of " + std::to_string(hostile.text.size()) + " bytes: ";
        const std::size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << hostile.name << "\n" << log.substr(0, 2000);
        EXPECT_EQ(log.find("page of", at + line.size()), std::string::npos) << "one line";
    }
}

// The portal's road: a page of 2 MiB of nested "<b>" fetched as the
// advertisement pane fetches its page.
TEST_F(CIe, AHostilePageFromTheWebIsBoundedWithItsAddressInTheLine)
{
    CWebFixture portal("answer /server_v4/ad.php type=text/html body=text:" +
                       Repeated("<b>", kHostileBytes, "<body id=1>") + "\n");
    logcheck::CLogLines lines;
    ASSERT_TRUE(browser.Navigate(portal.Base() + "/server_v4/ad.php"));
    ASSERT_TRUE(Spin([&] { return browser.ReadyState() == ::CIe::kComplete; }));
    ExpectBoundedInQt(browser, "nested bold");
    EXPECT_EQ(browser.Document()->BodyId(), "1");
    EXPECT_NE(lines.Since().find("/server_v4/ad.php: page of 2097152 bytes: 699016 elements deeper than 32 "
                                 "are left out, their text kept"),
              std::string::npos)
        << lines.Since();
}

namespace {

// The current folder of the process, `folder` until the object goes.
class CScopedCurrentFolder
{
public:
    explicit CScopedCurrentFolder(const std::string& folder) : m_before(QDir::currentPath())
    {
        QDir::setCurrent(QString::fromStdString(folder));
    }
    ~CScopedCurrentFolder() { QDir::setCurrent(m_before); }

private:
    QString m_before;
};

} // namespace

// What a page names, through the view, on a page with an http(s) address and
// on one without: a red picture, a red style sheet, a pipe and a link to
// /dev/zero, named by every road by which Qt loads a name itself (an image,
// a background, a style's url(), a linked and an imported sheet) as a file's
// address, as a bare path and as a name relative to the current folder.
// Mended: Qt opened each of them (the pipe held the user-interface thread in
// its open, /dev/zero took the process past 2 GB): now nothing is opened,
// nothing of the files shows, and the view shows the rest of the page.
TEST_F(CIe, NothingAPageNamesIsOpenedByQt)
{
    CTempFolder folder;
    {
        std::ofstream(folder / "red.png", std::ios::binary) << PngBytes(40);
        std::ofstream(folder / "red.css", std::ios::binary) << "*{background-color:#ff0000;color:#ff0000}";
    }
    ASSERT_TRUE(shared_folder_test::RunTool("/usr/bin/mkfifo", {folder / "pipe"}));
    std::filesystem::create_symlink("/dev/zero", folder / "zero");
    const CScopedCurrentFolder current(folder.Path());
    const COpenWatch watch(folder / "pipe");
    const std::vector<std::string> pictureRoads = {
        "<img src=\"%1\"><p>shown</p>",
        "<body background=\"%1\"><p>shown</p>",
        "<table background=\"%1\" width=300 height=100><tr><td>shown</td></tr></table>",
        "<p style=\"background-image:url(%1)\">shown</p>",
        "<p style=\"background: url('%1') white\">shown</p>",
        "<style>p{background-image:url(\"%1\")}</style><p>shown</p>",
        // Qt keeps what it was answered by the name alone, and takes an
        // answer of one kind for another.
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"><img src=\"%1\"><p>shown</p>",
    };
    const std::vector<std::string> sheetRoads = {
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"><p>shown</p>",
        "<style>@import url(%1);</style><p>shown</p>",
        "<style>@import \"%1\";</style><p>shown</p>",
    };
    browser.show();
    for (const QUrl& base : {QUrl(), QUrl(QString::fromStdString(Url("/page.html")))}) {
        for (const auto& [roads, red] :
             {std::pair{&pictureRoads, "red.png"}, std::pair{&sheetRoads, "red.css"}}) {
            for (const std::string& road : *roads) {
                for (const char* file : {red, "pipe", "zero"}) {
                    for (const std::string& name :
                         {"file://" + (folder / file), folder / file, std::string(file)}) {
                        const QString page = QString::fromStdString(road).arg(QString::fromStdString(name));
                        SCOPED_TRACE(page.toStdString() + " on " + base.toString().toStdString());
                        ASSERT_TRUE(Show(page, base));
                        QApplication::processEvents();
                        EXPECT_FALSE(HasRed(browser.grab().toImage()));
                        EXPECT_TRUE(browser.toPlainText().contains("shown"));
                        EXPECT_FALSE(watch.PipeOpened());
                    }
                }
            }
        }
    }
}

// Mended: sixteen "data:" pictures of 5 KB each that declare 5,500 by 5,500
// pixels, in an 80 KB page within every bound of its markup, were decoded by
// Qt itself: 1,944 MB and 16.6 s on the user-interface thread. Now none is
// decoded and the process grows by a few MB, whether the page has an
// http(s) address or not.
TEST_F(CIe, DataPicturesAreNotDecoded)
{
    const std::string data = DeclaringDataPicture(5500);
    std::string page;
    for (int i = 0; i < 16; ++i)
        page += "<img src=\"" + data + "\"><p style=\"background-image:url(" + data + ")\">x</p>";
    ASSERT_LT(page.size(), std::size_t{300} << 10);
    const QString text = QString::fromStdString(page);
    browser.show();
    for (const QUrl& base : {QUrl(), QUrl(QString::fromStdString(Url("/page.html")))}) {
        SCOPED_TRACE(base.toString().toStdString());
        malloc_trim(0);
        const bool peakMeasured = ResetPeakResident();
        const std::int64_t before = ResidentBytes();
        ASSERT_TRUE(Show(text, base));
        const QSize size = browser.DocumentSize();
        QApplication::processEvents();
        browser.grab();
        EXPECT_LT(size.width(), 5500) << "a picture was decoded";
        if (peakMeasured) {
            EXPECT_LE(PeakResidentBytes() - before, (std::int64_t{16} << 20) * kResidentPerTouchedByte);
        }
    }
}

// Mended: the page's lengths were counted in units of our own (an em 16
// pixels), once whatever they set: at a font of 100 pixels in a tall
// family, "padding-top:62000em" gave a document of 784 by -3.31e7 pixels,
// "cellpadding=999999" on 17 rows -3.16e7, "margin-left:60000em" a margin
// of 7,020,000 pixels. Now each length is counted in Qt's pixels, once for
// every side and every cell it sets: no document passes the page's budget.
TEST_F(CIe, EveryLengthIsLaidOutWithinThePagesBudget)
{
    const std::string tall = "font-size:100px;font-family:'" + LargestFamily(false).toStdString() + "';";
    const std::string rows = Repeated("<tr><td>x</td></tr>", 17 * 19);
    const std::vector<std::string> pages = {
        "<table><tr><td style=\"" + tall + "padding-top:62000em\">x</td></tr></table>",
        "<table cellpadding=\"999999\">" + rows + "</table>",
        "<p style=\"" + tall + "margin-left:60000em\">x</p>",
        "<p style=\"" + tall + "margin-top:20000ex\">x</p>",
        "<table><tr><td style=\"padding:300000px\">x</td></tr></table>",
        "<p style=\"margin:400000px\">x</p>",
        "<table cellpadding=\"50000\">" + rows + "</table>",
        "<table cellspacing=\"50000\">" + rows + "</table>",
        "<table border=\"50000\">" + rows + "</table>",
        "<table style=\"border-width:100000px\">" + rows + "</table>",
        "<style>table{border:100000px solid red}</style><table>" + rows + "</table>",
        "<style>td{padding:9000px}</style><table>" + rows + "</table>",
    };
    browser.show();
    for (const std::string& page : pages) {
        ASSERT_TRUE(Show(QString::fromStdString(page)));
        const QSize size = browser.DocumentSize();
        // The budget, and what the page's text takes besides (17 rows of text).
        const qreal most = CPageLengths::kBudget + 1000;
        EXPECT_GE(size.width(), 0) << page.substr(0, 120);
        EXPECT_GE(size.height(), 0) << page.substr(0, 120);
        EXPECT_LE(size.width(), most) << page.substr(0, 120);
        EXPECT_LE(size.height(), most) << page.substr(0, 120);
    }
}

// Mended: a page's text and pictures were in no budget. 54,000 "x" at a
// font of 100 pixels, a line height of 400 % and a spacing of letters of 100
// pixels were laid out past 2^23 pixels (where Qt's layout makes no more
// progress: more than 200 s, the page not shown past its budget of
// processor time while its thread kept reading); "<img width=50000>" of a
// picture of 1 by 1000 pixels gave a document of -3.36e7 pixels; 120,000
// lines of a <pre> in that style were laid out past 2^23 pixels too, and
// lines kept from breaking were 9.56e6 and 1.15e7 pixels wide, 120,000 tabs
// 9.6e6. Now the text
// is charged as Qt may lay it out (each character on a line of its own
// of the tallest line the page sets, or all on one line at the widest
// advance) and cut past its budget, and a picture is shown only when the
// sides Qt scales it to keep within the images' budget: each page is shown,
// within Qt's range of coordinates.
TEST_F(CIe, TextAndPicturesAreLaidOutWithinQtsRange)
{
    const std::string tallText = "font-size:100px;line-height:400%;letter-spacing:100px";
    const struct
    {
        std::string page;
        bool fetched; // its names resolve against the test peer's address
    } cases[] = {
        {"<p style=\"" + tallText + "\">" + std::string(54000, 'x') + "</p>", false},
        {"<img src=\"/tall.png\" width=\"50000\">", true},
        // Lines of a <pre> (Qt made no more progress either) ...
        {"<pre style=\"font-size:100px;line-height:400%\">" + std::string(120000, '\n') + "</pre>", false},
        // ... and lines kept from breaking, 9.56e6 and 1.15e7 pixels wide.
        {"<p style=\"white-space:nowrap;" + tallText + "\">" + std::string(60000, 'x') + "</p>", false},
        {"<p style=\"white-space:nowrap;font-size:100px;word-spacing:100px\">" + Repeated("x ", 120000) +
             "</p>",
         false},
        // 120,000 tabs of a <pre>, each to its next tab stop: 9.6e6 pixels wide.
        {"<pre>" + std::string(120000, '\t') + "</pre>", false},
    };
    browser.show();
    for (const auto& [page, fetched] : cases) {
        SCOPED_TRACE(page.substr(0, 120));
        logcheck::CLogLines lines;
        ASSERT_TRUE(Show(QString::fromStdString(page),
                         fetched ? QUrl(QString::fromStdString(Url("/page.html"))) : QUrl()));
        const QSize size = browser.DocumentSize();
        EXPECT_EQ(lines.Since().find("took more than"), std::string::npos) << lines.Since();
        EXPECT_FALSE(browser.toPlainText().isEmpty());
        EXPECT_GE(size.width(), 0);
        EXPECT_GE(size.height(), 0);
        EXPECT_LT(size.width(), 1 << 23);
        EXPECT_LT(size.height(), 1 << 23);
        std::printf("%d x %d pixels\n", size.width(), size.height());
    }
}

// Mended: "letter-spacing:6em" was counted as 96 pixels, within the cap of
// 100, and Qt drew 700 % of each character's advance. The spacing Qt draws
// between two characters stays within the cap, in the tallest family and in
// the one of the widest characters.
TEST_F(CIe, LetterSpacingStaysWithinItsCapAsQtDrawsIt)
{
    browser.show();
    for (const QString& family : {LargestFamily(false), LargestFamily(true)}) {
        for (const char* spacing : {"6em", "1em", "0.5em", "1000px", "-6em"}) {
            const std::string style =
                "font-size:100px;white-space:nowrap;font-family:'" + family.toStdString() + "'";
            const std::string text = "xxxxWWWWMMMM";
            // Wider than the view: the document's width is the line's, and its margins.
            auto width = [&](const std::string& page) {
                EXPECT_TRUE(Show(QString::fromStdString(page)));
                return static_cast<qreal>(browser.DocumentSize().width());
            };
            const qreal plain = width("<p style=\"" + style + "\">" + text + "</p>");
            const qreal spaced =
                width("<p style=\"" + style + ";letter-spacing:" + spacing + "\">" + text + "</p>");
            EXPECT_LE(std::abs(spaced - plain) / static_cast<qreal>(text.size()), CPageLengths::kLineCap + 1)
                << family.toStdString() << " " << spacing;
        }
    }
}

// Pages within every bound of the markup and its style model that Qt took
// seconds over. Mended: Qt read and laid each out on the view's thread, the
// one that serves the quotes (the first 3.9 to 4.7 s of the processor, the
// second 1.0 to 1.35 s). Now the page's child reads it: the view's thread
// takes a small part of that in all, while the page is read, shown or
// refused, with at most its one line.
TEST_F(CIe, AChildReadsAPageOffTheViewsThread)
{
    constexpr std::int64_t kViewsMs = 250 * kViewsTimeScale;
    const std::pair<const char*, std::string> pages[] = {{"class words", ClassWordsPage()},
                                                         {"one-rule sheets", OneRuleSheetsPage()},
                                                         {"ancestor rules", AncestorRulesPage()}};
    browser.show();
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        logcheck::CLogLines lines;
        const platform::CThreadClock clock = platform::CThreadClock::OfThisThread();
        const std::int64_t before = clock.Ns();
        browser.SetDocumentHtml(QString::fromStdString(page));
        ASSERT_TRUE(Completes(browser));
        const std::int64_t spentMs = (clock.Ns() - before) / 1000000;
        EXPECT_LT(spentMs, kViewsMs) << "the view's thread's processor time, in ms";
        const std::string& log = lines.Since();
        const std::string line = "a page given as text: page of " + std::to_string(page.size()) + " bytes: ";
        const std::size_t at = log.find(line);
        std::printf("%s: the view's thread took %lld ms of the processor; %s\n", name,
                    static_cast<long long>(spentMs),
                    at == std::string::npos ? "no line" : log.substr(at, log.find('\n', at) - at).c_str());
        EXPECT_LE(CountOf(log, line), 1) << log.substr(0, 2000);
        if (log.find("is not shown") != std::string::npos) {
            EXPECT_EQ(browser.toPlainText(), "");
        }
    }
}

namespace {

// The pages' child of the tests, misbehaving as `fault` says
// (app/pageview/testchild/PageTestChild.cpp), until the object goes.
class CMisbehavingChild
{
public:
    explicit CMisbehavingChild(const char* fault) : m_fault("TP_PAGE_FAULT", fault)
    {
        CPageChild::SetProgram(PAGE_TEST_CHILD_PATH);
    }
    ~CMisbehavingChild() { CPageChild::SetProgram(""); }

private:
    CScopedVariable m_fault;
};

// Shows `view` with the wall clock `clock` and `limits`.
void ShownWith(::CIe& view, const IClock& clock, const ::CIe::Limits& limits = TestLimits())
{
    view.SetLimits(limits);
    view.SetClock(clock);
    view.resize(400, 300);
    view.show();
    // The first drawing of a window loads its fonts: done before a test measures.
    view.grab();
    QApplication::processEvents();
}

// Moves `clock` past a wall clock's budget of `budgetMs` given `since`
// started: the child's budget leaves out what it waited for a core, which
// is at most the real time since then and until the test has seen the end
// (a child still starting on a busy machine waits on).
void PassWallBudget(CFakeClock& clock, int budgetMs, const QElapsedTimer& since)
{
    clock.Advance(budgetMs + since.elapsed() + kWaitForBoundMs);
}

// The processor time the calling thread took while `work` ran, in ms.
std::int64_t ThreadMsOf(const std::function<void()>& work)
{
    const platform::CThreadClock clock = platform::CThreadClock::OfThisThread();
    const std::int64_t before = clock.Ns();
    work();
    return (clock.Ns() - before) / 1000000;
}

} // namespace

// A child that works on a page past its budget of processor time, or never
// answers within the wall clock's, is ended: the page is not shown, its one
// line says which limit and how long it ran, the view's thread took next to
// nothing meanwhile, and the next page starts a new child and is shown.
TEST_F(CIe, AChildPastItsBudgetIsEndedAndThePageNotShown)
{
    ::CIe::Limits limits;
    limits.pageProcessorMs = 200;
    CFakeClock clock;
    const struct
    {
        const char* fault;
        std::string line;
        bool wall; // past the wall clock's budget, moved on by the test
    } cases[] = {
        {"spin-page",
         "its process took more than 200 ms of the processor for reading it and laying it out (it ran ",
         false},
        {"hang-page", "its process took more than 10000 ms for reading it and laying it out (it ran ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A view of its own: a child of a view before would take the page.
        ::CIe browser;
        ShownWith(browser, clock, limits);
        logcheck::CLogLines lines;
        {
            const CMisbehavingChild child(c.fault);
            QElapsedTimer since;
            since.start();
            browser.SetDocumentHtml("<p>plain</p>");
            if (c.wall) {
                ASSERT_TRUE(Spin([&] { return browser.Child().Working(); }));
                PassWallBudget(clock, ::CIe::kPageWallMs, since);
            }
            // From the child's fault until the view has ended it.
            const std::int64_t spentMs = ThreadMsOf([&] { ASSERT_TRUE(Completes(browser)); });
            EXPECT_LT(spentMs, 100) << "the view's thread's processor time, in ms";
        }
        EXPECT_EQ(browser.toPlainText(), "");
        EXPECT_EQ(browser.Child().ChildPid(), 0) << "ended";
        const std::string line = "a page given as text: page of 12 bytes: " + c.line;
        EXPECT_NE(lines.Since().find(line), std::string::npos) << lines.Since();
        EXPECT_NE(lines.Since().find("; it was ended; the page is not shown"), std::string::npos)
            << lines.Since();
        EXPECT_EQ(CountOf(lines.Since(), "a page given as text"), 1) << lines.Since();
        browser.SetDocumentHtml("<p>next</p>");
        ASSERT_TRUE(Spin([&] { return browser.ReadyState() == ::CIe::kComplete; }));
        EXPECT_EQ(browser.toPlainText(), "next");
    }
}

namespace {

// A thread that keeps one core busy until it goes, at the priority of this
// process: a child put on the same core at its lower priority waits for it.
class CCoreHog
{
public:
    explicit CCoreHog(int core)
        : m_thread([this, core] {
              platform::Process::KeepToCore(0, core);
              volatile std::uint64_t x = 1;
              while (!m_stop.load(std::memory_order_relaxed))
                  x = x * 6364136223846793005ULL + 1;
          })
    {}
    ~CCoreHog()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// A child kept from a core by others' work has not taken the wall clock's
// time it waited: on one core with a busy thread of the driver's priority,
// the child at work on a page is not ended when the wall clock passes its
// budget by less than it waited, and is ended, with the time it waited in
// its line, once the wall clock passes it by more. Mended: a sanitized run
// on two cores kept busy by others ended the child drawing a tall page
// after 10,013 ms, 759 ms of them on a core, and the page was not shown.
TEST_F(CIe, AChildKeptFromACoreIsNotChargedTheWaitOnTheWallClock)
{
    ::CIe::Limits limits;
    limits.pageProcessorMs = 60000;
    CFakeClock clock;
    ::CIe browser;
    ShownWith(browser, clock, limits);
    const CMisbehavingChild child("spin-page");
    browser.SetDocumentHtml("<p>plain</p>");
    ASSERT_TRUE(Spin([&] { return browser.Child().Working(); }));
    const int pid = browser.Child().ChildPid();
    const int core = platform::Process::FirstAllowedCore();
    ASSERT_TRUE(platform::Process::KeepToCore(pid, core));
    const platform::CProcessClock childClock = platform::CProcessClock::Of(pid);
    const std::int64_t before = childClock.WaitNs();
    ASSERT_GE(before, 0) << "the system says how long a process waited for a core";
    constexpr std::int64_t kWaitedMs = 1500;
    {
        const CCoreHog hog(core);
        ASSERT_TRUE(Spin([&] { return childClock.WaitNs() - before >= kWaitedMs * 1000000; }));
    }
    {
        logcheck::CLogLines lines;
        clock.Advance(::CIe::kPageWallMs + kWaitedMs / 2);
        browser.Child().CheckBudget();
        EXPECT_EQ(browser.Child().ChildPid(), pid);
        EXPECT_TRUE(browser.Child().Working());
        EXPECT_EQ(lines.Since().find("took more than"), std::string::npos) << lines.Since();
    }

    logcheck::CLogLines lines;
    clock.Advance(60000);
    browser.Child().CheckBudget();
    EXPECT_EQ(browser.Child().ChildPid(), 0) << "ended";
    const std::string line = "its process took more than 10000 ms for reading it and laying it out (it ran ";
    ASSERT_TRUE(Spin([&] { return lines.Since().find(line) != std::string::npos; })) << lines.Since();
    const std::string told = lines.Since().substr(lines.Since().find(line));
    const std::size_t of = told.find(" ms of them waiting for a core)");
    ASSERT_NE(of, std::string::npos) << told;
    const std::size_t from = told.rfind(' ', of - 1) + 1;
    EXPECT_GE(std::stoll(told.substr(from, of - from)), kWaitedMs) << told;
}

// A child at work within its budget wakes the view's thread seldom: the
// budget is looked at when it could first be passed and at the latest every
// kLongestWatchMs, not every kWatchMs. The processor's budget here could not
// be passed within kLongestWatchMs on a machine of up to 400 processors, and
// the test's wall clock stands still. Mended: the budget was looked at every
// 20 ms of every piece of work, 50 wakes of the view's thread a second.
TEST_F(CIe, AChildAtWorkWithinItsBudgetWakesTheViewsThreadSeldom)
{
    ::CIe::Limits limits = TestLimits();
    limits.pageProcessorMs = 100000;
    CFakeClock clock;
    ::CIe browser;
    ShownWith(browser, clock, limits);
    const CMisbehavingChild child("hang-page");
    browser.SetDocumentHtml("<p>plain</p>");
    ASSERT_TRUE(Spin([&] { return browser.Child().Working(); }));
    const std::size_t before = browser.Child().Looks();
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::qWait(1000);
    const std::size_t looks = browser.Child().Looks() - before;
    std::printf("%zu looks at the budget in %lld ms\n", looks, static_cast<long long>(elapsed.elapsed()));
    // Qt may fire a timer up to a twentieth of its interval early; one look
    // more at each end of the second.
    const std::int64_t allowed = elapsed.elapsed() / (::CPageChild::kLongestWatchMs * 19 / 20) + 2;
    EXPECT_LE(static_cast<std::int64_t>(looks), allowed)
        << "looks at the budget in " << elapsed.elapsed() << " ms";
    EXPECT_TRUE(browser.Child().Working()) << "within its budget";
}

// A picture that comes after its page was laid out, which its child cannot
// lay out within its budget: the page is not shown, and its one line (the
// page's cut with it) says which limit the child passed, over what, and how
// long it ran. Mended: the page's cut was logged once it was laid out, and
// the child's end in a line of its own.
TEST_F(CIe, APictureThatComesLateAndPassesTheBudgetGivesThePagesOneLine)
{
    CFakeClock clock;
    ::CIe browser;
    ShownWith(browser, clock);
    logcheck::CLogLines lines;
    {
        const CMisbehavingChild child("spin-pictures");
        ASSERT_TRUE(browser.Navigate(Url("/images.html")));
        // The page laid out within the common budget (with 200 ms, a
        // sanitized child on two busy cores was at times ended over the
        // page itself, which was then never shown), its picture asked for.
        ASSERT_TRUE(Spin([&] { return web.server->Requests() == 2 && !browser.toPlainText().isEmpty(); }))
            << lines.Since();
        // The picture comes, to be laid out within 200 ms.
        ::CIe::Limits limits = TestLimits();
        limits.pageProcessorMs = 200;
        browser.SetLimits(limits);
        web.timers.Advance(1000);
        ASSERT_TRUE(Completes(browser));
    }
    EXPECT_EQ(browser.toPlainText(), "");
    EXPECT_EQ(browser.Child().ChildPid(), 0) << "ended";
    const std::string page = web.Base() + "/images.html: ";
    EXPECT_EQ(CountOf(lines.Since(), page), 1) << lines.Since();
    const std::string line = lines.Since().substr(lines.Since().find(page));
    EXPECT_NE(line.find("page of 63 bytes: 1 addresses of images"), std::string::npos) << "its cut: " << line;
    EXPECT_NE(line.find("; its process took more than 200 ms of the processor for laying it out with its "
                        "pictures (it ran "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("; it was ended; the page is not shown"), std::string::npos) << line;
}

// A child that ends, sends what is no frame, a frame past its bound or a
// drawing larger than asked, or never says it is ready, is ended at no cost
// to the view's thread: the page is not shown, with its line, and the next
// page starts a new child.
TEST_F(CIe, AChildThatEndsOrMisbehavesCostsTheViewNothing)
{
    CFakeClock clock;
    const struct
    {
        const char* fault;
        std::string said;
    } cases[] = {
        {"crash-page", "its process ended while reading it and laying it out"},
        {"garbage-page", "its process sent a frame of kind 32639, not one it may send while reading it"},
        {"huge-page", "its process sent a frame of kind 102 of 1073741824 bytes, past its bound of "},
        // Its body passes the bound of the drawing asked.
        {"wide-draw", "its process sent a frame of kind 103 of "},
        {"hang-start", "its process took more than 20000 ms to start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A view of its own: a child of a view before would take the page.
        ::CIe browser;
        ShownWith(browser, clock);
        logcheck::CLogLines lines;
        {
            const CMisbehavingChild child(c.fault);
            QElapsedTimer since;
            since.start();
            browser.SetDocumentHtml("<p>plain</p>");
            if (std::string(c.fault) == "hang-start") {
                ASSERT_TRUE(Spin([&] { return browser.Child().ChildPid() != 0; }));
                PassWallBudget(clock, CPageChild::kStartBudget.wallMs, since);
            }
            // From the child's start until the view has ended it.
            const std::int64_t spentMs = ThreadMsOf([&] { ASSERT_TRUE(Completes(browser)); });
            EXPECT_LT(spentMs, 100) << "the view's thread's processor time, in ms";
        }
        EXPECT_NE(lines.Since().find(c.said), std::string::npos) << lines.Since();
        EXPECT_NE(lines.Since().find("the page is not shown"), std::string::npos) << lines.Since();
        EXPECT_EQ(browser.Child().ChildPid(), 0);
        QApplication::processEvents();
        browser.SetDocumentHtml("<p>next</p>");
        ASSERT_TRUE(Spin([&] { return browser.ReadyState() == ::CIe::kComplete; }));
        EXPECT_EQ(browser.toPlainText(), "next");
    }
}

// A page given up while its child lays it out (another came) is never
// shown, and its child, at work for nothing, is ended at once: the view does
// not wait for it.
TEST_F(CIe, APageGivenUpWhileItsChildLaysItOutIsNeverShown)
{
    {
        const CMisbehavingChild child("spin-page");
        browser.SetDocumentHtml("<p>first</p>");
        ASSERT_TRUE(Spin([&] { return browser.Child().Working(); }));
    }
    EXPECT_EQ(browser.ReadyState(), ::CIe::kInteractive) << "its child reads it";
    logcheck::CLogLines lines;
    ASSERT_TRUE(Show("<p>second</p>"));
    EXPECT_EQ(browser.toPlainText(), "second");
    EXPECT_EQ(lines.Since().find("took more than"), std::string::npos) << lines.Since();
}

namespace {

// The HTTP test peer as a process of its own, answering `script` (written
// into `folder`): what it does takes nothing of this thread.
class CWebProcess
{
public:
    CWebProcess(const CTempFolder& folder, const std::string& script)
    {
        std::ofstream(folder / "script.txt", std::ios::binary) << script;
        m_process.start(HTTPFIXTURE_PATH,
                        {"--port", "0", "--script", QString::fromStdString(folder / "script.txt")});
        QElapsedTimer timer;
        timer.start();
        while (m_port == 0 && timer.elapsed() < kWaitForBoundMs &&
               m_process.waitForReadyRead(kWaitForBoundMs)) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("PORT "))
                    m_port = line.mid(5).toInt();
            }
        }
    }
    ~CWebProcess()
    {
        m_process.kill();
        m_process.waitForFinished(kWaitForBoundMs);
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    QProcess m_process;
    int m_port = 0;
};

// What 64 pictures may cost the view's thread, fetching them included: 26
// to 33 ms on two cores that two busy loops share, 56 to 70 ms beside seven
// other tests on eight cores, against 15 s while the view laid the page out
// again for each; a sanitizer's checks of every access and copy take a
// multiple. How often pictures go over and the view is drawn again is
// counted, not timed: each picture went over alone, and the view was drawn
// four times a second.
constexpr std::int64_t kLatePicturesMs = 150 * kViewsTimeScale;

} // namespace

// A page of text and 64 pictures that come late, a few at a time. Mended:
// each picture laid the whole page out again on the view's thread (a page of
// 120 KB with 64 pictures took 15 s of its processor). Now the child lays it
// out: from the page shown until its last picture is, the view's thread
// takes under 50 ms of the processor for all of them, and they are shown.
TEST_F(CIe, SixtyFourLatePicturesCostTheViewsThreadLittle)
{
    constexpr int kPictures = 64;
    CTempFolder folder;
    std::string script;
    std::string page = "<body>";
    for (int i = 0; i < kPictures; ++i) {
        script += "answer /late" + std::to_string(i) +
                  ".png type=image/png delay=300 body=hex:" + Hex(PictureBytes(8, 8)) + "\n";
        page += "<img src=\"/late" + std::to_string(i) + ".png\">";
    }
    for (int i = 0; i < 600; ++i)
        page +=
            "<p style=\"font-size:" + std::to_string(10 + i % 30) + "px\">" + Repeated("word ", 30) + "</p>";
    page += "</body>";
    CWebProcess pictures(folder, script);
    browser.show();
    // From the page given until its last picture is drawn: the child reads
    // the page, and the pictures it names come 300 ms after each is asked for.
    const CPageChild::Handed before = browser.Child().HandedOver();
    QElapsedTimer came;
    came.start();
    const std::int64_t spentMs = ThreadMsOf([&] {
        browser.SetDocumentHtml(QString::fromStdString(page),
                                QUrl(QString::fromStdString(pictures.Base() + "/page.html")));
        EXPECT_TRUE(Completes(browser));
    });
    const std::int64_t cameMs = came.elapsed();
    ASSERT_EQ(browser.ReadyState(), ::CIe::kComplete);
    const std::size_t handed = browser.Child().HandedOver().pictures - before.pictures;
    const std::size_t drawings = browser.Child().HandedOver().drawings - before.drawings;
    std::printf("64 late pictures in %lld ms: the view's thread took %lld ms of the processor; %zu requests "
                "of pictures, %zu drawings\n",
                static_cast<long long>(cameMs), static_cast<long long>(spentMs), handed, drawings);
    EXPECT_LT(spentMs, kLatePicturesMs) << "the view's thread's processor time, in ms";
    // Pictures that come while the child lays others out go over with them:
    // 13 to 25 requests (six fetched at once, each answered after 300 ms),
    // where each picture went alone before.
    EXPECT_GE(handed, 1U);
    EXPECT_LE(handed, static_cast<std::size_t>(kPictures * 3 / 4));
    // The page is drawn once it is laid out, once more when its height
    // brings the scroll bar (the width it is laid out to changes), and at
    // most once a redraw's interval while its pictures come: 8 to 9 drawings
    // in about 3.8 s, where a drawing at each picture's layout gave 14.
    EXPECT_LE(drawings, static_cast<std::size_t>(cameMs / ::CIe::kPictureRedrawMs + 3));
    QApplication::processEvents();
    EXPECT_TRUE(HasRed(browser.grab().toImage()));
}

TEST_F(CIe, TheLoopbackInterfaceIsReachedWithoutTheSystemProxy)
{
    CScopedVariable proxy("http_proxy", "http://127.0.0.1:1");
    ASSERT_TRUE(Load("/page.html"));
    EXPECT_EQ(browser.LocationName(), "Hello");
}

// Mended: a page of more http images than the view fetches logged its cut
// once for every name past the bound, when the page was built and again when
// Qt asked for it (a page of 102 images, 76 lines). It is logged once a page.
TEST_F(CIe, APagesImagesPastTheBoundAreLoggedOnce)
{
    ::CIe::Limits limits = TestLimits();
    limits.maxImages = 2;
    browser.SetLimits(limits);
    std::string page = "<body>";
    for (int i = 0; i < 6; ++i)
        page += "<img src=\"/i" + std::to_string(i) + ".png\">";
    browser.show();
    for (int shown = 0; shown < 2; ++shown) {
        logcheck::CLogLines lines;
        // The child tells the names Qt asked for too: the view fetches none past the bound.
        ASSERT_TRUE(Show(QString::fromStdString(page), QUrl(QString::fromStdString(web.Base() + "/"))));
        const std::string& log = lines.Since();
        const std::string line = "more than 2 images on ";
        const std::size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "once a page:\n" << log;
    }
}
} // namespace suites

TEST(CWebUIController, SwitchesTheBorderAndTheScrollBars)
{
    CIe browser;
    CWebUIController controller;
    controller.Apply(browser);
    EXPECT_EQ(browser.frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(browser.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    controller.m_bShow3DBorder = false;
    controller.m_bShowScrollBars = false;
    controller.Apply(browser);
    EXPECT_EQ(browser.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(browser.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(browser.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}
