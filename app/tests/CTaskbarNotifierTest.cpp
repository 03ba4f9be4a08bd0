// One notice pop-up: its states and timers driven by hand, the stay (negative:
// until clicked), a new text in each state, the click report, the skin's shape
// and the text's look.
#include "app/CTaskbarNotifier.h"

#include "app/tests/ShellTestSupport.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

using namespace app_test;

namespace {

class CTaskbarNotifierFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto timers = std::make_unique<CFakeTimerSet>();
        this->timers = timers.get();
        notifier.SetTimers(std::move(timers));
        notifier.SetScreenSource([this] { return screen; });
    }
    // Fires timer `id` until it stops; returns how often it fired.
    int Run(int id)
    {
        int fired = 0;
        while (timers->IsActive(id) && fired < 10000) {
            notifier.OnTimer(id);
            ++fired;
        }
        return fired;
    }

    CTaskbarNotifier notifier;
    CFakeTimerSet* timers = nullptr;
    ScreenAreas screen = ScreenWithTaskbar(TaskbarSide::Bottom);
};

// Whether any pixel of `rect` has exactly `color`.
bool HasPixelIn(const QImage& image, const QRect& rect, const QColor& color)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

// A skin of `size` in one colour with magenta corners of 3 x 3 pixels.
QImage CorneredSkin(QSize size, QColor body)
{
    QImage skin(size, QImage::Format_RGB32);
    skin.fill(body);
    QPainter painter(&skin);
    const QColor magenta = QColor::fromRgb(kNoticeMaskColor);
    for (QPoint corner : {QPoint(0, 0), QPoint(size.width() - 3, 0), QPoint(0, size.height() - 3),
                          QPoint(size.width() - 3, size.height() - 3)})
        painter.fillRect(QRect(corner, QSize(3, 3)), magenta);
    return skin;
}

} // namespace

TEST_F(CTaskbarNotifierFixture, SlidesInStaysAndSlidesOut)
{
    ASSERT_EQ(notifier.SkinSize(), QSize(200, 83));
    notifier.Show("hello", 1, 5, 10000);
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateAppearing);
    EXPECT_TRUE(notifier.isVisible());
    EXPECT_EQ(notifier.Placement(), TaskbarSide::Bottom);
    // 83 / 2 = 41 steps: one every 500 / 41 = 12 ms, in and out.
    EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerAppearing), 12);
    EXPECT_EQ(notifier.HideStepMs(), 12);
    EXPECT_EQ(notifier.StartPos(), QPoint(824, 728));
    EXPECT_EQ(notifier.geometry(), QRect(824, 728, 200, 83));

    notifier.OnTimer(CTaskbarNotifier::kTimerAppearing);
    EXPECT_EQ(notifier.geometry().topLeft(), QPoint(824, 726)); // 2 pixels a step
    EXPECT_EQ(Run(CTaskbarNotifier::kTimerAppearing), 42);      // 41 more moves, then the stop
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateShown);
    EXPECT_EQ(notifier.geometry().topLeft(), QPoint(824, 644));
    EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerWaiting), 10000);

    notifier.OnTimer(CTaskbarNotifier::kTimerWaiting);
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateDisappearing);
    EXPECT_FALSE(timers->IsActive(CTaskbarNotifier::kTimerWaiting));
    EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerDisappearing), 12);
    EXPECT_EQ(notifier.Kind(), 1); // still busy while it slides out
    EXPECT_EQ(Run(CTaskbarNotifier::kTimerDisappearing), 43);
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateHidden);
    EXPECT_FALSE(notifier.isVisible());
    EXPECT_EQ(notifier.Kind(), 0);
    EXPECT_EQ(notifier.Param(), 0);
    EXPECT_TRUE(timers->running.empty());
}

TEST_F(CTaskbarNotifierFixture, SlidesFromEachTaskbarSide)
{
    struct Case
    {
        TaskbarSide side;
        int stepMs;
        QPoint start;
        QPoint inView;
    };
    const Case cases[] = {
        {TaskbarSide::Bottom, 12, {824, 728}, {824, 644}},
        {TaskbarSide::Top, 12, {824, -43}, {824, 41}},
        {TaskbarSide::Left, 5, {-160, 685}, {40, 685}},
        {TaskbarSide::Right, 5, {984, 685}, {784, 685}},
    };
    for (const Case& c : cases) {
        screen = ScreenWithTaskbar(c.side);
        notifier.Show("side", 1, 0, 100);
        EXPECT_EQ(notifier.Placement(), c.side);
        EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerAppearing), c.stepMs) << static_cast<int>(c.side);
        EXPECT_EQ(notifier.geometry().topLeft(), c.start) << static_cast<int>(c.side);
        Run(CTaskbarNotifier::kTimerAppearing);
        EXPECT_EQ(notifier.geometry().topLeft(), c.inView) << static_cast<int>(c.side);
        notifier.Hide();
    }
}

// Mended: the stay was used as an unsigned period; a negative stay now keeps
// the notice until it is clicked.
TEST_F(CTaskbarNotifierFixture, NegativeStayKeepsTheNoticeUntilClicked)
{
    notifier.Show("server message", 1, 0, -1000);
    Run(CTaskbarNotifier::kTimerAppearing);
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateShown);
    EXPECT_TRUE(timers->running.empty()); // no stay timer runs out
    notifier.Show("again", 1, 0, -1000);
    EXPECT_TRUE(timers->running.empty());
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateShown);
    // A later notice with a stay lets it go again.
    notifier.Show("bounded", 1, 0, 3000);
    EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerWaiting), 3000);
}

TEST_F(CTaskbarNotifierFixture, NewTextInEveryState)
{
    notifier.Show("one", 1, 0, 1000);
    notifier.OnTimer(CTaskbarNotifier::kTimerAppearing);
    notifier.Show("two", 1, 0, 2000); // appearing: the slide goes on
    EXPECT_EQ(notifier.Text(), "two");
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateAppearing);
    EXPECT_EQ(notifier.geometry().topLeft(), QPoint(824, 726));
    Run(CTaskbarNotifier::kTimerAppearing);
    EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerWaiting), 2000);

    notifier.Show("three", 1, 0, 4000); // shown: the stay starts again
    EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerWaiting), 4000);

    notifier.OnTimer(CTaskbarNotifier::kTimerWaiting);
    for (int i = 0; i < 10; ++i)
        notifier.OnTimer(CTaskbarNotifier::kTimerDisappearing);
    EXPECT_EQ(notifier.geometry().topLeft(), QPoint(824, 664));
    notifier.Show("four", 3, 9, 5000); // disappearing: back in view, shown again
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateShown);
    EXPECT_FALSE(timers->IsActive(CTaskbarNotifier::kTimerDisappearing));
    EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerWaiting), 5000);
    EXPECT_EQ(notifier.geometry().topLeft(), QPoint(824, 645));
    EXPECT_EQ(notifier.Kind(), 3);
    EXPECT_EQ(notifier.Param(), 9);
    EXPECT_EQ(notifier.Text(), "four");
}

TEST_F(CTaskbarNotifierFixture, ClickHidesAndReportsKindAndParameter)
{
    std::vector<std::pair<int, int>> clicks;
    notifier.SetClickHandler([&](int kind, int param) {
        // Reported once the pop-up is free again.
        EXPECT_EQ(notifier.Kind(), 0);
        clicks.emplace_back(kind, param);
    });
    notifier.Show("click me", 2, 1234, -1000);
    Run(CTaskbarNotifier::kTimerAppearing);
    QTest::mouseClick(&notifier, Qt::RightButton, Qt::NoModifier, QPoint(100, 40));
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateShown); // only the left button counts
    QTest::mouseClick(&notifier, Qt::LeftButton, Qt::NoModifier, QPoint(100, 40));
    EXPECT_EQ(notifier.State(), CTaskbarNotifier::kStateHidden);
    EXPECT_TRUE(clicks.empty()); // posted, not called
    QCoreApplication::processEvents();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], std::make_pair(2, 1234));
}

// Mended: a skin narrower or lower than 2 pixels gave a slide of no steps and a
// division by zero; it is refused and the previous skin stays.
TEST_F(CTaskbarNotifierFixture, RefusesSkinsBelowTwoByTwo)
{
    CTempFolder folder;
    for (QSize size : {QSize(1, 1), QSize(1, 83), QSize(200, 1)}) {
        QImage tiny(size, QImage::Format_RGB32);
        tiny.fill(Qt::blue);
        const std::string file = folder / "tiny.bmp";
        ASSERT_TRUE(tiny.save(QString::fromStdString(file), "BMP"));
        EXPECT_FALSE(notifier.SetSkin(file)) << size.width() << "x" << size.height();
        EXPECT_EQ(notifier.SkinSize(), QSize(200, 83));
    }
    EXPECT_FALSE(notifier.SetSkin(folder / "missing.bmp"));
    EXPECT_EQ(notifier.SkinSize(), QSize(200, 83));

    QImage smallest(2, 2, QImage::Format_RGB32);
    smallest.fill(Qt::blue);
    ASSERT_TRUE(notifier.SetSkinImage(smallest));
    notifier.Show("small", 1, 0, 0);
    EXPECT_EQ(timers->Period(CTaskbarNotifier::kTimerAppearing), 500); // one step
}

namespace {

// A BMP of `width` x `height` pixels of 8 bits, run-length packed: its
// header, a palette and at once the end of the picture (every pixel 0), some
// 1,100 bytes however large the picture.
std::string PackedBmp(std::int32_t width, std::int32_t height)
{
    std::string bytes;
    auto u16 = [&](std::uint32_t v) {
        for (int i = 0; i < 2; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    constexpr std::uint32_t kPixelsAt = 14 + 40 + 256 * 4;
    const std::string pixels("\x00\x01", 2); // the end of the picture
    bytes += "BM";
    u32(kPixelsAt + static_cast<std::uint32_t>(pixels.size()));
    u32(0);
    u32(kPixelsAt);
    u32(40);
    u32(static_cast<std::uint32_t>(width));
    u32(static_cast<std::uint32_t>(height));
    u16(1);                                         // planes
    u16(8);                                         // bits per pixel
    u32(1);                                         // run-length packed, 8 bits
    u32(static_cast<std::uint32_t>(pixels.size())); // packed size
    u32(2835);                                      // pixels per metre
    u32(2835);
    u32(256); // colours
    u32(0);
    for (std::uint32_t colour = 0; colour < 256; ++colour)
        u32(colour * 0x010101u);
    return bytes + pixels;
}

} // namespace

// Mended: the skin was loaded with QImage from its path: a pipe in its place
// held the start (the user-interface thread) in its open, a link was followed,
// and a file of 1 KB could declare a picture of hundreds of MB. Each is
// refused with a line and the skin stays as it was.
TEST_F(CTaskbarNotifierFixture, ASkinFileThatIsNoPlainSmallPictureIsRefused)
{
    CTempFolder folder;
    const std::string small = folder / "small.bmp";
    {
        std::ofstream(small, std::ios::binary) << PackedBmp(120, 60);
    }
    ASSERT_TRUE(notifier.SetSkin(small)) << "a packed picture loads";
    EXPECT_EQ(notifier.SkinSize(), QSize(120, 60));

    const std::string large = folder / "large.bmp";
    {
        // 4,200 x 4,200 pixels: 17 MB as it is read, 70 MB as the skin.
        std::ofstream(large, std::ios::binary) << PackedBmp(4200, 4200);
    }
    const std::string fifo = folder / "fifo.bmp";
    ASSERT_TRUE(shared_folder_test::RunTool("/usr/bin/mkfifo", {fifo}));
    const std::string link = folder / "link.bmp";
    std::filesystem::create_symlink(small, link);
    const std::string longer = folder / "longer.bmp";
    {
        std::ofstream(longer, std::ios::binary) << std::string(CTaskbarNotifier::kMaxSkinFileBytes + 1, 'B');
    }
    for (const auto& [path, why] : {std::pair{large, "does not load"}, std::pair{fifo, "is no regular file"},
                                    std::pair{link, "is a link"}, std::pair{longer, "is longer than"}}) {
        const logcheck::CLogLines lines;
        EXPECT_FALSE(notifier.SetSkin(path)) << path;
        EXPECT_EQ(notifier.SkinSize(), QSize(120, 60)) << path;
        EXPECT_NE(lines.Since().find("skin " + path + " " + why), std::string::npos) << lines.Since();
    }
}

TEST_F(CTaskbarNotifierFixture, ShapeLeavesOutMagentaPixels)
{
    const QColor body(10, 120, 30);
    ASSERT_TRUE(notifier.SetSkinImage(CorneredSkin(QSize(100, 40), body)));
    const QRegion& shape = notifier.Shape();
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(2, 2)));
    EXPECT_FALSE(shape.contains(QPoint(99, 39)));
    EXPECT_TRUE(shape.contains(QPoint(3, 0)));
    EXPECT_TRUE(shape.contains(QPoint(50, 20)));
    EXPECT_EQ(notifier.mask(), shape);

    NoticeFace face = notifier.Face();
    const QImage image = RenderNotice(face, shape);
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(image.pixel(98, 38)), 0);
    EXPECT_EQ(image.pixelColor(50, 20), body);

    // The shape spans the width rounded down to a multiple of 4.
    ASSERT_TRUE(notifier.SetSkinImage(CorneredSkin(QSize(102, 40), body)));
    EXPECT_TRUE(notifier.Shape().contains(QPoint(99, 20)));
    EXPECT_FALSE(notifier.Shape().contains(QPoint(100, 20)));
}

TEST_F(CTaskbarNotifierFixture, DefaultSkinIsRoundedOnMagenta)
{
    const QImage skin = DefaultNoticeSkin();
    ASSERT_EQ(skin.size(), QSize(200, 83));
    EXPECT_EQ(skin.pixel(0, 0) | 0xFF000000, kNoticeMaskColor);
    EXPECT_EQ(skin.pixel(199, 82) | 0xFF000000, kNoticeMaskColor);
    const QRegion shape = NoticeSkinRegion(skin);
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(199, 0)));
    EXPECT_TRUE(shape.contains(QPoint(100, 0)));
    EXPECT_TRUE(shape.contains(QPoint(100, 41)));
    EXPECT_TRUE(shape.contains(QPoint(0, 41)));
}

TEST_F(CTaskbarNotifierFixture, TextInItsColourAndRedWhileHovered)
{
    notifier.SetTextColor(0xFFFFFF, 0x0000C8);
    notifier.SetTextRect(QRect(10, 20, 180, 43));
    notifier.Show(QStringLiteral("MMMM MMMM"), 1, 0, 1000);
    auto render = [&] {
        NoticeFace face = notifier.Face();
        face.font.setStyleStrategy(QFont::NoAntialias); // text pixels in their pure colour
        return RenderNotice(face, notifier.Shape());
    };
    const QColor white(255, 255, 255);
    const QColor red(200, 0, 0);
    QImage normal = render();
    EXPECT_TRUE(HasPixelIn(normal, notifier.TextRect(), white));
    EXPECT_FALSE(HasPixelIn(normal, notifier.TextRect(), red));
    EXPECT_FALSE(HasPixelIn(normal, QRect(0, 0, 200, 20), white)); // only inside the text rectangle

    QEnterEvent enter(QPointF(5, 30), QPointF(5, 30), QPointF(5, 30));
    QApplication::sendEvent(&notifier, &enter);
    EXPECT_TRUE(notifier.IsMouseOver());
    EXPECT_TRUE(notifier.Face().font.underline());
    QImage hovered = render();
    EXPECT_TRUE(HasPixelIn(hovered, notifier.TextRect(), red));
    EXPECT_FALSE(HasPixelIn(hovered, notifier.TextRect(), white));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&notifier, &leave);
    EXPECT_FALSE(notifier.IsMouseOver());
    EXPECT_FALSE(notifier.Face().font.underline());
}

TEST_F(CTaskbarNotifierFixture, LongTextEndsWithAnEllipsis)
{
    notifier.SetTextColor(0xFFFFFF, 0x0000C8);
    notifier.SetTextRect(QRect(10, 20, 180, 43));
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("word ");
    notifier.Show(text, 1, 0, 1000);
    // The pop-up grew as far as it may (four times its skin, in steps of the
    // slide: 83 + 248), its text rectangle with it, and the last line that
    // fits takes the ellipsis.
    EXPECT_EQ(notifier.SkinSize(), QSize(200, 331));
    EXPECT_EQ(notifier.TextRect(), QRect(10, 20, 180, 43 + 248));
    const auto lines = NoticeTextLines(text, notifier.Face().font, 180, notifier.TextRect().height());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    // Nothing is drawn outside the text rectangle, however long the text.
    NoticeFace face = notifier.Face();
    face.font.setStyleStrategy(QFont::NoAntialias);
    const QImage image = RenderNotice(face, notifier.Shape());
    const QImage skinOnly = RenderNotice(
        NoticeFace{face.skin, face.textRect, QString(), face.font, face.color, QString()}, notifier.Shape());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!face.textRect.contains(x, y)) {
                ASSERT_EQ(image.pixel(x, y), skinOnly.pixel(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_NE(image, skinOnly);
    // What the skin has no room for reads on in the pop-up's tip, as far as a
    // tip stays readable (its head, broken to the tip's width), shown although
    // the pop-up is never the active window.
    EXPECT_EQ(notifier.toolTip().remove(QLatin1Char('\n')), text.left(400) + QChar(0x2026));
    EXPECT_TRUE(notifier.testAttribute(Qt::WA_AlwaysShowToolTips));
    notifier.Hide();
    EXPECT_EQ(notifier.toolTip(), QString());
}
