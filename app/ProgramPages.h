// The driver's own tab pages as the main window drives them: each page class
// of the program joined with the main-window interface that applies to it, and
// their creators registered on a main window. The pages reach the window back
// through its IPageOwner. User-interface thread only.
#pragma once

#include "app/CLogInfoDlg.h"
#include "app/CSettingPortDlg.h"
#include "app/CSignInfoDlg.h"
#include "app/CStatusDlg.h"
#include "app/MainWindowPages.h"

class CTICKPUMPDlg;
class IClock;
class IFileDialogs;
class IPrompt;

// The sign-in page (template 173).
class CSignInPage final : public CSignInfoDlg, public ISignInPage
{
public:
    using CSignInfoDlg::CSignInfoDlg;

    void ReadValues(SignInPageValues& values) override { ReadPage(values); }
    void ShowSigningIn() override { CSignInfoDlg::ShowSigningIn(); }
    // The gate hands the first answer's result; the answer came from a server.
    void ShowSignedIn(int result) override;
    void ShowSignedOut() override { CSignInfoDlg::ShowSignedOut(); }
    void ShowRegisterButton(bool show) override { CSignInfoDlg::ShowRegisterButton(show); }
    void SignInAs(const std::string& user, const std::string& password) override;
    void PressSignIn() override;
};

// The status page (template 214).
class CStatusPage final : public CStatusDlg, public IStatusPage
{
public:
    using CStatusDlg::CStatusDlg;

    void SetStatusText(int typeId, int serverId, const std::string& state, const std::string& remark) override
    {
        CStatusDlg::SetStatusText(typeId, serverId, state, remark);
    }
    void ShowServerSpeed(int serverId) override { CStatusDlg::ShowServerSpeed(serverId); }
    void EnableServiceListUpdate() override { EnableUpdateButton(true); }
    bool SpeedTestNewList(const std::set<int>& stoppedTypes) override;
};

// The log page (template 219).
class CLogPage final : public CLogInfoDlg, public ILogPage
{
public:
    using CLogInfoDlg::CLogInfoDlg;

    void ShowLogInfo(const std::string& text) override { CLogInfoDlg::ShowLogInfo(text); }
    void ShowEarlierLogInfo(const std::string& text, std::int64_t seconds) override
    {
        CLogInfoDlg::ShowLogInfo(text, seconds);
    }
};

// The port page (template 233, product 61).
class CPortPage final : public CSettingPortDlg, public IPortPage
{
public:
    using CSettingPortDlg::CSettingPortDlg;

    void FillPorts(const std::set<int>& ports) override { CSettingPortDlg::FillPorts(ports); }
};

// What the pages are made with besides the main window; each null one is the
// program's own (the process's box, the system clock, the desktop's save dialog).
struct ProgramPagePeers
{
    IPrompt* prompt = nullptr;
    IClock* clock = nullptr;
    IFileDialogs* files = nullptr;
};

// Registers the creators of the sign-in, status, log, proxy and port pages on
// `window` (before its CreateTabs). The download pages are not among them.
void RegisterProgramPages(CTICKPUMPDlg& window, ProgramPagePeers peers = {});
