// The traditional edition's texts, whatever their own encoding: a box reads
// the program's GBK text, a Big5 text of the traditional table and a server's
// GBK text each whole; a table text takes a server's GBK name whole; and the
// log, GBK in both editions, reads whole with `iconv -f GBK` while the log
// page shows the same lines whole.
#include "app/CDownloadDlg.h"
#include "app/CLogInfoDlg.h"
#include "app/CQtPrompt.h"
#include "app/UiText.h"
#include "app/controls/ShownText.h"
#include "app/tests/PageTestSupport.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/Log.h"
#include "session/CServer.h"
#include "settings/CSettingsManager.h"
#include "testsupport/GbkText.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

class CSignedOutOwner : public IDownloadOwner
{
public:
    bool IsSignedIn() const override { return false; }
    void StopServiceType(int) override {}
    void EndDriver() override {}
    void ShowAdPopup(const std::string&) override {}
};

// The texts of the message boxes open now; each is closed.
std::vector<QString> TakeBoxes()
{
    std::vector<QString> texts;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            texts.push_back(WithoutJoiners(box->text()));
            box->close();
        }
    QApplication::processEvents();
    return texts;
}

// A server of the catalogue with a GBK name, as the list file gives it, whose
// session is up and signed in to: what it is fed goes to its packets' handlers.
CServer& AddServer(CSettingsManager& settings, int id, const char* nameUtf8)
{
    auto server = std::make_unique<CServer>(settings.Session());
    server->m_nServerID = id;
    server->m_strServerName = Gbk(nameUtf8);
    server->Connector().m_pServer = server.get();
    server->Connector().m_bGotPacket = 1;
    server->Connector().m_bSignInSent = 1;
    auto& slot = settings.m_mapServer[id];
    slot = std::move(server);
    return *slot;
}

void Feed(CServer& server, const std::string& bytes)
{
    server.Connector().OnReceiveData(bytes.data(), static_cast<int>(bytes.size()));
}

// A settings object of the language whose log page is a real page.
struct CLoggedSettings
{
    explicit CLoggedSettings(const char* language) : settings(language)
    {
        ui.log = &log;
        settings.SetUi(&ui);
    }
    ~CLoggedSettings() { settings.SetUi(nullptr); }

    CTempProgramFolder home;
    CSettingsManager settings;
    page_test::CPageUi ui;
    CLogInfoDlg log{CLogInfoDlg::Peers{&settings}};
};

struct Edition
{
    const char* language;
    QString notSignedIn; // the table's "Upgrade/MsgHasNotSigned"
    QString disconnected;
};

// The disconnect's line of server "国泰君安" with the server's words "系统维护".
const Edition kEditions[] = {
    {"CHS", QStringLiteral("请登录后再升级。"), QStringLiteral("被 国泰君安 服务器断开。系统维护")},
    {"CHT", QStringLiteral("請登錄後再升級。"), QStringLiteral("被 國泰君安 服務器斷開。系統維護")},
};

} // namespace

// Mended: the boxes decoded every text by the table's code page, so in the
// traditional edition the program's own GBK texts ("请登录后做数据整理.") and
// a server's message came out garbled. Each box reads its text by its own.
TEST(TraditionalEdition, EveryBoxReadsItsTextWholeInEitherEdition)
{
    for (const Edition& edition : kEditions) {
        SCOPED_TRACE(edition.language);
        CTempProgramFolder home;
        CSettingsManager settings{edition.language};
        CQtPrompt prompt(settings, [] { return QStringLiteral("box"); });
        SetPrompt(&prompt);
        CSignedOutOwner owner;
        CDownloadDlg::Peers peers;
        peers.settings = &settings;
        peers.owner = &owner;
        peers.prompt = &prompt;
        peers.startTimers = false;
        CDownloadDlg page(peers);

        page.OnBtnDataManage();
        EXPECT_EQ(TakeBoxes(), std::vector<QString>{QStringLiteral("请登录后做数据整理.")})
            << "the program's own";
        page.Button(CDownloadDlg::IDC_UPGRADE).click();
        EXPECT_EQ(TakeBoxes(), std::vector<QString>{edition.notSignedIn}) << "the table's";
        CServer& server = AddServer(settings, 7, "国泰君安");
        Feed(server, InfoPacket(Gbk("<m><Info>请于今晚八点前升级</Info><Message/></m>")));
        EXPECT_EQ(TakeBoxes(), std::vector<QString>{QStringLiteral("请于今晚八点前升级")}) << "a server's";
        SetPrompt(nullptr);
    }
}

// Mended: a Big5 text of the traditional table took a server's GBK name and
// words as their bytes stood, and the log page showed the line garbled. The
// fill writes them into the table's code page.
TEST(TraditionalEdition, ATableTextTakesAServersGbkNameAndWordsWhole)
{
    for (const Edition& edition : kEditions) {
        SCOPED_TRACE(edition.language);
        CLoggedSettings logged(edition.language);
        CServer& server = AddServer(logged.settings, 7, "国泰君安");
        Feed(server, DisConnectPacket(Gbk("系统维护")));
        ASSERT_EQ(logged.log.LineCount(), 1);
        EXPECT_EQ(logged.log.List().item(0, 1)->text(), edition.disconnected);
    }
}

// Mended: in the traditional edition the lines that carry a table's text (a
// box's, the log page's) were written in Big5 into the GBK log, where `iconv
// -f GBK` read other characters. The log is GBK in both editions, the
// traditional characters kept; the log page still shows its lines whole.
TEST(TraditionalEdition, TheLogReadsWholeAsGbkAndThePageShowsItsLinesWhole)
{
    const Edition& traditional = kEditions[1];
    CLoggedSettings logged(traditional.language);
    CSettingsManager& settings = logged.settings;
    CQtPrompt prompt(settings, [] { return QStringLiteral("box"); });

    const logcheck::CLogLines lines; // the log switch on
    const std::string path = CLogThread1::Global().PathOf(LOG_TYPE_LOG);
    ASSERT_FALSE(path.empty());
    FlushLog(5000);
    const std::size_t from = ReadFileBytes(path).size();

    prompt.ShowMessage(settings.LngCoded("Upgrade", "MsgHasNotSigned"));
    EXPECT_TRUE(prompt.AskYesNo(settings.LngCoded("Upgrade", "MsgConfirm"))) << "offscreen: logged, yes";
    CServer& server = AddServer(settings, 7, "国泰君安");
    Feed(server, DisConnectPacket(Gbk("系统维护")));
    TakeBoxes();
    ASSERT_EQ(logged.log.LineCount(), 1);
    EXPECT_EQ(logged.log.List().item(0, 1)->text(), traditional.disconnected);
    FlushLog(5000);

    const std::string written = ReadFileBytes(path).substr(from);
    const CTempFolder folder;
    const std::string copy = folder.Path() + "/log.inf";
    const std::string read = folder.Path() + "/log.txt";
    ASSERT_TRUE(page_test::WriteFile(copy, written));
    ASSERT_TRUE(shared_folder_test::RunTool("/usr/bin/iconv", {"-f", "GBK", "-t", "UTF-8", "-o", read, copy}))
        << written;
    const QString text = QString::fromUtf8(ReadFileBytes(read));
    for (const QString& line :
         {traditional.notSignedIn, QStringLiteral("現在要進行升級嗎？"), traditional.disconnected})
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << " in\n" << text.toStdString();
}
