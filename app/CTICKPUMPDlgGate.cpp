// The main window as its start gate sees it: the catalogue of the settings
// object, the pages, the message window and the floating message check.
#include "app/CIe.h"
#include "app/CInterfaceDlg.h"
#include "app/CProgramRuntime.h"
#include "app/CSuspendDlg.h"
#include "app/CTICKPUMPDlg.h"
#include "app/IDesktop.h"
#include "app/controls/CMyTabCtrl.h"
#include "session/CServiceType.h"
#include "settings/CSettingsManager.h"

// Answers the start gate's questions and carries out its orders by forwarding them to the settings
// object, the pages, the message window and the suspend window. The queries accept a null settings
// object and give a neutral value instead, such as false, 0 or an empty list. StartGroup,
// StopGroup and SaveSettingsAndCloseStore dereference it unchecked, so they may run only once it
// is set. The node store released at a cycle's end is started again through ShowSignedIn.
bool CTICKPUMPDlg::HasHostInfo() const
{
    return m_settings && m_settings->HasHostInfo();
}

std::int32_t CTICKPUMPDlg::ProductId() const
{
    return m_settings ? m_settings->GetProductID() : 0;
}

int CTICKPUMPDlg::ServiceListState() const
{
    return m_settings ? m_settings->m_nServiceListState : 0;
}

std::string CTICKPUMPDlg::ServiceListFault() const
{
    return m_settings ? m_settings->ServiceListFault() : std::string();
}

bool CTICKPUMPDlg::ServiceListUnreadable() const
{
    return m_settings && m_settings->ServiceListUnreadable();
}

std::vector<int> CTICKPUMPDlg::GroupIds() const
{
    std::vector<int> ids;
    if (!m_settings)
        return ids;
    for (const auto& [id, type] : m_settings->m_mapServiceType)
        ids.push_back(id);
    return ids;
}

std::optional<IStartGatePeers::GroupFacts> CTICKPUMPDlg::Group(int groupId) const
{
    const CServiceType* type = m_settings ? m_settings->GetServiceType(groupId) : nullptr;
    if (!type)
        return std::nullopt;
    // The catalogue's integer flags become bools here, any non-zero value counting as true; the
    // last field is the number of servers in the group's set.
    return GroupFacts{type->m_bSelected != 0, type->m_bStarted != 0,
                      static_cast<int>(type->m_setServer.size())};
}

void CTICKPUMPDlg::StartGroup(int groupId, int serverId)
{
    if (CServiceType* type = m_settings->GetServiceType(groupId))
        type->Start(serverId);
}

void CTICKPUMPDlg::StopGroup(int groupId)
{
    CServiceType* type = m_settings->GetServiceType(groupId);
    if (!type)
        return;
    // The empty texts go out before Stop(), so anything Stop() itself shows comes later and is not
    // overwritten by them.
    m_settings->ShowServerState(groupId, -1, {}, {});
    type->Stop();
}

std::string CTICKPUMPDlg::LngText(std::string_view section, std::string_view key) const
{
    // Without settings the key itself serves as the text, so a message still shows something.
    return m_settings ? m_settings->FindLngText(section, key) : std::string(key);
}

CodePage CTICKPUMPDlg::LngPage() const
{
    return m_settings ? m_settings->LngPage() : CodePage::Gbk;
}

void CTICKPUMPDlg::ShowLog(const std::string& text)
{
    if (m_settings)
        m_settings->ShowLog(text);
}

void CTICKPUMPDlg::ResetStartManager()
{
    // Calling an empty std::function throws, hence the test.
    if (m_resetStartManager)
        m_resetStartManager();
}

void CTICKPUMPDlg::HideAndSaveMessageWindow()
{
    MessageWindow().HideAndSave();
}

// The three saves come first and the node store is released last; without parts only the saves
// run.
void CTICKPUMPDlg::SaveSettingsAndCloseStore()
{
    m_settings->SaveUserSet();
    m_settings->SaveServiceXML();
    m_settings->SaveServerAndPort();
    if (m_peers.parts)
        m_peers.parts->ReleaseNodeStore();
}

void CTICKPUMPDlg::HideMessageWindow()
{
    MessageWindow().hide();
}

void CTICKPUMPDlg::OpenSuspendWindow()
{
    IDesktop* desktop = m_peers.desktop ? m_peers.desktop : &QtDesktop();
    // A window still open is replaced: the new one is built before the assignment destroys the
    // old.
    m_pSuspendDlg = std::make_unique<CSuspendDlg>(CSuspendDlg::Peers{m_settings, desktop, m_opener});
    m_pSuspendDlg->show();
}

void CTICKPUMPDlg::CloseSuspendWindow()
{
    m_pSuspendDlg.reset();
}

void CTICKPUMPDlg::SelectStatusTabAfterSignIn()
{
    // Only the sign-in page's tab gives way to the status page's.
    QWidget* signIn = Page(PageKind::SignIn);
    QWidget* status = Page(PageKind::Status);
    const int current = m_pTabs->GetCurSel();
    // A negative index means no tab is selected. A user who has already moved to another tab is
    // left there.
    if (!signIn || !status || current < 0 || m_pTabs->GetPage(current) != signIn)
        return;
    // Tab positions differ from page kinds, so the status page is found by pointer: if it sits at
    // index 2, SelectPage(2) is called.
    for (int i = 0; i < m_pTabs->GetPageCount(); ++i)
        if (m_pTabs->GetPage(i) == status)
            m_pTabs->SelectPage(i);
}

void CTICKPUMPDlg::ShowSigningIn()
{
    if (auto* signIn = PageAs<ISignInPage>(PageKind::SignIn))
        signIn->ShowSigningIn();
}

void CTICKPUMPDlg::ShowSignedIn(int result)
{
    if (auto* signIn = PageAs<ISignInPage>(PageKind::SignIn)) {
        signIn->ShowSignedIn(result);
        return;
    }
    // The sign-in page reopens the node store that the last cycle's end
    // closed; without the page the window does.
    if (m_peers.parts)
        m_peers.parts->StartNodeStore();
}

void CTICKPUMPDlg::ShowSignedOut()
{
    if (auto* signIn = PageAs<ISignInPage>(PageKind::SignIn))
        signIn->ShowSignedOut();
}

ProxySettings CTICKPUMPDlg::Proxy() const
{
    return m_settings ? m_settings->GetProxySettings() : ProxySettings{};
}
