/*
 * Joins the dialog classes to the interfaces the main window drives them by, and registers a
 * creator for each page kind. Nothing is built at registration: a creator runs with the context it
 * is handed and takes the settings, owner and parent from there. The peers are captured as plain
 * pointers, so the objects behind them must outlive the pages.
 */
#include "app/ProgramPages.h"

#include "app/CProxyDlg.h"
#include "app/CTICKPUMPDlg.h"
#include "app/PagePeers.h"

#include <QPushButton>

void CSignInPage::ShowSignedIn(int result)
{
    (void)result; // only a granted answer reaches the page: a refusal leaves it as it is
    ShowSignedInSteps();
}

void CSignInPage::SignInAs(const std::string& user, const std::string& password)
{
    // The class name is needed: unqualified, the call would find this override and recurse without
    // end.
    CSignInfoDlg::SignInAs(user, password);
}

void CSignInPage::PressSignIn()
{
    // Goes through the button, so its clicked handlers run as for a user's press, and a disabled
    // button does nothing.
    SignInButton().click();
}

bool CStatusPage::SpeedTestNewList(const std::set<int>& stoppedTypes)
{
    CStatusDlg::SpeedTestNewList(stoppedTypes);
    return true;
}

void RegisterProgramPages(CTICKPUMPDlg& window, ProgramPagePeers peers)
{
    // The desktop's save dialog, shared by every log page the window makes.
    auto files = std::make_shared<CQtFileDialogs>();
    IFileDialogs* chosenFiles = peers.files;

    window.RegisterPageCreator(PageKind::SignIn, [peers](const PageContext& context) {
        CSignInfoDlg::Peers pagePeers;
        pagePeers.settings = context.settings;
        pagePeers.owner = context.mainWindow;
        pagePeers.userReset = context.mainWindow;
        pagePeers.urls = &context.mainWindow->Opener();
        pagePeers.prompt = peers.prompt;
        pagePeers.clock = peers.clock;
        return std::make_unique<CSignInPage>(pagePeers, context.parent);
    });
    window.RegisterPageCreator(PageKind::Status, [peers](const PageContext& context) {
        // Filled by position, so the values must follow the order of the fields in
        // CStatusDlg::Peers.
        CStatusDlg::Peers pagePeers{context.settings, context.mainWindow, peers.clock};
        return std::make_unique<CStatusPage>(pagePeers, context.parent);
    });
    window.RegisterPageCreator(PageKind::Log, [peers, files, chosenFiles](const PageContext& context) {
        CLogInfoDlg::Peers pagePeers;
        pagePeers.settings = context.settings;
        pagePeers.owner = context.mainWindow;
        // The page gets a bare pointer; the shared dialog lives on through the copy this creator
        // holds, also after RegisterProgramPages returns.
        pagePeers.files = chosenFiles ? chosenFiles : files.get();
        pagePeers.prompt = peers.prompt;
        pagePeers.clock = peers.clock;
        return std::make_unique<CLogPage>(pagePeers, context.parent);
    });
    window.RegisterPageCreator(PageKind::Proxy, [peers](const PageContext& context) {
        CProxyDlg::Peers pagePeers{context.settings, context.mainWindow, peers.prompt};
        return std::make_unique<CProxyDlg>(pagePeers, context.parent);
    });
    window.RegisterPageCreator(PageKind::Port, [peers](const PageContext& context) {
        CSettingPortDlg::Peers pagePeers{context.settings, context.mainWindow, peers.prompt};
        return std::make_unique<CPortPage>(pagePeers, context.parent);
    });
}
