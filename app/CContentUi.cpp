/*
 * Hands the content services concrete windows and players behind their interfaces, filling in
 * defaults for a null message window or desktop.
 */
#include "app/CContentUi.h"

#include "app/CDlgBulletin.h"
#include "app/CInterfaceDlg.h"
#include "app/CShowHtmlDlg.h"
#include "app/CWave.h"
#include "app/IDesktop.h"

IMessageWindow& CContentUi::GetMessageWindow()
{
    if (m_peers.messageWindow != nullptr)
        return *m_peers.messageWindow;
    return CInterfaceDlg::GetInstance();
}

IHtmlViewer* CContentUi::CreateHtmlViewer(std::int32_t serviceId, std::int32_t groupId, std::int32_t number,
                                          const std::string& htmlTemplate)
{
    // Frees itself when closed or destroyed.
    return new CShowHtmlDlg({m_peers.directory, m_peers.opener}, serviceId, groupId, number, htmlTemplate);
}

std::unique_ptr<IBulletinWindow> CContentUi::CreateBulletinWindow()
{
    // ShowBulletins uses the desktop without a null test, so the default is put in here. The empty
    // second peer makes the window use the local date.
    return std::make_unique<CDlgBulletin>(
        CDlgBulletin::Peers{m_peers.desktop != nullptr ? m_peers.desktop : &QtDesktop(), {}});
}

std::unique_ptr<IWavePlayer> CContentUi::CreateWavePlayer()
{
    return std::make_unique<CWave>(std::make_unique<CSoundEffectOutput>(), CWave::NextAlias());
}
