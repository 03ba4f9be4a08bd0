/*
 * Drives one browser pane and one pop-up from the main window's calls: CheckAdPage loads the pane
 * first and builds the pop-up on a later tick, once the pane has a document.
 */
#include "app/CAdController.h"

#include "app/CIe.h"
#include "app/WebEndpoints.h"
#include "settings/CSettingsManager.h"

CAdController::CAdController(CIe& webArea, Peers peers) : m_webArea(webArea), m_peers(std::move(peers))
{
    m_webArea.SetUrlOpener(m_peers.opener);
    // The advertisement pane shows the provider's page or nothing, never a
    // server's error page.
    m_webArea.SetShowsErrorPages(false);
}

CAdController::~CAdController() = default;

void CAdController::NavigateAd()
{
    std::int32_t product = m_peers.settings != nullptr ? m_peers.settings->GetProductID() : 0;
    std::string subName = m_peers.settings != nullptr ? m_peers.settings->m_strAppSubNameKey : std::string();
    m_webArea.Navigate(WebEndpoints::AdPage(product, subName));
}

void CAdController::CheckAdPage()
{
    if (m_webArea.Document() == nullptr) {
        // A load in progress is left alone, or the next tick would start it again.
        if (!m_webArea.Busy())
            NavigateAd();
        return;
    }
    if (!m_pAdDlg)
        CreateAdDlg();
}

void CAdController::ShowAdPopup(const std::string& html, bool resetVersion)
{
    if (!m_pAdDlg)
        CreateAdDlg();
    // Hides the old content; the poll that ShowHtml starts brings the window back once the new
    // page is accepted.
    m_pAdDlg->hide();
    m_pAdDlg->ShowHtml(html, resetVersion);
}

void CAdController::DestroyPages()
{
    m_pAdDlg.reset();
}

void CAdController::CreateAdDlg()
{
    m_pAdDlg = std::make_unique<CADDlg>(m_peers);
}
