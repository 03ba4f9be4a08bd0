// libFuzzer target: any text through CPageMarkup::Build, as the view builds a
// page given as text (no address) or fetched (an http address), and laid
// out in a view of the usual width or a narrow one (a line of a few
// characters), the choices the input's first byte. What it writes holds every bound of PageMarkup.h,
// built again gives itself, and Qt lays it out within a second, asking for no
// name but an http(s) address, to a document within Qt's range of
// coordinates; and the pages' child's entry (its renderer, answering the
// view's frames) reads it, tells only http(s) names, and draws it. A failed
// check aborts with what it found.
#include "app/PageMarkup.h"
#include "app/pageview/CPageRenderer.h"
#include "app/tests/PageShape.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The longest Qt may take to lay a built page out, in the processor's time.
constexpr long long kLayoutBoundMs = 1000;
// The most pixels of a document Qt lays out on: past 2^23 its layout of a
// line makes no more progress (a margin of 8,500,000 pixels is never laid
// out), and past 2^25 its fixed-point coordinates turn negative.
constexpr qreal kCoordinateRange = 1 << 23;
// The address of a page fetched.
const char* const kPageAddress = "http://127.0.0.1/fuzz/page.html";

[[noreturn]] void Fail(const char* what, std::string_view html)
{
    std::fprintf(stderr, "%s\nthe markup (%zu bytes): %.2000s\n", what, html.size(),
                 std::string(html).c_str());
    std::abort();
}

// A document that answers Qt's loads as the view does (a transparent pixel,
// an empty sheet) and fails on a name that is no http(s) address.
class CCheckedDocument : public QTextDocument
{
public:
    explicit CCheckedDocument(const std::string& html) : m_html(html) {}

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        // An image without a name Qt asks for by an empty one, which names nothing.
        const QUrl absolute = baseUrl().resolved(name);
        if (!name.isEmpty() &&
            ((absolute.scheme() != "http" && absolute.scheme() != "https") || absolute.host().isEmpty()))
            Fail(("Qt asked for " + name.toString().toStdString()).c_str(), m_html);
        if (type != QTextDocument::ImageResource)
            return QByteArray();
        QImage pixel(1, 1, QImage::Format_ARGB32);
        pixel.fill(Qt::transparent);
        return pixel;
    }

private:
    const std::string& m_html;
};

// Qt's rich text lays the page out and draws it.
void LayOut(const std::string& html, bool fetched, qreal width)
{
    CCheckedDocument document(html);
    document.setTextWidth(width);
    if (fetched)
        document.setBaseUrl(QUrl(kPageAddress));
    document.setHtml(QString::fromStdString(html));
    const QSizeF size = document.documentLayout()->documentSize();
    if (!(size.width() >= 0 && size.height() >= 0 && size.width() < kCoordinateRange &&
          size.height() < kCoordinateRange))
        Fail(("a document of " + std::to_string(size.width()) + " x " + std::to_string(size.height()) +
              " pixels")
                 .c_str(),
             html);
    QImage canvas(600, 400, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    document.drawContents(&painter, QRectF(0, 0, 600, 400));
}

// The child's entry: the page's frame answered with its layout, which names
// only http(s) addresses, and the part in view drawn.
void Answer(const std::string& html, bool fetched, qreal width)
{
    using namespace page_protocol;
    Page page;
    page.page = 1;
    page.width = static_cast<std::int32_t>(width);
    page.height = 400;
    page.base = fetched ? kPageAddress : "";
    page.maxPicturePixels = 4 << 20;
    page.maxPictureSides = 1000000;
    page.markup = html;
    CPageRenderer renderer;
    std::string why;
    const std::string frame = Encode(page);
    const std::string answer = renderer.Answer(Kind::Page, std::string_view(frame).substr(kHeadBytes), &why);
    const std::optional<LaidOut> laidOut = DecodeLaidOut(std::string_view(answer).substr(kHeadBytes), &why);
    if (!laidOut)
        Fail(("the child's answer does not read: " + why).c_str(), html);
    const QUrl base(QString::fromStdString(page.base));
    for (const std::string& name : laidOut->names) {
        const QUrl absolute = base.resolved(QUrl(QString::fromStdString(name)));
        if ((absolute.scheme() != "http" && absolute.scheme() != "https") || absolute.host().isEmpty())
            Fail(("the child tells of " + name).c_str(), html);
    }
    const Drawn drawn = renderer.Draw({1, 0, 0, page.width, page.height, 1});
    if (drawn.Pixels().size() != std::size_t{4} * static_cast<std::size_t>(page.width) * 400)
        Fail("the child drew another size than asked", html);
}

void CheckBounds(const std::string& html)
{
    const page_test::PageShape shape = page_test::ShapeOf(html);
    if (!shape.closed)
        Fail("not closed", html);
    if (html.size() > PageBounds::kBytes)
        Fail("past the bytes", html);
    if (shape.elements + shape.texts > PageBounds::kNodes)
        Fail("past the nodes", html);
    if (shape.attributes > PageBounds::kAttributes)
        Fail("past the attributes", html);
    if (shape.elementAttributes > PageBounds::kElementAttributes)
        Fail("past the attributes of an element", html);
    if (shape.depth > PageBounds::kDepth)
        Fail("past the depth", html);
    std::size_t images = 0;
    for (std::size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1))
        ++images;
    if (images > PageBounds::kImages)
        Fail("past the images", html);
    std::size_t sheets = 0;
    for (std::size_t at = html.find("<style>"); at != std::string::npos; at = html.find("<style>", at + 1))
        sheets += html.find("</style>", at) - at - 7;
    if (sheets > PageBounds::kStyleBytes)
        Fail("past the style sheets' bytes", html);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's warnings on the fonts of the scripts a text holds would flood the output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool fetched = (data[0] & 1) != 0;
    const qreal width = (data[0] & 2) != 0 ? 40 : 600;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const CPageMarkup::Base base = fetched ? CPageMarkup::Base::Http : CPageMarkup::Base::None;
    const std::string html = CPageMarkup::Build(text, base).Html();
    CheckBounds(html);
    if (CPageMarkup::Build(html, base).Html() != html)
        Fail(("built again it gives another:\n" + CPageMarkup::Build(html, base).Html()).c_str(), html);

    // The first layout of a script's characters loads its fonts, once in a
    // process: the second one is the page's cost, the processor's time it
    // takes (a loaded machine holds the process back for as long as it likes).
    for (int round = 0; round < 2; ++round) {
        const std::clock_t start = std::clock();
        LayOut(html, fetched, width);
        const auto ms = static_cast<long long>((std::clock() - start) * 1000 / CLOCKS_PER_SEC);
        if (round == 1 && ms > kLayoutBoundMs)
            Fail(("Qt took " + std::to_string(ms) + " ms to lay it out").c_str(), html);
    }
    Answer(html, fetched, width);
    return 0;
}
