// The five notice pop-ups of the main window: which pop-up takes a notice,
// stacking on every task-bar side, HideNotices, clicks, and the skin file.
#include "app/CNoticeManager.h"

#include "app/CTaskbarNotifier.h"
#include "app/NoticeSkin.h"
#include "app/ShownText.h"
#include "app/tests/ShellTestSupport.h"
#include "session/SessionPeers.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QTest>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

class CNoticeManagerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        notices.SetTimers([this](int index) {
            auto set = std::make_unique<CFakeTimerSet>();
            timers[index] = set.get();
            return set;
        });
        notices.SetScreenSource([this] { return screen; });
        notices.Create();
    }
    CTaskbarNotifier& At(int index) { return notices.Notifier(index); }
    void Run(int index, int id)
    {
        for (int fired = 0; timers[index]->IsActive(id) && fired < 10000; ++fired)
            At(index).OnTimer(id);
    }
    // Every pop-up in view: each slide in finished.
    void SlideAllIn()
    {
        for (int i = 0; i < CNoticeManager::kNotifierCount; ++i)
            Run(i, CTaskbarNotifier::kTimerAppearing);
    }

    CTempProgramFolder home; // no "\skinnote.bmp": the default skin
    CSettingsManager settings{"CHS"};
    CRecordingOwner owner;
    ScreenAreas screen = ScreenWithTaskbar(TaskbarSide::Bottom);
    CFakeTimerSet* timers[CNoticeManager::kNotifierCount] = {};
    CNoticeManager notices{settings, owner};
};

} // namespace

TEST_F(CNoticeManagerFixture, CreateReadiesFiveStackedPopUps)
{
    for (int i = 0; i < CNoticeManager::kNotifierCount; ++i) {
        EXPECT_EQ(At(i).SkinSize(), QSize(200, 83));
        // Our own skin keeps only a rim of 8 free: four lines of text fit.
        EXPECT_EQ(At(i).TextRect(), QRect(8, 8, 184, 67)) << i;
        EXPECT_EQ(At(i).Kind(), 0);
        EXPECT_FALSE(At(i).isVisible());
    }
}

TEST_F(CNoticeManagerFixture, SixNoticesShowFiveStackedAboveTheTaskbar)
{
    for (int n = 1; n <= 6; ++n)
        notices.ShowNotice(Gbk("通知") + std::to_string(n), 1, 0, 10000);
    for (int i = 0; i < CNoticeManager::kNotifierCount; ++i) {
        EXPECT_EQ(At(i).Kind(), 1);
        EXPECT_EQ(At(i).Text(), QStringLiteral("通知%1").arg(i + 1));
    }
    SlideAllIn();
    for (int i = 0; i < CNoticeManager::kNotifierCount; ++i)
        EXPECT_EQ(At(i).geometry().topLeft(), QPoint(824, 644 - i * 83)) << i;
}

TEST_F(CNoticeManagerFixture, NoticesOnEveryTaskbarSide)
{
    struct Case
    {
        TaskbarSide side;
        QPoint first;  // pop-up 0 in view
        QPoint second; // pop-up 1 in view
    };
    const Case cases[] = {
        {TaskbarSide::Bottom, {824, 644}, {824, 561}},
        {TaskbarSide::Top, {824, 41}, {824, 124}}, // stacked downwards, on the screen
        {TaskbarSide::Left, {40, 685}, {40, 602}},
        {TaskbarSide::Right, {784, 685}, {784, 602}},
    };
    for (const Case& c : cases) {
        screen = ScreenWithTaskbar(c.side);
        notices.ShowNotice("a", 1, 0, 10000);
        notices.ShowNotice("b", 3, 0, 10000);
        SlideAllIn();
        EXPECT_EQ(At(0).geometry().topLeft(), c.first) << static_cast<int>(c.side);
        EXPECT_EQ(At(1).geometry().topLeft(), c.second) << static_cast<int>(c.side);
        for (int i = 0; i < CNoticeManager::kNotifierCount; ++i)
            At(i).Hide();
    }
}

TEST_F(CNoticeManagerFixture, GroupMessageReusesItsPopUp)
{
    notices.ShowNotice("info", 1, 0, 10000);
    notices.ShowNotice("group 1", 2, 11, -1000);
    notices.ShowNotice("group 2", 2, 12, -1000);
    EXPECT_EQ(At(1).Kind(), 2);
    EXPECT_EQ(At(1).Text(), "group 2");
    EXPECT_EQ(At(1).Param(), 12);
    EXPECT_EQ(At(2).Kind(), 0);
    // Other kinds never take a busy pop-up.
    notices.ShowNotice("connection", 3, 0, 10000);
    EXPECT_EQ(At(2).Kind(), 3);
    EXPECT_EQ(At(0).Text(), "info");
}

TEST_F(CNoticeManagerFixture, SlidingOutPopUpIsBusy)
{
    notices.ShowNotice("first", 1, 0, 10000);
    Run(0, CTaskbarNotifier::kTimerAppearing);
    At(0).OnTimer(CTaskbarNotifier::kTimerWaiting);
    At(0).OnTimer(CTaskbarNotifier::kTimerDisappearing);
    ASSERT_EQ(At(0).State(), CTaskbarNotifier::kStateDisappearing);

    notices.ShowNotice("second", 3, 0, 10000);
    EXPECT_EQ(At(1).Text(), "second");
    EXPECT_EQ(At(0).Text(), "first");
    EXPECT_EQ(At(0).State(), CTaskbarNotifier::kStateDisappearing); // finishes its way out
    Run(0, CTaskbarNotifier::kTimerDisappearing);
    EXPECT_EQ(At(0).Kind(), 0);
    notices.ShowNotice("third", 1, 0, 10000);
    EXPECT_EQ(At(0).Text(), "third");
}

TEST_F(CNoticeManagerFixture, HideNoticesClosesOnlyConnectionNotices)
{
    notices.ShowNotice("information", 1, 0, 10000);
    notices.ShowNotice("connection 1", 3, 0, 10000);
    notices.ShowNotice("group", 2, 5, -1000);
    notices.ShowNotice("connection 2", 3, 0, 10000);
    notices.HideNotices();
    EXPECT_EQ(At(0).Kind(), 1);
    EXPECT_EQ(At(1).Kind(), 0);
    EXPECT_FALSE(At(1).isVisible());
    EXPECT_EQ(At(2).Kind(), 2);
    EXPECT_EQ(At(3).Kind(), 0);
    EXPECT_TRUE(At(0).isVisible());
    EXPECT_TRUE(At(2).isVisible());
}

TEST_F(CNoticeManagerFixture, ClickOnGroupMessageOpensTheMessageWindowWhileItsServiceRuns)
{
    CBaseService* groupInfo = AddGroupInfoService(settings);
    auto clickFirst = [&] {
        QTest::mouseClick(&At(0), Qt::LeftButton, Qt::NoModifier, QPoint(100, 40));
        QCoreApplication::processEvents();
    };

    notices.ShowNotice("group", 2, 5, -1000);
    clickFirst(); // the service exists but does not run
    EXPECT_EQ(owner.messageWindowShown, 0);
    EXPECT_EQ(At(0).Kind(), 0);

    groupInfo->Start();
    notices.ShowNotice("information", 1, 0, 10000);
    clickFirst();
    notices.ShowNotice("connection", 3, 0, 10000);
    clickFirst();
    EXPECT_EQ(owner.messageWindowShown, 0); // other kinds only close

    notices.ShowNotice("group", 2, 5, -1000);
    clickFirst();
    EXPECT_EQ(owner.messageWindowShown, 1);
    EXPECT_EQ(notices.OnNoticeClick(2, 5), 1);
    EXPECT_EQ(owner.messageWindowShown, 2);
}

TEST(CNoticeManager, SkinFileOfTheProgramFolderOrTheDefault)
{
    CTempProgramFolder home;
    CSettingsManager settings("CHS");
    CRecordingOwner owner;
    QImage skin(120, 50, QImage::Format_RGB32);
    skin.fill(Qt::darkGreen);
    ASSERT_TRUE(skin.save(QString::fromStdString(home / "skinnote.bmp"), "BMP"));
    {
        CNoticeManager notices(settings, owner);
        notices.Create();
        EXPECT_EQ(notices.Notifier(0).SkinSize(), QSize(120, 50));
        EXPECT_EQ(notices.Notifier(0).TextRect(), QRect(10, 20, 100, 10));
    }
    // A skin below 2 x 2 pixels is refused: the default takes its place.
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::darkGreen);
    ASSERT_TRUE(tiny.save(QString::fromStdString(home / "skinnote.bmp"), "BMP"));
    CNoticeManager notices(settings, owner);
    notices.Create();
    EXPECT_EQ(notices.Notifier(4).SkinSize(), QSize(200, 83));
}

// Mended: with the quote server down, five identical notices stacked up and
// more were dropped.
TEST_F(CNoticeManagerFixture, ARepeatedNoticeIsCountedInItsPopUp)
{
    const std::string down = Gbk("沪深行情 无法连接任何一个服务器，请检查网络。\r\n系统会继续尝试连接。");
    for (int n = 0; n < 5; ++n)
        notices.ShowNotice(down, 3, 0, 10000);
    notices.ShowNotice(Gbk("另一条"), 3, 0, 10000);
    EXPECT_EQ(At(0).Kind(), 3);
    EXPECT_EQ(At(0).Text(),
              QStringLiteral("沪深行情 无法连接任何一个服务器，请检查网络。\u2028系统会继续尝试连接。 (×5)"));
    EXPECT_EQ(At(1).Text(), QStringLiteral("另一条"));
    EXPECT_EQ(At(2).Kind(), 0) << "no copies";
    // Another kind with the same words is another notice.
    notices.ShowNotice(down, 1, 0, 10000);
    EXPECT_EQ(At(2).Kind(), 1);
    // Once the pop-up has gone, the message starts again at one.
    At(0).Hide();
    notices.ShowNotice(down, 3, 0, 10000);
    EXPECT_EQ(At(0).Text(),
              QStringLiteral("沪深行情 无法连接任何一个服务器，请检查网络。\u2028系统会继续尝试连接。"));
}

// Mended: one refusal by two servers showed "(×2)". A server connection's
// notice of a topic takes the place of the one of its topic on screen: one
// pop-up, the newest text (which names both servers), no count.
TEST_F(CNoticeManagerFixture, ANoticeOfATopicTakesThePlaceOfTheOneBefore)
{
    notices.ShowNotice(Gbk("S1 登录失败：用户名或密码错误。"), 3, kNoticeTopicSignInRefusal, 10000);
    notices.ShowNotice(Gbk("S1、S2 登录失败：用户名或密码错误。"), 3, kNoticeTopicSignInRefusal, 10000);
    notices.ShowNotice(Gbk("S1、S2 登录失败：用户名或密码错误。"), 3, kNoticeTopicSignInRefusal, 10000);
    EXPECT_EQ(At(0).Text(), QStringLiteral("S1、S2 登录失败：\u2028用户名或密码错误。"));
    EXPECT_EQ(At(1).Kind(), 0) << "one pop-up";
    // A notice without a topic is counted as before.
    notices.ShowNotice(Gbk("沪深行情 已停止。"), 3, 0, 10000);
    notices.ShowNotice(Gbk("沪深行情 已停止。"), 3, 0, 10000);
    EXPECT_TRUE(At(1).Text().endsWith(QStringLiteral(" (\u00D72)")));
}

// Mended: a pop-up broke "原因" over two lines: Qt breaks Chinese text between
// any two characters. A line breaks at a blank or after punctuation, never
// inside a run of Chinese characters (a run wider than the line excepted),
// at the pop-up's width and at every other from the widest run's up.
TEST_F(CNoticeManagerFixture, NoLineOfANoticeBreaksAChineseWord)
{
    notices.ShowNotice(
        Gbk("沪深行情 的服务器会话中断，原因：服务器 127.0.0.1:7709 关闭了连接\r\n系统会继续尝试连接。"), 3,
        0, 10000);
    const NoticeFace face = At(0).Face();
    const QString text = face.text;
    const auto isHan = [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; };
    int widest = 0;
    for (const QString& run : {QStringLiteral("系统会继续尝试连接"), QStringLiteral("的服务器会话中断")})
        widest = std::max(widest, QFontMetrics(face.font).horizontalAdvance(run));
    for (int width = widest + 1; width <= 260; ++width) {
        const std::vector<QString> lines = NoticeTextLines(text, face.font, width, 10000);
        QString joined;
        qsizetype at = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            joined += lines[i];
            const qsizetype start = text.indexOf(lines[i], at);
            ASSERT_GE(start, at) << width << ": " << lines[i].toStdString();
            at = start + lines[i].size();
            // A break where the text has no blank and no line break of its own
            // falls between two characters that touch: never two Chinese ones.
            if (i + 1 < lines.size() && !lines[i].isEmpty() && !lines[i + 1].isEmpty() &&
                text.indexOf(lines[i + 1], at) == at) {
                EXPECT_FALSE(isHan(lines[i].back()) && isHan(lines[i + 1].front()))
                    << width << ": " << lines[i].toStdString() << " | " << lines[i + 1].toStdString();
            }
        }
        QString whole = text;
        whole.remove(QChar(QChar::LineSeparator)).remove(QLatin1Char(' '));
        EXPECT_EQ(joined.remove(QLatin1Char(' ')), whole) << width << ": the text whole, no joiner left";
    }
    const std::vector<QString> shown = NoticeTextLines(text, face.font, face.textRect.width(), 10000);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& line) {
        return line.contains(QStringLiteral("原因："));
    })) << "the word whole on one line of the pop-up";
}

// Mended: "登录失败：user name or password wrong" ran our words and the
// server's together, cut at both sides of the 200 px skin.
TEST_F(CNoticeManagerFixture, TheServersTextGoesOnItsOwnLineAndTheTextFitsTheSkin)
{
    notices.ShowNotice(Gbk("登录失败：user name or password wrong"), 3, 0, 10000);
    EXPECT_EQ(At(0).Text(), QStringLiteral("登录失败：\u2028user name or password wrong"));
    notices.ShowNotice(Gbk("沪深行情 无法连接任何一个服务器，请检查网络。\r\n系统会继续尝试连接。"), 3, 0,
                       10000);
    for (int n = 0; n < 11; ++n)
        notices.ShowNotice(Gbk("沪深行情 无法连接任何一个服务器，请检查网络。\r\n系统会继续尝试连接。"), 3, 0,
                           10000);
    for (int i : {0, 1}) {
        const NoticeFace face = At(i).Face();
        QString text = face.text;
        text.replace(QChar(QChar::LineSeparator), QChar('\n'));
        const QRect needed =
            QFontMetrics(face.font).boundingRect(face.textRect, Qt::AlignCenter | Qt::TextWordWrap, text);
        EXPECT_TRUE(face.textRect.contains(needed))
            << i << ": " << text.toStdString() << " needs " << needed.width() << "x" << needed.height();
        EXPECT_LE(face.textRect.right(), At(i).SkinSize().width() - 1);
    }
}

// Mended: the notice that none of a group's servers could be reached cut its
// reason at "原因：the server 127.0.0.1:1…", readable only in the tip. The
// pop-up grows until the text shows whole, the reason before the advice, and
// the pop-ups above it make room.
TEST_F(CNoticeManagerFixture, ALongReasonShowsWholeInsideAGrownPopUp)
{
    const std::string reasons = "the server 127.0.0.1:1 is not reachable (Connection refused); "
                                "the server 127.0.0.1:2 is not reachable (Connection refused); "
                                "no connection to the server 192.0.2.7:7709 within 10 s";
    const std::string down = Gbk("沪深行情 无法连接任何一个服务器，原因：") + reasons +
                             Gbk("\r\n请检查网络。系统会继续尝试连接。");
    notices.ShowNotice(Gbk("另一条"), 1, 0, 10000);
    notices.ShowNotice(down, 3, 0, 10000);
    notices.ShowNotice(Gbk("第三条"), 1, 0, 10000);
    SlideAllIn();

    CTaskbarNotifier& popUp = At(1);
    const NoticeFace face = popUp.Face();
    const auto lines = NoticeTextLines(face.text, face.font, face.textRect.width(), face.textRect.height());
    QString shown;
    for (const QString& line : lines)
        shown += line;
    QString whole = face.text;
    whole.remove(QChar(QChar::LineSeparator)).remove(QChar(' '));
    shown.remove(QChar(' '));
    EXPECT_EQ(shown, whole) << "every character is painted, none cut";
    EXPECT_FALSE(shown.contains(QChar(0x2026))) << "no ellipsis";
    EXPECT_LT(shown.indexOf(QStringLiteral("192.0.2.7:7709")), shown.indexOf(QStringLiteral("请检查网络")))
        << "the reason before the advice";
    // The text lies inside the pop-up's shape, and the pop-up on the screen.
    EXPECT_GT(popUp.SkinSize().height(), 83);
    EXPECT_TRUE(popUp.Shape().boundingRect().contains(face.textRect));
    EXPECT_GE(face.textRect.height(), static_cast<int>(lines.size()) * QFontMetrics(face.font).height());
    const QRect work = screen.work;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(work.contains(At(i).geometry())) << i;
    // The stack: the grown pop-up right above the first, the third right
    // above it, none over another.
    EXPECT_EQ(At(1).geometry().bottom(), At(0).geometry().top() - 1);
    EXPECT_EQ(At(2).geometry().bottom(), At(1).geometry().top() - 1);
    // A short notice for the grown pop-up: it takes its skin's size again and
    // the one above comes down.
    At(1).Hide();
    notices.ShowNotice(Gbk("短的"), 3, 0, 10000);
    ASSERT_EQ(At(1).Text(), QStringLiteral("短的"));
    SlideAllIn();
    EXPECT_EQ(At(1).SkinSize(), QSize(200, 83));
    EXPECT_EQ(At(2).geometry().bottom(), At(1).geometry().top() - 1);
}

namespace {

// GBK words ("行情数据" and a blank) of about `bytes` bytes.
std::string GbkWords(std::size_t bytes)
{
    const std::string word = Gbk("行情数据 ");
    std::string text;
    text.reserve(bytes + word.size());
    while (text.size() < bytes)
        text += word;
    return text;
}

} // namespace

// Mended: the pop-up laid a server's whole text out on the main thread to
// size itself, for minutes at a megabyte. A command-21 text of 16 MiB and a
// refusal of 1 MiB, as one run of one letter and as GBK words: each pop-up,
// its tip and its size come from the text's head, which says it was cut.
TEST_F(CNoticeManagerFixture, AServersLongTextShowsItsHeadMarkedCut)
{
    struct Case
    {
        const char* name;
        std::string text;
        QString head; // how the pop-up's text begins
    };
    const Case cases[] = {
        {"16 MiB of one letter", std::string(16u << 20, 'x'), QStringLiteral("xxxx")},
        {"16 MiB of GBK words", GbkWords(16u << 20), QStringLiteral("行情数据 行情数据")},
        {"a 1 MiB refusal of one letter", Gbk("登录失败：") + std::string(1u << 20, 'y'),
         QStringLiteral("登录失败：\u2028yyyy")},
        {"a 1 MiB refusal of GBK words", Gbk("登录失败：") + GbkWords(1u << 20),
         QStringLiteral("登录失败：\u2028行情数据 ")},
    };
    const QString mark = QStringLiteral("…（已截断）");
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        notices.ShowNotice(c.text, 1, 0, 10000);
        const QString shown = At(i).Text();
        EXPECT_TRUE(shown.startsWith(c.head)) << shown.left(40).toStdString();
        EXPECT_TRUE(shown.endsWith(mark)) << shown.right(40).toStdString();
        // At most 4096 bytes of the text: as many characters at most.
        EXPECT_LE(shown.size(), 4096 + 1 + mark.size());
        EXPECT_GE(shown.size(), 2048);
        EXPECT_TRUE(QString(shown)
                        .remove(QChar(QChar::LineSeparator))
                        .startsWith(At(i).toolTip().remove(QLatin1Char('\n')).chopped(mark.size())))
            << "the tip has the head";
        // Grown to nearly its most, four times its height.
        EXPECT_GT(At(i).SkinSize().height(), 3 * 83);
        EXPECT_LE(At(i).SkinSize().height(), 4 * 83);
    }
}

// Mended: each pop-up lay above those before it with no bound at the work
// area's top, so that two long notices that stay until clicked (331 px each)
// put a refused sign-in after them at y = -194, its first line off the screen.
// On every side of the task bar, five grown and short pop-ups lie whole inside
// the work area and none over another: one that would leave it lies beside the
// stack.
TEST_F(CNoticeManagerFixture, EveryPopUpLiesInsideTheWorkArea)
{
    for (TaskbarSide side : {TaskbarSide::Bottom, TaskbarSide::Top, TaskbarSide::Left, TaskbarSide::Right}) {
        SCOPED_TRACE(static_cast<int>(side));
        screen = ScreenWithTaskbar(side);
        notices.ShowNotice(GbkWords(100000), 1, 0, -1000);
        notices.ShowNotice("x" + GbkWords(100000), 1, 0, -1000);
        notices.ShowNotice(Gbk("登录失败：用户名或密码错误。"), 3, 0, 10000);
        notices.ShowNotice("y" + GbkWords(100000), 1, 0, -1000);
        notices.ShowNotice(Gbk("第五条"), 1, 0, 10000);
        SlideAllIn();
        EXPECT_EQ(At(0).SkinSize().height(), 331);
        EXPECT_EQ(At(1).SkinSize().height(), 331);
        for (int i = 0; i < CNoticeManager::kNotifierCount; ++i) {
            ASSERT_TRUE(At(i).isVisible()) << i;
            EXPECT_TRUE(screen.work.contains(At(i).geometry()))
                << i << " at " << At(i).geometry().y() << ", " << At(i).geometry().x();
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(At(i).geometry().intersects(At(j).geometry())) << i << " over " << j;
        }
        for (int i = 0; i < CNoticeManager::kNotifierCount; ++i)
            At(i).Hide();
    }
}

// Mended: a pop-up that would leave the work area began a column beside the
// stack, over the always-on-top main window there: on a 1280 x 800 screen the
// column at x 880 to 1080 stood over 200 of the window's 476 px, its status
// list and buttons, until each notice was clicked. Two server messages of
// 100,000 bytes that stay until clicked and a refused sign-in, beside a main
// window on every side of the task bar: no pop-up covers the main window or
// another, the refusal in a further column where the first has no room for
// it; the first column keeps its place at the task bar.
TEST_F(CNoticeManagerFixture, AFurtherColumnKeepsClearOfTheMainWindow)
{
    const QSize window(476, 386);
    for (TaskbarSide side : {TaskbarSide::Bottom, TaskbarSide::Top, TaskbarSide::Left, TaskbarSide::Right}) {
        SCOPED_TRACE(static_cast<int>(side));
        screen = ScreenWithTaskbar(side);
        const QRect& work = screen.work;
        // The main window's edge against the first column's, at the work
        // area's bottom.
        const int x =
            side == TaskbarSide::Left ? work.x() + 200 : work.x() + work.width() - 200 - window.width();
        owner.visible = true;
        owner.area = QRect(QPoint(x, work.y() + work.height() - window.height()), window);
        notices.ShowNotice(GbkWords(100000), 1, 0, -1000);
        notices.ShowNotice("x" + GbkWords(100000), 1, 0, -1000);
        notices.ShowNotice(Gbk("登录失败：用户名或密码错误。"), 3, 0, -1000);
        SlideAllIn();
        ASSERT_EQ(At(2).Kind(), 3);
        for (int i = 0; i < 3; ++i) {
            const QRect popUp = At(i).geometry();
            ASSERT_TRUE(At(i).isVisible()) << i;
            EXPECT_TRUE(work.contains(popUp)) << i << " at " << popUp.x() << ", " << popUp.y();
            EXPECT_FALSE(popUp.intersects(owner.area)) << i << " over the main window at x " << popUp.x();
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(popUp.intersects(At(j).geometry())) << i << " over " << j;
        }
        const int firstColumn = side == TaskbarSide::Left ? work.x() : work.x() + work.width() - 200;
        EXPECT_EQ(At(0).geometry().x(), firstColumn);
        EXPECT_EQ(At(1).geometry().x(), firstColumn);
        // 331 + 331 + 83 px pass a work area 728 px high, not one of 768.
        const bool furtherColumn = work.height() < 745;
        EXPECT_EQ(At(2).geometry().x() != firstColumn, furtherColumn) << "at x " << At(2).geometry().x();
        if (furtherColumn) {
            // The main window moved to the corner, over the first column: the
            // refusal's column moves at once, past it.
            owner.area.moveBottomRight(QPoint(work.right(), work.bottom()));
            notices.Restack();
            EXPECT_FALSE(At(2).geometry().intersects(owner.area)) << "at x " << At(2).geometry().x();
            EXPECT_TRUE(work.contains(At(2).geometry()));
        }
        for (int i = 0; i < CNoticeManager::kNotifierCount; ++i)
            At(i).Hide();
    }
}

// Mended: a cut notice ended what it showed in a plain "…", as any long
// text does, and its mark stood only at the end of the 4 KiB head in the tip,
// a block of 480 x 770 pixels. The pop-up's last line ends in the mark, and
// its tip is a head a person reads at a glance, ending in the mark too; a
// long notice that was not cut keeps its plain ellipsis.
TEST_F(CNoticeManagerFixture, ACutNoticeEndsWhatItShowsInItsMark)
{
    const QString mark = QStringLiteral("…（已截断）");
    struct Case
    {
        const char* name;
        std::string text;
        bool cut;
    };
    const Case cases[] = {
        {"a server's message of 100,000 bytes", GbkWords(100000), true},
        {"a refusal of 1 MiB", Gbk("登录失败：") + std::string(1u << 20, 'y'), true},
        {"a notice of 3,000 bytes", GbkWords(3000), false},
    };
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        notices.ShowNotice(c.text, 1, 0, -1000);
        const NoticeFace face = At(i).Face();
        const auto lines = NoticeTextLines(face.text, face.font, face.textRect.width(),
                                           face.textRect.height(), face.cutMark);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().endsWith(mark), c.cut) << lines.back().toStdString();
        EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)) || lines.back().endsWith(mark))
            << lines.back().toStdString();
        EXPECT_LE(QFontMetrics(face.font).horizontalAdvance(lines.back()), face.textRect.width());
        // The tip: the text's head, marked as cut, of a size to read.
        const QString tip = At(i).toolTip();
        const QString tipText = QString(tip).remove(QLatin1Char('\n'));
        EXPECT_TRUE(tipText.endsWith(mark)) << tip.right(20).toStdString();
        EXPECT_TRUE(QString(At(i).Text())
                        .remove(QChar(QChar::LineSeparator))
                        .startsWith(tipText.chopped(mark.size())));
        const QSize tipSize = ShownTipSize(tip);
        ASSERT_FALSE(tipSize.isEmpty());
        EXPECT_LE(tipSize.height(), 300) << tipSize.width() << " x " << tipSize.height();
        EXPECT_LE(tipSize.width(), kTipWidth + 20) << tipSize.width() << " x " << tipSize.height();
    }
}
