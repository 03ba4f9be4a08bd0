// The host's commands that reach the main window and the settings object
// (3 quit, 4/7 show or hide, 101 host information, 105 delete the data, 106
// message window, 107 started?, and the page requests 1003 to 1005 of 202),
// handled here; every
// other command goes on to the handler set given as `rest`. The program installs
// it as the host-command window's sink. User-interface thread only.
#pragma once

#include "hostlink/IHostCommandSink.h"

#include <functional>

class CSettingsManager;
class IMainWindow;
class ISettingsRuntime;

class CMainWindowCommands final : public IHostCommandSink
{
public:
    // Request types of command 202 that select the download page.
    static constexpr int kShowDownloadTicks = 1003;
    static constexpr int kShowDownloadHistory = 1004;
    static constexpr int kShowDownloadPage = 1005;

    // `runtime` sends to the host (null: nothing is sent); `quit` ends the
    // application's event loop (empty: QCoreApplication::quit, queued).
    CMainWindowCommands(CSettingsManager& settings, ISettingsRuntime* runtime, IHostCommandSink& rest,
                        std::function<void()> quit = {});

    // The main window (not owned; null: its steps are skipped).
    void SetMainWindow(IMainWindow* window) { m_window = window; }
    // The quit hold (empty: none): while it says so (a downloaded upgrade is
    // being installed or waits for the user's answer), command 3 and a
    // vanished host are ignored.
    void SetQuitHold(std::function<bool()> holds) { m_quitHold = std::move(holds); }

    // 3 (also the host-alive check, every second once the host has gone):
    // everything is stopped through the settings object once, then the
    // application is told to quit.
    void xStock_Quit() override;
    // 101: the record kept, the title set, the settings initialised; the pages
    // and the server-list download for products other than 0 and 66, the
    // message 6 to the host for product 66.
    void xSetWtInfo(const HostInfoRecord& record) override;
    void xSetupReceiver(int show) override;
    // 105: the download page's data deletion (nothing without the page).
    void xStock_deleteDataDir() override;
    // 106: the message window while the group-information service runs, else a box.
    void xShowInfoWnd() override;
    // 107: a reply with the main window's started flag (0 without a window).
    void xQueryStarted() override;
    void xReSend(std::int32_t requestType, std::string_view request) override;

    // The rest, as `rest` handles them.
    void xSetMarketLst(std::string_view record) override { m_rest.xSetMarketLst(record); }
    void xSetInfoDirLst(std::string_view record) override { m_rest.xSetInfoDirLst(record); }
    void xResetMarket(const std::string& market) override { m_rest.xResetMarket(market); }
    void SetPriorMkt(const std::string& market) override { m_rest.SetPriorMkt(market); }
    void xSetInfoUserPass(const std::string& user, const std::string& password) override
    {
        m_rest.xSetInfoUserPass(user, password);
    }
    void xQueryDownloading() override { m_rest.xQueryDownloading(); }
    void xSetAppSubNameKey(const std::string& key) override { m_rest.xSetAppSubNameKey(key); }
    void xGetTradeData(const std::string& label, std::int32_t time) override
    {
        m_rest.xGetTradeData(label, time);
    }
    void xGetInfoMine(const std::string& label, std::int32_t first, std::int32_t second) override
    {
        m_rest.xGetInfoMine(label, first, second);
    }
    void xGetNodeInfo() override { m_rest.xGetNodeInfo(); }

private:
    CSettingsManager& m_settings;
    ISettingsRuntime* m_runtime;
    IHostCommandSink& m_rest;
    std::function<void()> m_quit;
    IMainWindow* m_window = nullptr;
    std::function<bool()> m_quitHold;
    bool m_bHoldLogged = false;
    bool m_bStopped = false;
};
