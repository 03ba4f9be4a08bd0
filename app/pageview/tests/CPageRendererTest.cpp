// What the pages' child does with a page, in this process: every name Qt
// asks for answered from what it was handed or with a transparent pixel,
// never by Qt itself; a page as pages are written read as Qt reads it whole;
// the pictures it is handed decoded within the page's pixels and sides; the
// links' places; a selection copied; the part in view drawn as asked.
#include "app/pageview/CPageRenderer.h"

#include "testsupport/HostilePages.h"
#include "testsupport/OpenWatch.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/TempFolder.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QTextDocument>
#include <bit>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using namespace page_protocol;

namespace {

Page PageOf(const std::string& markup, const std::string& base = "")
{
    Page page;
    page.page = 1;
    page.font = QFont().toString().toStdString();
    page.width = 400;
    page.height = 300;
    page.base = base;
    page.text = 0xFF000000;
    page.background = 0xFFFFFFFF;
    page.link = 0xFF0000FF;
    page.highlight = 0xFF3399FF;
    page.highlightedText = 0xFFFFFFFF;
    page.maxPicturePixels = 4 << 20;
    page.maxPictureSides = 1000000;
    page.markup = markup;
    return page;
}

std::string Png(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour.rgb());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

bool IsPlaceholder(const QVariant& image)
{
    return image.typeId() == QMetaType::QImage && image.value<QImage>().size() == QSize(1, 1) &&
           qAlpha(image.value<QImage>().pixel(0, 0)) == 0;
}

// The drawing's pixel at (x, y), in the screen's pixels.
QColor PixelOf(const Drawn& drawn, int x, int y)
{
    std::uint32_t value = 0;
    std::memcpy(&value, drawn.Pixels().data() + 4 * (std::size_t(y) * drawn.width + x), 4);
    static_assert(std::endian::native == std::endian::little);
    return QColor::fromRgba(value);
}

bool HasRed(const Drawn& drawn)
{
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x)
            if (PixelOf(drawn, x, y) == QColor(Qt::red))
                return true;
    return false;
}

} // namespace

// Mended (in the view that did this before): for a name the view did not
// serve, Qt served it itself: it opened a file's address and a bare path, and
// decoded a "data:" picture. Asked through the page's document, whatever the
// page left in it, each gets the empty value: nothing opened, nothing decoded.
TEST(CPageRenderer, QtServesNoNameItself)
{
    CTempFolder folder;
    {
        std::ofstream(folder / "red.png", std::ios::binary) << Png(40, 40);
    }
    ASSERT_TRUE(shared_folder_test::RunTool("/usr/bin/mkfifo", {folder / "pipe"}));
    const COpenWatch watch(folder / "pipe");
    CPageRenderer renderer;
    renderer.Read(PageOf("<p>x</p>"));
    for (const std::string& name :
         {"file://" + (folder / "red.png"), folder / "red.png", "file://" + (folder / "pipe"),
          folder / "pipe", page_test::DeclaringDataPicture(5500)}) {
        SCOPED_TRACE(name.substr(0, 80));
        const QUrl url(QString::fromStdString(name));
        EXPECT_TRUE(IsPlaceholder(renderer.Document()->resource(QTextDocument::StyleSheetResource, url)));
        EXPECT_TRUE(IsPlaceholder(renderer.Document()->resource(QTextDocument::ImageResource, url)));
        EXPECT_FALSE(watch.PipeOpened());
    }
}

// A page as pages are written: the document of its markup is the one Qt
// makes of the page itself, and its text is what a user may copy.
TEST(CPageRenderer, ANormalPageReadsAsQtReadsIt)
{
    const QString page = QString::fromUtf8(
        "<html><head><title>通知</title></head><body id=1><div align=center><font size=4 "
        "color=red><b>公告</b></font></div><p>第一段 with <a href=\"http://127.0.0.1:9/a\">a link</a> &amp; "
        "more<br>second line<table border=1 width=\"100%\"><tr><th>代码<th>名称<tr><td>600000<td>浦发银行"
        "</table><ul><li>one<li>two</ul><pre>  kept   as\n  written</pre></body></html>");
    CPageRenderer renderer;
    const LaidOut laidOut = renderer.Read(PageOf(page.toStdString()));
    QTextDocument reference;
    reference.setDefaultFont(QFont());
    reference.setHtml(page);
    EXPECT_EQ(renderer.Document()->toHtml().toStdString(), reference.toHtml().toStdString());
    EXPECT_TRUE(laidOut.hasText);
    EXPECT_EQ(laidOut.text, reference.toPlainText().toStdString());
    EXPECT_GT(laidOut.height, 0);
}

// The links' places: a point inside the one rectangle of each link, its
// address as written; a link broken over lines has one a line.
TEST(CPageRenderer, EachLinkHasItsPlaces)
{
    CPageRenderer renderer;
    const LaidOut laidOut = renderer.Read(
        PageOf("<p><a href=\"http://127.0.0.1/x\">one</a></p><p>text <a href=\"rel.html\">two</a></p>"
               "<p style=\"width:60px\"><a href=\"long\">" +
               std::string(200, 'w').insert(100, " ") + "</a></p>"));
    ASSERT_GE(laidOut.links.size(), 3u);
    EXPECT_EQ(laidOut.links[0].address, "http://127.0.0.1/x");
    EXPECT_EQ(laidOut.links[1].address, "rel.html");
    EXPECT_GT(laidOut.links[1].y, laidOut.links[0].y);
    EXPECT_GT(laidOut.links[1].x, laidOut.links[0].x) << "after its paragraph's text";
    EXPECT_GE(std::count_if(laidOut.links.begin(), laidOut.links.end(),
                            [](const Link& link) { return link.address == "long"; }),
              2);
    for (const Link& link : laidOut.links) {
        EXPECT_GT(link.width, 0);
        EXPECT_GT(link.height, 0);
    }
}

// A picture handed is decoded and laid out; the names Qt asked for that it
// was not handed are told once (http ones); a picture past the page's pixels
// or sides, or no picture, is not shown and says why.
TEST(CPageRenderer, PicturesAreTakenWithinThePagesBounds)
{
    const std::string base = "http://127.0.0.1:9/dir/page.html";
    CPageRenderer renderer;
    Page page = PageOf("<p><img src=\"a.png\"><img src=\"tall.png\" width=\"9000\"><img src=\"big.png\">"
                       "<img src=\"bad.png\"></p><p style=\"background-image:url(file:///x.png)\">x</p>",
                       base);
    page.pictures = {{"a.png", -1, -1}, {"tall.png", 9000, -1}, {"big.png", -1, -1}, {"bad.png", -1, -1}};
    page.maxPicturePixels = 1200;
    const LaidOut first = renderer.Read(page);
    const std::string dir = "http://127.0.0.1:9/dir/";
    EXPECT_EQ(first.names,
              (std::vector<std::string>{dir + "a.png", dir + "tall.png", dir + "big.png", dir + "bad.png"}));
    const LaidOut shown = renderer.TakePictures({1, {{dir + "a.png", Png(10, 10)}}});
    ASSERT_EQ(shown.pictures.size(), 1u);
    EXPECT_EQ(shown.pictures[0].state, LaidOut::PictureState::Shown);
    EXPECT_TRUE(shown.names.empty()) << "told once";
    EXPECT_EQ(renderer.Document()
                  ->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(dir + "a.png")))
                  .value<QImage>()
                  .size(),
              QSize(10, 10));
    // Three in one layout: 9000 wide and 9000 * 1000 down, past the million
    // of sides; past the pixels; no picture.
    const LaidOut rest = renderer.TakePictures({1,
                                                {{dir + "tall.png", Png(1, 1000)},
                                                 {dir + "big.png", Png(40, 40)},
                                                 {dir + "bad.png", "not a picture"}}});
    ASSERT_EQ(rest.pictures.size(), 3u);
    EXPECT_EQ(rest.pictures[0].state, LaidOut::PictureState::OverSides);
    EXPECT_EQ(rest.pictures[0].height, 1000);
    EXPECT_LT(rest.height, 1000000);
    EXPECT_EQ(rest.pictures[1].state, LaidOut::PictureState::OverPixels);
    EXPECT_EQ(rest.pictures[2].state, LaidOut::PictureState::Unreadable);
}

// The part in view, drawn at the scale asked, with the picture handed; a
// selection of everything copies the page's text.
TEST(CPageRenderer, ThePartInViewIsDrawnAndASelectionCopied)
{
    const std::string base = "http://127.0.0.1:9/page.html";
    CPageRenderer renderer;
    Page page = PageOf("<p>first</p><p><img src=\"red.png\"></p><p>last</p>", base);
    page.pictures = {{"red.png", -1, -1}};
    renderer.Read(page);
    renderer.TakePictures({1, {{"http://127.0.0.1:9/red.png", Png(30, 30)}}});
    const Drawn drawn = renderer.Draw({1, 0, 0, 100, 80, 2});
    EXPECT_EQ(drawn.width, 200);
    EXPECT_EQ(drawn.height, 160);
    EXPECT_EQ(drawn.Pixels().size(), 4u * 200 * 160);
    EXPECT_TRUE(HasRed(drawn));
    EXPECT_EQ(PixelOf(drawn, 199, 159), QColor(Qt::white));
    // Scrolled past the picture: none of it.
    EXPECT_FALSE(HasRed(renderer.Draw({1, 0, 200, 100, 80, 1})));

    EXPECT_TRUE(renderer.Copy().text.empty());
    EXPECT_TRUE(renderer.Select({1, Select::Action::All, 0, 0}).any);
    const std::string copied = renderer.Copy().text;
    EXPECT_NE(copied.find("first"), std::string::npos) << copied;
    EXPECT_NE(copied.find("last"), std::string::npos) << copied;
    EXPECT_FALSE(renderer.Select({1, Select::Action::None, 0, 0}).any);
    // A press and a move over the first word select it.
    renderer.Select({1, Select::Action::Press, 4, 8});
    EXPECT_TRUE(renderer.Select({1, Select::Action::Move, 200, 8}).any);
    EXPECT_EQ(renderer.Copy().text, "first");
}

// A request that does not read is answered with nothing, and said.
TEST(CPageRenderer, ARequestThatDoesNotReadIsNotAnswered)
{
    CPageRenderer renderer;
    std::string why;
    const std::string frame = Encode(PageOf("<p>x</p>"));
    EXPECT_TRUE(renderer.Answer(Kind::Page, std::string_view(frame).substr(kHeadBytes, 10), &why).empty());
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(renderer.Answer(Kind::LaidOut, "", &why).empty());
    EXPECT_FALSE(renderer.Answer(Kind::Page, std::string_view(frame).substr(kHeadBytes), &why).empty());
}
