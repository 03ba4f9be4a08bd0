#include "app/pageview/CPageRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

using namespace page_protocol;

// What a name the child was not handed is answered with: a transparent pixel,
// which Qt reads as no sheet too. Given nothing, or an image it cannot draw,
// Qt would load the name itself: open a file of that name, decode a "data:"
// address.
const QImage& Placeholder()
{
    static const QImage image = [] {
        QImage pixel(1, 1, QImage::Format_ARGB32);
        pixel.fill(Qt::transparent);
        return pixel;
    }();
    return image;
}

bool IsHttp(const QUrl& url)
{
    return (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

// A text of UTF-8 cut at `bytes`, no character cut in two.
std::string CutUtf8(const QByteArray& text, std::size_t bytes)
{
    std::size_t length = std::min<std::size_t>(bytes, static_cast<std::size_t>(text.size()));
    while (length > 0 && length < static_cast<std::size_t>(text.size()) &&
           (static_cast<unsigned char>(text[static_cast<qsizetype>(length)]) & 0xC0) == 0x80)
        --length;
    return std::string(text.constData(), length);
}

std::int32_t Pixels(qreal length)
{
    if (!(length >= 0))
        return 0;
    return static_cast<std::int32_t>(std::min<qreal>(std::ceil(length), INT32_MAX));
}

} // namespace

// The page's document: every name Qt asks for answered from the pictures
// handed, else with the placeholder, the image names kept to be told.
class CPageRenderer::CDocument : public QTextDocument
{
public:
    QHash<QUrl, QImage> pictures;
    std::vector<std::string> asked;
    QSet<QString> askedSet;

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        // Of every kind the same: Qt keeps an answer by the name alone and
        // hands it out for any kind (an empty sheet, asked again as an image,
        // would be no picture, and Qt would open a file of that name).
        if (type != QTextDocument::ImageResource)
            return Placeholder();
        const QUrl absolute = baseUrl().isValid() ? baseUrl().resolved(name) : name;
        const auto found = pictures.constFind(absolute);
        if (found != pictures.constEnd())
            return *found;
        const QString written = name.toString();
        if (!name.isEmpty() && absolute != baseUrl() && IsHttp(absolute) && !askedSet.contains(written) &&
            asked.size() < Bounds::kNames &&
            written.size() <= static_cast<qsizetype>(Bounds::kAddressBytes)) {
            askedSet.insert(written);
            asked.push_back(written.toStdString());
        }
        return Placeholder();
    }
};

void CPageRenderer::WarmUp()
{
    QFontDatabase::families();
    QImageReader::supportedImageFormats();
    CPageRenderer renderer;
    Page page;
    page.width = 200;
    page.height = 100;
    page.markup = "<p>x <b>x</b> <i>\xE4\xB8\xAD\xE6\x96\x87</i></p>";
    renderer.Read(page);
    renderer.Draw({0, 0, 0, 20, 20, 1});
}

CPageRenderer::CPageRenderer() = default;
CPageRenderer::~CPageRenderer() = default;

QTextDocument* CPageRenderer::Document() const
{
    return m_document.get();
}

LaidOut CPageRenderer::Read(const Page& page)
{
    m_page = page;
    m_page.markup.clear();
    m_picturePixels = 0;
    m_pictureSides = 0;
    // Qt takes a link's colour from the application's palette as it reads the markup.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Text, QColor::fromRgba(page.text));
    palette.setColor(QPalette::Base, QColor::fromRgba(page.background));
    palette.setColor(QPalette::Link, QColor::fromRgba(page.link));
    palette.setColor(QPalette::Highlight, QColor::fromRgba(page.highlight));
    palette.setColor(QPalette::HighlightedText, QColor::fromRgba(page.highlightedText));
    QGuiApplication::setPalette(palette);
    m_selection = QTextCursor();
    m_document = std::make_unique<CDocument>();
    m_document->setUndoRedoEnabled(false);
    QFont font;
    if (!page.font.empty())
        font.fromString(QString::fromStdString(page.font));
    m_document->setDefaultFont(font);
    m_document->setDocumentMargin(page.margin);
    m_document->setDefaultStyleSheet(QString::fromStdString(page.sheet));
    m_document->setBaseUrl(QUrl(QString::fromStdString(page.base)));
    m_document->setTextWidth(page.width);
    m_document->setHtml(QString::fromUtf8(page.markup.data(), static_cast<qsizetype>(page.markup.size())));
    m_selection = QTextCursor(m_document.get());
    return Layout(true);
}

namespace {

// What is answered before a page was read: nothing of one.
LaidOut NoPage(std::uint32_t page)
{
    LaidOut laidOut;
    laidOut.page = page;
    return laidOut;
}

} // namespace

LaidOut CPageRenderer::TakePictures(const Pictures& pictures)
{
    if (!m_document)
        return NoPage(pictures.page);
    std::vector<LaidOut::PictureTaken> taken;
    for (const Picture& picture : pictures.pictures) {
        const QUrl absolute(QString::fromStdString(picture.address));
        QImage image;
        QSize size;
        const LaidOut::PictureState state = Decode(picture.bytes, absolute, &image, &size);
        if (state == LaidOut::PictureState::Shown) {
            // In the document's own resources, which Qt looks at before what
            // it keeps of an answer it was given (the placeholder, while the
            // picture was not there).
            m_document->pictures.insert(absolute, image);
            m_document->addResource(QTextDocument::ImageResource, absolute, image);
        }
        taken.push_back({state, size.width(), size.height()});
    }
    m_document->markContentsDirty(0, m_document->characterCount());
    LaidOut laidOut = Layout(false);
    laidOut.pictures = std::move(taken);
    return laidOut;
}

LaidOut CPageRenderer::Resize(const page_protocol::Resize& resize)
{
    if (!m_document)
        return NoPage(resize.page);
    m_page.width = resize.width;
    m_page.height = resize.height;
    m_document->setTextWidth(resize.width);
    return Layout(false);
}

// The layout whole, and what the driver shows and follows of it: the
// document's sides, the links' places, the names Qt asked for.
LaidOut CPageRenderer::Layout(bool withText)
{
    LaidOut laidOut;
    laidOut.page = m_page.page;
    QAbstractTextDocumentLayout* layout = m_document->documentLayout();
    const QSizeF size = layout->documentSize();
    laidOut.width = Pixels(size.width());
    laidOut.height = Pixels(size.height());
    std::size_t addressBytes = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* lines = block.layout();
        if (lines == nullptr)
            continue;
        const QPointF at = layout->blockBoundingRect(block).topLeft();
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment part = fragment.fragment();
            const QTextCharFormat format = part.charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            const std::string address = format.anchorHref().toStdString();
            const int from = part.position() - block.position();
            const int to = from + part.length();
            for (int i = 0; i < lines->lineCount(); ++i) {
                const QTextLine line = lines->lineAt(i);
                const int lineFrom = std::max(from, line.textStart());
                const int lineTo = std::min(to, line.textStart() + line.textLength());
                if (lineFrom >= lineTo)
                    continue;
                if (laidOut.links.size() >= Bounds::kLinks || address.size() > Bounds::kAddressBytes ||
                    addressBytes + address.size() > Bounds::kLinkAddressBytes)
                    break;
                const qreal left = line.cursorToX(lineFrom);
                const qreal right = line.cursorToX(lineTo);
                Link link;
                link.x = static_cast<std::int32_t>(std::floor(at.x() + std::min(left, right)));
                link.y = static_cast<std::int32_t>(std::floor(at.y() + line.y()));
                link.width = Pixels(std::abs(right - left));
                link.height = Pixels(line.height());
                link.address = address;
                addressBytes += address.size();
                laidOut.links.push_back(std::move(link));
            }
        }
    }
    laidOut.names = std::exchange(m_document->asked, {});
    if (withText) {
        laidOut.hasText = true;
        laidOut.text = CutUtf8(m_document->toPlainText().toUtf8(), Bounds::kTextBytes);
    }
    return laidOut;
}

// A few bytes may declare a picture of any size: its size is read first,
// and it is decoded only within the page's pixels and the sides Qt lays the
// page's pictures out at.
LaidOut::PictureState CPageRenderer::Decode(const std::string& bytes, const QUrl& absolute, QImage* image,
                                            QSize* size)
{
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    *size = reader.size();
    if (!size->isValid())
        return LaidOut::PictureState::Unreadable;
    const std::int64_t pixels = std::int64_t{size->width()} * size->height();
    if (m_picturePixels + pixels > m_page.maxPicturePixels)
        return LaidOut::PictureState::OverPixels;
    const double sides = LaidOutSides(*size, absolute);
    if (m_pictureSides + sides > m_page.maxPictureSides)
        return LaidOut::PictureState::OverSides;
    *image = reader.read();
    if (image->isNull())
        return LaidOut::PictureState::Unreadable;
    m_picturePixels += pixels;
    m_pictureSides += sides;
    return LaidOut::PictureState::Shown;
}

// The width and height Qt lays the page's pictures of `absolute` out at with
// a picture of `picture`'s size, all together: the sides the page gives, a
// side it does not give scaled from the other by the picture's, the
// picture's own where it gives neither. An address none of the page's
// pictures resolves to (Qt asked for it as it wrote it otherwise) is taken as
// named by each of them.
double CPageRenderer::LaidOutSides(const QSize& picture, const QUrl& absolute) const
{
    const double pictureWidth = std::max(picture.width(), 1);
    const double pictureHeight = std::max(picture.height(), 1);
    const QUrl base(QString::fromStdString(m_page.base));
    auto sides = [&](bool all) {
        double sum = 0;
        for (const NamedPicture& named : m_page.pictures) {
            const QUrl name(QString::fromStdString(named.address));
            if (!all && (base.isValid() ? base.resolved(name) : name) != absolute)
                continue;
            double width = named.width;
            double height = named.height;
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

Drawn CPageRenderer::Draw(const page_protocol::Draw& draw) const
{
    Drawn drawn;
    drawn.page = draw.page;
    drawn.x = draw.x;
    drawn.y = draw.y;
    drawn.width = Scaled(draw.width, draw.scale);
    drawn.height = Scaled(draw.height, draw.scale);
    if (drawn.width <= 0 || drawn.height <= 0) {
        drawn.width = drawn.height = 0;
        return drawn;
    }
    QImage canvas(drawn.width, drawn.height, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(draw.scale);
    canvas.fill(QColor::fromRgba(m_page.background));
    if (m_document) {
        QPainter painter(&canvas);
        painter.translate(-draw.x, -draw.y);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(draw.x, draw.y, draw.width, draw.height);
        context.palette = QGuiApplication::palette();
        context.palette.setColor(QPalette::Text, QColor::fromRgba(m_page.text));
        if (m_selection.hasSelection()) {
            QAbstractTextDocumentLayout::Selection selection;
            selection.cursor = m_selection;
            selection.format.setBackground(QColor::fromRgba(m_page.highlight));
            selection.format.setForeground(QColor::fromRgba(m_page.highlightedText));
            context.selections.append(selection);
        }
        painter.setClipRect(context.clip);
        m_document->documentLayout()->draw(&painter, context);
    }
    drawn.pixels.resize(std::size_t{4} * static_cast<std::size_t>(drawn.width) *
                        static_cast<std::size_t>(drawn.height));
    char* out = drawn.pixels.data();
    for (int y = 0; y < drawn.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(canvas.constScanLine(y));
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, row, std::size_t{4} * static_cast<std::size_t>(drawn.width));
            out += std::size_t{4} * static_cast<std::size_t>(drawn.width);
        } else {
            for (int x = 0; x < drawn.width; ++x)
                for (int shift = 0; shift < 32; shift += 8)
                    *out++ = static_cast<char>((row[x] >> shift) & 0xFF);
        }
    }
    return drawn;
}

Selected CPageRenderer::Select(const page_protocol::Select& select)
{
    Selected selected{select.page};
    if (!m_document)
        return selected;
    const int position = m_document->documentLayout()->hitTest(QPointF(select.x, select.y), Qt::FuzzyHit);
    switch (select.action) {
    case page_protocol::Select::Action::Press:
        if (position >= 0)
            m_selection.setPosition(position);
        break;
    case page_protocol::Select::Action::Move:
        if (position >= 0)
            m_selection.setPosition(position, QTextCursor::KeepAnchor);
        break;
    case page_protocol::Select::Action::All:
        m_selection.select(QTextCursor::Document);
        break;
    case page_protocol::Select::Action::None:
        m_selection.clearSelection();
        break;
    }
    selected.any = m_selection.hasSelection();
    return selected;
}

Text CPageRenderer::Copy() const
{
    Text text;
    text.page = m_page.page;
    if (m_document && m_selection.hasSelection())
        text.text = CutUtf8(QTextDocumentFragment(m_selection).toPlainText().toUtf8(), Bounds::kTextBytes);
    return text;
}

std::string CPageRenderer::Answer(Kind kind, std::string_view body, std::string* why)
{
    switch (kind) {
    case Kind::Page:
        if (const auto page = DecodePage(body, why))
            return Encode(Read(*page));
        break;
    case Kind::Pictures:
        if (const auto pictures = DecodePictures(body, why))
            return Encode(TakePictures(*pictures));
        break;
    case Kind::Resize:
        if (const auto resize = DecodeResize(body, why))
            return Encode(Resize(*resize));
        break;
    case Kind::Draw:
        if (const auto draw = DecodeDraw(body, why))
            return Encode(Draw(*draw));
        break;
    case Kind::Select:
        if (const auto select = DecodeSelect(body, why))
            return Encode(Select(*select));
        break;
    case Kind::Copy:
        if (DecodeCopy(body, why))
            return Encode(Copy());
        break;
    default:
        *why = "a request of kind " + std::to_string(static_cast<unsigned>(kind)) + ", none it answers";
        break;
    }
    return {};
}
