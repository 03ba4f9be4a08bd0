// The log page: its columns, the line form, at most 500 lines with the newest
// last, rows that wrap to show where a list file breaks and why a server
// failed, menu 220 grey while empty, copy and save giving the same text (GBK,
// tab, "\r\n"), the save dialog's answers, and the log switch.
#include "app/CLogInfoDlg.h"

#include "app/ShownText.h"
#include "app/UiText.h"
#include "app/controls/tests/PaintedTexts.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/PageTestSupport.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/Log.h"
#include "session/SessionTools.h"
#include "settings/SettingsFile.h"
#include "testsupport/OtherUserRun.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QRegularExpression>
#include <QTableWidget>
#include <filesystem>
#include <map>

using namespace page_test;
using paint_test::CPaintedTexts;

namespace {

// What a row of the list shows of its event: the lines painted whole inside
// both the event's cell and the list's visible area.
QStringList ShownEventLines(QTableWidget& list, int row)
{
    const QRect cell = list.visualItemRect(list.item(row, 1)).intersected(list.viewport()->rect());
    return CPaintedTexts(*list.viewport()).LinesInside(cell);
}

QString ShownEvent(QTableWidget& list, int row)
{
    return ShownEventLines(list, row).join(QString());
}

// The process's log thread writes into the folder that the program folder
// names at its first use, and keeps it. A test that logged first fixed it
// inside a folder of its own, removed when that test ended, and the file
// that a later test reads got no line. The folder is fixed once, before any
// test runs, in one that lasts as long as the process. A run as another
// user's driver logs where its program folder says, as a driver does.
class CProcessLogFolder final : public testing::Environment
{
public:
    void SetUp() override
    {
        if (!shared_folder_test::Step().empty())
            return;
        static CTempFolder home;
        CScopedVariable variable("TICKPUMP_HOME", home.Path());
        CLogThread1::Global();
    }
};

[[maybe_unused]] const testing::Environment* const kProcessLogFolder =
    testing::AddGlobalTestEnvironment(new CProcessLogFolder);

// The bytes the file at `path` holds from `from` on (all of them when it is
// shorter: it was rolled over since).
std::string FileBytesFrom(const std::string& path, std::size_t from)
{
    std::string bytes = ReadFileBytes(path);
    return bytes.size() >= from ? bytes.substr(from) : bytes;
}

// What a server's failure reads like, as the connector words it.
constexpr char kUnreachable[] = "the server 127.0.0.1:1 is not reachable (Connection refused); "
                                "no connection to the server 192.0.2.7:7709 within 10 s";

} // namespace

// The suite carries the page's name; ::CLogInfoDlg is the page itself.
namespace suites {

class CLogInfoDlg : public CPageFixture
{
protected:
    ::CLogInfoDlg& Page()
    {
        if (!m_page) {
            m_page = std::make_unique<::CLogInfoDlg>(
                ::CLogInfoDlg::Peers{&settings, &owner, &files, &prompt, &clock});
            ui.log = m_page.get();
        }
        return *m_page;
    }

    app_test::CShanghaiTime zone;
    CScriptedFileDialogs files;
    std::unique_ptr<::CLogInfoDlg> m_page;
};

TEST_F(CLogInfoDlg, ColumnsAndTheFormOfALine)
{
    auto& page = Page();
    QTableWidget& list = page.List();
    ASSERT_EQ(list.columnCount(), 2);
    EXPECT_EQ(list.horizontalHeaderItem(0)->text(), QString::fromUtf8("时间"));
    EXPECT_EQ(list.horizontalHeaderItem(1)->text(), QString::fromUtf8("事件"));
    EXPECT_EQ(list.columnWidth(0), 100);
    EXPECT_EQ(list.columnWidth(1), page.width() - 125);
    EXPECT_TRUE(list.showGrid());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);

    // 1700000000 s is 2023-11-15 06:13:20 in Shanghai.
    settings.ShowLog(Gbk("更新了服务列表，新版本：7。"));
    ASSERT_EQ(page.LineCount(), 1);
    EXPECT_EQ(list.item(0, 0)->text(), "11-15 06:13:20");
    EXPECT_EQ(list.item(0, 1)->text(), QString::fromUtf8("更新了服务列表，新版本：7。"));
    EXPECT_EQ(page.LinesText(), "11-15 06:13:20\t" + Gbk("更新了服务列表，新版本：7。") + "\r\n");
}

TEST_F(CLogInfoDlg, The501stLineRemovesTheFirst)
{
    auto& page = Page();
    for (int i = 1; i <= 501; ++i) {
        page.ShowLogInfo("line " + std::to_string(i));
        clock.Advance(1000);
    }
    ASSERT_EQ(page.LineCount(), 500);
    EXPECT_EQ(page.List().item(0, 1)->text(), "line 2");
    EXPECT_EQ(page.List().item(499, 1)->text(), "line 501");
    EXPECT_EQ(page.List().item(499, 0)->text(), "11-15 06:21:40");
}

TEST_F(CLogInfoDlg, MenuIsGreyWhileTheListIsEmpty)
{
    auto& page = Page();
    page.show();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 40),
                            page.List().viewport()->mapToGlobal(QPoint(20, 40)));
    QApplication::sendEvent(page.List().viewport(), &event);
    ASSERT_NE(page.Menu(), nullptr) << "a right click opens menu 220";
    QList<QAction*> actions = page.Menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("日志内容复制到粘贴板(&C)"));
    EXPECT_EQ(actions[1]->text(), QString::fromUtf8("日志内容保存为文件...(&S)"));
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isEnabled());

    page.ShowLogInfo("x");
    page.OnRClickList();
    EXPECT_TRUE(page.Menu()->actions()[0]->isEnabled());
    EXPECT_TRUE(page.Menu()->actions()[1]->isEnabled());
    EXPECT_EQ(BuildLogMenu(true).size(), 2u);
    page.hide();
}

TEST_F(CLogInfoDlg, CopyAndSaveGiveTheSameText)
{
    auto& page = Page();
    page.ShowLogInfo(Gbk("连接 甲 成功"));
    clock.Advance(61000);
    page.ShowLogInfo("second");
    const std::string expected = "11-15 06:13:20\t" + Gbk("连接 甲 成功") + "\r\n11-15 06:14:21\tsecond\r\n";
    ASSERT_EQ(page.LinesText(), expected);

    page.OnCopy();
    EXPECT_EQ(QApplication::clipboard()->text(), FromGbk(expected));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], Gbk("日志内容已经复制到粘贴板！"));

    files.answer = QString::fromStdString(folder / "saved.txt");
    WriteFile(folder / "saved.txt", std::string(1000, 'z')); // replaced, not appended to
    page.OnSave();
    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0].name, "log.txt");
    EXPECT_EQ(files.asked[0].suffix, "txt");
    EXPECT_EQ(files.asked[0].filter, QString::fromUtf8("文本文件(*.txt)|*.txt||"));
    EXPECT_EQ(ReadFileBytes(folder / "saved.txt"), expected);
    EXPECT_EQ(prompt.messages.size(), 1u) << "no message after a save";
    // The type box shows the description once.
    EXPECT_EQ(QtFileFilter(files.asked[0].filter), QString::fromUtf8("文本文件(*.txt)"));
}

// Mended: the save dialog's type box read "文本文件(*.txt) (*.txt)". A
// description that ends in its own patterns is shown as it is; another gets
// its patterns after it.
TEST(QtFileFilter, ShowsEachTypesPatternsOnce)
{
    const std::pair<QString, QString> cases[] = {
        {QString::fromUtf8("文本文件(*.txt)|*.txt||"), QString::fromUtf8("文本文件(*.txt)")},
        {"Text (*.txt)|*.txt||", "Text (*.txt)"},
        {"Text|*.txt|Logs|*.log;*.old||", "Text (*.txt);;Logs (*.log *.old)"},
        {"Logs(*.log)|*.log;*.old||", "Logs(*.log) (*.log *.old)"},
        {"Text(*.log)|*.txt||", "Text(*.log) (*.txt)"},
    };
    for (const auto& [program, qt] : cases)
        EXPECT_EQ(QtFileFilter(program), qt) << program.toStdString();
}

// Mended: a save that could not be written said only "打开文件失败！". It
// names the file and why, as the saves of the proxy and the ports do.
TEST_F(CLogInfoDlg, CancelledOrFailedSave)
{
    auto& page = Page();
    page.ShowLogInfo("x");
    files.answer.reset();
    page.OnSave();
    EXPECT_TRUE(prompt.messages.empty()) << "cancel ends the command";

    const std::string path = folder / "missing-folder/log.txt";
    files.answer = QString::fromStdString(path);
    page.OnSave();
    ASSERT_EQ(prompt.messages.size(), 1u);
    QFile probe(QString::fromStdString(path));
    ASSERT_FALSE(probe.open(QIODevice::WriteOnly));
    const std::string why = ToGbk(probe.errorString());
    ASSERT_FALSE(why.empty());
    EXPECT_EQ(prompt.messages[0], Gbk("日志没有保存：无法写入文件 ") + path + Gbk("（") + why + Gbk("）。"));
}

TEST_F(CLogInfoDlg, TheLogFileGetsTheLineOnlyWhileTheSwitchIsOn)
{
    auto& page = Page();
    testing::internal::CaptureStderr();
    page.ShowLogInfo("quiet line");
    SetLogEnabled(1);
    page.ShowLogInfo("loud line");
    SetLogEnabled(0);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("quiet line"), std::string::npos) << log;
    EXPECT_NE(log.find("[CLogInfoDlg::ShowLogInfo]: loud line"), std::string::npos) << log;
    EXPECT_EQ(page.LineCount(), 2);
}

TEST_F(CLogInfoDlg, EscapeHidesTheMainWindow)
{
    SendKey(&Page(), Qt::Key_Escape);
    EXPECT_EQ(owner.hides, 1);
}

// Mended: the event column kept the width of the page as it was made (219 px)
// when the main window laid the page into its larger tab area, so that about
// 130 px stayed empty beside a line cut before its error code.
TEST_F(CLogInfoDlg, TheEventColumnTakesThePagesWidth)
{
    auto& page = Page();
    const QString failed = QString::fromUtf8("下载服务列表失败，错误代码：12029。");
    settings.ShowLog(Gbk("下载服务列表失败，错误代码：12029。"));
    for (const QSize size : {QSize(470, 196), QSize(600, 260), QSize(470, 196)}) {
        page.resize(size);
        page.show();
        QCoreApplication::processEvents();
        QTableWidget& list = page.List();
        EXPECT_EQ(list.columnWidth(0), 100);
        EXPECT_EQ(list.columnWidth(0) + list.columnWidth(1), list.viewport()->width())
            << size.width() << ": no room left beside the event column";
        const QRect cell = list.visualItemRect(list.item(0, 1));
        EXPECT_LE(list.fontMetrics().horizontalAdvance(failed) + 8, cell.width())
            << size.width() << ": the line shows whole, error code and all";
    }
    EXPECT_EQ(page.List().item(0, 1)->toolTip(), failed) << "a longer line reads whole in its tip";

    // A text of two lines shows in its one row whole; copy and save keep its lines.
    const std::string twoLines =
        Gbk("沪深行情 无法连接任何一个服务器。\r\n原因：") + "the server 127.0.0.1:1 is not reachable";
    page.ShowLogInfo(twoLines);
    EXPECT_EQ(
        page.List().item(1, 1)->text(),
        QString::fromUtf8("沪深行情 无法连接任何一个服务器。 原因：the server 127.0.0.1:1 is not reachable"));
    EXPECT_NE(page.LinesText().find(twoLines + "\r\n"), std::string::npos);
}

// Mended: a row showed one line cut with "…" at the column's width, and the
// broken list's line gave its path first: a person who did not hover learned
// that the list file was broken but not where, and that a service group could
// not reach its servers but not why. In the page as the main window lays it
// out (and wider), the line and column of the fault and the server's reason
// are painted inside the visible rows; the tip still holds the whole line.
TEST_F(CLogInfoDlg, WhereTheListBreaksAndWhyAServerFailedShowWithoutHovering)
{
    // A list file deep in a folder with a long path, cut short in its third line.
    const std::string deep = folder.Path() + "/TICKPUMP market data driver/installed for every user of this "
                                             "machine/program folder kept beside the host's own files";
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    CScopedVariable home("TICKPUMP_HOME", deep);
    ASSERT_TRUE(WriteSettingsFile(deep + "/service.xml",
                                  "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n"
                                  "<Wren V=\"3\">\r\n\t<T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"S"));
    auto& page = Page();
    testing::internal::CaptureStderr();
    settings.ReadServiceXML();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(page.LineCount(), 1) << "the broken list's line";
    const std::string down = FillText(settings.LngText("ServiceType", "ConnectFailedReason"), CodePage::Gbk,
                                      {GbkText(Gbk("沪深行情")), GbkText(kUnreachable)});
    settings.ShowLog(down);
    ASSERT_EQ(page.LineCount(), 2);

    const QRegularExpression where(QString::fromUtf8("第 3 行，第 \\d+ 列"));
    const QString reason = QString::fromLatin1(kUnreachable);
    QTableWidget& list = page.List();
    for (const QSize size : {QSize(470, 196), QSize(600, 260)}) {
        page.resize(size);
        page.show();
        QCoreApplication::processEvents();
        const QString broken = ShownEvent(list, 0);
        EXPECT_TRUE(where.match(broken).hasMatch()) << size.width() << ": " << broken.toStdString();
        const QString failed = ShownEvent(list, 1);
        EXPECT_TRUE(failed.contains(QString::fromUtf8("原因：") + reason))
            << size.width() << ": " << failed.toStdString();
        EXPECT_TRUE(list.viewport()->rect().contains(list.visualItemRect(list.item(1, 1))))
            << size.width() << ": both rows whole in the list";
    }
    // The tips hold the lines whole, broken to a tip's width.
    EXPECT_EQ(list.item(0, 1)->toolTip().remove(QLatin1Char('\n')), FromGbk(settings.ServiceListFault()));
    EXPECT_EQ(list.item(1, 1)->toolTip().remove(QLatin1Char('\n')),
              FromGbk(down).replace(QLatin1String("\r\n"), QLatin1String(" ")));
}

// A row grows to four lines, no more: a longer text shows its head, ends in
// "…" and reads on in its tip; a short line keeps a row of one line.
TEST_F(CLogInfoDlg, ARowGrowsToFourLinesAndEndsALongerTextInAnEllipsis)
{
    auto& page = Page();
    page.resize(470, 196);
    page.show();
    std::string reasons = kUnreachable;
    for (int i = 0; i < 6; ++i)
        reasons += "; no connection to the server 192.0.2." + std::to_string(10 + i) + ":7709 within 10 s";
    const std::string down = FillText(settings.LngText("ServiceType", "ConnectFailedReason"), CodePage::Gbk,
                                      {GbkText(Gbk("沪深行情")), GbkText(reasons)});
    page.ShowLogInfo(down);
    page.ShowLogInfo("short");
    QCoreApplication::processEvents();

    QTableWidget& list = page.List();
    EXPECT_EQ(ShownEventLines(list, 0).size(), 4);
    EXPECT_EQ(ShownEventLines(list, 1), QStringList{"short"});
    EXPECT_EQ(list.rowHeight(1), list.verticalHeader()->defaultSectionSize())
        << "a row of one line is as before";
    const QString shown = ShownEvent(list, 0);
    EXPECT_TRUE(
        shown.startsWith(QString::fromUtf8("沪深行情 无法连接任何一个服务器，原因：the server 127.0.0.1:1")))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("…"))) << shown.toStdString();
    EXPECT_FALSE(shown.endsWith(QString::fromUtf8("…（已截断）"))) << "the text was not cut";
    const QString whole = FromGbk(down).replace(QLatin1String("\r\n"), QLatin1String(" "));
    const QString tip = list.item(0, 1)->toolTip().remove(QLatin1Char('\n'));
    EXPECT_EQ(tip, whole.size() <= 400 ? whole : whole.left(400) + QString::fromUtf8("…（已截断）"));
}

// Mended: a row that holds the head of a text the driver cut ended it in a
// plain "…", and the cut mark stood only at the end of its 4 KiB head in
// the tip, a block of 480 x 770 pixels. The row's last line ends in the mark,
// and the tip is a head of a readable size that ends in it too; copy and save
// keep the whole line.
TEST_F(CLogInfoDlg, ACutLineEndsWhatItShowsInItsMark)
{
    auto& page = Page();
    page.resize(470, 196);
    page.show();
    const std::string refusal = Gbk("登录失败：") + std::string(1u << 20, 'r');
    settings.ShowLog(refusal);
    QCoreApplication::processEvents();
    QTableWidget& list = page.List();
    const QStringList lines = ShownEventLines(list, 0);
    ASSERT_EQ(lines.size(), 4);
    const QString mark = QString::fromUtf8("…（已截断）");
    EXPECT_TRUE(lines.back().endsWith(mark)) << lines.back().toStdString();
    const QString tip = list.item(0, 1)->toolTip();
    const QString tipText = QString(tip).remove(QLatin1Char('\n'));
    EXPECT_TRUE(tipText.endsWith(mark)) << tip.right(20).toStdString();
    EXPECT_TRUE(tipText.startsWith(QString::fromUtf8("登录失败：rrrr")));
    const QSize tipSize = app_test::ShownTipSize(tip);
    EXPECT_LE(tipSize.height(), 300) << tipSize.width() << " x " << tipSize.height();
    EXPECT_LE(tipSize.width(), kTipWidth + 20) << tipSize.width() << " x " << tipSize.height();
    EXPECT_EQ(page.LinesText().find(CutServerText(settings, GbkText(refusal)).bytes),
              page.LinesText().find('\t') + 1)
        << "copy and save keep the line as the page holds it";
}

// A line that comes while the page is hidden (one noted before the window
// made its pages) is fitted again when the page shows at the size the main
// window gave it: no row stays as high as the narrower list made it.
TEST_F(CLogInfoDlg, ARowAddedWhileThePageWasHiddenFitsThePagesSize)
{
    QWidget window;
    window.resize(600, 400);
    auto& page = Page();
    page.setParent(&window);
    window.show();
    page.hide();
    page.setGeometry(0, 20, 470, 196);
    // A line wider than the list as it was made (its event column 219 px)
    // and narrower than the page's.
    const char* line = "服务列表发生错误！下载服务列表失败，错误代码：12029。";
    QTableWidget& list = page.List();
    const int wide = list.fontMetrics().horizontalAdvance(QString::fromUtf8(line));
    ASSERT_GT(wide, 240);
    ASSERT_LT(wide, 330);
    settings.ShowLog(Gbk(line));
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(ShownEventLines(list, 0), QStringList{QString::fromUtf8(line)});
    EXPECT_EQ(list.rowHeight(0), list.verticalHeader()->defaultSectionSize()) << "one line";
    page.setParent(nullptr);
}

namespace {

// The lines of a log's text that hold `marker`.
std::vector<std::string> LinesWith(const std::string& log, const std::string& marker)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        if (log.substr(at, end - at).find(marker) != std::string::npos)
            lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace

// Mended: the page wrote each of its lines to the log as it stood, so a
// server's refusal of a megabyte became one line of a megabyte, and its line
// ends, a forged stamp and terminal escapes made lines of their own (a
// 60-byte disconnect reason one as well). Each now leaves one escaped line of
// bounded length in the log file and on stderr.
TEST_F(CLogInfoDlg, AServersReasonLeavesOneEscapedBoundedLogLine)
{
    // The process's log file, which holds the lines of the tests before.
    const std::string path = CLogThread1::Global().PathOf(LOG_TYPE_LOG);
    auto& page = Page();
    // A line end, a stamp and a method as the log writes them, and terminal escapes.
    const std::string stamp = "\r\n2026-12-14 20:40:00\xA1\xBE"
                              "CServer;1\xA1\xBF: forged";
    const std::string escapes = "\x1B[2J\x1B]0;t\x07";
    const std::string refusal =
        "refusal-7301" + stamp + escapes + std::string(1000000, 'r') + stamp + escapes;
    const std::string disconnect = "bye-7302" + stamp + "\x1B[2J";
    ASSERT_LE(disconnect.size(), 60u);
    struct Case
    {
        const char* name;
        std::string line; // as the session hands it up
        std::string marker;
    };
    const Case cases[] = {
        {"a 1 MB refusal reason", Gbk("登录失败：") + refusal, "refusal-7301"},
        {"a 60-byte disconnect reason", Gbk("被 S1 服务器断开。") + disconnect, "bye-7302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlushLog(5000);
        const std::size_t before = ReadFileBytes(path).size();
        SetLogEnabled(1);
        testing::internal::CaptureStderr();
        settings.ShowLog(c.line);
        const std::string err = testing::internal::GetCapturedStderr();
        SetLogEnabled(0);
        FlushLog(5000);
        const std::string file = FileBytesFrom(path, before);
        for (const std::string* log : {&err, &file}) {
            const auto lines = LinesWith(*log, c.marker);
            ASSERT_EQ(lines.size(), 1u) << log->substr(0, 2000);
            for (const auto& line : LinesWith(*log, "forged"))
                EXPECT_TRUE(line.find("refusal-7301") != std::string::npos ||
                            line.find("bye-7302") != std::string::npos)
                    << "a forged line: " << line;
            EXPECT_EQ(log->find('\x1B'), std::string::npos) << "no terminal escape";
            EXPECT_NE(lines[0].find(c.marker + "\\r\\n2026-12-14 20:40:00"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("\\x1B[2J"), std::string::npos) << lines[0];
            EXPECT_LT(lines[0].size(), 1024u);
        }
    }
    EXPECT_EQ(page.LineCount(), 2);
}

} // namespace suites
