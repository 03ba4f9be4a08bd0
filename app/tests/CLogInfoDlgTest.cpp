// The log page: its columns, the line form, at most 500 lines with the newest
// last, menu 220 grey while empty, copy and save giving the same text (GBK,
// tab, "\r\n"), the save dialog's answers, and the log switch.
#include "app/CLogInfoDlg.h"

#include "app/UiText.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/PageTestSupport.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/Log.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>

using namespace page_test;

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
    EXPECT_EQ(QtFileFilter(files.asked[0].filter), QString::fromUtf8("文本文件(*.txt) (*.txt)"));
}

TEST_F(CLogInfoDlg, CancelledOrFailedSave)
{
    auto& page = Page();
    page.ShowLogInfo("x");
    files.answer.reset();
    page.OnSave();
    EXPECT_TRUE(prompt.messages.empty()) << "cancel ends the command";

    files.answer = QString::fromStdString(folder / "missing-folder/log.txt");
    page.OnSave();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], Gbk("打开文件失败！"));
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
    // The log's folder is fixed on its first use in the process.
    static CTempFolder logHome;
    qputenv("TICKPUMP_HOME", QByteArray::fromStdString(logHome.Path()));
    CLogThread1::Global();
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
        SetLogEnabled(1);
        testing::internal::CaptureStderr();
        settings.ShowLog(c.line);
        const std::string err = testing::internal::GetCapturedStderr();
        SetLogEnabled(0);
        FlushLog(5000);
        const std::string file = ReadFileBytes(CLogThread1::Global().PathOf(LOG_TYPE_LOG));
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
