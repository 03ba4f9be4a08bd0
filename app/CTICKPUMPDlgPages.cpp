// The main window as its pages see it (IPageOwner) and what the settings
// object asks of its download page.
#include "app/CInterfaceDlg.h"
#include "app/CProgramRuntime.h"
#include "app/CTICKPUMPDlg.h"
#include "settings/CMainWindowCommands.h"
#include "settings/CSettingsManager.h"
#include "settings/CStartManager.h"

// False leaves `state` as the caller set it, so the result must be looked at before `state` is
// read.
bool CTICKPUMPDlg::GetDownloadPageState(int& state)
{
    auto* download = PageAs<IDownloadTabPage>(PageKind::Download);
    if (!download)
        return false;
    state = download->DownloadState();
    return true;
}

void CTICKPUMPDlg::ResetAndStopDownload()
{
    // With no such page the request is dropped without a line in the log or an answer to the
    // caller.
    if (auto* download = PageAs<IDownloadTabPage>(PageKind::Download))
        download->ResetAndStopDownload();
}

void CTICKPUMPDlg::PressSignIn()
{
    if (auto* signIn = PageAs<ISignInPage>(PageKind::SignIn))
        signIn->PressSignIn();
}

void CTICKPUMPDlg::EnableUpdateButton()
{
    if (auto* status = PageAs<IStatusPage>(PageKind::Status))
        status->EnableServiceListUpdate();
}

void CTICKPUMPDlg::SetFallbackStart(int typeId)
{
    // One test covers two cases: without a settings object the manager counts as null too, and the
    // call does nothing.
    if (CStartManager* manager = m_settings ? m_settings->StartManager() : nullptr)
        manager->SetFallbackStart(typeId);
}

void CTICKPUMPDlg::RebuildRunList()
{
    if (CStartManager* manager = m_settings ? m_settings->StartManager() : nullptr)
        manager->RebuildRunList();
}

int CTICKPUMPDlg::DownloadServiceXML(int user)
{
    // 0 is also the answer when there is no settings object yet, so a caller cannot read it as
    // proof that the request was passed on.
    return m_settings ? m_settings->DownloadServiceXML(user) : 0;
}

void CTICKPUMPDlg::SaveServiceXML()
{
    if (m_settings)
        m_settings->SaveServiceXML();
}

void CTICKPUMPDlg::ReopenNodeStore()
{
    // The store is started through the peers' parts, which may not be set; then nothing happens.
    if (m_peers.parts)
        m_peers.parts->StartNodeStore();
}

void CTICKPUMPDlg::ReportStartedToHost()
{
    if (m_commands)
        m_commands->xQueryStarted();
}

void CTICKPUMPDlg::ResetForUser()
{
    MessageWindow().ResetForUser();
}
