// The quick history download page (template 237) offscreen: its controls, its
// group rows, what Start refuses, and whole runs against a local HTTP peer
// with the host simulator attached to the link (QuickDownloadEndToEnd), one
// of them with a list file that floods.
#include "app/CHttpDownDlg.h"

#include "app/tests/HttpPageSupport.h"
#include "app/tests/PageTestSupport.h"
#include "hostlink/driver/CWrenComm.h"
#include "testsupport/CCountedPugiMemory.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/ScopedVariable.h"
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
#include <cstdio>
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

constexpr char kList[] = "/History/data/DOWNLIST/downlist.xml";
// The list file of a good run: one kind and type whose latest three days are fetched.
constexpr char kGoodList[] = "<Settings><KIND><Kind>GP</Kind><TYPE><Type>QDA</Type>"
                             "<Date Datetype=\"DAY\" Starttime=\"2014-08-01\" Endtime=\"2014-08-29\"/>"
                             "</TYPE></KIND><ONEMONTH>2014-08-26,2014-08-27,2014-08-28,2014-08-29"
                             "</ONEMONTH></Settings>";
constexpr const char* kDays[] = {"2014-08-27", "2014-08-28", "2014-08-29"};
constexpr char kStopped[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xcd\xa3\xd6\xb9\xcf\xc2\xd4\xd8\xca\xfd\xbe\xdd\xa1\xa3";
// "服务器没有所选择的历史数据！"
constexpr char kBoxNoData[] = "\xb7\xfe\xce\xf1\xc6\xf7\xc3\xbb\xd3\xd0\xcb\xf9\xd1\xa1\xd4\xf1\xb5"
                              "\xc4\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd\xa3\xa1";

// The quick-download edition's page with its worker as the running program
// makes it (the history-data endpoint below TICKPUMP_WEB_BASE's peer), hostsim
// attached to the link as the host of product 151, and a host folder of the
// test's own.
class QuickDownloadEndToEnd : public HttpDownPageFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NE(host.Pid(), 0);
        ASSERT_TRUE(host.Take([](const QJsonObject& l) { return l["event"] == "linked"; }));
        link.SetHostProcessId(host.Pid());
        const HostLinkNames names = LinkNamesOf(host.Pid());
        ASSERT_EQ(link.Start(1, names.sharedMem, names.optex), 1);
        m_linked = true;
        ASSERT_TRUE(host.Take([](const QJsonObject& l) { return l["type"] == "linked" && l["from"] == 1; }));
        fs::create_directories(AppDir());
        settings.SetHostInfo(151, "Wren");
        AddType(3, "股票全推", {}).m_bStarted = 1;
    }
    void TearDown() override
    {
        if (m_linked)
            link.Stop();
    }

    std::unique_ptr<CHttpDownDlg> RunningPage(const CHttpPeer& server)
    {
        const CScopedVariable web("TICKPUMP_WEB_BASE", server.Base());
        QuickDownSettings worker = ProgramQuickDownSettings();
        worker.programDir = AppDir();
        worker.parentDir = HostDir();
        auto page = MakePage(worker);
        page->show();
        Button(*page, CHttpDownDlg::IDC_MODE_DEFAULT).click();
        return page;
    }
    // The script's lines and files of the three days' archives and of the blocks.
    static std::string ArchiveScript()
    {
        std::string script = "answer /History/data/StkBlock/StkBlock.zip body=file:StkBlock.zip\n";
        for (const char* date : kDays)
            script +=
                "answer /History/data/GP/QDA/DAY/" + std::string(date) + ".zip body=file:" + date + ".zip\n";
        return script;
    }
    static std::map<std::string, std::string> ArchiveFiles()
    {
        std::map<std::string, std::string> files = {{"StkBlock.zip", Zip({{"HY.SBK", "new sector"}})}};
        for (const char* date : kDays)
            files[std::string(date) + ".zip"] = Zip({{"SH" + std::string(date) + ".day", "bars"}});
        return files;
    }
    // The host was told of each day's file, with its name and times, and it lies unpacked.
    void ExpectEachDayAnnounced()
    {
        for (const char* date : kDays) {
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
            EXPECT_TRUE(fs::exists(AppDir() + "/data/Temporary/" + name));
        }
    }
    std::string HostDir() const { return tree / "host"; }
    std::string AppDir() const { return HostDir() + "/System"; }

    hostsim_test::CAttachedHost host{{"--product", "151"}};
    CWrenComm& link = CWrenComm::GetInstance();
    CTempFolder tree;

private:
    bool m_linked = false;
};

TEST_F(QuickDownloadEndToEnd, TheDaysAreAnnouncedAndTheBlocksReplaced)
{
    Put(HostDir() + "/StkBlock/OLD.SBK", "old");
    Put(HostDir() + "/StkBlock/\xd7\xd4\xd1\xa1\xb9\xc9.SBK", "mine");
    std::map<std::string, std::string> files = ArchiveFiles();
    files["downlist.xml"] = kGoodList;
    CHttpPeer server(std::string("answer ") + kList + " body=file:downlist.xml\n" + ArchiveScript(), files);
    auto page = RunningPage(server);
    Button(*page, CHttpDownDlg::IDC_BLOCK).setChecked(true);
    Button(*page, CHttpDownDlg::IDC_START).click();
    ASSERT_TRUE(WaitFor([&] { return page->StatusText() == kDone; }, 20000)) << page->StatusText();
    EXPECT_FALSE(page->Control(CHttpDownDlg::IDC_STOP)->isEnabled());
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_START)->isEnabled());
    EXPECT_FALSE(page->IsRunning());

    ExpectEachDayAnnounced();
    EXPECT_FALSE(host.Take([](const QJsonObject& l) { return l["sub_type"] == 1031; }, 300))
        << "the block archive is announced to nobody";
    // The block files are replaced; the user's own list stays.
    EXPECT_FALSE(fs::exists(HostDir() + "/StkBlock/OLD.SBK"));
    EXPECT_EQ(ReadFileBytes(HostDir() + "/StkBlock/HY.SBK"), "new sector");
    EXPECT_EQ(ReadFileBytes(HostDir() + "/StkBlock/\xd7\xd4\xd1\xa1\xb9\xc9.SBK"), "mine");
}

// A history-data server whose list file is as long as a list may be (4 MiB)
// and all tiny elements: the list is refused unread with one line, the
// process's resident memory stays within 64 MB above idle (stricter than the
// 80 MB the program may grow by: the node store keeps none of a list; a whole
// parse of it took more), the run goes on with
// nothing parsed and ends, and the next Start, given a good list, fetches the
// days and the host hears of each. scripts/flood runs it and prints its
// "downlist flood:" line.
TEST_F(QuickDownloadEndToEnd, AListOfTinyElementsIsRefusedWithinTheMemoryBoundAndTheNextRunGoesOn)
{
    constexpr std::int64_t kGrowthBound = kFloodGrowthBoundBytes;
    std::map<std::string, std::string> files = ArchiveFiles();
    // The three blanks make it the whole 4 MiB.
    files["flood.xml"] = TinyElementFlood("<Settings>   ", kMaxDownListBytes, "</Settings>");
    const std::size_t bytes = files["flood.xml"].size();
    ASSERT_EQ(bytes, kMaxDownListBytes);
    files["downlist.xml"] = kGoodList;
    CHttpPeer server(std::string("answer ") + kList + " body=file:flood.xml\nanswer " + kList +
                         " body=file:downlist.xml\n" + ArchiveScript(),
                     files);
    files.clear();
    auto page = RunningPage(server);

    logcheck::CLogLines lines;
    const bool measured = ResetPeakResident();
    const std::int64_t idle = ResidentBytes();
    Button(*page, CHttpDownDlg::IDC_START).click();
    ASSERT_TRUE(WaitFor([&] { return page->StatusText() == kStopped; }, 30000)) << page->StatusText();
    const std::int64_t peak = PeakResidentBytes();
    if (measured) {
        EXPECT_LE(peak - idle, kGrowthBound)
            << "idle " << (idle >> 20) << " MB, peak " << (peak >> 20) << " MB";
    }
    std::printf(
        "downlist flood: a list of %zu bytes of \"<a/>\"; RSS before %lld MB, peak %lld MB, growth %s\n",
        bytes, static_cast<long long>(idle >> 20), static_cast<long long>(peak >> 20),
        measured ? (std::to_string((peak - idle) >> 20) + " MB").c_str() : "not measured");
    const std::string& logged = lines.Since();
    const std::string refused = "download list of " + std::to_string(bytes) + " bytes is dropped, unread";
    const std::size_t at = logged.find(refused);
    ASSERT_NE(at, std::string::npos) << logged.substr(0, 2000);
    EXPECT_EQ(logged.find(refused, at + 1), std::string::npos) << "one line";
    std::printf("downlist line: %s\n", logged.substr(at, logged.find('\n', at) - at).c_str());
    ASSERT_TRUE(WaitFor([&] { return prompt.messages.size() >= 2; }));
    EXPECT_EQ(prompt.messages, (std::vector<std::string>{"downlist error", kBoxNoData}));
    EXPECT_TRUE(page->Control(CHttpDownDlg::IDC_START)->isEnabled());
    EXPECT_FALSE(page->IsRunning());

    // The next run reads the server's good list.
    prompt.messages.clear();
    Button(*page, CHttpDownDlg::IDC_START).click();
    ASSERT_TRUE(WaitFor([&] { return page->StatusText() == kDone; }, 20000)) << page->StatusText();
    ExpectEachDayAnnounced();
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(server.Paths(),
              (std::vector<std::string>{kList, kList, "/History/data/GP/QDA/DAY/2014-08-27.zip",
                                        "/History/data/GP/QDA/DAY/2014-08-28.zip",
                                        "/History/data/GP/QDA/DAY/2014-08-29.zip"}));
}

#endif

} // namespace
