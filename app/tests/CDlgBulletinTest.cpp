// The bulletin window: which bulletins are valid on a given day, the joined
// text and its separators, nothing valid leaving the window as it was, the
// place at the work area's corner, and keys that change nothing.
#include "app/CDlgBulletin.h"

#include "app/tests/AppTestSupport.h"

#include <QPlainTextEdit>
#include <QtTest/QTest>

using namespace app_test;

namespace {

// A blank line and eight spaces stand between title and text. The edit control gives each \r\n
// back as a single \n, which is why the window test expects "标题\n\n        正文".
const std::string kAfterTitle = "\r\n\r\n        ";
// Goes after a valid bulletin that is not the last of the list, whether or not a later one is
// valid: with A valid and B and C not, the text still ends in one separator.
const std::string kSeparator = "\r\n\r\n------------------------------------\r\n\r\n";

// Dates are whole numbers of the form yyyymmdd, so 20240229 sorts before 20240301 as a plain
// integer.
BulletinRecord Bulletin(const char* title, std::int32_t start, std::int32_t end, const char* text)
{
    return BulletinRecord{title, start, end, text};
}

} // namespace

namespace suites {

class CDlgBulletin : public ::testing::Test
{
protected:
    // The clock lambda reads the member when it is called, so a test may change today after the
    // window exists. The members desktop and today are declared before window and so are ready
    // when it is built.
    CDlgBulletin() : window({&desktop, [this] { return today; }})
    {
        // Set after the window was constructed, so the corner test passes only if the work area is
        // read when the window is shown.
        desktop.workArea = QRect(40, 30, 760, 540);
    }

    CFakeDesktop desktop;
    std::int32_t today = 20240301;
    ::CDlgBulletin window;
};

// Calls the joining function directly with the day of the case; the fixture's window and its today
// play no part.
TEST_F(CDlgBulletin, ValidBulletinsAndTheirSeparators)
{
    struct Case
    {
        const char* name;
        std::vector<BulletinRecord> bulletins;
        std::int32_t today;
        // Empty when no bulletin of the case is valid.
        std::string text;
    } cases[] = {
        {"one valid", {Bulletin("T", 20240101, 20241231, "body")}, 20240301, "T" + kAfterTitle + "body"},
        {"first and last day", {Bulletin("T", 20240301, 20240301, "b")}, 20240301, "T" + kAfterTitle + "b"},
        {"before the start", {Bulletin("T", 20240302, 20240310, "b")}, 20240301, ""},
        {"after the end", {Bulletin("T", 20240201, 20240229, "b")}, 20240301, ""},
        {"start 20120101 never", {Bulletin("T", 20120101, 20991231, "b")}, 20240301, ""},
        {"start 20120102", {Bulletin("T", 20120102, 20991231, "b")}, 20120102, "T" + kAfterTitle + "b"},
        {"end 30000101 never", {Bulletin("T", 20240101, 30000101, "b")}, 20240301, ""},
        {"only the first of three",
         {Bulletin("A", 20240101, 20241231, "a"), Bulletin("B", 20250101, 20251231, "b"),
          Bulletin("C", 20250101, 20251231, "c")},
         20240301,
         "A" + kAfterTitle + "a" + kSeparator},
        {"only the last of three",
         {Bulletin("A", 20250101, 20251231, "a"), Bulletin("B", 20250101, 20251231, "b"),
          Bulletin("C", 20240101, 20241231, "c")},
         20240301,
         "C" + kAfterTitle + "c"},
        {"two of two",
         {Bulletin("A", 20240101, 20241231, "a"), Bulletin("B", 20240101, 20241231, "b")},
         20240301,
         "A" + kAfterTitle + "a" + kSeparator + "B" + kAfterTitle + "b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinValidBulletins(c.bulletins, c.today), c.text) << c.name;
}

TEST_F(CDlgBulletin, ShowsTheTextAtTheWorkAreasCorner)
{
    // Title and text go in as GBK bytes and are expected back as Unicode, so the conversion is
    // covered too.
    window.ShowBulletins({BulletinRecord{Gbk("标题"), 20240101, 20241231, Gbk("正文")}});
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.Edit().toPlainText(), QString::fromUtf8("标题\n\n        正文"));
    // The work area starts at (40, 30) and measures 760 by 540, so its far corner is 40 + 760 =
    // 800 and 30 + 540 = 570; the window's own size is taken off that.
    EXPECT_EQ(window.pos(), QPoint(800 - window.width(), 570 - window.height()));
    EXPECT_EQ(window.windowTitle(), ::CDlgBulletin::Caption());
}

TEST_F(CDlgBulletin, NothingValidLeavesTheWindowAsItWas)
{
    window.ShowBulletins({BulletinRecord{"first", 20240101, 20241231, "text"}});
    // Hidden first, because a window still visible from the first call could not show whether the
    // second one opened it.
    window.hide();
    // Ended on 20201231, before the fixture's 20240301, so the joined text is empty: the window
    // must stay hidden and keep the earlier text.
    window.ShowBulletins({BulletinRecord{"old", 20200101, 20201231, "gone"}});
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.Edit().toPlainText().startsWith("first"));
}

TEST_F(CDlgBulletin, KeysChangeNothing)
{
    window.ShowBulletins({BulletinRecord{"title", 20240101, 20241231, "text"}});
    window.Edit().setFocus();
    // textCursor() returns a copy, so its position stays put even if the widget's own cursor
    // moves, and the two can be compared at the end.
    QTextCursor before = window.Edit().textCursor();
    QTest::keyClicks(&window.Edit(), "typed");
    QTest::keyClick(&window.Edit(), Qt::Key_Backspace);
    QTest::keyClick(&window.Edit(), Qt::Key_End);
    QTest::keyClick(&window.Edit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window.Edit().toPlainText(), QString("title\n\n        text"));
    EXPECT_EQ(window.Edit().textCursor().position(), before.position()) << "no navigation by keys";
}

} // namespace suites
