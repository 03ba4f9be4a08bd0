// CDefaultHostCommandSink: what the host-command window does with the host's
// commands until the program installs its handlers (CWrenStockDriver of the
// settings layer, CWrenCommData::SetCommandSink): each command is logged and
// dropped, except that xStock_Quit ends the driver.
#pragma once

#include "hostlink/driver/IHostCommandSink.h"

#include <functional>

class CDefaultHostCommandSink final : public IHostCommandSink
{
public:
    static CDefaultHostCommandSink& GetInstance();

    // Leaves the link and ends the application's event loop with status 0
    // (EndEventLoop, which no window that refuses to close can cancel), unless
    // the quit hold says no (a downloaded upgrade is being installed or waits
    // for the user's answer): then the command, and a vanished host, are ignored.
    void xStock_Quit() override;
    // Installs the quit hold (empty: none). User-interface thread.
    void SetQuitHold(std::function<bool()> holds) { m_quitHold = std::move(holds); }
    void xStock_deleteDataDir() override;
    void xSetWtInfo(const HostInfoRecord& record) override;
    void xSetMarketLst(std::string_view record) override;
    void xSetInfoDirLst(std::string_view record) override;
    void xSetupReceiver(int show) override;
    void xResetMarket(const std::string& market) override;
    void SetPriorMkt(const std::string& market) override;
    void xSetInfoUserPass(const std::string& user, const std::string& password) override;
    void xShowInfoWnd() override;
    void xQueryStarted() override;
    void xQueryDownloading() override;
    void xSetAppSubNameKey(const std::string& key) override;
    void xGetTradeData(const std::string& label, std::int32_t time) override;
    void xReSend(std::int32_t requestType, std::string_view request) override;
    void xGetInfoMine(const std::string& label, std::int32_t first, std::int32_t second) override;
    void xGetNodeInfo() override;

private:
    std::function<bool()> m_quitHold;
    bool m_holdLogged = false;
};
