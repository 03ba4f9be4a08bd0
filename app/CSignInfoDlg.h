// The sign-in page, the main window's first tab page: the user name and
// password, the options kept in "\user.set", and the button that signs in
// (every Selected service group started through the start gate) and out
// (every group stopped). It signs in by itself once, one second after it
// opens, when "AutoSignIn" is set; it refuses a fifth press within two seconds
// and then locks its button for five seconds; it opens the portal's sign-up,
// the partner's registration and the password-change pages in the desktop's
// browser. User-interface thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

class CGbkFieldValidator;
class CServer;
class CSettingsManager;
class IClock;
class IPageOwner;
class IPrompt;
class IUrlOpener;
class IUserReset;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
struct SignInPageValues;

class CSignInfoDlg : public QWidget
{
public:
    // What the page works with; none is owned. A null prompt is the process's
    // prompt, a null clock the system clock.
    struct Peers
    {
        CSettingsManager* settings = nullptr;
        IPageOwner* owner = nullptr;
        IUserReset* userReset = nullptr;
        IUrlOpener* urls = nullptr;
        IPrompt* prompt = nullptr;
        IClock* clock = nullptr;
    };

    // Control ids of the page.
    enum : int
    {
        IDC_USER = 1003,
        IDC_PASSWORD = 1004,
        IDC_SAVE_USER = 1015,
        IDC_SAVE_PASSWORD = 1016,
        IDC_AUTO_SIGN_IN = 1017,
        IDC_REGISTER = 1018,
        IDC_AUTO_HIDE = 1021,
        IDC_SIGN_IN = 1027,
        IDC_USER_LABEL = 1048,
        IDC_PASSWORD_LABEL = 1050,
        IDC_FILTER_WARRANT = 1095,
        IDC_HINT = 1116,
        IDC_SPECIAL_FRAME = 1124,
        IDC_SPECIAL_LABEL = 1126,
        IDC_PARTNER = 1130,
        IDC_CHANGE_PASSWORD = 1131,
    };
    static constexpr int kTimerAutoSignIn = 1;
    static constexpr int kTimerRetry = 4;
    static constexpr int kTimerPeriodMs = 1000;
    // The user name and password fields hold 39 GBK bytes and a zero byte.
    static constexpr std::size_t kMaxTextBytes = 39;
    // A press is refused when it is the fifth within this many seconds ...
    static constexpr std::size_t kClickBurst = 5;
    static constexpr std::int64_t kClickSpanSeconds = 2;
    // ... and the button then stays locked this many seconds.
    static constexpr int kRetrySeconds = 5;

    // Builds the controls and runs the page's set-up (texts, stored values,
    // product-dependent controls, the one-second timer of the automatic sign-in).
    explicit CSignInfoDlg(Peers peers, QWidget* parent = nullptr);
    ~CSignInfoDlg() override;

    void SetTexts();
    // A tick of timer 1 (automatic sign-in) or 4 (the button's lock).
    void OnTimer(int id);
    bool IsTimerRunning(int id) const;

    // --- commands
    // Button 1027 and the Enter key: the press limit, then sign in or out.
    void OnBnClickedSignIn();
    // Edit 1003 changed: 1027 is enabled exactly while it holds text.
    void OnChangeUser();
    void OnBtnRegClk();
    void OnBtnPartnerClk();
    void OnBtnChangePasswordClk();
    void SignIn();
    void SignOut();

    // --- states, set by the start gate
    void ShowSigningIn();
    // `source` is the session whose sign-in answer came first; null does nothing.
    void ShowSignedIn(const CServer* source);
    void ShowSignedOut();
    // The main window's title update shows 1018 for the products with a portal sign-in.
    void ShowRegisterButton(bool show);

    // --- what the rest of the program reads and does
    // The fields that the settings save (ISettingsUi::ReadSignInPage).
    void ReadPage(SignInPageValues& values) const;
    // The two boxes as GBK (ISessionUi::ReadSignInBoxes).
    void ReadBoxes(std::string& user, std::string& password) const;
    // The host's user name and password (commands 104 and 502 of product 10001)
    // go into the boxes and 1027 is pressed; false (nothing changed, nothing
    // pressed) when either does not fit its box.
    bool SignInAs(const std::string& user, const std::string& password);

    // --- for the main window and the tests
    QWidget* Control(int id) const;
    QLineEdit& UserEdit() const { return *m_pUser; }
    QLineEdit& PasswordEdit() const { return *m_pPassword; }
    QPushButton& SignInButton() const { return *m_pSignIn; }
    QCheckBox& CheckBox(int id) const;
    int RetryCount() const { return m_nRetryCount; }
    const std::deque<std::int64_t>& ClickTimes() const { return m_dqClickTime; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // ShowSignedIn's steps for an answer whose source is known.
    void ShowSignedInSteps();

private:
    void CreateControls();
    void OnInitDialog();
    void SetSpecialEnabled(bool enabled);
    // Hands a web address to the desktop's browser; a refused or failed open is logged.
    void OpenPage(const std::string& url, const char* what);
    IPrompt& Prompt() const;
    IClock& Clock() const;

    Peers m_peers;
    std::deque<std::int64_t> m_dqClickTime; // seconds of the recent presses of 1027
    int m_nRetryCount = 0;                  // seconds left of the lock after a refusal
    std::map<int, QWidget*> m_controls;
    QLineEdit* m_pUser = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QPushButton* m_pSignIn = nullptr;
    CGbkFieldValidator* m_pUserCheck = nullptr;
    CGbkFieldValidator* m_pPasswordCheck = nullptr;
    QTimer* m_pTimerAutoSignIn = nullptr;
    QTimer* m_pTimerRetry = nullptr;
};
