/*
 * Builds a page of labels, two line edits and a save button, and moves port sets between the
 * settings object and those edits. The constructor registers each control under a numeric id
 * before it sets texts and ports, because the later lookups go through those ids. A click on the
 * button puts the typed ports into the settings, may start a new download of the service list,
 * then writes the files and reports the outcome in one message. The page keeps no port set of its
 * own.
 */
#include "app/CSettingPortDlg.h"

#include "app/PagePeers.h"
#include "app/UiText.h"
#include "app/controls/CPlainLabel.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "session/ProductIds.h"
#include "settings/CSettingsManager.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CSettingPortDlg::CSettingPortDlg(Peers peers, QWidget* parent) : QWidget(parent), m_peers(peers)
{
    resize(344, 280);
    // Control() finds the widgets through this map. The page is their parent and deletes them, so
    // the map holds plain pointers.
    auto add = [this](int id, QWidget* control, QRect place) {
        control->setGeometry(place);
        m_controls[id] = control;
        return control;
    };
    auto* description = static_cast<QLabel*>(add(IDC_DESCRIPTION, new CPlainLabel(this), {20, 15, 304, 40}));
    description->setWordWrap(true);
    add(IDC_CURRENT_LABEL, new CPlainLabel(this), {20, 62, 304, 20});
    auto* current = static_cast<QLineEdit*>(add(IDC_CURRENT, new QLineEdit(this), {20, 84, 304, 22}));
    current->setReadOnly(true);
    add(IDC_CHOSEN_LABEL, new CPlainLabel(this), {20, 116, 304, 20});
    add(IDC_CHOSEN, new QLineEdit(this), {20, 138, 304, 22});
    auto* save = static_cast<QPushButton*>(add(IDC_SAVE, new QPushButton(this), {20, 176, 100, 26}));
    connect(save, &QPushButton::clicked, this, [this] { OnBnClickedSave(); });

    const CSettingsManager& settings = *m_peers.settings;
    const bool regional = settings.GetProductID() == kProductRegional;
    auto text = [&](const char* key) { return LngText(settings, "PortDlg", key); };
    description->setText(text("Description"));
    static_cast<QLabel*>(Control(IDC_CURRENT_LABEL))
        ->setText(text(regional ? "CurrentPortForTW" : "CurrentPort"));
    static_cast<QLabel*>(Control(IDC_CHOSEN_LABEL))
        ->setText(text(regional ? "ChoosePortForTW" : "ChoosePort"));
    save->setText(text("SettingButton"));
    FillPorts();
    // The chosen ports are put in the box only here. FillPorts() refreshes just the current ports,
    // so it does not overwrite what the user is typing.
    Edit(IDC_CHOSEN).setText(PortsText(settings.m_setChosenPorts));
}

CSettingPortDlg::~CSettingPortDlg() = default;

QWidget* CSettingPortDlg::Control(int id) const
{
    auto found = m_controls.find(id);
    return found != m_controls.end() ? found->second : nullptr;
}

QLineEdit& CSettingPortDlg::Edit(int id) const
{
    // The id must be that of a line edit made in the constructor: the cast is unchecked and the
    // pointer is dereferenced at once.
    return *static_cast<QLineEdit*>(Control(id));
}

QString CSettingPortDlg::PortsText(const std::set<std::int32_t>& ports)
{
    QString text;
    for (std::int32_t port : ports)
        text += QString::number(port) + ";";
    return text;
}

void CSettingPortDlg::FillPorts()
{
    FillPorts(m_peers.settings->m_setCurrentPorts);
}

void CSettingPortDlg::FillPorts(const std::set<std::int32_t>& ports)
{
    Edit(IDC_CURRENT).setText(PortsText(ports));
}

void CSettingPortDlg::OnBnClickedSave()
{
    CSettingsManager& settings = *m_peers.settings;
    CSettingsManager::ParseIdList("PROT=" + ToGbk(Edit(IDC_CHOSEN).text()), settings.m_setChosenPorts);
    // A port is 16 bits: a larger number is no port and is dropped like text.
    const auto dropped =
        std::erase_if(settings.m_setChosenPorts, [](std::int32_t port) { return port > kMaxPort; });
    // With 80 and 70000 parsed, 70000 is erased, 80 stays and the count is 1. The box still shows
    // the text as typed.
    if (dropped > 0)
        LOG_LINE("%zu chosen port(s) above %d dropped", static_cast<std::size_t>(dropped), kMaxPort);
    // This comes before the saves, so a list version reset to 0 is already in the settings when
    // they run.
    RefreshServerList();
    IPrompt& prompt = m_peers.prompt ? *m_peers.prompt : GetPrompt();
    // The box says what the save did: done, or not written and why.
    std::string fault;
    // The second save runs only if the first succeeded, so a failure of the first is the one
    // reported.
    if (settings.SaveOnlyServer(&fault) && settings.SaveOnlyPort(&fault))
        prompt.ShowMessage(settings.LngCoded("PortDlg", "AffirmPort"));
    else
        prompt.ShowMessage(CodedText(fault, settings.LngPage()));
}

void CSettingPortDlg::RefreshServerList()
{
    CSettingsManager& settings = *m_peers.settings;
    if (settings.GetProductID() == kProductNoServerList || settings.m_nServiceListState == 1)
        return;
    // Zeroed before the download is asked for, so the request does not start from the version
    // already held.
    settings.m_nListVersion = 0;
    if (m_peers.owner->DownloadServiceXML(0))
        m_peers.owner->EnableUpdateButton();
}

void CSettingPortDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Accepting the event keeps these keys from travelling on to the parent widget.
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Neither key does anything on this page.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
