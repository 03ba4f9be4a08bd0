// A message group's page: days newest first with counts and bold unread days,
// the titles of a day newest first (equal times both listed, the later one
// first), opening a message by double click, the four mark commands and their
// menus, and the page's place in the tab control.
#include "app/CInfoDlg.h"

#include "app/controls/CMyTabCtrl.h"
#include "app/controls/CSSplitter.h"
#include "app/tests/MessageWindowFixture.h"

#include <QAction>
#include <QMenu>
#include <QtTest/QTest>

using namespace app_test;

namespace {

// Local times (TZ Asia/Shanghai).
constexpr std::uint32_t kMar1At0900 = 1709254800;
constexpr std::uint32_t kMar1At1030 = 1709260200;
constexpr std::uint32_t kMar2At0815 = 1709338500;
// This stamp and the next are 120 seconds apart but lie on either side of local midnight: 23:59 on
// 2 March and 00:01 on 3 March. In UTC they are 15:59 and 16:01 of the same day, so a page that
// grouped by UTC date would fail the day list.
constexpr std::uint32_t kMar2At2359 = 1709395140;
constexpr std::uint32_t kMar3At0001 = 1709395260;

QString Text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

namespace suites {

// The suite takes the page's name, so inside it the page class has to be written ::CInfoDlg. Each
// test starts with one group page over three days: 1 March all read, 2 March with two unread
// titles, 3 March with one.
class CInfoDlg : public CMessageWindowFixture
{
protected:
    void SetUp() override
    {
        // An entry gives number, flag, time and title. Number 3 has the flag 1 of a withdrawn
        // message, and 4 and 5 share one time so that the order of ties shows. The title of 4 is
        // stored as GBK and expected back as Unicode text.
        StoreIndex(folder.store, 2048, 7,
                   MakeIndex({{1, 0, kMar1At0900, "a1"},
                              {2, 0, kMar1At1030, "a2"},
                              {3, 1, kMar2At0815, "withdrawn"},
                              {4, 0, kMar2At2359, Gbk("第二")},
                              {5, 0, kMar2At2359, "b3"},
                              {6, 0, kMar3At0001, "c1"}}));
        window = MakeWindow();
        // The numbers are announced one at a time, going up, because a first call with 6 alone
        // would leave 1 to 5 read. After the MarkRead calls below, 4, 5 and 6 are the unread ones.
        for (int number = 1; number <= 6; ++number)
            window->MarkNewest(2048, 7, number);
        window->MarkRead(2048, 7, 1);
        window->MarkRead(2048, 7, 2);
        window->MarkRead(2048, 7, 3); // the service takes withdrawn messages out
        window->show();
        // The page is opened after the index and the read state are in place, so its first fill
        // already shows both.
        window->ShowGroupPage(2048, 7);
        page = window->GetPage(2048, 7);
        // A fatal failure in SetUp keeps the test body from running, so the tests use page without
        // a check of their own.
        ASSERT_NE(page, nullptr);
    }

    // visualRect gives viewport coordinates, which is why the mouse events below go to viewport()
    // and not to the list itself.
    QPoint RowCenter(CListCtrlStyled& list, int row)
    {
        return list.visualRect(list.model()->index(row, 0)).center();
    }
    void ClickDay(int row)
    {
        QTest::mouseClick(page->DateList().viewport(), Qt::LeftButton, {}, RowCenter(page->DateList(), row));
    }
    // A double click as a widget gets it: press, release, double click.
    void DoubleClickTitle(int row)
    {
        QTest::mouseClick(page->TitleList().viewport(), Qt::LeftButton, {},
                          RowCenter(page->TitleList(), row));
        QTest::mouseDClick(page->TitleList().viewport(), Qt::LeftButton, {},
                           RowCenter(page->TitleList(), row));
    }
    // Clears the selection first, so an empty list of rows leaves nothing selected. No mouse event
    // is sent; a test that needs the page to react calls the handler or the command itself.
    void SelectOnly(CListCtrlStyled& list, std::initializer_list<int> rows)
    {
        for (int row = 0; row < list.GetItemCount(); ++row)
            list.SetItemSelected(row, false);
        for (int row : rows)
            list.SetItemSelected(row, true);
    }

    // Members are destroyed in reverse order, so the zone, declared first, outlives the window
    // whose days and times depend on it.
    CShanghaiTime zone;
    std::unique_ptr<::CInterfaceDlg> window;
    ::CInfoDlg* page = nullptr;
};

TEST_F(CInfoDlg, DaysNewestFirstWithCountsAndUnreadDaysBold)
{
    CListCtrlStyled& days = page->DateList();
    ASSERT_EQ(days.GetItemCount(), 3);
    EXPECT_EQ(days.GetItemText(0, 0), Text("2024-03-03（1）"));
    EXPECT_EQ(days.GetItemText(1, 0), Text("2024-03-02（2）")) << "the withdrawn message is not counted";
    EXPECT_EQ(days.GetItemText(2, 0), Text("2024-03-01（2）"));
    // A day is bold while at least one of its listed messages is unread: 6 for 3 March, 4 and 5
    // for 2 March, none for 1 March.
    EXPECT_TRUE(IsBold(days, 0));
    EXPECT_TRUE(IsBold(days, 1));
    EXPECT_FALSE(IsBold(days, 2));
    // The newest day is selected from the start, so its title is listed without a click.
    EXPECT_TRUE(days.IsItemSelected(0));

    CListCtrlStyled& titles = page->TitleList();
    ASSERT_EQ(titles.GetItemCount(), 1);
    EXPECT_EQ(titles.GetItemText(0, 0), Text("（00:01）c1"));
    EXPECT_TRUE(IsBold(titles, 0));
}

TEST_F(CInfoDlg, ChoosingADayListsItsTitlesNewestFirst)
{
    ClickDay(1);
    CListCtrlStyled& titles = page->TitleList();
    ASSERT_EQ(titles.GetItemCount(), 2) << "both messages of the same time";
    EXPECT_EQ(titles.GetItemText(0, 0), Text("（23:59）b3")) << "of equal times the one read later first";
    EXPECT_EQ(titles.GetItemText(1, 0), Text("（23:59）第二"));
    // NumberOfRow maps a title row back to its message number, which is how a row leads to the
    // message to open.
    EXPECT_EQ(page->NumberOfRow(0), 5);
    EXPECT_EQ(page->NumberOfRow(1), 4);

    ClickDay(2);
    ASSERT_EQ(titles.GetItemCount(), 2);
    EXPECT_EQ(titles.GetItemText(0, 0), Text("（10:30）a2"));
    EXPECT_FALSE(IsBold(titles, 0));

    // The selection is set from code, so the click handler is called by hand to rebuild the titles
    // from it.
    SelectOnly(page->DateList(), {});
    page->OnClickDateList();
    EXPECT_EQ(titles.GetItemCount(), 0) << "no day selected: no titles";
}

TEST_F(CInfoDlg, DoubleClickOpensTheMessageAndTheLastUnreadMakesTheDayPlain)
{
    ClickDay(1);
    DoubleClickTitle(0);
    // One entry after a click and a double click: the plain click opens nothing. The pair holds
    // group and message number.
    ASSERT_EQ(service.shown.size(), 1u);
    EXPECT_EQ(service.shown[0], std::make_pair(7, 5));
    EXPECT_FALSE(window->IsUnread(2048, 7, 5));
    EXPECT_FALSE(IsBold(page->TitleList(), 0));
    EXPECT_TRUE(IsBold(page->DateList(), 1)) << "another title of the day is unread";

    DoubleClickTitle(1);
    EXPECT_EQ(service.shown.back(), std::make_pair(7, 4));
    EXPECT_FALSE(IsBold(page->DateList(), 1));

    directory.services.clear(); // the service has gone: nothing happens
    // Made unread again first, so that marking the message read without opening it would be
    // noticed.
    window->MarkUnread(2048, 7, 5);
    DoubleClickTitle(0);
    EXPECT_EQ(service.shown.size(), 2u);
    EXPECT_TRUE(window->IsUnread(2048, 7, 5));
}

TEST_F(CInfoDlg, MarkingTitlesLeavesTheDayRowAsItIs)
{
    ClickDay(1);
    SelectOnly(page->TitleList(), {0, 1});
    page->OnCommand(::CInfoDlg::kSetOld);
    EXPECT_FALSE(window->IsUnread(2048, 7, 5));
    EXPECT_FALSE(window->IsUnread(2048, 7, 4));
    EXPECT_FALSE(IsBold(page->TitleList(), 0));
    EXPECT_FALSE(IsBold(page->TitleList(), 1));
    // Both titles of the day are read now, yet its row stays bold: unlike the double click, the
    // title commands do not work out the day row again.
    EXPECT_TRUE(IsBold(page->DateList(), 1));

    SelectOnly(page->TitleList(), {1});
    page->OnCommand(::CInfoDlg::kSetNew);
    EXPECT_TRUE(window->IsUnread(2048, 7, 4));
    EXPECT_FALSE(window->IsUnread(2048, 7, 5));
    EXPECT_TRUE(IsBold(page->TitleList(), 1));
    EXPECT_FALSE(IsBold(page->TitleList(), 0));
}

TEST_F(CInfoDlg, MarkingDaysMarksEveryListedMessageOfThem)
{
    SelectOnly(page->DateList(), {1, 2});
    page->OnCommand(::CInfoDlg::kSetDateNew);
    // 1 and 2 were read and change; 4 and 5 were unread already and stay so.
    for (int number : {1, 2, 4, 5})
        EXPECT_TRUE(window->IsUnread(2048, 7, number)) << number;
    EXPECT_FALSE(window->IsUnread(2048, 7, 3)) << "withdrawn messages are left alone";
    EXPECT_TRUE(IsBold(page->DateList(), 1));
    EXPECT_TRUE(IsBold(page->DateList(), 2));
    EXPECT_TRUE(IsBold(page->TitleList(), 0)) << "every title row follows";

    page->OnCommand(::CInfoDlg::kSetDateOld);
    for (int number : {1, 2, 4, 5})
        EXPECT_FALSE(window->IsUnread(2048, 7, number)) << number;
    EXPECT_TRUE(window->IsUnread(2048, 7, 6)) << "the day not selected keeps its state";
    EXPECT_FALSE(IsBold(page->DateList(), 1));
    EXPECT_FALSE(IsBold(page->TitleList(), 0));
    EXPECT_TRUE(IsBold(page->DateList(), 0));
}

TEST_F(CInfoDlg, MenusCarryTheLanguageTextsAndAreGreyOnAnEmptyPage)
{
    // The caller owns the menu. Each action carries in data() the command number that OnCommand
    // takes.
    std::unique_ptr<QMenu> titles(page->CreateTitleMenu());
    ASSERT_EQ(titles->actions().size(), 2);
    EXPECT_EQ(titles->actions()[0]->text(), Text("标记为已读(&O)"));
    EXPECT_EQ(titles->actions()[0]->data().toInt(), ::CInfoDlg::kSetOld);
    EXPECT_EQ(titles->actions()[1]->text(), Text("标记为未读(&N)"));
    EXPECT_EQ(titles->actions()[1]->data().toInt(), ::CInfoDlg::kSetNew);
    EXPECT_TRUE(titles->actions()[0]->isEnabled());
    std::unique_ptr<QMenu> days(page->CreateDateMenu());
    EXPECT_EQ(days->actions()[0]->data().toInt(), ::CInfoDlg::kSetDateOld);
    EXPECT_EQ(days->actions()[1]->data().toInt(), ::CInfoDlg::kSetDateNew);

    window->ShowGroupPage(2048, 9); // no index: an empty page
    ::CInfoDlg* empty = window->GetPage(2048, 9);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->DateList().GetItemCount(), 0);
    std::unique_ptr<QMenu> grey(empty->CreateDateMenu());
    EXPECT_FALSE(grey->actions()[0]->isEnabled());
    EXPECT_FALSE(grey->actions()[1]->isEnabled());
    std::unique_ptr<QMenu> greyTitles(empty->CreateTitleMenu());
    EXPECT_FALSE(greyTitles->actions()[0]->isEnabled());
}

TEST_F(CInfoDlg, CoversTheTabAreaAboveTheTabsSplitInHalf)
{
    CMyTabCtrl& tabs = window->Tabs();
    // The tabs keep the lowest 20 pixels of the control, and the page fills the rest from the top.
    EXPECT_EQ(page->geometry(), QRect(0, 0, tabs.width(), tabs.height() - 20));
    EXPECT_EQ(page->Splitter().geometry(), page->rect());
    EXPECT_EQ(page->Splitter().GetBottomPaneRect().top(), page->height() / 2);
    EXPECT_EQ(page->DateList().GetColumnCount(), 1);
    EXPECT_EQ(page->TitleList().GetColumnCount(), 1);
}

} // namespace suites
