// The advertisement pop-up against the HTTP test peer: a newer page version
// shows the page at its size at the work area's corner and is remembered on
// close; an old version, another body id or a never-ending page shows nothing;
// sizes are clamped; HTML texts handed over are written as UTF-8 behind a BOM.
// Also the main window's advertisement operations (CAdController).
#include "app/CADDlg.h"

#include "app/CAdController.h"
#include "app/CIe.h"
#include "app/UiText.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/PageShape.h"
#include "settings/CIniFile.h"
#include "settings/CSettingsManager.h"
#include "testsupport/LogLineCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest/QTest>

using namespace app_test;
using namespace page_test;

namespace {

// Version 5 is one above the 4 that the first test stores, and 300 by 200 is the size expected
// after showing. The page holds no line break, because it is put into one script line that ends
// with its own.
const char* const kPopupPage = "<html><head><title>Pop</title></head><body id=1>"
                               "<DATA version=5 width=300 height=200></DATA><p>News</p></body></html>";

// A file that cannot be opened gives an empty string, the same as an empty file, so a comparison
// with expected bytes fails instead of crashing. The size is passed on explicitly, so zero bytes
// inside the file are kept.
std::string FileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

namespace suites {

// The fixture bears the name of the class it tests, so that the suite is named after it. Namespace
// suites keeps the two apart, and the code in here must write ::CADDlg to reach the pop-up itself.
class CADDlg : public ::testing::Test
{
protected:
    // Product 133 is the ordinary edition and shows up as productid=133 in the requests. The
    // regional test sets 61 over it before it makes its pop-up.
    CADDlg() : settings("CHS")
    {
        settings.SetHostInfo(133, "host");
        // A work area with task bars at the left and at the top.
        desktop.workArea = QRect(40, 30, 760, 540);
    }

    // Call it before MakePopup, because outside the regional edition the pop-up asks for its page
    // without any further call. Calling it again replaces the server and its request log.
    void Serve(const std::string& script)
    {
        web.reset(); // its base goes before the next one is set
        web = std::make_unique<CWebFixture>(script);
    }
    // Call it before MakePopup too: the first test finds the stored version in the pop-up right
    // after it is made. The INI is built from nothing, so whatever the file held is replaced.
    void StoreVersion(const char* version)
    {
        CIniFile ini;
        ini.SetString("ADPOP", "VERSION", version);
        // A failed assertion here leaves this helper and not the test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(ini.Save(folder.File("ADPOP.INI")));
    }
    // Reads the file afresh, so it shows what has reached the disk. A missing file and a missing
    // key both give the empty string.
    std::string StoredVersion() const
    {
        CIniFile ini;
        ini.Load(folder.File("ADPOP.INI"));
        return ini.GetString("ADPOP", "VERSION", "");
    }
    ::CADDlg::Peers Peers() { return {&settings, &desktop, &opener, folder.Path()}; }
    std::unique_ptr<::CADDlg> MakePopup() { return std::make_unique<::CADDlg>(Peers()); }
    // Ticks until the check is over (the page complete).
    void TickUntilDone(::CADDlg& popup)
    {
        // Complete does not mean found: an answer of 404 gets here as well. The tick that follows
        // is called by hand, so the check is made at a known moment, after the load.
        ASSERT_TRUE(Spin([&] { return popup.Browser().ReadyState() == ::CIe::kComplete; }));
        popup.OnTimer();
    }

    // Declared first, so TICKPUMP_HOME points at the private folder before the other members are
    // built and until they are gone. Pop-ups are locals of the tests and so end before the
    // settings, desktop and opener whose addresses they were given.
    CProgramFolder folder;
    CSettingsManager settings;
    CFakeDesktop desktop;
    CRecordingUrlOpener opener;
    // A pointer, because each test brings its own script and the table test changes servers in the
    // middle.
    std::unique_ptr<CWebFixture> web;
};

TEST_F(CADDlg, ANewerVersionIsShownAtItsSizeInTheCornerAndRememberedOnClose)
{
    Serve(std::string("answer /server_v4/adpop.php type=text/html body=text:") + kPopupPage + "\n");
    StoreVersion("4");
    auto popup = MakePopup();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_TRUE(popup->IsPolling());
    EXPECT_EQ(popup->GetAdVersion(), 4);
    EXPECT_EQ(popup->size(), QSize(::CADDlg::kWidth, ::CADDlg::kHeight));
    // Before any page is read the pop-up has its default size, three pixels from the work area's
    // right edge and flush with its bottom.
    EXPECT_EQ(popup->pos(), QPoint(800 - ::CADDlg::kWidth - 3, 570 - ::CADDlg::kHeight));

    TickUntilDone(*popup);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_FALSE(popup->IsPolling());
    EXPECT_EQ(popup->size(), QSize(300, 200));
    EXPECT_EQ(popup->pos(), QPoint(800 - 300 - 3, 570 - 200)) << "the work area's corner, its origin kept";
    // The view leaves one pixel free at the left and top, and reaches the window's right and
    // bottom edges: 1 + 299 = 300 and 1 + 199 = 200.
    EXPECT_EQ(popup->Browser().geometry(), QRect(1, 1, 299, 199));
    EXPECT_EQ(popup->windowTitle(), "Pop");
    EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);

    // QWidget::close returns false when the close event is refused. The pop-up hides itself
    // instead, and this is the path that stores the page's version.
    EXPECT_FALSE(popup->close()) << "closing hides";
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(StoredVersion(), "5");

    // A second pop-up on the same folder stands for the next start. It finds 5 stored, and the
    // page's 5 is not newer.
    auto again = MakePopup();
    TickUntilDone(*again);
    EXPECT_FALSE(again->isVisible()) << "the same page is not shown again";
    EXPECT_FALSE(again->IsPolling());
    EXPECT_EQ(again->windowTitle(), "AD") << "nor its caption";

    const std::vector<QJsonObject> requests = web->Requests();
    // One request for each pop-up: the page is fetched again even when its version is known, since
    // the version stands in the page itself.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["rawQuery"].toString(), "productid=133&drvver=20131212");
}

TEST_F(CADDlg, PagesThatAreNotShown)
{
    // All rows run against a stored version of 4. A wrong body id or an empty body still passes
    // its title on, while an old version (4 is not above 4) leaves the caption at AD. Without a
    // width and height the default size stays, and 5000 by 5000 is cut to 757 by 540.
    struct Case
    {
        const char* page;
        const char* title;
        // Compared just for rows that are shown; the empty sizes of the others are not looked at.
        QSize size;
        bool shown;
    } cases[] = {
        {"<title>T2</title><body id=2><data version=9 width=300 height=200></data>x</body>", "T2", {}, false},
        {"<title>Old</title><body id=1><data version=4 width=300 height=200></data>x</body>",
         "AD",
         {},
         false},
        {"<title>Empty</title><body id=1></body>", "Empty", {}, false},
        {"<title>Free</title><body id=1><data version=9></data>x</body>",
         "Free",
         {::CADDlg::kWidth, ::CADDlg::kHeight},
         true},
        {"<title>Big</title><body id=1><data version=9 width=5000 height=5000></data>x</body>",
         "Big",
         {760 - 3, 540},
         true},
    };
    for (const Case& c : cases) {
        Serve(std::string("answer /server_v4/adpop.php type=text/html body=text:") + c.page + "\n");
        // Stored anew for each row, so that no row depends on what an earlier pop-up left behind.
        StoreVersion("4");
        auto popup = MakePopup();
        TickUntilDone(*popup);
        EXPECT_EQ(popup->isVisible(), c.shown) << c.page;
        EXPECT_FALSE(popup->IsPolling()) << c.page;
        EXPECT_EQ(popup->windowTitle(), c.title) << c.page;
        if (c.shown) {
            EXPECT_EQ(popup->size(), c.size) << c.page;
            // For the largest page this gives 800 - 757 - 3 = 40 and 570 - 540 = 30, exactly the
            // work area's origin, so a clamped pop-up does not reach under the task bars.
            EXPECT_EQ(popup->pos(), QPoint(800 - c.size.width() - 3, 570 - c.size.height())) << c.page;
        }
    }
}

TEST_F(CADDlg, ANeverEndingPageKeepsThePollGoing)
{
    // The peer's clock is manual and this test does not advance it, so the answer stays out
    // however long the test runs.
    Serve("answer /server_v4/adpop.php delay=100000 body=text:<body id=1>late</body>\n");
    auto popup = MakePopup();
    // Waits for the request to arrive, so that the ticks below meet a page that is really loading.
    ASSERT_TRUE(Spin([&] { return web->server->Requests() == 1; }));
    for (int tick = 0; tick < 5; ++tick) {
        // 0 is the answer while the page is still loading; the tick must then leave the poll
        // running.
        EXPECT_EQ(popup->CheckAdDocument(), 0);
        popup->OnTimer();
    }
    EXPECT_TRUE(popup->IsPolling());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->Browser().ReadyState(), ::CIe::kLoading);
}

TEST_F(CADDlg, LinksReachTheOpenerOthersNothing)
{
    Serve(
        std::string("answer /server_v4/adpop.php type=text/html body=text:<title>L</title><body id=1>"
                    "<data version=9 width=400 height=300></data><p><a href=\"/more.html\">more</a></p>"
                    "<p><a href=\"javascript:go()\">js</a></p><p><a href=\"file:///etc/passwd\">file</a></p>"
                    "</body>\n"));
    auto popup = MakePopup();
    TickUntilDone(*popup);
    ASSERT_TRUE(popup->isVisible());
    // Handles the events that showing has queued, so that the page is laid out before its links
    // are looked for by position.
    QApplication::processEvents();
    ::CIe& browser = popup->Browser();
    for (const char* href : {"/more.html", "javascript:go()", "file:///etc/passwd"}) {
        bool clicked = false;
        // Tries points two pixels apart until one lies on the link, so the test does not depend on
        // fonts. Both loops stop at the first hit, which makes it one click for each link.
        for (int y = 0; y < browser.viewport()->height() && !clicked; y += 2) {
            for (int x = 0; x < browser.viewport()->width() && !clicked; x += 2) {
                if (browser.anchorAt(QPoint(x, y)) == href) {
                    QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, QPoint(x, y));
                    clicked = true;
                }
            }
        }
        // Without this a link that was not found would look like a link that was rightly ignored.
        EXPECT_TRUE(clicked) << href;
    }
    // The relative address arrives resolved against the page's own; the script and file links do
    // not arrive at all.
    EXPECT_EQ(opener.urls, (std::vector<std::string>{web->Base() + "/more.html"}));
    EXPECT_EQ(web->Paths(), (std::vector<std::string>{"/server_v4/adpop.php"}))
        << "links never navigate the view";
}

TEST_F(CADDlg, EscapeHidesWithoutRememberingTheVersion)
{
    Serve(std::string("answer /server_v4/adpop.php type=text/html body=text:") + kPopupPage + "\n");
    auto popup = MakePopup();
    TickUntilDone(*popup);
    ASSERT_TRUE(popup->isVisible());
    // Return must not close the pop-up, as it could in an ordinary dialog.
    QTest::keyClick(popup.get(), Qt::Key_Return);
    EXPECT_TRUE(popup->isVisible());
    QTest::keyClick(popup.get(), Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    // No version was stored beforehand, so the empty string shows that Escape wrote none, unlike
    // close() in the first test. The same page can therefore be shown again at the next start.
    EXPECT_EQ(StoredVersion(), "");
}

// The file holds the mark EF BB BF and the text as it came; the view reads
// it as UTF-8, the provider's encoding, and a text that is no UTF-8 as GBK,
// the encoding of a server's other texts. Mended: the text was taken for GBK
// alone and written again as UTF-8, so a server's UTF-8 text was garbled.
TEST_F(CADDlg, AHandedTextIsWrittenAsItCameBehindTheMarkAndShownInEitherEncoding)
{
    Serve("answer /server_v4/adpop.php status=404 body=text:none\n");
    // Above the handed page's version 3, so the page could not show if the stored version still
    // counted.
    StoreVersion("9");
    auto popup = MakePopup();
    TickUntilDone(*popup); // the web page is not one
    const QString page = QString::fromUtf8(
        "<title>公告</title><body id=1><data version=3 width=320 height=240></data>中文</body>");
    const QByteArray utf8 = page.toUtf8();
    const std::pair<const char*, std::string> cases[] = {
        {"UTF-8", std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()))},
        {"GBK", ToGbk(page)},
    };
    for (const auto& [encoding, html] : cases) {
        SCOPED_TRACE(encoding);
        // The second round uses the same pop-up, so it has to be hidden first for its visibility
        // check to prove anything.
        popup->hide();
        popup->ShowHtml(html, true);
        // The GBK bytes also stand unchanged behind the UTF-8 mark, so the mark alone does not
        // tell the encoding.
        EXPECT_EQ(FileBytes(popup->HtmlPath()), "\xEF\xBB\xBF" + html);
        EXPECT_EQ(popup->GetAdVersion(), 0) << "any version counts as new";
        EXPECT_TRUE(popup->IsPolling());
        ASSERT_TRUE(Spin([&] { return popup->Browser().ReadyState() == ::CIe::kComplete; }));
        popup->OnTimer();
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->size(), QSize(320, 240));
        EXPECT_EQ(popup->windowTitle(), QString::fromUtf8("公告"));
        EXPECT_TRUE(popup->Browser().toPlainText().contains(QString::fromUtf8("中文")))
            << popup->Browser().toPlainText().toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(popup->HtmlPath())))
        << "kept outside the regional edition";
}

// A character that the view's bound cuts in two leaves the rest UTF-8.
TEST(CADDlgText, AUtf8TextCutInsideACharacterIsStillReadAsUtf8)
{
    // The text has 3 + 3 + 3 + 4 = 13 bytes. Less 6 that leaves 7: the tag, the whole first
    // character and one byte of the second. That lone byte must be dropped and not turn the whole
    // text over to GBK.
    const QByteArray utf8 = QString::fromUtf8("<b>中文</b>").toUtf8();
    const std::string_view cut(utf8.constData(), static_cast<std::size_t>(utf8.size()) - 6);
    EXPECT_EQ(::CADDlg::HandedPageText(cut), QString::fromUtf8("<b>中"));
}

// Mended: a handed text (a server's node of up to 16 MiB) was decoded and
// written whole and went whole to Qt's rich text. The file and the view get
// the view's bound of it and a byte more, the view what its bounds allow.
TEST_F(CADDlg, AHandedTextOf16MiBIsReadUpToTheViewsBound)
{
    Serve("answer /server_v4/adpop.php status=404 body=text:none\n");
    auto popup = MakePopup();
    TickUntilDone(*popup);
    logcheck::CLogLines lines;
    popup->ShowHtml(Repeated("<b>x", std::size_t{16} << 20, "<body id=1>"), true);
    // Three bytes of mark, 2097152 of text and one more, 2097156 in all. The extra byte lets the
    // view tell a text past its bound from one that just fills it.
    EXPECT_EQ(FileBytes(popup->HtmlPath()).size(), 3 + std::size_t{2 << 20} + 1);
    ASSERT_TRUE(Spin([&] { return popup->Browser().ReadyState() == ::CIe::kComplete; }));
    EXPECT_TRUE(WithinPageBounds(popup->Browser().ShownMarkup()));
    const std::string& log = lines.Since();
    EXPECT_NE(log.find("a page given as text: page of 2097152 bytes: "), std::string::npos) << log;
    EXPECT_NE(log.find("the text past the view's bound of 2097152 is dropped, unread"), std::string::npos)
        << log;
}

TEST_F(CADDlg, TheRegionalEditionOnlyShowsHandedTextAndDeletesItsFile)
{
    Serve("answer /server_v4/adpop.php body=text:<body id=1>x</body>\n");
    // Has to come before MakePopup, since the edition already decides there whether the web page
    // is asked for.
    settings.SetHostInfo(61, "host");
    auto popup = MakePopup();
    EXPECT_FALSE(popup->IsPolling());
    EXPECT_EQ(popup->Browser().ReadyState(), ::CIe::kUninitialized);
    popup->ShowHtml("<body id=1><data version=1 width=250 height=150></data>x</body>", false);
    // Checked before the tick, because the file's absence afterwards proves a deletion only if it
    // was there.
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(popup->HtmlPath())));
    ASSERT_TRUE(Spin([&] { return popup->Browser().ReadyState() == ::CIe::kComplete; }));
    popup->OnTimer();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(popup->HtmlPath()))) << "the page has been read";
    EXPECT_TRUE(web->Requests().empty()) << "no page from the web";
}

TEST_F(CADDlg, AFileThatCannotBeWrittenLeavesItHidden)
{
    Serve("answer /server_v4/adpop.php status=404 body=text:none\n");
    ::CADDlg::Peers peers = Peers();
    // The parent folders do not exist, so the page file cannot be created.
    peers.programFolder = folder.File("no/such/folder");
    ::CADDlg popup(peers);
    // Ends the poll for the web page first; otherwise IsPolling below could still be true on its
    // account.
    TickUntilDone(popup);
    popup.ShowHtml("<body id=1>x</body>", true);
    EXPECT_FALSE(popup.IsPolling());
    EXPECT_FALSE(popup.isVisible());
}

// As above, the fixture shares the tested class's name. The controller gets the web area by
// reference, and as a local of each test it is gone before the area is.
class CAdController : public ::testing::Test
{
protected:
    CAdController() : settings("CHS") { settings.SetHostInfo(133, "host"); }
    ::CAdController::Peers Peers() { return {&settings, &desktop, &opener, folder.Path()}; }

    CProgramFolder folder;
    CSettingsManager settings;
    CFakeDesktop desktop;
    CRecordingUrlOpener opener;
    CIe webArea;
};

TEST_F(CAdController, CheckAdPageLoadsAnIdleAreaThenCreatesThePopup)
{
    // The delay holds the first answer back until the clock is advanced, which keeps the area busy
    // for as long as the test needs.
    CWebFixture web("answer /server_v4/ad.php delay=1000 type=text/html body=text:<body>ad</body>\n"
                    "answer /server_v4/adpop.php type=text/html body=text:<body id=2>x</body>\n");
    ::CAdController ads(webArea, Peers());
    ads.CheckAdPage();
    ASSERT_TRUE(Spin([&] { return web.server->Requests() == 1; }));
    ads.CheckAdPage(); // busy: not interrupted
    ads.CheckAdPage();
    EXPECT_EQ(ads.GetAdDlg(), nullptr);
    web.timers.Advance(1000);
    ASSERT_TRUE(Spin([&] { return webArea.ReadyState() == ::CIe::kComplete; }));
    // With the area complete, the same call goes on to create the pop-up.
    ads.CheckAdPage();
    ASSERT_NE(ads.GetAdDlg(), nullptr);
    ::CADDlg* popup = ads.GetAdDlg();
    ads.CheckAdPage();
    EXPECT_EQ(ads.GetAdDlg(), popup) << "one pop-up";
    ASSERT_TRUE(Spin([&] { return web.server->Requests() == 2; }));
    // Five calls of CheckAdPage led to a single request for the area's page and one for the
    // pop-up's.
    EXPECT_EQ(web.Paths(), (std::vector<std::string>{"/server_v4/ad.php", "/server_v4/adpop.php"}));
    EXPECT_EQ(web.Requests()[0]["rawQuery"].toString(), "productid=133&drvver=20131212");
    ads.DestroyPages();
    EXPECT_EQ(ads.GetAdDlg(), nullptr);
}

TEST_F(CAdController, TheRegionalEditionNamesItsSubKey)
{
    CWebFixture web("answer /server_v4/ad.php type=text/html body=text:<body>ad</body>\n");
    settings.SetHostInfo(61, "host");
    // The space shows that the value is percent-encoded in the query.
    settings.m_strAppSubNameKey = "sub key";
    ::CAdController ads(webArea, Peers());
    ads.NavigateAd();
    ASSERT_TRUE(Spin([&] { return web.server->Requests() == 1; }));
    EXPECT_EQ(web.Requests()[0]["rawQuery"].toString(),
              "productid=61&drvver=20131212&AppSubNameKey=sub%20key");
}

TEST_F(CAdController, ShowAdPopupCreatesTheHiddenPopupAndHandsTheText)
{
    // The web answer stays out because the clock stands still, so what is shown below can come
    // from the handed text alone.
    CWebFixture web("answer /server_v4/adpop.php delay=100000 body=text:x\n");
    ::CAdController ads(webArea, Peers());
    ads.ShowAdPopup("<body id=1><data version=1 width=200 height=100></data>x</body>", true);
    ASSERT_NE(ads.GetAdDlg(), nullptr);
    EXPECT_FALSE(ads.GetAdDlg()->isVisible());
    // The view completes while the web answer is still pending: the handed text takes the place of
    // the running load.
    ASSERT_TRUE(Spin([&] { return ads.GetAdDlg()->Browser().ReadyState() == ::CIe::kComplete; }));
    ads.GetAdDlg()->OnTimer();
    EXPECT_TRUE(ads.GetAdDlg()->isVisible());
    EXPECT_EQ(ads.GetAdDlg()->size(), QSize(200, 100));
}

} // namespace suites
