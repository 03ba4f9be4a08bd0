// The port page: its texts by product, the port sets as text, saving the
// chosen ports (the worked example, ports above 65535, an empty box), the new
// list it asks for and the files it writes.
#include "app/CSettingPortDlg.h"

#include "app/tests/PageTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace page_test;

// The suite carries the page's name; ::CSettingPortDlg is the page itself.
namespace suites {

class CSettingPortDlg : public CPageFixture
{
protected:
    ::CSettingPortDlg& Page()
    {
        if (!m_page)
            m_page =
                std::make_unique<::CSettingPortDlg>(::CSettingPortDlg::Peers{&settings, &owner, &prompt});
        return *m_page;
    }
    QLineEdit& Chosen() { return Page().Edit(::CSettingPortDlg::IDC_CHOSEN); }
    void Reopen() { m_page.reset(); }

    std::unique_ptr<::CSettingPortDlg> m_page;
};

TEST_F(CSettingPortDlg, TextsAndThePortSets)
{
    settings.SetHostInfo(61, "Host");
    settings.m_setCurrentPorts = {8080, 80};
    settings.m_setChosenPorts = {443};
    auto& page = Page();
    EXPECT_EQ(static_cast<QLabel*>(page.Control(::CSettingPortDlg::IDC_CHOSEN_LABEL))->text(),
              QString::fromUtf8("选择端口：(多个端口用分号;隔开)"));
    EXPECT_EQ(static_cast<QPushButton*>(page.Control(::CSettingPortDlg::IDC_SAVE))->text(),
              QString::fromUtf8("保存设置"));
    EXPECT_EQ(page.Edit(::CSettingPortDlg::IDC_CURRENT).text(), "80;8080;");
    EXPECT_TRUE(page.Edit(::CSettingPortDlg::IDC_CURRENT).isReadOnly());
    EXPECT_EQ(Chosen().text(), "443;");
    settings.m_setCurrentPorts = {};
    page.FillPorts();
    EXPECT_EQ(page.Edit(::CSettingPortDlg::IDC_CURRENT).text(), "");
    EXPECT_EQ(::CSettingPortDlg::PortsText({80, 443}), "80;443;");
}

TEST_F(CSettingPortDlg, SavingTheWorkedExampleKeepsTheOrderedPositivePorts)
{
    settings.m_setChosenServers = {7};
    settings.m_nListVersion = 12;
    Chosen().setText("443;80;;x;80;-1");
    Page().OnBnClickedSave();
    EXPECT_EQ(settings.m_setChosenPorts, (std::set<std::int32_t>{80, 443}));
    EXPECT_EQ(owner.downloads, (std::vector<int>{0})) << "the whole list again, automatic mode";
    EXPECT_EQ(settings.m_nListVersion, 0);
    EXPECT_EQ(owner.updateEnables, 1);
    EXPECT_EQ(prompt.messages, (std::vector<std::string>{Gbk("保存设置完成!")}));
    EXPECT_EQ(ReadFileBytes(folder / "SettingPort.ini"), "PORT=80;443;");
    EXPECT_EQ(ReadFileBytes(folder / "SettingServer.ini"), "SERVER=7;");
    Reopen();
    EXPECT_EQ(Chosen().text(), "80;443;");
}

// Mended: the box said "保存设置完成!" before the files were written, and
// said it when they could not be. It says what the save did, with the file
// and why when a file was not written.
TEST_F(CSettingPortDlg, ASaveThatCannotBeWrittenSaysSoWithTheFileAndWhy)
{
    settings.m_setChosenServers = {7};
    for (const char* name : {"SettingServer.ini", "SettingPort.ini"}) {
        SCOPED_TRACE(name);
        CTempProgramFolder own;
        // A folder in the file's place: no file is renamed over it, not even by root.
        const std::string path = own / name;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
        prompt.messages.clear();
        Chosen().setText("443");
        Page().OnBnClickedSave();
        EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("设置没有保存：无法写入文件 ") + path +
                                                            Gbk("（rename: Is a directory）。")});
    }
}

TEST_F(CSettingPortDlg, PortsAboveTheLastPortAreDroppedLikeText)
{
    Chosen().setText("70000;65535;65536;99999999999;8080");
    Page().OnBnClickedSave();
    EXPECT_EQ(settings.m_setChosenPorts, (std::set<std::int32_t>{8080, 65535}));
    EXPECT_EQ(ReadFileBytes(folder / "SettingPort.ini"), "PORT=8080;65535;");

    // And when the file is read at the next start.
    WriteFile(folder / "SettingPort.ini", "PORT=70000;81;");
    std::set<std::int32_t> read;
    settings.ReadIdListIni(1, read);
    EXPECT_EQ(read, (std::set<std::int32_t>{81}));
}

TEST_F(CSettingPortDlg, AnEmptyBoxEmptiesTheChosenPorts)
{
    settings.m_setChosenPorts = {80};
    Page();
    Chosen().clear();
    Page().OnBnClickedSave();
    EXPECT_TRUE(settings.m_setChosenPorts.empty());
    EXPECT_EQ(ReadFileBytes(folder / "SettingPort.ini"), "PORT=");
}

TEST_F(CSettingPortDlg, NoNewListForProduct66OrWhileOneIsComing)
{
    settings.m_nServiceListState = 1;
    Page().OnBnClickedSave();
    settings.m_nServiceListState = 2;
    settings.SetHostInfo(66, "Host");
    Page().OnBnClickedSave();
    EXPECT_TRUE(owner.downloads.empty());
    EXPECT_EQ(prompt.messages.size(), 2u) << "the save is confirmed all the same";

    settings.SetHostInfo(61, "Host");
    owner.downloadResult = 0;
    Page().OnBnClickedSave();
    EXPECT_EQ(owner.downloads.size(), 1u);
    EXPECT_EQ(owner.updateEnables, 0) << "nothing started: the button stays";
}

TEST_F(CSettingPortDlg, EscapeAndEnterDoNothing)
{
    SendKey(&Page(), Qt::Key_Escape);
    SendKey(&Page(), Qt::Key_Return);
    EXPECT_EQ(owner.hides, 0);
    EXPECT_TRUE(prompt.messages.empty());
}

} // namespace suites
