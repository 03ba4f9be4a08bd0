// The sign-in page: its set-up by product, the automatic sign-in, the press
// limit and its countdown, signing in (Selected groups, unavailable ones, the
// fallback) and out, the three page states, the boxes that refuse text their
// fields cannot keep, the web pages it opens, and the host's sign-in.
#include "app/CSignInfoDlg.h"

#include "app/tests/PageTestSupport.h"
#include "settings/UserSetFile.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace page_test;

// The suites carry the pages' names; ::CSignInfoDlg is the page itself.
namespace suites {

namespace {

// Widget texts are compared as QString, so literals pass through here, while settings, prompts and
// rows hold GBK bytes and are compared with Gbk(...) instead.
QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// Holds one page over the fixture's shared settings and recording peers. The page is built at the
// first Page() call and takes its start values then, so a test fills settings, product and groups
// before that call. After m_page.reset() the next Page() builds a new page from the settings as
// they then stand.
class CSignInfoDlg : public CPageFixture
{
protected:
    ::CSignInfoDlg& Page()
    {
        if (!m_page) {
            m_page = std::make_unique<::CSignInfoDlg>(
                ::CSignInfoDlg::Peers{&settings, &owner, &userReset, &urls, &prompt, &clock});
            // The fixture's ui has to point at the page now in use, so the pointer is set again
            // whenever a page is built.
            ui.signIn = m_page.get();
        }
        return *m_page;
    }
    QString ButtonText() { return Page().SignInButton().text(); }
    // Calls the handler directly and not through a mouse click, so the button's enabled state
    // plays no part in whether a press arrives.
    void Press() { Page().OnBnClickedSignIn(); }

    CRecordingUserReset userReset;
    CScriptedUrlOpener urls;
    // Declared after userReset and urls, and so destroyed before them: the page holds their
    // addresses and must not outlive them.
    std::unique_ptr<::CSignInfoDlg> m_page;
};

TEST_F(CSignInfoDlg, OpensWithTheStoredUserAndOptions)
{
    // Stored before Page() is called, because the boxes are filled while the page is being built.
    // The options are a mix of 1 and 0, so a check box wired to its neighbour's field, such as
    // saveUser and savePass, would show up.
    settings.m_user.userName = Gbk("张三");
    settings.m_user.password = "secret";
    settings.m_user.saveUser = 1;
    settings.m_user.savePass = 0;
    settings.m_user.autoSignIn = 1;
    settings.m_user.autoHide = 0;
    settings.m_user.filterVarrant = 1;
    auto& page = Page();
    EXPECT_EQ(page.UserEdit().text(), Utf8("张三"));
    EXPECT_EQ(page.PasswordEdit().text(), "secret");
    EXPECT_EQ(page.PasswordEdit().echoMode(), QLineEdit::Password);
    EXPECT_TRUE(page.CheckBox(::CSignInfoDlg::IDC_SAVE_USER).isChecked());
    EXPECT_FALSE(page.CheckBox(::CSignInfoDlg::IDC_SAVE_PASSWORD).isChecked());
    EXPECT_TRUE(page.CheckBox(::CSignInfoDlg::IDC_AUTO_SIGN_IN).isChecked());
    EXPECT_FALSE(page.CheckBox(::CSignInfoDlg::IDC_AUTO_HIDE).isChecked());
    EXPECT_TRUE(page.SignInButton().isEnabled()) << "a stored user enables 1027";
    EXPECT_EQ(ButtonText(), Utf8("登录"));
    EXPECT_EQ(page.CheckBox(::CSignInfoDlg::IDC_SAVE_USER).text(), Utf8("保存用户名"));
    EXPECT_EQ(static_cast<QLabel*>(page.Control(::CSignInfoDlg::IDC_USER_LABEL))->text(), Utf8("用户名："));
}

TEST_F(CSignInfoDlg, ProductDecidesTheSpecialControls)
{
    // One row for each product, with the flag of each special control that it should show. Product
    // 1 is the plain case, where they all stay hidden.
    struct Case
    {
        std::int32_t product;
        bool special, hint, partner, changePassword;
    };
    for (const Case& c : {Case{61, true, false, false, false}, Case{203, false, true, false, false},
                          Case{10006, false, false, true, false}, Case{10007, false, false, true, false},
                          Case{219, false, false, false, true}, Case{1, false, false, false, false}}) {
        SCOPED_TRACE(c.product);
        settings.SetHostInfo(c.product, "Host");
        // The controls are chosen for the product known when the page is built, so each row needs
        // a new page after SetHostInfo.
        m_page.reset();
        auto& page = Page();
        // The page itself is never shown here, so isVisible() would be false for each control.
        // isVisibleTo(&page) tells whether the control would appear if the page were shown.
        EXPECT_EQ(page.Control(::CSignInfoDlg::IDC_FILTER_WARRANT)->isVisibleTo(&page), c.special);
        EXPECT_EQ(page.Control(::CSignInfoDlg::IDC_SPECIAL_LABEL)->isVisibleTo(&page), c.special);
        EXPECT_EQ(page.Control(::CSignInfoDlg::IDC_SPECIAL_FRAME)->isVisibleTo(&page), c.special);
        EXPECT_EQ(page.Control(::CSignInfoDlg::IDC_HINT)->isVisibleTo(&page), c.hint);
        EXPECT_EQ(page.Control(::CSignInfoDlg::IDC_PARTNER)->isVisibleTo(&page), c.partner);
        EXPECT_EQ(page.Control(::CSignInfoDlg::IDC_CHANGE_PASSWORD)->isVisibleTo(&page), c.changePassword);
        EXPECT_FALSE(page.Control(::CSignInfoDlg::IDC_REGISTER)->isVisibleTo(&page));
    }
    // The title update shows the register button for the portal products.
    Page().ShowRegisterButton(true);
    // The loop found this button hidden for each product it tried, so it takes the explicit call
    // to bring it up.
    EXPECT_TRUE(Page().Control(::CSignInfoDlg::IDC_REGISTER)->isVisibleTo(&Page()));
}

TEST_F(CSignInfoDlg, TheHintOfProduct203IsRed)
{
    settings.SetHostInfo(203, "Host");
    auto& page = Page();
    QWidget* hint = page.Control(::CSignInfoDlg::IDC_HINT);
    // The colour is checked on the drawn pixels. An ordinary label is drawn the same way and must
    // hold no pure red, which shows that the red belongs to the hint and not to the page's style.
    QImage image = Grab(*hint);
    EXPECT_TRUE(HasPixel(image, image.rect(), QColor(255, 0, 0)));
    QImage label = Grab(*page.Control(::CSignInfoDlg::IDC_USER_LABEL));
    EXPECT_FALSE(HasPixel(label, label.rect(), QColor(255, 0, 0)));
}

TEST_F(CSignInfoDlg, SignInButtonFollowsTheUserBox)
{
    auto& page = Page();
    EXPECT_FALSE(page.SignInButton().isEnabled()) << "no stored user";
    // The text goes in and out as key input, so the button has to follow edits in both directions:
    // one character enables it, and deleting that character disables it again.
    TypeText(&page.UserEdit(), "a");
    EXPECT_TRUE(page.SignInButton().isEnabled());
    SendKey(&page.UserEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(page.UserEdit().text().isEmpty());
    EXPECT_FALSE(page.SignInButton().isEnabled());
}

TEST_F(CSignInfoDlg, AutomaticSignInOnceOneSecondAfterOpening)
{
    settings.m_user.autoSignIn = 1;
    AddServer(5, "S5");
    AddType(1, "沪深", {5}, true);
    auto& page = Page();
    EXPECT_TRUE(page.IsTimerRunning(::CSignInfoDlg::kTimerAutoSignIn));
    EXPECT_TRUE(owner.started.empty()) << "nothing before the timer";
    // The tick is delivered by hand, so the test doesn't wait for the real timer.
    page.OnTimer(::CSignInfoDlg::kTimerAutoSignIn);
    // The handler stops its own timer, otherwise the page would sign in again at each later tick.
    EXPECT_FALSE(page.IsTimerRunning(::CSignInfoDlg::kTimerAutoSignIn));
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 0}}));

    settings.m_user.autoSignIn = 0;
    // A second page with the option off: even a tick that does arrive must start nothing, so the
    // handler goes by the stored option too.
    m_page.reset();
    owner.started.clear();
    Page().OnTimer(::CSignInfoDlg::kTimerAutoSignIn);
    EXPECT_TRUE(owner.started.empty());
}

// The limit is measured on the fake clock. The presses come at 0, 500, 1000 and 1500 ms, and the
// loop's last Advance puts the fifth at 2000 ms. A span of exactly 2 s is therefore still refused.
TEST_F(CSignInfoDlg, FifthPressWithinTwoSecondsIsRefusedAndCountsDown)
{
    settings.m_user.userName = "alice";
    AddServer(5, "S5");
    AddType(1, "A", {5}, true);
    auto& page = Page();
    for (int i = 0; i < 4; ++i) {
        Press();
        clock.Advance(500);
    }
    // Presses alternate between signing in and out, and with a single group each honoured press
    // adds one entry to started or to stopped. The sum of both sizes therefore counts the honoured
    // presses.
    EXPECT_EQ(owner.started.size() + owner.stopped.size(), 4u) << "in, out, in, out";
    EXPECT_FALSE(owner.cycleOpen);
    Press(); // the fifth, 2 s after the first
    EXPECT_EQ(owner.started.size() + owner.stopped.size(), 4u) << "refused";
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], Gbk("您的[登录/注销]操作太过频繁，请稍候5秒重试！"));
    // The refusal clears the recorded times, so once the countdown is over the old presses no
    // longer count against the user.
    EXPECT_TRUE(page.ClickTimes().empty());
    EXPECT_FALSE(page.SignInButton().isEnabled());
    EXPECT_EQ(page.RetryCount(), 5);
    EXPECT_TRUE(page.IsTimerRunning(::CSignInfoDlg::kTimerRetry));

    // RetryCount starts at 5 and each tick takes one off before the label is written: four ticks
    // show 4 to 1, and the fifth restores the plain label, enables the button and stops the timer.
    const char* expected[] = {"登录(4)", "登录(3)", "登录(2)", "登录(1)"};
    for (const char* text : expected) {
        page.OnTimer(::CSignInfoDlg::kTimerRetry);
        EXPECT_EQ(ButtonText(), Utf8(text));
        EXPECT_FALSE(page.SignInButton().isEnabled());
    }
    page.OnTimer(::CSignInfoDlg::kTimerRetry);
    EXPECT_EQ(ButtonText(), Utf8("登录"));
    EXPECT_TRUE(page.SignInButton().isEnabled());
    EXPECT_FALSE(page.IsTimerRunning(::CSignInfoDlg::kTimerRetry));

    // While a cycle is open the countdown shows the sign-out label.
    Press();
    // The clock stands still for these five presses. The first four are honoured, because the
    // earlier times were cleared, and the fifth starts a new countdown.
    Press();
    Press();
    Press();
    Press();
    ASSERT_TRUE(page.IsTimerRunning(::CSignInfoDlg::kTimerRetry));
    // Set by hand, because the four honoured presses (in, out, in, out) leave the cycle closed.
    // The tick must take its label from the owner's present state, not from the state at the
    // refusal.
    owner.cycleOpen = true;
    page.OnTimer(::CSignInfoDlg::kTimerRetry);
    EXPECT_EQ(ButtonText(), Utf8("断开(4)"));
}

TEST_F(CSignInfoDlg, FivePressesOverThreeSecondsAreAllHonoured)
{
    settings.m_user.userName = "alice";
    AddServer(5, "S5");
    AddType(1, "A", {5}, true);
    Page();
    // The presses come at 0, 750, 1500, 2250 and 3000 ms, so the fifth is far enough from the
    // first to pass.
    for (int i = 0; i < 5; ++i) {
        Press();
        clock.Advance(750); // the fifth comes 3 s after the first
    }
    EXPECT_EQ(owner.started.size() + owner.stopped.size(), 5u);
    EXPECT_TRUE(prompt.messages.empty());
    // Five presses were honoured but four times are kept: the record doesn't grow with each press.
    EXPECT_EQ(Page().ClickTimes().size(), 4u);
}

TEST_F(CSignInfoDlg, SignInStartsTheSelectedGroupsAndMarksTheUnavailable)
{
    AddServer(5, "S5");
    AddType(1, "A", {5}, true);
    AddType(2, "B", {}, true);    // Selected without servers: cannot start
    AddType(3, "C", {5}, false);  // not Selected
    AddType(8888, "K", {}, true); // the partner library's group starts without servers
    // Leftovers of an earlier cycle. SignIn must reset both, or the new cycle would begin with
    // server 5 still waiting and an old progress value.
    settings.m_nSignInProgress = 2;
    settings.m_setSignInWaiting = {5};
    Page().SignIn();
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 0}, {8888, 0}}));
    EXPECT_TRUE(owner.fallbacks.empty());
    // Group 2 was Selected but has no server, so its row says that it can't start. Group 3 has a
    // server but isn't Selected, so it is passed over without a row.
    EXPECT_EQ(ui.rows, (std::vector<std::string>{"2|-1|" + Gbk("无法启动") + "|"}));
    EXPECT_EQ(settings.m_nSignInProgress, -1);
    EXPECT_TRUE(settings.m_setSignInWaiting.empty());
    EXPECT_TRUE(settings.m_bSignedIn);
}

TEST_F(CSignInfoDlg, WithoutAStartableSelectedGroupTheFallbackStartsMarked)
{
    AddServer(5, "S5");
    // This group has a server, but its id is negative, so the fallback must skip it. Groups 1 and
    // 2 drop out for lack of servers, which leaves 4 ahead of 7.
    AddType(-1, "system", {5}, false);
    AddType(1, "A", {}, true);
    AddType(2, "B", {}, false);
    AddType(4, "D", {5}, false);
    AddType(7, "E", {5}, false);
    Page().SignIn();
    EXPECT_EQ(owner.fallbacks, (std::vector<int>{4})) << "the first positive id with a server";
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{4, 0}}));

    owner.started.clear();
    owner.fallbacks.clear();
    // With no group that has a server there is nothing to fall back on. SignIn then still asks the
    // owner to start, with id 0 in place of a group.
    settings.m_mapServiceType.clear();
    AddType(1, "A", {}, true);
    Page().SignIn();
    EXPECT_TRUE(owner.fallbacks.empty());
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{0, 0}})) << "the gate chooses";
}

TEST_F(CSignInfoDlg, SignOutStopsEveryGroup)
{
    AddType(-1, "system", {});
    AddType(2, "B", {});
    AddType(9, "C", {});
    settings.m_bSignedIn = true;
    settings.m_setSignInWaiting = {1};
    settings.m_nSignInProgress = 1;
    Page().SignOut();
    // The system group -1 is stopped as well, although the fallback never picks it, and groups
    // without servers are stopped like the others.
    EXPECT_EQ(owner.stopped, (std::vector<int>{-1, 2, 9}));
    EXPECT_FALSE(settings.m_bSignedIn);
    EXPECT_TRUE(settings.m_setSignInWaiting.empty());
    EXPECT_EQ(settings.m_nSignInProgress, -1);
}

TEST_F(CSignInfoDlg, PageStatesOfTheStartCycle)
{
    // Product 61 shows the warrant filter and the special label, whose enabled state is checked
    // below along with the boxes.
    settings.SetHostInfo(61, "Host");
    settings.m_user.userName = "alice";
    settings.m_user.password = "secret";
    auto& page = Page();

    page.ShowSigningIn();
    EXPECT_EQ(ButtonText(), Utf8("断开"));
    EXPECT_FALSE(page.UserEdit().isEnabled());
    EXPECT_FALSE(page.PasswordEdit().isEnabled());
    EXPECT_FALSE(page.Control(::CSignInfoDlg::IDC_FILTER_WARRANT)->isEnabled());
    EXPECT_FALSE(page.Control(::CSignInfoDlg::IDC_SPECIAL_LABEL)->isEnabled());
    // Going into the signing-in state writes the user settings to disk, so the file can be read
    // back at once. The user name is in it and the password must not be.
    auto saved = ReadFileBytes(folder / "user.set");
    ASSERT_EQ(saved.size(), UserSetFile::kVersion2Size) << "the user settings were saved";
    EXPECT_NE(saved.find("alice"), std::string::npos);
    EXPECT_EQ(saved.find("secret"), std::string::npos) << "no password in the file";

    // Without a source server the state change must leave the store alone; the second call, with a
    // server, reopens it and resets the user data.
    page.ShowSignedIn(nullptr);
    EXPECT_EQ(owner.storeReopens, 0);
    // The boxes are changed after ShowSigningIn has saved, so the values checked below can only
    // come from ShowSignedIn reading the page again.
    page.CheckBox(::CSignInfoDlg::IDC_AUTO_HIDE).setChecked(true);
    page.CheckBox(::CSignInfoDlg::IDC_SAVE_PASSWORD).setChecked(false);
    page.CheckBox(::CSignInfoDlg::IDC_FILTER_WARRANT).setChecked(false);
    CServer source(settings.Session());
    page.ShowSignedIn(&source);
    EXPECT_EQ(owner.storeReopens, 1);
    EXPECT_EQ(userReset.resets, 1);
    EXPECT_EQ(settings.m_user.autoHide, 1);
    EXPECT_EQ(settings.m_user.savePass, 0);
    EXPECT_EQ(settings.m_user.filterVarrant, 0);
    EXPECT_EQ(owner.autoHides, 1) << "AutoHide hides the main window";
    EXPECT_EQ(owner.hides, 0) << "as a hide the user did not ask for at the window";

    page.ShowSignedOut();
    EXPECT_EQ(ButtonText(), Utf8("登录"));
    EXPECT_TRUE(page.UserEdit().isEnabled());
    EXPECT_TRUE(page.PasswordEdit().isEnabled());
    EXPECT_TRUE(page.Control(::CSignInfoDlg::IDC_FILTER_WARRANT)->isEnabled());
    EXPECT_EQ(owner.startedReports, 1) << "the host learns that nothing runs";
}

TEST_F(CSignInfoDlg, BoxesRefuseWhatTheirFieldsCannotKeep)
{
    auto& page = Page();
    QLineEdit& user = page.UserEdit();
    TypeText(&user, QString(39, 'a'));
    TypeText(&user, "b");
    EXPECT_EQ(user.text(), QString(39, 'a')) << "the 40th byte is refused as typed";

    user.clear();
    // The limit counts GBK bytes, not characters, and each of these takes two: 19 give 38 bytes, a
    // twentieth would make 40 and is refused, while a single-byte "x" still fits at 39. The size()
    // checks count characters, hence 19 and 20.
    TypeText(&user, QString(19, QChar(0x5F20))); // "张" x 19: 38 bytes
    TypeText(&user, Utf8("李"));                 // 40 bytes: refused
    EXPECT_EQ(user.text().size(), 19);
    TypeText(&user, "x"); // 39 bytes: fits
    EXPECT_EQ(user.text().size(), 20);

    user.clear();
    TypeText(&user, "ab");
    TypeText(&user, Utf8("😀"));  // no GBK form
    TypeText(&user, Utf8("한")); // no GBK form
    EXPECT_EQ(user.text(), "ab");

    // A paste is checked whole: too long or not GBK, nothing of it goes in.
    QApplication::clipboard()->setText(QString(38, 'p'));
    // The box holds "ab", so 38 pasted bytes would make 40 and none of them goes in. The 37 bytes
    // pasted next make exactly 39.
    user.paste();
    EXPECT_EQ(user.text(), "ab");
    QApplication::clipboard()->setText(QString(37, 'p'));
    user.paste();
    EXPECT_EQ(user.text(), "ab" + QString(37, 'p'));

    // The password by the settings' rule (39 bytes).
    QLineEdit& password = page.PasswordEdit();
    TypeText(&password, QString(CSettingsManager::kMaxPasswordBytes, 'k'));
    TypeText(&password, "k");
    EXPECT_EQ(password.text().size(), static_cast<qsizetype>(CSettingsManager::kMaxPasswordBytes));
    std::string gbkUser, gbkPassword;
    // What the box let in is read back as GBK and put to the settings' own check, so that the page
    // and the settings agree on the longest password.
    page.ReadBoxes(gbkUser, gbkPassword);
    EXPECT_EQ(gbkPassword, std::string(CSettingsManager::kMaxPasswordBytes, 'k'));
    EXPECT_TRUE(CSettingsManager::IsPasswordAccepted(gbkPassword));
}

TEST_F(CSignInfoDlg, PageValuesAreReadAsGbk)
{
    settings.m_user.userName = Gbk("张三");
    settings.m_user.password = Gbk("密码");
    auto& page = Page();
    // Changed on the page alone. ReadPage must report what the controls show, so this box reads 1,
    // while the untouched saveUser box still matches the stored value.
    page.CheckBox(::CSignInfoDlg::IDC_AUTO_SIGN_IN).setChecked(true);
    SignInPageValues values;
    page.ReadPage(values);
    EXPECT_EQ(values.userName, Gbk("张三"));
    EXPECT_EQ(values.password, Gbk("密码"));
    EXPECT_EQ(values.autoSignIn, 1);
    EXPECT_EQ(values.saveUser, settings.m_user.saveUser);
}

TEST_F(CSignInfoDlg, NoPasswordReachesTheLog)
{
    settings.m_user.userName = "alice";
    settings.m_user.password = "Sup3rSecretPw";
    AddServer(5, "S5");
    AddType(1, "A", {5}, true);
    // Capturing starts before the page is built, so that whatever is logged while opening,
    // pressing and changing state is searched too.
    testing::internal::CaptureStderr();
    auto& page = Page();
    Press();
    page.ShowSigningIn();
    CServer source(settings.Session());
    page.ShowSignedIn(&source);
    // A password of 60 bytes is over the 39 byte limit and is refused. The refusal must not log
    // the rejected text either.
    EXPECT_FALSE(page.SignInAs("alice", std::string(60, 'x')));
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Sup3rSecretPw"), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string(60, 'x')), std::string::npos);
}

TEST_F(CSignInfoDlg, TheHostsUserAndPasswordSignIn)
{
    AddServer(5, "S5");
    AddType(1, "A", {5}, true);
    auto& page = Page();
    EXPECT_TRUE(page.SignInAs(Gbk("王五"), "pw"));
    EXPECT_EQ(page.UserEdit().text(), Utf8("王五"));
    EXPECT_EQ(page.PasswordEdit().text(), "pw");
    EXPECT_EQ(owner.started, (std::vector<std::pair<int, int>>{{1, 0}})) << "1027 pressed";

    owner.started.clear();
    // One refusal for each reason: a user name of 40 bytes, a password of 40 bytes, and a name
    // that isn't complete GBK. Both values are checked before either box is touched, so the
    // earlier user stays and nothing starts.
    for (auto [user, password] : {std::pair<std::string, std::string>{std::string(40, 'u'), "pw"},
                                  {"bob", std::string(40, 'p')},
                                  {"\x81", "pw"}}) { // half a GBK character
        EXPECT_FALSE(page.SignInAs(user, password));
    }
    EXPECT_EQ(page.UserEdit().text(), Utf8("王五")) << "nothing changed";
    EXPECT_TRUE(owner.started.empty());
}

TEST_F(CSignInfoDlg, OpensTheSignUpPartnerAndPasswordPagesInTheBrowser)
{
    CScopedVariable base("TICKPUMP_WEB_BASE", "http://127.0.0.1:4711");
    auto& page = Page();
    page.OnBtnRegClk();
    EXPECT_TRUE(urls.urls.empty()) << "no host information yet";

    // The same page serves both products without being rebuilt: the product is read at the click,
    // and it decides the page opened as well as the productid in the address, reguser.aspx for 133
    // and regname.aspx for 2.
    settings.SetHostInfo(133, "Host");
    page.OnBtnRegClk();
    settings.SetHostInfo(2, "Host");
    page.OnBtnRegClk();
    // The partner's address doesn't start with the web base set above, while the change-password
    // address does.
    page.OnBtnPartnerClk();
    page.OnBtnChangePasswordClk();
    EXPECT_EQ(urls.urls, (std::vector<std::string>{
                             "http://127.0.0.1:4711/reguser.aspx?fromhost=QZ_WRENSOFT&productid=133",
                             "http://127.0.0.1:4711/regname.aspx?fromhost=QZ_WRENSOFT&productid=2",
                             "https://www.kpq.com.cn/register.aspx",
                             "http://127.0.0.1:4711/userinterface/change_password.php",
                         }));
}

TEST_F(CSignInfoDlg, AFailedOrRefusedOpenIsLogged)
{
    auto& page = Page();
    urls.succeed = false;
    testing::internal::CaptureStderr();
    page.OnBtnChangePasswordClk();
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("could not be opened"), std::string::npos) << log;

    // The partner's page from "\kpq.xml" opens only when it is a web address.
    urls.urls.clear();
    // The file is written after the page was built and still takes effect, so it is read at the
    // click. Its empty address must not fall back to the partner address used when there is no
    // such file.
    WriteFile(folder / "kpq.xml", "<kpq><register url=\"\"/></kpq>");
    testing::internal::CaptureStderr();
    page.OnBtnPartnerClk();
    log = testing::internal::GetCapturedStderr();
    // An empty list means the address was turned down before the opener was asked, unlike the
    // failed open above, where the opener itself reported failure.
    EXPECT_TRUE(urls.urls.empty());
    EXPECT_NE(log.find("no web address"), std::string::npos) << log;
}

TEST_F(CSignInfoDlg, EnterPressesAndEscapeHides)
{
    settings.m_user.userName = "alice";
    AddServer(5, "S5");
    AddType(1, "A", {5}, true);
    auto& page = Page();
    // The keys go to the page, not to the button or a box: Return acts as a press of the sign-in
    // button, and Escape asks the owner for a hide, counted in hides and not in autoHides.
    SendKey(&page, Qt::Key_Return);
    EXPECT_EQ(owner.started.size(), 1u);
    SendKey(&page, Qt::Key_Escape);
    EXPECT_EQ(owner.hides, 1);
}

} // namespace suites
