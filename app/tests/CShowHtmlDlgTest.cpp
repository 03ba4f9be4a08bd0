// The message viewer: the template filled with the subject as text and the
// body as markup, the markers' rules, the caption with and without a group
// name, the page written once, links handed out, and a closed viewer that
// reports to its service and is freed.
#include "app/CShowHtmlDlg.h"

#include "app/CIe.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/PageShape.h"
#include "testsupport/LogLineCheck.h"

#include <QPointer>
#include <QTextDocument>
#include <QtTest/QTest>

using namespace app_test;
using namespace page_test;

namespace {

const char* const kTemplate = "<html><head><title>News</title></head><body><h1>^SUBJECT^</h1>"
                              "<div>^BODY^</div><p>^BODY^</p><p>^SUBJECT^</p></body></html>";

// Once Qt has read the viewer's page (on a thread of its own).
bool Read(::CShowHtmlDlg* viewer)
{
    return Spin([&] { return viewer->Browser().ReadyState() == ::CIe::kComplete; });
}

} // namespace

namespace suites {

class CShowHtmlDlg : public ::testing::Test
{
protected:
    CShowHtmlDlg() : service(Gbk("资讯")) { directory.services[2048] = &service; }

    // A viewer freed by the test when it is still there at the end.
    ::CShowHtmlDlg* Make(const std::string& htmlTemplate = kTemplate)
    {
        auto* viewer = new ::CShowHtmlDlg({&directory, &opener}, 2048, 7, 42, htmlTemplate);
        m_viewers.push_back(viewer);
        return viewer;
    }
    ~CShowHtmlDlg() override
    {
        for (const QPointer<::CShowHtmlDlg>& viewer : m_viewers)
            delete viewer.data();
    }

    CFakeDirectory directory;
    CFakeMessageService service;
    CRecordingUrlOpener opener;

private:
    std::vector<QPointer<::CShowHtmlDlg>> m_viewers;
};

TEST_F(CShowHtmlDlg, TheSubjectIsTextTheBodyIsMarkup)
{
    ::CShowHtmlDlg* viewer = Make();
    viewer->SetCaption("<b>Bold</b> & <script>x()</script>");
    viewer->SetBody("<b>strong</b>");
    viewer->Show();
    ASSERT_TRUE(Read(viewer));
    QString text = viewer->Browser().toPlainText();
    EXPECT_TRUE(text.contains("<b>Bold</b> & <script>x()</script>")) << text.toStdString();
    EXPECT_TRUE(text.contains("strong"));
    EXPECT_FALSE(text.contains("<b>strong</b>")) << "the body is rendered";
    EXPECT_EQ(text.count("strong"), 1) << "only the first body marker is filled";
    EXPECT_TRUE(text.contains("^BODY^"));
    EXPECT_TRUE(text.contains("^SUBJECT^")) << "only the first subject marker is filled";
}

// Mended: a message's body (a content server's node of up to 16 MiB) went
// whole into the page, was decoded whole and handed whole to Qt's rich text.
TEST_F(CShowHtmlDlg, ABodyOf16MiBIsReadUpToTheViewsBound)
{
    ::CShowHtmlDlg* viewer = Make();
    viewer->SetCaption("s");
    viewer->SetBody(Repeated("<b>x", std::size_t{16} << 20));
    logcheck::CLogLines lines;
    viewer->Show();
    ASSERT_TRUE(Read(viewer));
    EXPECT_TRUE(WithinPageBounds(viewer->Browser().ShownMarkup()));
    EXPECT_TRUE(viewer->Browser().toPlainText().startsWith("s\nxxx"));
    const std::string& log = lines.Since();
    EXPECT_NE(log.find("a page given as text: page of 2097152 bytes: "), std::string::npos) << log;
    EXPECT_NE(log.find("the text past the view's bound of 2097152 is dropped, unread"), std::string::npos)
        << log;
}

TEST_F(CShowHtmlDlg, MarkerRules)
{
    struct Case
    {
        const char* htmlTemplate;
        std::string subject;
        std::string body;
        QString expected;
    } cases[] = {
        {"<p>no markers</p>", "s", "b", "no markers"},
        {"<p>[^SUBJECT^]</p>", "", "", "[ ]"}, // "&nbsp" read as a browser does
        {"<p>[^SUBJECT^]</p>", "none", "", "[]"},
        {"<p>[^BODY^]</p>", "", "none", "[]"},
        {"<p>[^BODY^]</p>", "", "", "[ ]"},
    };
    for (const Case& c : cases) {
        ::CShowHtmlDlg* viewer = Make(c.htmlTemplate);
        viewer->SetCaption(c.subject);
        viewer->SetBody(c.body);
        viewer->WriteHtml();
        ASSERT_TRUE(Read(viewer));
        EXPECT_EQ(viewer->Browser().toPlainText(), c.expected) << c.htmlTemplate;
    }
}

TEST_F(CShowHtmlDlg, CaptionWithAndWithoutAGroupName)
{
    ::CShowHtmlDlg* viewer = Make();
    EXPECT_EQ(viewer->windowTitle(), QString::fromUtf8("新闻与公告"));
    viewer->SetCaption(Gbk("新闻"));
    EXPECT_EQ(viewer->windowTitle(), QString::fromUtf8("新闻-"));
    directory.groupNames[{2048, 7}] = Gbk("公告");
    viewer->SetCaption("");
    EXPECT_EQ(viewer->windowTitle(), QString::fromUtf8("-公告"));

    directory.services.clear();
    ::CShowHtmlDlg* orphan = Make();
    orphan->SetCaption("title");
    EXPECT_EQ(orphan->windowTitle(), QString::fromUtf8("新闻与公告"))
        << "without its service the caption stays";
}

TEST_F(CShowHtmlDlg, ThePageIsWrittenOnceAndLinksLeaveIt)
{
    ::CShowHtmlDlg* viewer = Make("<body>^BODY^</body>");
    viewer->SetCaption("s");
    viewer->SetBody(
        "<p><a href=\"http://127.0.0.1/more\">more</a></p><p><a href=\"javascript:x()\">js</a></p>");
    viewer->Show();
    viewer->Show(); // brought to the front again
    EXPECT_EQ(viewer->GetWriteCount(), 1);
    ASSERT_TRUE(Read(viewer));
    QApplication::processEvents();
    ::CIe& browser = viewer->Browser();
    for (const char* href : {"http://127.0.0.1/more", "javascript:x()"}) {
        for (int y = 0, done = 0; y < browser.viewport()->height() && !done; y += 2)
            for (int x = 0; x < browser.viewport()->width() && !done; x += 2)
                if (browser.anchorAt(QPoint(x, y)) == href) {
                    QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, QPoint(x, y));
                    done = 1;
                }
    }
    EXPECT_EQ(opener.urls, (std::vector<std::string>{"http://127.0.0.1/more"}));
    EXPECT_EQ(viewer->GetWriteCount(), 1) << "following a link does not write the page again";
    EXPECT_TRUE(browser.toPlainText().contains("more"));
    viewer->SetBody("other");
    viewer->Show();
    EXPECT_EQ(viewer->GetWriteCount(), 2);
}

TEST_F(CShowHtmlDlg, ClosingReportsToTheServiceAndFreesTheViewer)
{
    QPointer<::CShowHtmlDlg> viewer = Make();
    viewer->Show();
    EXPECT_TRUE(viewer->close());
    ASSERT_EQ(service.closed.size(), 1u);
    EXPECT_EQ(service.closed[0], static_cast<IHtmlViewer*>(viewer.data()));
    RunDeferredDeletes();
    EXPECT_TRUE(viewer.isNull()) << "a closed viewer is freed";

    service.destroyOnClose = false; // a service that only forgets it
    QPointer<::CShowHtmlDlg> kept = Make();
    kept->Show();
    QTest::keyClick(kept.data(), Qt::Key_Escape);
    EXPECT_EQ(service.closed.size(), 2u);
    RunDeferredDeletes();
    EXPECT_TRUE(kept.isNull());

    directory.services.clear(); // the service has gone: the viewer still goes
    QPointer<::CShowHtmlDlg> orphan = Make();
    orphan->Show();
    orphan->close();
    RunDeferredDeletes();
    EXPECT_TRUE(orphan.isNull());
    EXPECT_EQ(service.closed.size(), 2u);
}

TEST_F(CShowHtmlDlg, DestroyFreesWithoutAskingTheService)
{
    QPointer<::CShowHtmlDlg> viewer = Make();
    viewer->Show();
    viewer->Destroy();
    viewer->Destroy();
    EXPECT_FALSE(viewer->isVisible());
    RunDeferredDeletes();
    EXPECT_TRUE(viewer.isNull());
    EXPECT_TRUE(service.closed.empty());

    QPointer<::CShowHtmlDlg> hidden = Make();
    hidden->Destroy(); // never shown
    RunDeferredDeletes();
    EXPECT_TRUE(hidden.isNull());
}

} // namespace suites
