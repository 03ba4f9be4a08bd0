/*
 * Runs the sign-in page: it fills boxes and check marks from the settings, asks the owner to start
 * or stop service types, and hands the entered values back. The button, the Enter key and SignInAs
 * go through OnBnClickedSignIn, which limits rapid clicks and chooses between signing in and out;
 * the automatic timer calls SignIn directly. The ShowSigningIn, ShowSignedIn and ShowSignedOut
 * methods bring the page into line with the state reached. CreateControls has to run before
 * OnInitDialog, as the later code finds its controls through the id map and the stored pointers.
 */
#include "app/CSignInfoDlg.h"

#include "app/GbkFieldValidator.h"
#include "app/IUrlOpener.h"
#include "app/PagePeers.h"
#include "app/UiText.h"
#include "app/WebEndpoints.h"
#include "app/controls/CPlainLabel.h"
#include "foundation/core/Clock.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "session/CServiceType.h"
#include "session/ProductIds.h"
#include "settings/CSettingsManager.h"
#include "settings/ISettingsPeers.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <vector>

namespace {

constexpr std::int32_t kProductHint = 203;
constexpr std::int32_t kProductChangePassword = 219;

bool ShowsPartnerButton(std::int32_t product)
{
    return product == 10006 || product == 10007;
}

// The hint of product 203, as the page's template carries it.
const char* const kHintText = "提示: 登录账户与网上登录账户一致，已有网上帐号的用户可直接登录";

} // namespace

CSignInfoDlg::CSignInfoDlg(Peers peers, QWidget* parent) : QWidget(parent), m_peers(peers)
{
    CreateControls();
    OnInitDialog();
}

CSignInfoDlg::~CSignInfoDlg() = default;

IPrompt& CSignInfoDlg::Prompt() const
{
    // Without a prompt among the peers the process-wide one serves, so callers need no null check.
    // Clock() falls back to the system clock in the same way.
    return m_peers.prompt ? *m_peers.prompt : GetPrompt();
}

IClock& CSignInfoDlg::Clock() const
{
    return m_peers.clock ? *m_peers.clock : SystemClock();
}

void CSignInfoDlg::CreateControls()
{
    resize(344, 280);
    // The map only finds controls and does not own them: each is a child of the page, which
    // deletes it.
    auto add = [this](int id, QWidget* control, QRect place) {
        control->setGeometry(place);
        m_controls[id] = control;
        return control;
    };
    add(IDC_USER_LABEL, new CPlainLabel(this), {20, 20, 72, 20});
    add(IDC_PASSWORD_LABEL, new CPlainLabel(this), {20, 50, 72, 20});
    m_pUser = static_cast<QLineEdit*>(add(IDC_USER, new QLineEdit(this), {95, 18, 160, 22}));
    m_pPassword = static_cast<QLineEdit*>(add(IDC_PASSWORD, new QLineEdit(this), {95, 48, 160, 22}));
    m_pPassword->setEchoMode(QLineEdit::Password);
    // The boxes refuse, as the user types or pastes, what their 40-byte fields
    // cannot keep: nothing is cut when the settings are written. (No length
    // limit in characters: it would cut a paste instead of refusing it.)
    m_pUserCheck = new CGbkFieldValidator(kMaxTextBytes, {}, this);
    // The password has a second test besides its length in bytes: the settings' own rule for what
    // a password may hold.
    m_pPasswordCheck = new CGbkFieldValidator(
        kMaxTextBytes, [](std::string_view gbk) { return CSettingsManager::IsPasswordAccepted(gbk); }, this);
    // Validators hold back what the user enters, but setText() goes past them. That is why
    // OnInitDialog and SignInAs call Fits() before they fill a box.
    m_pUser->setValidator(m_pUserCheck);
    m_pPassword->setValidator(m_pPasswordCheck);

    add(IDC_SAVE_USER, new QCheckBox(this), {20, 82, 110, 22});
    add(IDC_SAVE_PASSWORD, new QCheckBox(this), {140, 82, 110, 22});
    add(IDC_AUTO_SIGN_IN, new QCheckBox(this), {20, 106, 110, 22});
    add(IDC_AUTO_HIDE, new QCheckBox(this), {140, 106, 110, 22});

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    add(IDC_SPECIAL_FRAME, frame, {15, 138, 314, 52});
    add(IDC_SPECIAL_LABEL, new CPlainLabel(this), {25, 140, 200, 18});
    add(IDC_FILTER_WARRANT, new QCheckBox(this), {25, 162, 300, 22});

    m_pSignIn = static_cast<QPushButton*>(add(IDC_SIGN_IN, new QPushButton(this), {95, 200, 80, 26}));
    m_pSignIn->setDefault(true);
    m_pSignIn->setEnabled(false);
    // Three buttons share this rectangle, so visibility decides which one the user sees. Among the
    // other two, OnInitDialog shows the partner's button for products 10006 and 10007 and the
    // password change for kProductChangePassword.
    add(IDC_REGISTER, new QPushButton(this), {185, 200, 80, 26})->hide();
    add(IDC_PARTNER, new QPushButton(QString::fromUtf8("注册"), this), {185, 200, 80, 26});
    add(IDC_CHANGE_PASSWORD, new QPushButton(QString::fromUtf8("修改密码"), this), {185, 200, 80, 26});

    auto* hint = new CPlainLabel(QString::fromUtf8(kHintText), this);
    hint->setWordWrap(true);
    QPalette red = hint->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    hint->setPalette(red);
    add(IDC_HINT, hint, {15, 234, 314, 40})->hide();

    connect(m_pUser, &QLineEdit::textChanged, this, [this] { OnChangeUser(); });
    connect(m_pSignIn, &QPushButton::clicked, this, [this] { OnBnClickedSignIn(); });
    connect(static_cast<QPushButton*>(Control(IDC_REGISTER)), &QPushButton::clicked, this,
            [this] { OnBtnRegClk(); });
    connect(static_cast<QPushButton*>(Control(IDC_PARTNER)), &QPushButton::clicked, this,
            [this] { OnBtnPartnerClk(); });
    connect(static_cast<QPushButton*>(Control(IDC_CHANGE_PASSWORD)), &QPushButton::clicked, this,
            [this] { OnBtnChangePasswordClk(); });

    m_pTimerAutoSignIn = new QTimer(this);
    m_pTimerRetry = new QTimer(this);
    // Both timers repeat. The automatic sign-in timer stops itself at its first tick, while the
    // retry timer ticks on as a countdown until m_nRetryCount reaches 0.
    for (QTimer* timer : {m_pTimerAutoSignIn, m_pTimerRetry})
        timer->setInterval(kTimerPeriodMs);
    connect(m_pTimerAutoSignIn, &QTimer::timeout, this, [this] { OnTimer(kTimerAutoSignIn); });
    connect(m_pTimerRetry, &QTimer::timeout, this, [this] { OnTimer(kTimerRetry); });
}

void CSignInfoDlg::OnInitDialog()
{
    SetTexts();
    const CSettingsManager& settings = *m_peers.settings;
    const auto product = settings.GetProductID();

    // Stored values always fit (the file's fields and the host's hand-over
    // check them); one that does not is left out rather than cut.
    QString user = FromGbk(settings.m_user.userName);
    if (m_pUserCheck->Fits(user))
        m_pUser->setText(user);
    else
        LOG_LINE("the stored user name does not fit the user box; the box stays empty");
    QString password = FromGbk(settings.m_user.password);
    if (m_pPasswordCheck->Fits(password))
        m_pPassword->setText(password);
    else
        LOG_LINE("the stored password does not fit the password box; the box stays empty");
    // A text that stays empty sends no textChanged, so the button's state is set here by a direct
    // call.
    OnChangeUser();

    CheckBox(IDC_SAVE_USER).setChecked(settings.m_user.saveUser != 0);
    CheckBox(IDC_SAVE_PASSWORD).setChecked(settings.m_user.savePass != 0);
    CheckBox(IDC_AUTO_SIGN_IN).setChecked(settings.m_user.autoSignIn != 0);
    CheckBox(IDC_AUTO_HIDE).setChecked(settings.m_user.autoHide != 0);
    CheckBox(IDC_FILTER_WARRANT).setChecked(settings.m_user.filterVarrant != 0);

    if (settings.HasHostInfo() && product != 131 && product != 160)
        Control(IDC_REGISTER)->hide();
    if (product != kProductRegional) {
        // The check box is hidden but still holds the stored value set above. ReadPage and
        // ShowSignedInSteps read it for every product, so the setting survives where the user
        // cannot see it.
        for (int id : {IDC_SPECIAL_LABEL, IDC_SPECIAL_FRAME, IDC_FILTER_WARRANT})
            Control(id)->hide();
    }
    if (product == kProductHint)
        Control(IDC_HINT)->show();
    // The timer starts whatever the setting says: autoSignIn is looked at when the timer fires, so
    // its value at that moment counts.
    m_pTimerAutoSignIn->start();
    Control(IDC_PARTNER)->setVisible(ShowsPartnerButton(product));
    Control(IDC_CHANGE_PASSWORD)->setVisible(product == kProductChangePassword);
}

void CSignInfoDlg::SetTexts()
{
    const CSettingsManager& settings = *m_peers.settings;
    auto text = [&](const char* key) { return LngText(settings, "W_SignInfo", key); };
    static_cast<QLabel*>(Control(IDC_USER_LABEL))->setText(text("User:"));
    static_cast<QLabel*>(Control(IDC_PASSWORD_LABEL))->setText(text("Password:"));
    m_pSignIn->setText(text("Logon"));
    static_cast<QPushButton*>(Control(IDC_REGISTER))->setText(text("Reg"));
    CheckBox(IDC_SAVE_USER).setText(text("Save user"));
    CheckBox(IDC_SAVE_PASSWORD).setText(text("Save password"));
    CheckBox(IDC_AUTO_SIGN_IN).setText(text("Auto logon"));
    CheckBox(IDC_AUTO_HIDE).setText(text("Auto hide"));
    static_cast<QLabel*>(Control(IDC_SPECIAL_LABEL))->setText(text("Special setting"));
    CheckBox(IDC_FILTER_WARRANT).setText(text("Filter Varrant"));
}

QWidget* CSignInfoDlg::Control(int id) const
{
    auto found = m_controls.find(id);
    return found != m_controls.end() ? found->second : nullptr;
}

QCheckBox& CSignInfoDlg::CheckBox(int id) const
{
    // The id must be that of a check box made in CreateControls: the cast is unchecked and the
    // pointer is dereferenced at once.
    return *static_cast<QCheckBox*>(Control(id));
}

bool CSignInfoDlg::IsTimerRunning(int id) const
{
    if (id == kTimerAutoSignIn)
        return m_pTimerAutoSignIn->isActive();
    if (id == kTimerRetry)
        return m_pTimerRetry->isActive();
    return false;
}

void CSignInfoDlg::OnTimer(int id)
{
    const CSettingsManager& settings = *m_peers.settings;
    if (id == kTimerAutoSignIn) {
        // Once, one second after the page opened.
        m_pTimerAutoSignIn->stop();
        if (settings.m_user.autoSignIn)
            SignIn();
        return;
    }
    if (id != kTimerRetry)
        return;
    // Chosen anew at each tick, because the start cycle may open or close while the countdown
    // runs.
    QString label = m_peers.owner->IsStartCycleOpen() ? LngText(settings, "StatusDlg", "SignOut")
                                                      : LngText(settings, "SignInfoDlg", "SignIn");
    // The count drops before it is tested. From 3, the ticks show (2) and then (1), and the third
    // enables the button, restores the plain label and stops the timer.
    --m_nRetryCount;
    if (m_nRetryCount > 0) {
        m_pSignIn->setText(QString("%1(%2)").arg(label).arg(m_nRetryCount));
        return;
    }
    m_pSignIn->setEnabled(true);
    m_pSignIn->setText(label);
    m_pTimerRetry->stop();
}

void CSignInfoDlg::OnBnClickedSignIn()
{
    // Sign-ins and sign-outs count alike, and so do calls from the Enter key and SignInAs.
    m_dqClickTime.push_back(Clock().NowSeconds());
    if (m_dqClickTime.size() >= kClickBurst) {
        // The deque holds at most the last kClickBurst times, so front to back is the span of one
        // burst. If the burst were 3 and the span 10, clicks at 0, 4 and 9 would trip the limit;
        // with 0, 6 and 12 the 0 is dropped, and 6 and 12 stay to be judged with the next click.
        if (m_dqClickTime.back() - m_dqClickTime.front() <= kClickSpanSeconds) {
            Prompt().ShowMessage(m_peers.settings->LngCoded("W_SignInfo", "Retry Message"));
            // Emptied so that the clicks before the wait do not count against the first one after
            // it. The click that tripped the limit starts and stops nothing.
            m_dqClickTime.clear();
            m_pSignIn->setEnabled(false);
            m_nRetryCount = kRetrySeconds;
            m_pTimerRetry->start();
            return;
        }
        m_dqClickTime.pop_front();
    }
    // The owner's start cycle decides the direction, not the button's label.
    if (m_peers.owner->IsStartCycleOpen())
        SignOut();
    else
        SignIn();
}

void CSignInfoDlg::OnChangeUser()
{
    m_pSignIn->setEnabled(!m_pUser->text().isEmpty());
}

void CSignInfoDlg::SignIn()
{
    CSettingsManager& settings = *m_peers.settings;
    settings.m_nSignInProgress = -1;
    settings.m_setSignInWaiting.clear();
    // True from here on, before any service type is started, so the flag does not tell that a
    // sign-in has succeeded.
    settings.m_bSignedIn = true;

    // The start gate may change the catalogue's state: walk a copy of the ids.
    struct TypeView
    {
        int id;
        bool selected;
        bool canStart;
    };
    std::vector<TypeView> types;
    // Null entries are left out. A type can start if it has at least one server; kLocalPartnerType
    // needs none.
    for (const auto& [id, type] : settings.m_mapServiceType)
        if (type)
            types.push_back({id, type->m_bSelected != 0,
                             id == CServiceType::kLocalPartnerType || !type->m_setServer.empty()});

    bool started = false;
    int fallback = 0;
    for (const TypeView& type : types) {
        // Remembers the first startable type with a positive id, selected or not. If type 3 is
        // selected but cannot start, and type 5 can start but is not selected, 3 is shown as
        // unavailable, the fallback becomes 5, and 5 is started after the loop.
        if (fallback == 0 && type.id > 0 && type.canStart)
            fallback = type.id;
        if (!type.selected)
            continue;
        if (type.canStart) {
            m_peers.owner->StartServiceType(type.id, 0);
            // Records the attempt, not its result: once one selected type has been handed to the
            // owner, the fallback is not used.
            started = true;
        } else {
            settings.ShowServerState(type.id, -1, settings.FindLngText("StatusDlg", "Unavailable"), "");
        }
    }
    if (started)
        return;
    if (fallback != 0) {
        // The owner is told of the fallback first, so it already knows the type is one when the
        // start runs.
        m_peers.owner->SetFallbackStart(fallback);
        m_peers.owner->StartServiceType(fallback, 0);
    } else {
        // With no fallback either, the owner is still called, with id 0, so the request does not
        // end silently here.
        m_peers.owner->StartServiceType(0, 0);
    }
}

void CSignInfoDlg::SignOut()
{
    CSettingsManager& settings = *m_peers.settings;
    settings.m_nSignInProgress = -1;
    settings.m_setSignInWaiting.clear();
    settings.m_bSignedIn = false;
    // The ids are copied before the first stop, because a stop that changed the map would upset a
    // loop running over it. Null entries are included, unlike in SignIn.
    std::vector<int> ids;
    for (const auto& [id, type] : settings.m_mapServiceType)
        ids.push_back(id);
    for (int id : ids)
        m_peers.owner->StopServiceType(id);
}

void CSignInfoDlg::SetSpecialEnabled(bool enabled)
{
    // Other products have these controls hidden, so there is nothing to enable or disable.
    if (m_peers.settings->GetProductID() != kProductRegional)
        return;
    Control(IDC_SPECIAL_LABEL)->setEnabled(enabled);
    Control(IDC_FILTER_WARRANT)->setEnabled(enabled);
}

void CSignInfoDlg::ShowSigningIn()
{
    m_pSignIn->setText(LngText(*m_peers.settings, "StatusDlg", "SignOut"));
    // Both boxes are locked so that the user cannot change the name or password until
    // ShowSignedOut unlocks them.
    m_pUser->setEnabled(false);
    m_pPassword->setEnabled(false);
    SetSpecialEnabled(false);
    m_peers.settings->SaveUserSet();
}

void CSignInfoDlg::ShowSignedIn(const CServer* source)
{
    // The server serves only as a yes or no: a null one leaves the page and the settings
    // untouched, and nothing is read from the other.
    if (source)
        ShowSignedInSteps();
}

void CSignInfoDlg::ShowSignedInSteps()
{
    CSettingsManager& settings = *m_peers.settings;
    // The node store is reopened and the optional userReset peer called before the check marks are
    // copied into the settings.
    m_peers.owner->ReopenNodeStore();
    if (m_peers.userReset)
        m_peers.userReset->ResetForUser();
    settings.m_user.saveUser = CheckBox(IDC_SAVE_USER).isChecked() ? 1 : 0;
    settings.m_user.savePass = CheckBox(IDC_SAVE_PASSWORD).isChecked() ? 1 : 0;
    settings.m_user.autoSignIn = CheckBox(IDC_AUTO_SIGN_IN).isChecked() ? 1 : 0;
    settings.m_user.autoHide = CheckBox(IDC_AUTO_HIDE).isChecked() ? 1 : 0;
    // Tests the value just copied from the check box, so a mark changed since the page opened
    // takes effect at this sign-in.
    if (settings.m_user.autoHide)
        m_peers.owner->AutoHideMainWindow();
    m_pUser->setEnabled(false);
    m_pPassword->setEnabled(false);
    settings.m_user.filterVarrant = CheckBox(IDC_FILTER_WARRANT).isChecked() ? 1 : 0;
}

void CSignInfoDlg::ShowSignedOut()
{
    // Takes back the label and the locks that ShowSigningIn set. The check marks and the stored
    // user settings stay as they are.
    m_pSignIn->setText(LngText(*m_peers.settings, "SignInfoDlg", "SignIn"));
    m_pUser->setEnabled(true);
    m_pPassword->setEnabled(true);
    m_peers.owner->ReportStartedToHost();
    SetSpecialEnabled(true);
}

void CSignInfoDlg::ShowRegisterButton(bool show)
{
    Control(IDC_REGISTER)->setVisible(show);
}

void CSignInfoDlg::ReadPage(SignInPageValues& values) const
{
    // Values come from the controls as they stand now, not from the settings, and the settings are
    // not changed.
    ReadBoxes(values.userName, values.password);
    values.saveUser = CheckBox(IDC_SAVE_USER).isChecked() ? 1 : 0;
    values.savePass = CheckBox(IDC_SAVE_PASSWORD).isChecked() ? 1 : 0;
    values.autoSignIn = CheckBox(IDC_AUTO_SIGN_IN).isChecked() ? 1 : 0;
    values.autoHide = CheckBox(IDC_AUTO_HIDE).isChecked() ? 1 : 0;
    values.filterVarrant = CheckBox(IDC_FILTER_WARRANT).isChecked() ? 1 : 0;
}

void CSignInfoDlg::ReadBoxes(std::string& user, std::string& password) const
{
    // The boxes hold only text with a GBK form (their validators see to it).
    user = ToGbkExact(m_pUser->text()).value_or(std::string());
    // A text without an exact GBK form comes out empty, so a caller does not receive a password
    // with replaced characters.
    password = ToGbkExact(m_pPassword->text()).value_or(std::string());
}

bool CSignInfoDlg::SignInAs(const std::string& user, const std::string& password)
{
    QString userText = FromGbk(user);
    QString passwordText = FromGbk(password);
    // Text that GBK cannot read back unchanged has no place in the boxes either.
    if (ToGbkExact(userText) != user || !m_pUserCheck->Fits(userText)) {
        LOG_LINE("the host's user name does not fit the user box; not signed in");
        return false;
    }
    if (ToGbkExact(passwordText) != password || !m_pPasswordCheck->Fits(passwordText)) {
        LOG_LINE("the host's password does not fit the password box; not signed in");
        return false;
    }
    // Both texts are checked before either box is filled, so a refusal leaves the page as it was.
    m_pUser->setText(userText);
    m_pPassword->setText(passwordText);
    // Takes the same path as a click and so counts towards the click limit. The true returned says
    // that the values fitted and were passed on, not that the sign-in succeeded.
    OnBnClickedSignIn();
    return true;
}

void CSignInfoDlg::OpenPage(const std::string& url, const char* what)
{
    if (!WebEndpoints::IsWebUrl(url)) {
        LOG_ERROR("the %s page is no web address; nothing opens", what);
        return;
    }
    // A missing opener is reported like one that failed. The log gets the address in the form
    // ForLog gives it, not the raw one.
    if (!m_peers.urls || !m_peers.urls->OpenUrl(url))
        LOG_ERROR("the %s page %s could not be opened", what, WebEndpoints::ForLog(url).c_str());
}

void CSignInfoDlg::OnBtnRegClk()
{
    const CSettingsManager& settings = *m_peers.settings;
    // Without host information a click has no effect and no page is opened.
    if (!settings.HasHostInfo())
        return;
    OpenPage(WebEndpoints::SignUpPage(settings.GetProductID()), "sign-up");
}

void CSignInfoDlg::OnBtnPartnerClk()
{
    OpenPage(m_peers.settings->GetKPQRegisterURL(), "partner's registration");
}

void CSignInfoDlg::OnBtnChangePasswordClk()
{
    OpenPage(WebEndpoints::ChangePasswordPage(), "password-change");
}

void CSignInfoDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter follows the button's state, so it does nothing while the button is disabled. The
        // event is accepted either way and does not travel on to the parent widget.
        if (m_pSignIn->isEnabled())
            OnBnClickedSignIn();
        event->accept();
        return;
    case Qt::Key_Escape:
        // Escape only asks the owner to hide the main window; nothing is signed out here.
        m_peers.owner->HideMainWindow();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
