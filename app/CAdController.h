// The main window's advertisement operations: its web area's advertisement
// page, the 500 ms check that loads it and creates the pop-up, and HTML texts
// shown in the pop-up. The main window owns one and calls it; the pop-up
// lives from its first need until DestroyPages. User-interface thread.
#pragma once

#include "app/CADDlg.h"

#include <memory>
#include <string>

class CIe;

class CAdController
{
public:
    using Peers = CADDlg::Peers;

    // `webArea` is the main window's browser (not owned).
    CAdController(CIe& webArea, Peers peers);
    ~CAdController();

    // Loads the advertisement page into the web area.
    void NavigateAd();
    // The settings' 500 ms tick: an idle web area without a page loads it; once
    // it has one, the pop-up is created (and loads its own page).
    void CheckAdPage();
    // Shows the HTML text (GBK) in the pop-up, creating it hidden when absent.
    void ShowAdPopup(const std::string& html, bool resetVersion);
    // Frees the pop-up (the main window's pages are going).
    void DestroyPages();

    CADDlg* GetAdDlg() const { return m_pAdDlg.get(); }

private:
    void CreateAdDlg();

    CIe& m_webArea;
    Peers m_peers;
    std::unique_ptr<CADDlg> m_pAdDlg;
};
