// The proxy page: its texts, the enable matrix by type, the stored values shown
// again on every change of type, the checks of a save, the erasing "no proxy",
// a stored type outside the list, and boxes that refuse what their fields
// cannot keep.
#include "app/CProxyDlg.h"

#include "app/tests/PageTestSupport.h"
#include "settings/SettingsFile.h"
#include "settings/UserSetFile.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace page_test;

// The suite carries the page's name; ::CProxyDlg is the page itself.
namespace suites {

class CProxyDlg : public CPageFixture
{
protected:
    CProxyDlg() { settings.m_user.proxy = {3, "proxy.example", 1080, "pu", "pp"}; }
    ::CProxyDlg& Page()
    {
        if (!m_page)
            m_page = std::make_unique<::CProxyDlg>(::CProxyDlg::Peers{&settings, &owner, &prompt});
        return *m_page;
    }
    QLineEdit& Edit(int id) { return Page().Edit(id); }
    // The user picks the type with the keyboard, as on the closed combo box.
    void Choose(int index)
    {
        QComboBox& box = Page().TypeBox();
        while (box.currentIndex() != index) {
            const int before = box.currentIndex();
            SendKey(&box, box.currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_NE(box.currentIndex(), before);
        }
    }
    void Save() { Page().OnBnClickedSave(); }

    std::unique_ptr<::CProxyDlg> m_page;
};

TEST_F(CProxyDlg, TextsAndTheStoredType)
{
    auto& page = Page();
    EXPECT_EQ(page.TypeBox().count(), 5);
    EXPECT_EQ(page.TypeBox().itemText(0), QString::fromUtf8("不使用代理"));
    EXPECT_EQ(page.TypeBox().itemText(4), "HTTP1.1");
    EXPECT_EQ(page.TypeBox().currentIndex(), 3);
    EXPECT_EQ(static_cast<QLabel*>(page.Control(::CProxyDlg::IDC_TYPE_LABEL))->text(),
              QString::fromUtf8("代理类型："));
    EXPECT_EQ(static_cast<QPushButton*>(page.Control(::CProxyDlg::IDC_SAVE))->text(),
              QString::fromUtf8("保存设置"));
    EXPECT_EQ(Edit(::CProxyDlg::IDC_ADDRESS).text(), "proxy.example");
    EXPECT_EQ(Edit(::CProxyDlg::IDC_PORT).text(), "1080");
    EXPECT_EQ(Edit(::CProxyDlg::IDC_USER).text(), "pu");
    EXPECT_EQ(Edit(::CProxyDlg::IDC_PASSWORD).text(), "pp");
    EXPECT_EQ(Edit(::CProxyDlg::IDC_PASSWORD).echoMode(), QLineEdit::Password);
}

TEST_F(CProxyDlg, EnableMatrixAndStoredValuesOnEveryChange)
{
    struct Case
    {
        int index;
        bool address, credentials;
        const char *shownAddress, *shownPort, *shownUser;
    };
    const Case cases[] = {
        {0, false, false, "", "0", ""},
        {1, true, false, "proxy.example", "1080", "pu"},
        {2, true, false, "proxy.example", "1080", "pu"},
        {3, true, true, "proxy.example", "1080", "pu"},
        {4, true, true, "proxy.example", "1080", "pu"},
        {0, false, false, "", "0", ""},
    };
    Page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Edit(::CProxyDlg::IDC_ADDRESS).setText("typed.example"); // what was typed goes
        Choose(c.index);
        EXPECT_EQ(Edit(::CProxyDlg::IDC_ADDRESS).isEnabled(), c.address);
        EXPECT_EQ(Edit(::CProxyDlg::IDC_PORT).isEnabled(), c.address);
        EXPECT_EQ(Edit(::CProxyDlg::IDC_USER).isEnabled(), c.credentials);
        EXPECT_EQ(Edit(::CProxyDlg::IDC_PASSWORD).isEnabled(), c.credentials);
        EXPECT_EQ(Edit(::CProxyDlg::IDC_ADDRESS).text(), c.shownAddress);
        EXPECT_EQ(Edit(::CProxyDlg::IDC_PORT).text(), c.shownPort);
        EXPECT_EQ(Edit(::CProxyDlg::IDC_USER).text(), c.shownUser);
    }
}

TEST_F(CProxyDlg, SaveChecksTheAddressAndThePort)
{
    struct Case
    {
        const char* address;
        const char* port;
        const char* message; // empty: stored
    };
    const Case cases[] = {
        {"", "1080", "代理地址不能为空！"},
        {"h.example", "0", "代理端口应该在1 ~ 65535之间！"},
        {"h.example", "65536", "代理端口应该在1 ~ 65535之间！"},
        {"h.example", "", "代理端口应该在1 ~ 65535之间！"},
        {"h.example", "99999999999", "代理端口应该在1 ~ 65535之间！"},
        {"h.example", "65535", ""},
        {"h.example", "1", ""},
    };
    Page();
    Choose(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + c.port);
        prompt.messages.clear();
        settings.m_user.proxy = {3, "old.example", 8080, "pu", "pp"};
        Edit(::CProxyDlg::IDC_ADDRESS).setText(c.address);
        Edit(::CProxyDlg::IDC_PORT).setText(c.port);
        Edit(::CProxyDlg::IDC_USER).setText("newuser");
        Save();
        if (*c.message) {
            ASSERT_EQ(prompt.messages.size(), 1u);
            EXPECT_EQ(prompt.messages[0], Gbk(c.message));
            EXPECT_EQ(settings.m_user.proxy.host, "old.example") << "nothing stored";
        } else {
            EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("保存设置完成!")})
                << "the save is confirmed";
            EXPECT_EQ(settings.m_user.proxy.type, 4);
            EXPECT_EQ(settings.m_user.proxy.host, c.address);
            EXPECT_EQ(settings.m_user.proxy.port, std::atoi(c.port));
            EXPECT_EQ(settings.m_user.proxy.user, "newuser");
            EXPECT_EQ(settings.m_user.proxy.password, "pp");
        }
    }
}

// Mended: the page's save changed only the settings in memory (nothing reached
// "\user.set" until some later save) and said nothing.
TEST_F(CProxyDlg, SaveWritesTheProxyIntoUserSetAndSaysSo)
{
    Page();
    Choose(3);
    Edit(::CProxyDlg::IDC_ADDRESS).setText("socks.example");
    Edit(::CProxyDlg::IDC_PORT).setText("1081");
    Edit(::CProxyDlg::IDC_USER).setText("px");
    Edit(::CProxyDlg::IDC_PASSWORD).setText("pxpass");
    Save();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("保存设置完成!")});
    std::string bytes;
    ASSERT_TRUE(ReadSettingsFile(folder / "user.set", bytes));
    UserSettings read;
    ASSERT_TRUE(UserSetFile::Decode(bytes, read).complete);
    EXPECT_EQ(read.proxy.type, 3);
    EXPECT_EQ(read.proxy.host, "socks.example");
    EXPECT_EQ(read.proxy.port, 1081);
    EXPECT_EQ(read.proxy.user, "px");
    EXPECT_EQ(bytes.find("pxpass"), std::string::npos) << "the password goes to the secret store";
}

// Mended: a save that could not be written answered nothing, only a line in
// the log. The box says the settings were not saved, with the file and why.
TEST_F(CProxyDlg, ASaveThatCannotBeWrittenSaysSoWithTheFileAndWhy)
{
    // A folder in the file's place: no file is renamed over it, not even by root.
    const std::string path = folder / "user.set";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
    Page();
    Choose(3);
    Edit(::CProxyDlg::IDC_ADDRESS).setText("socks.example");
    Edit(::CProxyDlg::IDC_PORT).setText("1081");
    Save();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("设置没有保存：无法写入文件 ") + path +
                                                        Gbk("（rename: Is a directory）。")});
}

// The save tries the servers again at once: a group that waits out its
// server's back-off (two failed sessions, the clock standing still) chooses
// it through the new proxy now, not at the end of the wait.
TEST_F(CProxyDlg, ASavedProxyIsTriedAtOnceByAGroupThatWaitsForItsServer)
{
    CLoopbackQuoteServer peer;
    peer.AnswerHello(0);
    CFakeUi sessionUi(settings, settings.Catalogue());
    CFakeStartManager starter;
    CRecordingHostSender host;
    settings.Session().ui = &sessionUi;
    settings.Session().startManager = &starter;
    settings.Session().host = &host;
    owner.cycleOpen = true;                  // the group starts within the start's cycle
    settings.m_user.proxy = ProxySettings{}; // its sessions go straight to 127.0.0.1
    CServer& server = AddServer(1, "S1", "127.0.0.1", peer.Port());
    server.m_nSpeed = 0; // measured: a candidate of its group
    CServiceType& type = AddType(1, "T1", {1});
    type.AddService(std::make_unique<CRecordingService>(settings.Session(), 513, "m1"));
    type.Start(0);
    // Two sessions end on a length that frames nothing: the server waits.
    for (int failures = 1; failures <= 2; ++failures) {
        ASSERT_TRUE(WaitFor([&] { return peer.Count(31) == failures && server.IsConnected(); })) << failures;
        const std::string bytes = HelloAnswer() + ByteWriter().I32(0).I32(772).I32(21).Take();
        server.Connector().OnReceiveData(bytes.data(), static_cast<int>(bytes.size()));
    }
    ASSERT_TRUE(server.IsBackingOff());
    ASSERT_EQ(type.m_nCurServer, 0) << "the group waits for its server";

    Page();
    Choose(0);
    Save();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("保存设置完成!")});
    EXPECT_FALSE(server.IsBackingOff()) << "no wait through the new proxy";
    EXPECT_EQ(type.m_nCurServer, 1) << "the group chose its server at once";
    EXPECT_TRUE(WaitFor([&] { return peer.Count(31) == 3; })) << "and said hello to it";
    type.Stop();
    settings.Session().ui = nullptr;
}

TEST_F(CProxyDlg, NoProxyStoresEmptyDetails)
{
    Page();
    Choose(0);
    Save();
    EXPECT_EQ(prompt.messages, std::vector<std::string>{Gbk("保存设置完成!")});
    EXPECT_EQ(settings.m_user.proxy.type, 0);
    EXPECT_EQ(settings.m_user.proxy.host, "");
    EXPECT_EQ(settings.m_user.proxy.port, 0);
    EXPECT_EQ(settings.m_user.proxy.user, "");
    EXPECT_EQ(settings.m_user.proxy.password, "");
}

TEST_F(CProxyDlg, AStoredTypeOutsideTheListSelectsNothing)
{
    settings.m_user.proxy.type = 7;
    auto& page = Page();
    EXPECT_EQ(page.TypeBox().currentIndex(), -1);
    EXPECT_EQ(prompt.messages, (std::vector<std::string>{"the proxy type is wrong!"}));
    for (int id : {::CProxyDlg::IDC_ADDRESS, ::CProxyDlg::IDC_PORT, ::CProxyDlg::IDC_USER,
                   ::CProxyDlg::IDC_PASSWORD}) {
        EXPECT_FALSE(Edit(id).isEnabled()) << id;
        EXPECT_TRUE(Edit(id).text().isEmpty()) << id;
    }
    Save();
    EXPECT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(settings.m_user.proxy.type, 7) << "nothing stored";
}

TEST_F(CProxyDlg, BoxesRefuseWhatTheirFieldsCannotKeep)
{
    Page();
    Choose(3);
    for (int id : {::CProxyDlg::IDC_ADDRESS, ::CProxyDlg::IDC_USER, ::CProxyDlg::IDC_PASSWORD}) {
        SCOPED_TRACE(id);
        QLineEdit& edit = Edit(id);
        edit.clear();
        TypeText(&edit, QString(39, 'a'));
        TypeText(&edit, "b");
        EXPECT_EQ(edit.text(), QString(39, 'a'));
        edit.clear();
        TypeText(&edit, QString(19, QChar(0x4EE3)) + QString::fromUtf8("理")); // 40 bytes: the last refused
        EXPECT_EQ(edit.text().size(), 19);
        TypeText(&edit, QString::fromUtf8("😀"));
        EXPECT_EQ(edit.text().size(), 19);
    }
    QLineEdit& port = Edit(::CProxyDlg::IDC_PORT);
    port.clear();
    TypeText(&port, "8a0-8");
    EXPECT_EQ(port.text(), "808") << "digits only";
}

TEST_F(CProxyDlg, EscapeHidesTheMainWindow)
{
    SendKey(&Page(), Qt::Key_Escape);
    EXPECT_EQ(owner.hides, 1);
}

} // namespace suites
