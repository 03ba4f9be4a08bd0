// The quick history download page (template 237) offscreen: its controls, its
// group rows, what Start refuses, and a whole run against a local HTTP peer
// with the host simulator attached to the link (QuickDownloadEndToEnd).
#include "app/CHttpDownDlg.h"

#include "app/tests/HttpPageSupport.h"
#include "app/tests/PageTestSupport.h"
#include "hostlink/driver/CWrenComm.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/tests/AttachedHost.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace page_test;
namespace fs = std::filesystem;

constexpr char kBoxChooseMode[] = "\xc7\xeb\xd1\xa1\xd4\xf1\xcf\xc2\xd4\xd8\xb7\xbd\xca\xbd\xa3\xa1";
constexpr char kBoxChooseKind[] =
    "\xc7\xeb\xd1\xa1\xd4\xf1\xd0\xe8\xd2\xaa\xcf\xc2\xd4\xd8\xb5\xc4\xca\xfd\xbe\xdd\xc0"
    "\xe0\xd0\xcd\xbb\xf2\xd5\xdf\xb7\xd6\xc0\xe0\xb0\xe5\xbf\xe9\xa3\xa1";
constexpr char kBoxConnect[] = "\xc7\xeb\xc1\xac\xbd\xd3\xb7\xfe\xce\xf1\xc6\xf7\xa3\xba";
constexpr char kDone[] = "\xd7\xb4\xcc\xac\xa3\xba\xca\xfd\xbe\xdd\xcf\xc2\xd4\xd8\xcd\xea\xb1\xcf\xa1\xa3";

class HttpDownPageFixture : public CPageFixture
{
protected:
    std::unique_ptr<CHttpDownDlg> MakePage(QuickDownSettings worker = {})
    {
        CHttpDownDlg::Peers peers{&settings, &prompt, &clock, std::move(worker)};
        return std::make_unique<CHttpDownDlg>(std::move(peers));
    }
    static QAbstractButton& Button(CHttpDownDlg& page, int id)
    {
        return *static_cast<QAbstractButton*>(page.Control(id));
    }
};

TEST_F(HttpDownPageFixture, ControlsAreThoseOfTheTemplateWithNeitherModeChosen)
{
    auto page = MakePage();
    const std::map<int, QString> texts = {
        {CHttpDownDlg::IDC_MIN1, "1分钟数据"},
        {CHttpDownDlg::IDC_MIN5, "5分钟数据"},
        {CHttpDownDlg::IDC_DAY, "日线数据"},
        {CHttpDownDlg::IDC_BLOCK, "分类板块"},
        {CHttpDownDlg::IDC_MODE_DEFAULT, "默认近三天数据下载"},
        {CHttpDownDlg::IDC_MODE_RANGE, "自定义时间分段下载"},
        {CHttpDownDlg::IDC_START, "开始下载"},
        {CHttpDownDlg::IDC_STOP, "停止下载"},
    };
    for (const auto& [id, text] : texts)
        EXPECT_EQ(Button(*page, id).text(), text) << id;
    EXPECT_TRUE(Button(*page, CHttpDownDlg::IDC_DAY).isChecked());
    EXPECT_FALSE(Button(*page, CHttpDownDlg::IDC_MIN1).isChecked());
    EXPECT_FALSE(Button(*page, CHttpDownDlg::IDC_MODE_DEFAULT).isChecked());
    EXPECT_FALSE(Button(*page, CHttpDownDlg::IDC_MODE_RANGE).isChecked());
    EXPECT_FALSE(page->Control(CHttpDownDlg::IDC_DATE_START)->isEnabled());
    EXPECT_FALSE(page->Control(CHttpDownDlg::IDC_DATE_END)->isEnabled());
    EXPECT_FALSE(page->Control(CHttpDownDlg::IDC_STOP)->isEnabled());
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_STATUS)->isHidden());
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_PROGRESS)->isHidden());
    EXPECT_EQ(page->GroupList().headerItem()->text(0), "服务");
    // The pickers start at yesterday.
    const QDate yesterday = QDateTime::fromSecsSinceEpoch(clock.NowSeconds() - 86400).date();
    EXPECT_EQ(static_cast<QDateEdit*>(page->Control(CHttpDownDlg::IDC_DATE_START))->date(), yesterday);

    Button(*page, CHttpDownDlg::IDC_MODE_RANGE).click();
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_DATE_START)->isEnabled());
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_END_LABEL)->isEnabled());
    Button(*page, CHttpDownDlg::IDC_MODE_DEFAULT).click();
    EXPECT_TRUE(Button(*page, CHttpDownDlg::IDC_MODE_DEFAULT).isChecked());
    EXPECT_FALSE(Button(*page, CHttpDownDlg::IDC_MODE_RANGE).isChecked());
    EXPECT_FALSE(page->Control(CHttpDownDlg::IDC_DATE_END)->isEnabled());
}

TEST_F(HttpDownPageFixture, TheFirstStockAndFuturesTypesGetARow)
{
    AddType(-1, "股票全推", {});
    AddType(3, "股票全推1", {});
    AddType(5, "股票点播", {});
    AddType(7, "期货", {});
    AddType(9, "期货2", {});
    auto page = MakePage();
    QTreeWidget& list = page->GroupList();
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(0)->text(0), "股票全推1");
    EXPECT_EQ(list.topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(list.topLevelItem(1)->text(0), "期货");
    EXPECT_EQ(list.topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(page->KindRows().at("GP").typeId, 3);
    EXPECT_EQ(page->KindRows().at("QH").row, 1);
}

TEST_F(HttpDownPageFixture, StartRefusesWhatCannotRun)
{
    CServiceType& stocks = AddType(3, "股票全推1", {});
    stocks.m_bStarted = 1;
    auto page = MakePage();

    // Nothing ticked.
    Button(*page, CHttpDownDlg::IDC_DAY).setChecked(false);
    page->OnBtnStart();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{kBoxChooseKind});

    // A period ticked, no mode.
    prompt.messages.clear();
    Button(*page, CHttpDownDlg::IDC_DAY).setChecked(true);
    page->OnBtnStart();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{kBoxChooseMode});

    // The checked group's type does not run.
    prompt.messages.clear();
    stocks.m_bStarted = 0;
    Button(*page, CHttpDownDlg::IDC_MODE_DEFAULT).click();
    page->OnBtnStart();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{kBoxConnect + Gbk("股票全推1")});
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_STATUS)->isHidden());

    // A range that ends before it starts: nothing, without a box.
    prompt.messages.clear();
    stocks.m_bStarted = 1;
    Button(*page, CHttpDownDlg::IDC_MODE_RANGE).click();
    static_cast<QDateEdit*>(page->Control(CHttpDownDlg::IDC_DATE_START))->setDate(QDate(2014, 3, 8));
    static_cast<QDateEdit*>(page->Control(CHttpDownDlg::IDC_DATE_END))->setDate(QDate(2014, 3, 7));
    page->OnBtnStart();
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_STATUS)->isHidden());
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_MODE_RANGE)->isEnabled());
}

// ---- QuickDownloadEndToEnd ------------------------------------------------------

#ifdef HOSTSIM_PATH

TEST_F(HttpDownPageFixture, QuickDownloadEndToEnd)
{
    hostsim_test::CAttachedHost host({"--product", "151"});
    const int hostPid = host.Pid();
    ASSERT_NE(hostPid, 0);
    ASSERT_TRUE(host.Take([](const QJsonObject& l) { return l["event"] == "linked"; }));
    CWrenComm& link = CWrenComm::GetInstance();
    link.SetHostProcessId(hostPid);
    const HostLinkNames names = LinkNamesOf(hostPid);
    ASSERT_EQ(link.Start(1, names.sharedMem, names.optex), 1);
    ASSERT_TRUE(host.Take([](const QJsonObject& l) { return l["type"] == "linked" && l["from"] == 1; }));

    // The history-data endpoint: the list file, three day archives and the blocks.
    std::map<std::string, std::string> files = {
        {"downlist.xml", "<Settings><KIND><Kind>GP</Kind><TYPE><Type>QDA</Type>"
                         "<Date Datetype=\"DAY\" Starttime=\"2014-08-01\" Endtime=\"2014-08-29\"/>"
                         "</TYPE></KIND><ONEMONTH>2014-08-26,2014-08-27,2014-08-28,2014-08-29"
                         "</ONEMONTH></Settings>"},
        {"StkBlock.zip", Zip({{"HY.SBK", "new sector"}})}};
    std::string script = "answer /History/data/DOWNLIST/downlist.xml body=file:downlist.xml\n"
                         "answer /History/data/StkBlock/StkBlock.zip body=file:StkBlock.zip\n";
    for (const char* date : {"2014-08-27", "2014-08-28", "2014-08-29"}) {
        files[std::string(date) + ".zip"] = Zip({{"SH" + std::string(date) + ".day", "bars"}});
        script +=
            "answer /History/data/GP/QDA/DAY/" + std::string(date) + ".zip body=file:" + date + ".zip\n";
    }
    CHttpPeer server(script, files);

    CTempFolder tree;
    const std::string hostDir = tree / "host";
    const std::string appDir = hostDir + "/System";
    fs::create_directories(appDir);
    Put(hostDir + "/StkBlock/OLD.SBK", "old");
    Put(hostDir + "/StkBlock/\xd7\xd4\xd1\xa1\xb9\xc9.SBK", "mine");

    settings.SetHostInfo(151, "Wren");
    AddType(3, "股票全推", {}).m_bStarted = 1;
    QuickDownSettings worker = ProgramQuickDownSettings();
    worker.baseUrl = server.Base() + "/History/data";
    worker.programDir = appDir;
    worker.parentDir = hostDir;
    auto page = MakePage(worker);
    page->show();
    Button(*page, CHttpDownDlg::IDC_BLOCK).setChecked(true);
    Button(*page, CHttpDownDlg::IDC_MODE_DEFAULT).click();
    Button(*page, CHttpDownDlg::IDC_START).click();
    ASSERT_TRUE(WaitFor([&] { return page->StatusText() == kDone; }, 20000)) << page->StatusText();
    EXPECT_FALSE(page->Control(CHttpDownDlg::IDC_STOP)->isEnabled());
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_START)->isEnabled());
    EXPECT_FALSE(page->IsRunning());

    // The host was told of each day's file, with its name and times.
    for (const char* date : {"2014-08-27", "2014-08-28", "2014-08-29"}) {
        const std::string name = "SH" + std::string(date) + ".day";
        auto notice = host.Take([&](const QJsonObject& l) {
            return l["kind"] == 303 && l["sub_type"] == 1031 &&
                   l["records"].toArray().at(0).toObject()["name"].toString().toStdString() == name;
        });
        ASSERT_TRUE(notice) << name;
        const QJsonObject record = (*notice)["records"].toArray().at(0).toObject();
        const QDate day = QDate::fromString(QString::fromLatin1(date), Qt::ISODate);
        EXPECT_EQ(record["first_time"].toInteger(), QDateTime(day, QTime(9, 30)).toSecsSinceEpoch());
        EXPECT_EQ(record["last_time"].toInteger(), QDateTime(day, QTime(15, 30)).toSecsSinceEpoch());
        EXPECT_TRUE(fs::exists(appDir + "/data/Temporary/" + name));
    }
    EXPECT_FALSE(host.Take([](const QJsonObject& l) { return l["sub_type"] == 1031; }, 300))
        << "the block archive is announced to nobody";
    // The block files are replaced; the user's own list stays.
    EXPECT_FALSE(fs::exists(hostDir + "/StkBlock/OLD.SBK"));
    EXPECT_EQ(ReadFileBytes(hostDir + "/StkBlock/HY.SBK"), "new sector");
    EXPECT_EQ(ReadFileBytes(hostDir + "/StkBlock/\xd7\xd4\xd1\xa1\xb9\xc9.SBK"), "mine");

    page.reset();
    link.Stop();
}

#endif

} // namespace
