/*
 * Shows the stored proxy settings in a form and writes them back when the save button is pressed.
 * Construction makes the controls, gives them their texts and then selects the stored type, in
 * that order, because each step uses what the one before it made. Choosing a type refills the
 * boxes from the settings, so edits not yet saved are lost. A save checks the type, the address
 * and the port in turn, stops at the first fault with a message, and otherwise hands one whole
 * record to the settings manager.
 */
#include "app/CProxyDlg.h"

#include "app/GbkFieldValidator.h"
#include "app/PagePeers.h"
#include "app/UiText.h"
#include "app/controls/CPlainLabel.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "session/ProductIds.h"
#include "settings/CSettingsManager.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

// Positions in the type list, which are also the stored type numbers: 0 is no proxy, 1 SOCKS4, 2
// SOCKS4A. Reordering the list would change what a stored number means.
constexpr int kSocks5 = 3;
constexpr int kHttp = 4;
constexpr int kMaxPort = 65535;
// Longer than a port needs, yet short enough that the digits always fit the 64-bit number the save
// reads: 9999999999 fails the range check there, not the conversion.
constexpr int kPortDigits = 10;
// Not from the language table.
constexpr const char kTypeWrong[] = "the proxy type is wrong!";

} // namespace

CProxyDlg::CProxyDlg(Peers peers, QWidget* parent) : QWidget(parent), m_peers(peers)
{
    CreateControls();
    SetTexts();
    // A stored type outside the list selects nothing (the next step says so once).
    const int stored = m_peers.settings->m_user.proxy.type;
    m_pType->setCurrentIndex(stored >= 0 && stored < m_pType->count() ? stored : -1);
    // Setting the index from code does not emit `activated`, so the handler is called by hand to
    // fill the boxes for the first time.
    OnCbnSelchangeType();
}

CProxyDlg::~CProxyDlg() = default;

IPrompt& CProxyDlg::Prompt() const
{
    return m_peers.prompt ? *m_peers.prompt : GetPrompt();
}

void CProxyDlg::CreateControls()
{
    resize(344, 280);
    // Places a control and enters it in the map under its id. The page is the parent of each and
    // deletes it, so the map holds plain pointers that own nothing.
    auto add = [this](int id, QWidget* control, QRect place) {
        control->setGeometry(place);
        m_controls[id] = control;
        return control;
    };
    add(IDC_TYPE_LABEL, new CPlainLabel(this), {20, 20, 90, 20});
    add(IDC_ADDRESS_LABEL, new CPlainLabel(this), {20, 52, 90, 20});
    add(IDC_PORT_LABEL, new CPlainLabel(this), {20, 84, 90, 20});
    add(IDC_USER_LABEL, new CPlainLabel(this), {20, 116, 90, 20});
    add(IDC_PASSWORD_LABEL, new CPlainLabel(this), {20, 148, 90, 20});
    m_pType = static_cast<QComboBox*>(add(IDC_TYPE, new QComboBox(this), {115, 18, 160, 24}));
    // The template's items; item 0 is replaced by the language text.
    m_pType->addItems({QString::fromUtf8("不使用代理"), "SOCKS4", "SOCKS4A", "SOCKS5", "HTTP1.1"});
    auto* address = static_cast<QLineEdit*>(add(IDC_ADDRESS, new QLineEdit(this), {115, 50, 200, 22}));
    auto* port = static_cast<QLineEdit*>(add(IDC_PORT, new QLineEdit(this), {115, 82, 80, 22}));
    auto* user = static_cast<QLineEdit*>(add(IDC_USER, new QLineEdit(this), {115, 114, 160, 22}));
    auto* password = static_cast<QLineEdit*>(add(IDC_PASSWORD, new QLineEdit(this), {115, 146, 160, 22}));
    password->setEchoMode(QLineEdit::Password);
    // As the template has them: disabled and empty until a type is chosen.
    for (QLineEdit* edit : {address, port, user, password})
        edit->setEnabled(false);
    // The limit is in GBK bytes, not characters: 19 Chinese characters of two bytes take 38 and
    // fit, 20 take 40 and do not. The validators belong to the page as well.
    address->setValidator(new CGbkFieldValidator(kMaxTextBytes, {}, this));
    user->setValidator(new CGbkFieldValidator(kMaxTextBytes, {}, this));
    password->setValidator(new CGbkFieldValidator(
        kMaxTextBytes, [](std::string_view gbk) { return CSettingsManager::IsPasswordAccepted(gbk); }, this));
    // Lets through digits and the empty text, so no sign can be typed; whether the number is a
    // usable port is decided by the save.
    port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
    port->setMaxLength(kPortDigits);
    auto* save = static_cast<QPushButton*>(add(IDC_SAVE, new QPushButton(this), {115, 190, 100, 26}));

    // `activated` comes from the user's choice alone, so SetTexts can restore the selection
    // without refilling the boxes. It also comes when the same type is picked again, which brings
    // the stored values back.
    connect(m_pType, &QComboBox::activated, this, [this] { OnCbnSelchangeType(); });
    connect(save, &QPushButton::clicked, this, [this] { OnBnClickedSave(); });
}

void CProxyDlg::SetTexts()
{
    const CSettingsManager& settings = *m_peers.settings;
    auto text = [&](const char* key) { return LngText(settings, "W_Proxy", key); };
    auto label = [this](int id) { return static_cast<QLabel*>(Control(id)); };
    label(IDC_TYPE_LABEL)->setText(text("Type:"));
    // Taking out item 0 and putting it back can move the selection, so it is noted first and
    // restored after, including -1 for no selection.
    const int current = m_pType->currentIndex();
    m_pType->removeItem(0);
    m_pType->insertItem(0, text("No proxy:"));
    m_pType->setCurrentIndex(current);
    // The product changes which language keys name the address and the port; the other labels are
    // the same for all products.
    const bool regional = settings.GetProductID() == kProductRegional;
    label(IDC_ADDRESS_LABEL)->setText(text(regional ? "AddressForTW:" : "Address:"));
    label(IDC_PORT_LABEL)->setText(text(regional ? "PortForTW:" : "Port:"));
    label(IDC_USER_LABEL)->setText(text("User:"));
    label(IDC_PASSWORD_LABEL)->setText(text("Password:"));
    static_cast<QPushButton*>(Control(IDC_SAVE))->setText(text("Apply"));
}

QWidget* CProxyDlg::Control(int id) const
{
    auto found = m_controls.find(id);
    return found != m_controls.end() ? found->second : nullptr;
}

// `id` must name one of the four text boxes: the cast is not checked, and the null that Control
// gives for an unknown id would be dereferenced.
QLineEdit& CProxyDlg::Edit(int id) const
{
    return *static_cast<QLineEdit*>(Control(id));
}

void CProxyDlg::OnCbnSelchangeType()
{
    const int index = m_pType->currentIndex();
    // No proxy blanks the boxes as well as disabling them, so a save with this type hands on an
    // empty address, port 0 and no user or password. The stored values stay until then, and
    // choosing another type before saving shows them again.
    if (index == 0) {
        for (int id : {IDC_ADDRESS, IDC_PORT, IDC_USER, IDC_PASSWORD})
            Edit(id).setEnabled(false);
        Edit(IDC_ADDRESS).setText(QString());
        Edit(IDC_PORT).setText("0");
        Edit(IDC_USER).setText(QString());
        Edit(IDC_PASSWORD).setText(QString());
        return;
    }
    // An index of -1 means nothing is selected, as after a stored type outside the list. The boxes
    // are left as they are.
    if (index < 0 || index >= m_pType->count()) {
        Prompt().ShowMessage(kTypeWrong);
        return;
    }
    Edit(IDC_ADDRESS).setEnabled(true);
    Edit(IDC_PORT).setEnabled(true);
    // For SOCKS4 and SOCKS4A the user and password are filled in below but cannot be edited. The
    // save reads them all the same, so a stored account survives a change to these types.
    const bool credentials = index == kSocks5 || index == kHttp;
    Edit(IDC_USER).setEnabled(credentials);
    Edit(IDC_PASSWORD).setEnabled(credentials);
    const ProxySettings& proxy = m_peers.settings->m_user.proxy;
    Edit(IDC_ADDRESS).setText(FromGbk(proxy.host));
    Edit(IDC_PORT).setText(QString::number(proxy.port));
    Edit(IDC_USER).setText(FromGbk(proxy.user));
    Edit(IDC_PASSWORD).setText(FromGbk(proxy.password));
}

void CProxyDlg::OnBnClickedSave()
{
    const int type = m_pType->currentIndex();
    if (type < 0 || type >= m_pType->count()) {
        Prompt().ShowMessage(kTypeWrong);
        return;
    }
    CSettingsManager& settings = *m_peers.settings;
    // An address for which ToGbkExact gives no value counts as empty, and with a proxy type chosen
    // it is refused just below.
    const std::string address = ToGbkExact(Edit(IDC_ADDRESS).text()).value_or(std::string());
    if (type != 0 && address.empty()) {
        Prompt().ShowMessage(settings.LngCoded("ProxyDlg", "MsgAddrErr"));
        return;
    }
    // Text that is no number reads as 0.
    bool isNumber = false;
    const qlonglong port = Edit(IDC_PORT).text().toLongLong(&isNumber);
    // Keeps the stored number within 0..65535 whatever the box holds. 70000 becomes 0 here, and
    // with a proxy type chosen the next check refuses it; that check takes 1 and 65535 but neither
    // 0 nor 65536.
    const int portValue = isNumber && port >= 0 && port <= kMaxPort ? static_cast<int>(port) : 0;
    if (type != 0 && (!isNumber || port < 1 || port > kMaxPort)) {
        Prompt().ShowMessage(settings.LngCoded("ProxyDlg", "MsgPortErr"));
        return;
    }
    ProxySettings proxy;
    proxy.type = type;
    proxy.host = address;
    proxy.port = portValue;
    proxy.user = ToGbkExact(Edit(IDC_USER).text()).value_or(std::string());
    proxy.password = ToGbkExact(Edit(IDC_PASSWORD).text()).value_or(std::string());
    std::string fault;
    // On a refusal the boxes keep what the user entered, to be corrected and saved again. With an
    // empty `fault` the log line is the only sign of it.
    if (!settings.SaveProxySettings(proxy, &fault)) {
        LOG_LINE("the proxy settings were refused or could not be written; the stored ones stay");
        // The user is told a save that did not reach the file, and why.
        if (!fault.empty())
            Prompt().ShowMessage(CodedText(fault, settings.LngPage()));
        return;
    }
    // Said, where a save that only changed the settings in memory said
    // nothing: this one writes "user.set" at once (left to the settings'
    // next save, the proxy was lost by a driver that ended first), a save
    // that cannot be written says so above, and so one that reached the file
    // says that too, as the port page's save does.
    Prompt().ShowMessage(settings.LngCoded("PortDlg", "AffirmPort"));
}

void CProxyDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape is accepted even without an owner to hide the window, so it does not travel on to the
    // parent. Return and Enter end here too and do nothing, which leaves saving to the button.
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_peers.owner)
            m_peers.owner->HideMainWindow();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
