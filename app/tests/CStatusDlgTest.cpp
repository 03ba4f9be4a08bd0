// The status page without a network: its columns and rows, the tree list's
// behaviours it keeps (a click in any cell of a type row toggles it; a row
// never expanded shows a grey plus), status and speed texts, the choice of
// server, the regional restart-set merge, menu 217, the commands, and the
// speed test's bookkeeping (restart set, second test, teardown, answers played
// into a connection's hooks).
#include "app/CStatusDlg.h"

#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListHeaderCtrl.h"
#include "app/controls/CTreeListItem.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/controls/ShownText.h"
#include "app/controls/TreeListPainter.h"
#include "app/controls/tests/PaintedTexts.h"
#include "app/controls/tests/TreeListTestSupport.h"
#include "app/tests/PageTestSupport.h"
#include "app/tests/StatusPageFixture.h"
#include "session/SessionTools.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

using namespace page_test;

using namespace status_test;

namespace suites {

namespace {

QRgb Ref(uint32_t colorRef)
{
    return qRgb(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                static_cast<int>((colorRef >> 16) & 0xFF));
}

} // namespace

TEST_F(CStatusDlg, ColumnsTakeTheirCaptionsFormatsAndShares)
{
    auto& tree = Page().Tree();
    ASSERT_EQ(tree.GetColumnCount(), 4);
    const char* captions[] = {"服务", "状态", "速度(人数)", "备注"};
    const uint32_t formats[] = {0x104144, 0x104444, 0x104444, 0x104144};
    const int width = tree.GetClientRect().width();
    ASSERT_GT(width, 0);
    for (int i = 0; i < 4; ++i) {
        const auto* column = tree.GetColumnInfo(i);
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->m_strCaption, Utf8(captions[i])) << i;
        EXPECT_EQ(column->m_dwFormat, formats[i]) << i;
    }
    EXPECT_EQ(tree.GetStyle(), 0x80048fc9u);
    EXPECT_EQ(Page().Button(::CStatusDlg::IDC_LINK)->text(), Utf8("测试速度"));
}

TEST_F(CStatusDlg, FillsTypeRowsWithTheirKnownServers)
{
    SmallCatalogue();
    AddType(8888, "外挂", {20});
    auto& tree = Page().Tree();
    CTreeListItem* root = tree.GetRootItem();
    ASSERT_EQ(root->GetChildCount(), 4) << "type -1 is not shown";
    EXPECT_EQ(Text(TypeRow(1), 0), Utf8("1.沪深(自动启动)"));
    EXPECT_EQ(Text(TypeRow(2), 0), Utf8("2.港股"));
    EXPECT_EQ(Text(TypeRow(3), 0), Utf8("3.资讯"));
    EXPECT_EQ(Text(TypeRow(8888), 0), Utf8("4.外挂"));
    ASSERT_EQ(TypeRow(2)->GetChildCount(), 2) << "the unknown 99 is skipped";
    EXPECT_EQ(Text(ServerRow(2, 20), 0), Utf8("1.乙"));
    EXPECT_EQ(Text(ServerRow(2, 30), 0), Utf8("2.丙"));
    EXPECT_EQ(Text(ServerRow(1, 20), 0), Utf8("2.乙"));
    for (int column = 1; column < 4; ++column)
        EXPECT_TRUE(Text(TypeRow(1), column).isEmpty());

    // Types with servers stay collapsed, except 8888; types without expand (no button).
    EXPECT_FALSE(TypeRow(1)->IsExpanded());
    EXPECT_TRUE(TypeRow(3)->IsExpanded());
    EXPECT_TRUE(TypeRow(8888)->IsExpanded());
    EXPECT_TRUE(ServerRow(8888, 20)->m_dwState & TLIS_EXPANDEDONCE);
}

TEST_F(CStatusDlg, RowsNeverExpandedShowAGreyPlusAndAnyCellClickTogglesAType)
{
    SmallCatalogue();
    auto& page = Page();
    auto& tree = page.Tree();
    tree.setFont(treelist_test::TestFont());
    tree.UpdateFont();
    tree.RecalcLayout();
    QRect row;
    ASSERT_TRUE(tree.GetItemRect(TypeRow(1), row));
    const int cx = row.left() + 9;
    const int cy = row.top() + tree.GetRowHeight() / 2 - 1;
    QImage image = RenderTreeList(tree);
    EXPECT_EQ(image.pixel(cx, cy - 2), Ref(0x808080)) << "grey plus, vertical bar";
    EXPECT_EQ(image.pixel(cx - 2, cy), Ref(0x808080)) << "grey plus, horizontal bar";
    QRect noServers;
    ASSERT_TRUE(tree.GetItemRect(TypeRow(3), noServers));
    image = RenderTreeList(tree);
    EXPECT_NE(image.pixel(cx - 4, noServers.top() + tree.GetRowHeight() / 2 - 1), Ref(0x808080))
        << "expanded without servers: no button";

    // A click into the state or remark cell of a type row expands and collapses it.
    QRect state;
    ASSERT_TRUE(tree.GetCellRect(state, TypeRow(1), 1));
    treelist_test::Click(&tree, state.center());
    EXPECT_TRUE(TypeRow(1)->IsExpanded());
    QRect remark;
    ASSERT_TRUE(tree.GetCellRect(remark, TypeRow(1), 3));
    treelist_test::Click(&tree, remark.center());
    EXPECT_FALSE(TypeRow(1)->IsExpanded());
    EXPECT_EQ(RenderTreeList(tree).pixel(cx, cy - 2), qRgb(0, 0, 0)) << "expanded once: a black plus";
}

TEST_F(CStatusDlg, StatusTextsGoToTheTypeAndItsServerRows)
{
    SmallCatalogue();
    Page();
    settings.ShowServerState(1, 20, Gbk("接收数据"), Gbk("乙"));
    EXPECT_EQ(Text(TypeRow(1), 1), Utf8("接收数据"));
    EXPECT_EQ(Text(TypeRow(1), 3), Utf8("乙"));
    EXPECT_EQ(Text(ServerRow(1, 20), 1), Utf8("接收数据"));
    EXPECT_TRUE(Text(ServerRow(1, 10), 1).isEmpty());
    EXPECT_TRUE(Text(ServerRow(2, 20), 1).isEmpty()) << "other types keep their rows";

    settings.ShowServerState(1, 0, Gbk("接收数据"), "");
    EXPECT_EQ(Text(TypeRow(1), 1), Utf8("接收数据"));
    EXPECT_TRUE(Text(TypeRow(1), 3).isEmpty());
    EXPECT_TRUE(Text(ServerRow(1, 20), 1).isEmpty());
    EXPECT_TRUE(Text(ServerRow(1, 10), 1).isEmpty());

    settings.ShowServerState(1, -1, "", "");
    EXPECT_TRUE(Text(TypeRow(1), 1).isEmpty());
    settings.ShowServerState(-1, 10, Gbk("接收数据"), "");
    settings.ShowServerState(77, 10, Gbk("接收数据"), "");
    EXPECT_TRUE(Text(TypeRow(1), 1).isEmpty());
}

// Mended: a refused sign-in showed its reason on the log page and in a
// pop-up, but the stop it brings cleared each type's remark: the rows read
// "已停止" and nothing more. The stopped rows keep the refusal; a stop asked
// for after a new start shows none.
TEST_F(CStatusDlg, ARefusedSignInStaysInTheStoppedRowsRemark)
{
    SmallCatalogue();
    Page();
    const std::string refusal =
        FillText(settings.LngText("Server", "SignInFailed"), CodePage::Gbk, {"account 7311 expired"});
    const std::string stopped = settings.LngText("Common", "stopped");
    // As the session shows a refusal: every type's row, then each type stops
    // (its row cleared, then stopped).
    for (int type : {1, 2})
        settings.ShowServerState(type, 20, settings.LngText("Server", "SignInFailed1"), refusal);
    for (int type : {1, 2}) {
        settings.ShowServerState(type, -1, "", "");
        settings.ShowServerState(type, -1, stopped, "");
    }
    for (int type : {1, 2}) {
        EXPECT_EQ(Text(TypeRow(type), 1), Utf8("已停止")) << type;
        EXPECT_EQ(Text(TypeRow(type), 3), Utf8("登录失败：account 7311 expired")) << type;
    }
    settings.ShowServerState(1, 20, settings.LngText("Server", "Linking"), Gbk("乙"));
    settings.ShowServerState(1, -1, "", "");
    settings.ShowServerState(1, -1, stopped, "");
    EXPECT_EQ(Text(TypeRow(1), 1), Utf8("已停止"));
    EXPECT_TRUE(Text(TypeRow(1), 3).isEmpty()) << "a stop asked for";
}

// Mended: a refused sign-in's remark (the server's text, cut by the driver to
// its head of 4 KiB) stays in the stopped row, but its cell ended it in a
// plain "…" and hovering it gave a tip of one line as wide as the whole
// remark, thousands of pixels, most of it off the screen. The cell ends in
// the cut mark; the tip is a head of a readable size that ends in it too,
// inside the screen, with the page where the main window lies: at the work
// area's bottom right.
TEST_F(CStatusDlg, ARefusalsRemarkEndsInItsMarkAndItsTipKeepsToAReadableSize)
{
    SmallCatalogue();
    auto& page = Page();
    const QRect screen = page.screen()->availableGeometry();
    page.resize(470, 196);
    page.move(screen.bottomRight() - QPoint(page.width(), page.height()));
    page.show();
    const std::string refusal = FillText(settings.LngText("Server", "SignInFailed"), CodePage::Gbk,
                                         {CutServerText(settings, GbkText(std::string(1u << 20, 'r')))});
    settings.ShowServerState(1, 20, settings.LngText("Server", "SignInFailed1"), refusal);
    settings.ShowServerState(1, -1, "", "");
    settings.ShowServerState(1, -1, settings.LngText("Common", "stopped"), "");
    const QString mark = QString::fromUtf8("…（已截断）");
    CTreeListItem* row = TypeRow(1);
    ASSERT_TRUE(Text(row, 3).endsWith(mark)) << "the row keeps the refusal as the driver cut it";
    CTreeListCtrl& tree = page.Tree();
    QRect cell;
    ASSERT_TRUE(tree.GetCellRect(cell, row, 3));
    const QStringList shown = paint_test::CPaintedTexts(tree).LinesInside(cell);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(Utf8("登录失败"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith(mark)) << shown[0].toStdString();

    // Hovering the cell shows the tip; the list need not have the focus.
    treelist_test::SendMouse(&tree, QEvent::MouseMove, cell.center(), Qt::NoButton, Qt::NoButton);
    CTreeListTipCtrl* tip = tree.GetTip();
    ASSERT_TRUE(tip->isVisible());
    const QString tipText = tip->GetText().remove(QLatin1Char('\n'));
    EXPECT_TRUE(tipText.startsWith(Utf8("登录失败：rrrr"))) << tipText.left(20).toStdString();
    EXPECT_TRUE(tipText.endsWith(mark)) << tipText.right(20).toStdString();
    EXPECT_LE(tipText.size(), kTipChars + mark.size());
    const QRect window = tip->geometry();
    EXPECT_LE(window.width(), kTipWidth + 20) << window.width() << " x " << window.height();
    EXPECT_LE(window.height(), 300) << window.width() << " x " << window.height();
    EXPECT_TRUE(screen.contains(window)) << window.x() << "," << window.y();
    tip->Hide();
}

TEST_F(CStatusDlg, SpeedAndLoadTexts)
{
    struct Case
    {
        std::int32_t speed, load, product;
        const char* text;
        bool reached = false; // a failed connection had reached the server
    };
    const Case cases[] = {
        {1999, 199, 1, "良好(空闲)"},
        {2000, 200, 1, "一般(正常)"},
        {5000, 990, 1, "较慢(爆满)"},
        {4999, 989, 1, "一般(繁忙)"},
        {0, 0, 1, "良好(空闲)"},
        {799, 799, 1, "良好(正常)"},
        {12, -1, 1, "良好(未知)"},
        {-1, 500, 1, "无法连接"},
        {-1, -1, 61, "无法连接"},
        {100, 990, 61, "良好(爆满)"}, // the regional table's text
        {100, 65535, 1, "良好(爆满)"},
        // A server whose session ended after it was reached: as the log page says it.
        {-1, 500, 1, "连接被关闭", true},
        {-1, -1, 61, "连接被关闭", true},
        {120, 500, 1, "良好(正常)", true},
    };
    auto text = [this](const char* section, const char* key) { return settings.FindLngText(section, key); };
    for (const Case& c : cases)
        EXPECT_EQ(SpeedLoadText(c.speed, c.reached, c.load, c.product, text), Gbk(c.text))
            << c.speed << "/" << c.load << "/" << c.reached;

    // On the page: every row of the server, under each of its types.
    SmallCatalogue();
    Page();
    settings.FindServer(20)->m_nSpeed = 2500;
    settings.FindServer(20)->m_nLoad = 100;
    Page().ShowServerSpeed(20);
    EXPECT_EQ(Text(ServerRow(1, 20), 2), Utf8("一般(空闲)"));
    EXPECT_EQ(Text(ServerRow(2, 20), 2), Utf8("一般(空闲)"));
    Page().ShowServerSpeed(404); // unknown: nothing
}

TEST_F(CStatusDlg, PickServerFollowsTheResultsAndTheNetType)
{
    struct Case
    {
        const char* name;
        std::vector<std::tuple<int, int, int>> servers; // id, speed, net type
        int given;
        int picked;
    };
    const Case cases[] = {
        {"given measured, preferred net", {{1, 300, 1}, {2, 10, 1}}, 1, 1},
        {"given failed: fastest", {{1, -1, 1}, {2, 40, 1}, {3, 30, 2}}, 1, 3},
        {"given other net: fastest", {{1, 50, 2}, {2, 40, 1}}, 1, 2},
        {"preferred never measured: the type chooses", {{1, -1, 1}, {2, -2, 1}, {3, 5, 1}}, 1, -1},
        {"tie: the first wins", {{1, -1, 1}, {2, 7, 2}, {3, 7, 2}}, 1, 2},
        {"none measured: first preferred", {{1, -1, 2}, {2, -1, 1}, {3, -2, 2}}, 1, 2},
        {"none measured, none preferred: lowest", {{4, -1, 2}, {5, -1, 3}}, 5, 4},
        {"not a candidate", {{1, 10, 1}}, 9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.m_mapServiceType.clear();
        settings.m_mapServer.clear();
        std::set<int> candidates;
        for (auto [id, speed, net] : c.servers) {
            AddServer(id, "s", "", 0, net).m_nSpeed = speed;
            candidates.insert(id);
        }
        AddType(1, "T", candidates);
        settings.m_nNetType = 1;
        EXPECT_EQ(PickServer(settings, 1, c.given), c.picked);
    }
    EXPECT_EQ(PickServer(settings, 42, 1), -1) << "unknown type";
}

TEST_F(CStatusDlg, RegionalRestartSetsFollowTheListChange)
{
    struct Case
    {
        int listChange;
        bool withoutServer;
        std::set<int> restartAfter, savedAfter;
        int listChangeAfter;
    };
    // restart {1, 2}, saved {3} before each step.
    const Case cases[] = {
        {1, true, {1, 2, 3}, {3}, 0},
        {0, true, {1, 2}, {1, 2}, 0},
        {1, false, {1, 2}, {1, 2}, 1},
        {0, false, {1, 2, 3}, {3}, 1},
    };
    for (const Case& c : cases) {
        StatusBook book;
        book.restart = {1, 2};
        book.savedRestart = {3};
        book.listChange = c.listChange;
        SyncGroupSets(book, 61, c.withoutServer);
        EXPECT_EQ(book.restart, c.restartAfter);
        EXPECT_EQ(book.savedRestart, c.savedAfter);
        EXPECT_EQ(book.listChange, c.listChangeAfter);

        StatusBook other = book;
        SyncGroupSets(other, 1, c.withoutServer);
        EXPECT_EQ(other.restart, book.restart) << "other products: nothing";
        EXPECT_EQ(other.listChange, book.listChange);
    }
}

TEST_F(CStatusDlg, MenuItemsFollowTheSelectionAndTheState)
{
    using Row = StatusMenuState::Row;
    auto ids = [](const std::vector<PageMenuItem>& items) {
        std::vector<std::pair<int, bool>> result;
        for (const auto& item : items)
            result.push_back({item.id, item.enabled});
        return result;
    };
    using Ids = std::vector<std::pair<int, bool>>;
    StatusMenuState none;
    EXPECT_EQ(ids(BuildStatusMenu(none)),
              (Ids{{32780, false}, {32781, false}, {32782, true}, {32783, true}, {32784, false}}));
    StatusMenuState started{Row::Type, true, true, false, false, false, 1};
    EXPECT_EQ(ids(BuildStatusMenu(started)),
              (Ids{{32780, false}, {32781, true}, {32782, true}, {32783, true}, {32784, true}}));
    StatusMenuState stoppedServer{Row::Server, true, false, true, true, true, 1};
    EXPECT_EQ(ids(BuildStatusMenu(stoppedServer)),
              (Ids{{32780, true}, {32781, false}, {32782, false}, {32783, false}}))
        << "no Set Default for a server row";
    StatusMenuState unknown{Row::Type, false, false, false, false, false, 66};
    EXPECT_EQ(ids(BuildStatusMenu(unknown)),
              (Ids{{32780, true}, {32781, true}, {32782, true}, {32783, false}, {32784, true}}));
    StatusMenuState selected{Row::Type, true, false, true, false, false, 1};
    auto items = BuildStatusMenu(selected);
    EXPECT_STREQ(items.back().key, "CancelDefault");
    EXPECT_STREQ(items.back().section, "StatusDlg");
    EXPECT_STREQ(BuildStatusMenu(started).back().key, "Set (&)Default");
}

// Mended: "速度(人数)" and the state "接收数据" were cut at the page's width,
// and a quarter of the page beside the list stayed an empty grey panel.
TEST_F(CStatusDlg, ColumnsShowTheirCaptionsWholeAndTheListTakesThePage)
{
    auto& page = Page();
    page.show(); // a hidden widget gets its resize only when shown
    for (const QSize size : {QSize(344, 280), QSize(560, 300), QSize(462, 196)}) {
        page.resize(size);
        auto& tree = page.Tree();
        const int width = tree.GetClientRect().width();
        const QFontMetrics header(tree.GetHeader()->GetHeaderFont());
        const QFontMetrics cells(tree.font());
        int total = 0;
        for (int i = 0; i < 4; ++i) {
            const auto* column = tree.GetColumnInfo(i);
            ASSERT_NE(column, nullptr);
            EXPECT_GE(column->m_nWidth, header.horizontalAdvance(column->m_strCaption) + 4)
                << i << " at " << size.width();
            total += column->m_nWidth;
        }
        EXPECT_GE(tree.GetColumnInfo(1)->m_nWidth, cells.horizontalAdvance(Utf8("接收数据")) + 5);
        EXPECT_EQ(total, width) << "the columns fill the list, none beyond it, at " << size.width();
        // The list spans the page; the buttons lie below it, inside the page.
        EXPECT_EQ(tree.geometry().left(), 5);
        EXPECT_EQ(tree.geometry().right(), size.width() - 6);
        for (int id : {::CStatusDlg::IDC_START, ::CStatusDlg::IDC_STOP, ::CStatusDlg::IDC_LINK,
                       ::CStatusDlg::IDC_UPDATE, ::CStatusDlg::IDC_DEFAULT}) {
            const QRect button = page.Button(id)->geometry();
            EXPECT_TRUE(page.rect().contains(button)) << id << " at " << size.width() << "x" << size.height();
            EXPECT_GT(button.top(), tree.geometry().bottom()) << id;
        }
    }
}

// Mended: after the page's own menu the main window's about menu opened too:
// the context-menu event went on to the window around the page.
TEST_F(CStatusDlg, TheListsContextMenuEventEndsAtThePage)
{
    class CRecordingParent final : public QWidget
    {
    public:
        int menus = 0;

    protected:
        void contextMenuEvent(QContextMenuEvent* event) override
        {
            ++menus;
            event->accept();
        }
    };
    CRecordingParent parent;
    auto page = std::make_unique<::CStatusDlg>(::CStatusDlg::Peers{&settings, &owner, &clock}, &parent);
    QWidget* viewport = &page->Tree();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 30), viewport->mapToGlobal(QPoint(10, 30)));
    QApplication::sendEvent(viewport, &event);
    EXPECT_EQ(parent.menus, 0);
    QContextMenuEvent onPage(QContextMenuEvent::Mouse, QPoint(2, 2), page->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(page.get(), &onPage);
    EXPECT_EQ(parent.menus, 0);
}

TEST_F(CStatusDlg, RightClickOpensMenu217ForTheRow)
{
    SmallCatalogue();
    auto& page = Page();
    page.show();
    auto& tree = page.Tree();
    QRect cell;
    ASSERT_TRUE(tree.GetCellRect(cell, TypeRow(1), 0));
    treelist_test::Click(&tree, cell.center(), Qt::RightButton);
    ASSERT_TRUE(WaitFor([&] { return page.Menu() != nullptr; }));
    QList<QAction*> actions = page.Menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), Utf8("启动(&S)"));
    EXPECT_EQ(actions[4]->text(), Utf8("取消自动启动(&C)")) << "type 1 is Selected";
    EXPECT_EQ(tree.GetFirstSelectedItem(), TypeRow(1));

    // Choosing Set Default from the menu toggles the type.
    actions[4]->trigger();
    EXPECT_EQ(settings.FindServiceType(1)->m_bSelected, 0);
    EXPECT_EQ(Text(TypeRow(1), 0), Utf8("1.沪深"));
    EXPECT_EQ(owner.runListRebuilds, 1);
    page.OnRButtonDown();
    EXPECT_EQ(page.Menu()->actions()[4]->text(), Utf8("设置为自动启动(&D)"));
    page.hide();
}

TEST_F(CStatusDlg, CommandsOnTheSelectedRow)
{
    SmallCatalogue();
    auto& page = Page();
    page.OnBnClickedStart();
    page.OnBnClickedStop();
    page.OnBnClickedDefault();
    EXPECT_TRUE(owner.started.empty()) << "no selection: nothing";
    EXPECT_TRUE(owner.stopped.empty());

    settings.m_bSignedIn = true;
    Select(ServerRow(2, 30));
    page.OnBnClickedStart();
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{2, 30}}));
    EXPECT_EQ(owner.fallbacks, (std::vector<int>{2}));
    EXPECT_FALSE(settings.m_bSignedIn);
    Select(TypeRow(3));
    page.Button(::CStatusDlg::IDC_START)->click();
    EXPECT_EQ(owner.started.back(), (std::pair<int, int>{3, 0}));
    page.Button(::CStatusDlg::IDC_STOP)->click();
    EXPECT_EQ(owner.stopped, (std::vector<int>{3}));

    // Set Default on a type row toggles the suffix; on a server row it chooses the server.
    page.Button(::CStatusDlg::IDC_DEFAULT)->click();
    EXPECT_EQ(Text(TypeRow(3), 0), Utf8("3.资讯(自动启动)"));
    EXPECT_EQ(settings.FindServiceType(3)->m_bSelected, 1);
    Select(ServerRow(2, 20));
    page.OnBnClickedDefault();
    EXPECT_EQ(settings.FindServiceType(2)->m_nCurServer, 20);
    EXPECT_EQ(settings.FindServiceType(2)->m_bSelected, 0);
}

TEST_F(CStatusDlg, UpdateAsksForTheWholeListUnlessItCannot)
{
    settings.m_nListVersion = 57;
    auto& page = Page();
    settings.m_nServiceListState = 1;
    page.OnBnClickedUpdate();
    EXPECT_TRUE(owner.downloads.empty()) << "a download runs";
    settings.m_nServiceListState = 2;
    settings.SetHostInfo(66, "Host");
    page.OnBnClickedUpdate();
    EXPECT_TRUE(owner.downloads.empty()) << "product 66";
    settings.SetHostInfo(1, "Host");
    owner.downloadResult = 0;
    page.OnBnClickedUpdate();
    EXPECT_TRUE(page.Button(::CStatusDlg::IDC_UPDATE)->isEnabled()) << "not started";
    owner.downloadResult = 1;
    page.OnBnClickedUpdate();
    EXPECT_EQ(owner.downloads, (std::vector<int>{1, 1}));
    EXPECT_EQ(settings.m_nListVersion, 0);
    EXPECT_FALSE(page.Button(::CStatusDlg::IDC_UPDATE)->isEnabled());
    page.EnableUpdateButton();
    EXPECT_TRUE(page.Button(::CStatusDlg::IDC_UPDATE)->isEnabled());
}

TEST_F(CStatusDlg, WithoutServersTheTestPressesSignInAndEndsAtTheFirstTick)
{
    AddType(1, "A", {});
    settings.FindServiceType(1)->m_bStarted = 1;
    auto& page = Page();
    EXPECT_EQ(owner.signInPresses, 1);
    EXPECT_TRUE(page.IsSpeedTimerRunning());
    EXPECT_FALSE(page.Button(::CStatusDlg::IDC_LINK)->isEnabled());
    EXPECT_EQ(settings.FindServiceType(1)->m_bStarted, 0) << "the running type stopped";
    EXPECT_EQ(settings.FindServiceType(1)->m_nCurServer, -2);
    page.OnSpeedTestTimer();
    EXPECT_EQ(owner.serviceXmlSaves, 1);
    EXPECT_FALSE(page.IsSpeedTimerRunning());
    EXPECT_TRUE(page.Button(::CStatusDlg::IDC_LINK)->isEnabled());
    EXPECT_TRUE(owner.started.empty()) << "no result: no restart";
    // The next test does not keep them either.
    page.OnBnClickedBtnlink();
    EXPECT_TRUE(page.Book().restart.empty());
}

TEST_F(CStatusDlg, FirstResultRestartsTheStoppedTypesOnPickServersChoice)
{
    AddServer(10, "A", "127.0.0.1", 1);
    AddServer(20, "B", "127.0.0.1", 1);
    AddType(1, "T1", {10, 20});
    AddType(2, "T2", {20});
    settings.FindServiceType(1)->m_bStarted = 1;
    settings.FindServiceType(2)->m_bStarted = 1;
    auto& page = Page();
    EXPECT_EQ(page.Book().restart, (std::set<int>{1, 2}));
    EXPECT_EQ(Text(ServerRow(1, 10), 2), Utf8("正在连接"));
    ASSERT_EQ(page.Links().size(), 2u);

    Connect(10);
    clock.Advance(120);
    Receive(10, Answer(31, std::string("\x2c\x01", 2))); // load 300
    EXPECT_EQ(settings.FindServer(10)->m_nSpeed, 120);
    EXPECT_EQ(settings.FindServer(10)->m_nLoad, 300);
    EXPECT_EQ(Text(ServerRow(1, 10), 2), Utf8("良好(正常)"));
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 10}, {2, -1}}));
    EXPECT_TRUE(page.Book().restart.empty());
    EXPECT_EQ(page.Book().finished, 1);

    page.OnSpeedTestTimer();
    EXPECT_EQ(owner.serviceXmlSaves, 0) << "one connection still runs";
    page.Link(20)->Stop(9); // the connector gave up
    EXPECT_EQ(settings.FindServer(20)->m_nSpeed, -1);
    EXPECT_EQ(Text(ServerRow(2, 20), 2), Utf8("无法连接"));
    EXPECT_EQ(owner.started.size(), 2u) << "only the first result restarts";
    page.OnBnClickedBtnlink();
    EXPECT_EQ(page.Links().size(), 2u) << "refused while results are in";
    page.OnSpeedTestTimer();
    EXPECT_EQ(owner.serviceXmlSaves, 1);
    EXPECT_TRUE(page.Links().empty());
    EXPECT_EQ(page.Book().finished, 0);
}

// Mended: a test on servers that answered showed no sign that it ran, the
// cells keeping the class of speed they had. At its end the log page says
// what each server gave, with the time measured.
TEST_F(CStatusDlg, AnEndedTestTellsTheLogPageWhatEachServerGave)
{
    AddServer(10, "A", "127.0.0.1", 1);
    AddServer(20, "B", "127.0.0.1", 1);
    AddType(1, "T1", {10, 20});
    auto& page = Page();
    const std::string ended = Gbk("测速结束：A 良好(正常) 120毫秒，B 无法连接。");
    Connect(10);
    clock.Advance(120);
    Receive(10, Answer(31, std::string("\x2c\x01", 2))); // load 300
    page.Link(20)->Stop(9);
    EXPECT_EQ(std::count(ui.logLines.begin(), ui.logLines.end(), ended), 0) << "not before the test's end";
    page.OnSpeedTestTimer();
    EXPECT_EQ(std::count(ui.logLines.begin(), ui.logLines.end(), ended), 1);
}

// Mended: a user who signed out while the speed test ran was signed in again
// by the test's first result (the stopped types were started, opening a new
// cycle); they stay stopped.
TEST_F(CStatusDlg, SigningOutDuringTheTestKeepsTheStoppedTypesStopped)
{
    AddServer(10, "A", "127.0.0.1", 1);
    AddType(1, "T1", {10});
    settings.FindServiceType(1)->m_bStarted = 1;
    auto& page = Page();
    ASSERT_EQ(page.Book().restart, (std::set<int>{1}));
    owner.cycleOpen = false; // the sign-in page's sign-out closed the cycle
    Connect(10);
    clock.Advance(50);
    Receive(10, Answer(31, std::string("\x2c\x01", 2)));
    EXPECT_EQ(settings.FindServer(10)->m_nSpeed, 50) << "the result is still taken";
    EXPECT_TRUE(owner.started.empty()) << "nothing was started again";
    EXPECT_TRUE(page.Book().restart.empty());
    EXPECT_FALSE(page.Book().restartPending);
}

TEST_F(CStatusDlg, SecondTestBeforeTheFirstResultKeepsTheRestartSet)
{
    AddServer(10, "A", "127.0.0.1", 1);
    AddType(1, "T1", {10});
    AddType(2, "T2", {10});
    settings.FindServiceType(1)->m_bStarted = 1;
    settings.FindServiceType(2)->m_bStarted = 1;
    auto& page = Page();
    page.OnBnClickedBtnlink(); // again, before any result
    EXPECT_EQ(page.Book().restart, (std::set<int>{1, 2}));
    EXPECT_TRUE(owner.started.empty()) << "the first test's links went without results";
    Connect(10);
    Receive(10, Answer(31));
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 10}, {2, 10}}));
}

TEST_F(CStatusDlg, ClearLinksReportsTheRunningLinksAsFailed)
{
    AddServer(10, "A", "127.0.0.1", 1);
    AddType(1, "T1", {10});
    settings.FindServiceType(1)->m_bStarted = 1;
    auto& page = Page();
    page.ClearLinks(); // a new list: the running link reports and type 1 starts again
    EXPECT_EQ(settings.FindServer(10)->m_nSpeed, -1);
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 10}}));
    EXPECT_TRUE(page.Links().empty());
    EXPECT_EQ(page.Book().finished, 0);
}

TEST_F(CStatusDlg, NewListRestartSetJoinsWhatATestStoppedAndHasNotRestarted)
{
    AddType(1, "T1", {10});
    AddType(2, "T2", {10});
    settings.FindServiceType(1)->m_bStarted = 1;
    auto& page = Page(); // no server yet: type 1 stopped, no result to restart it
    ASSERT_EQ(page.Book().restart, (std::set<int>{1}));

    // The new list (before the test's end) stopped type 2 and brings server 10.
    AddServer(10, "A", "127.0.0.1", 1);
    page.SpeedTestNewList({2});
    EXPECT_EQ(page.Book().restart, (std::set<int>{1, 2}));
    EXPECT_EQ(Text(ServerRow(1, 10), 2), Utf8("正在连接")) << "the rows filled again, the test started";
    Connect(10);
    Receive(10, Answer(31));
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 10}, {2, 10}}));

    // After the result a new list's set simply becomes the restart set.
    page.OnSpeedTestTimer();
    page.SpeedTestNewList({2});
    EXPECT_EQ(page.Book().restart, (std::set<int>{2}));
}

TEST_F(CStatusDlg, TearingThePageDownStopsItsLinksSilently)
{
    AddServer(10, "A", "127.0.0.1", 1);
    AddType(1, "T1", {10});
    settings.FindServiceType(1)->m_bStarted = 1;
    Page();
    Connect(10);
    ASSERT_EQ(Page().Book().restart, (std::set<int>{1}));
    Close();
    EXPECT_TRUE(owner.started.empty()) << "no group restarts";
    EXPECT_EQ(settings.FindServer(10)->m_nSpeed, -2) << "no result either";
    Pump(100); // nothing of the page's links comes later
    EXPECT_TRUE(owner.started.empty());
}

TEST_F(CStatusDlg, AnswersAreFramedAndTheirLoadReadFromFourteenBytes)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> chunks;
        std::int32_t speed, load;
    };
    const std::string other = Answer(1, std::string(8, '\0'));
    const std::string hello14 = Answer(31, std::string("\xde\x03", 2)); // 990
    const Case cases[] = {
        {"12 bytes: no load", {Answer(31)}, 0, -1},
        {"13 bytes: no load", {Answer(31, std::string(1, '\x05'))}, 0, -1},
        {"14 bytes", {hello14}, 0, 990},
        {"another packet first", {other + Answer(31, std::string("\x05\x00", 2))}, 0, 5},
        {"byte by byte",
         {hello14.substr(0, 1), hello14.substr(1, 5), hello14.substr(6, 7), hello14.substr(13)},
         0,
         990},
        {"length 0", {Answer(31, {}, 0)}, -1, 0},
        {"length 11", {Answer(31, {}, 11)}, -1, 0},
        {"length beyond the splitter's maximum", {Answer(31, {}, 0x7FFFFF00)}, -1, 0},
    };
    AddServer(10, "A", "127.0.0.1", 1);
    AddType(1, "T1", {10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Close();
        owner.started.clear();
        settings.FindServiceType(1)->m_bStarted = 1;
        testing::internal::CaptureStderr();
        Page();
        Connect(10);
        for (const auto& chunk : c.chunks) {
            if (Page().Link(10)->RunningState() == 1)
                Receive(10, chunk);
        }
        auto log = testing::internal::GetCapturedStderr();
        EXPECT_NE(Page().Link(10)->RunningState(), 1) << "the link has ended";
        EXPECT_EQ(settings.FindServer(10)->m_nSpeed, c.speed);
        EXPECT_EQ(settings.FindServer(10)->m_nLoad, c.load);
        EXPECT_EQ(owner.started.size(), 1u) << "the result restarts the type";
        if (c.speed == -1) {
            EXPECT_NE(log.find("counted as failed"), std::string::npos) << log;
        }
    }
}

// Mended: the silent server, which had been reached, was called "无法连接";
// its cell says what its state cell would, "连接被关闭".
TEST_F(CStatusDlg, SilentServerFailsFifteenSecondsAfterTheHello)
{
    AddServer(10, "A", "127.0.0.1", 1);
    AddType(1, "T1", {10});
    auto& page = Page();
    Connect(10);
    auto* link = page.Link(10);
    ASSERT_TRUE(link->HelloSent());
    clock.Advance(15000);
    link->OnTick();
    EXPECT_EQ(link->RunningState(), 1) << "15000 ms is not more than 15000 ms";
    clock.Advance(1);
    link->OnTick();
    EXPECT_NE(link->RunningState(), 1);
    EXPECT_EQ(settings.FindServer(10)->m_nSpeed, -1);
    EXPECT_EQ(Text(ServerRow(1, 10), 2), Utf8("连接被关闭"));
}

TEST_F(CStatusDlg, PartnerServersAreMeasuredByTheConnectAlone)
{
    AddServer(888801, "K", "127.0.0.1", 1);
    AddType(8888, "K", {888801});
    auto& page = Page();
    page.Link(888801)->OnConnecting();
    clock.Advance(40);
    page.Link(888801)->OnConnect();
    EXPECT_FALSE(page.Link(888801)->HelloSent());
    EXPECT_EQ(settings.FindServer(888801)->m_nSpeed, 40);
    EXPECT_EQ(Text(ServerRow(8888, 888801), 2), Utf8("良好(空闲)"));
}

TEST_F(CStatusDlg, EscapeHidesTheMainWindow)
{
    auto& page = Page();
    SendKey(&page, Qt::Key_Escape);
    EXPECT_EQ(owner.hides, 1);
}

} // namespace suites
