// CWrenStockDriver: the handlers of the host's commands and the data-request
// router (command 202). They keep what the host tells about itself in the
// settings object, drive the main window through IMainWindow, hand requests
// to the services (their setters and adders, or the operations of a service
// kind found with a checked query), and answer the host's status queries.
// The program installs one as the host-command window's sink
// (CWrenCommData::SetCommandSink). User-interface thread only; handlers never
// overlap, and no failure leaves a handler.
#pragma once

#include "hostlink/driver/IHostCommandSink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CBaseService;
class IHostCommandSettings;
class IMainWindow;
class ReSendRecord;
struct StkInfo;
namespace platform {
class Registry;
}

// What the handlers reach besides the settings object and the main window.
struct WrenStockDriverPeers
{
    // Sends one message to every peer of the host link (null: CWrenComm,
    // dropped while unlinked).
    std::function<int(const std::string&)> sendToHost;
    // Where the compatibility values go (null: the registry of the
    // program folder).
    platform::Registry* registry = nullptr;
    // The program folder (empty: the process's).
    std::string programFolder;
    // Ends the application's event loop (null: EndEventLoop).
    std::function<void()> quit;
};

class CWrenStockDriver final : public IHostCommandSink
{
public:
    // Request types of command 202 that select the download page.
    static constexpr std::int32_t kShowDownloadTicks = 1003;
    static constexpr std::int32_t kShowDownloadHistory = 1004;
    static constexpr std::int32_t kShowDownloadPage = 1005;
    // The compatibility path is the program folder without this many characters.
    static constexpr std::size_t kCompatPathCut = 7;

    using Peers = WrenStockDriverPeers;

    explicit CWrenStockDriver(IHostCommandSettings& settings, Peers peers = {});
    ~CWrenStockDriver() override;
    CWrenStockDriver(const CWrenStockDriver&) = delete;
    CWrenStockDriver& operator=(const CWrenStockDriver&) = delete;

    // The main window (not owned; null: its steps are skipped).
    void SetMainWindow(IMainWindow* window) { m_window = window; }
    // Every info and refusal line is also handed here (tests).
    void SetLogObserver(std::function<void(const std::string&)> observer)
    {
        m_observer = std::move(observer);
    }
    // The quit hold (empty: none): while it says yes (a downloaded upgrade is
    // installed or waits for the user's answer) the quit, and a vanished host's
    // repeated quit, are ignored.
    void SetQuitHold(std::function<bool()> holds) { m_quitHold = std::move(holds); }

    // 3, and the host-alive check once the host has gone: unless the quit hold
    // says no, everything is stopped through the settings object once, then
    // the application quits.
    void xStock_Quit() override;
    // 105: the download page's data deletion.
    void xStock_deleteDataDir() override;
    // 101: the record kept, the title, the compatibility values of older
    // hosts, the settings' start, then the pages and the server list (or the
    // message 6 for product 66) and the notice placement of 1561/1562.
    void xSetWtInfo(const HostInfoRecord& record) override;
    void xSetMarketLst(std::string_view record) override;
    void xSetInfoDirLst(std::string_view record) override;
    void xSetupReceiver(int show) override;
    // 11: the running market sends its whole market again.
    void xResetMarket(const std::string& market) override;
    // 22: the start manager's priority market.
    void SetPriorMkt(const std::string& market) override;
    // 104, 502: products 66 and 10001 only; the password is never logged.
    void xSetInfoUserPass(const std::string& user, const std::string& password) override;
    void xShowInfoWnd() override;
    void xQueryStarted() override;
    void xQueryDownloading() override;
    void xSetAppSubNameKey(const std::string& key) override;
    void xGetTradeData(const std::string& label, std::int32_t time) override;
    // 202: the data-request router.
    void xReSend(std::int32_t requestType, std::string_view request) override;
    void xGetInfoMine(const std::string& label, std::int32_t first, std::int32_t second) override;
    // After a storage failure: the settings object resets a damaged store.
    void xGetNodeInfo() override;

    // The compatibility values under HKEY_CURRENT_USER: 1 when written, 0 when
    // the hive could not be written.
    static int WriteRegString(platform::Registry& registry, const char* keyPath, const char* valueName,
                              const std::string& value);
    static int WriteRegProductID(platform::Registry& registry, const char* keyPath, int productId);

private:
    // Outcome of a routed request (the Part's 1 handled, 0 refused).
    using Result = int;

    void Info(const char* where, const std::string& text);
    void Refuse(const char* where, const std::string& why);
    void Send(const std::string& message);
    platform::Registry& Registry();
    void WriteCompatibilityValues(const HostInfoRecord& record);

    // ---- the router (CWrenStockDriverReSend.cpp)
    Result Route(std::int32_t type, const ReSendRecord& record);
    // The running service of the label's market prefix; null when missing.
    CBaseService* MarketService(const std::string& label);
    // The service as the interface I when it is there (and, with `mustRun`,
    // running); null otherwise. A service of another kind is refused with
    // `refusal`, a format of the request type and the service's id.
    template <class I>
    I* Serving(CBaseService* service, bool mustRun, std::int32_t type, const char* refusal);
    // The stock of the label in the service (the whole label for a service of
    // type 8888, else the label without its prefix); code 0 when missing.
    StkInfo Stock(CBaseService& service, const std::string& label);
    Result SingleStockHistory(std::int32_t type, const ReSendRecord& record);
    Result TraceList(const ReSendRecord& record);
    Result MultiChart(std::int32_t type, const ReSendRecord& record);
    Result PeriodList(const ReSendRecord& record);
    Result RegionalLevel2(std::int32_t type, const ReSendRecord& record);
    Result Level2Statistics(std::int32_t type, const ReSendRecord& record);
    Result OpenInterest(const ReSendRecord& record);
    Result ContentResend(std::int32_t type);
    Result ContentValue(const ReSendRecord& record);
    Result ExtData(const ReSendRecord& record);
    Result Chips(const ReSendRecord& record);
    Result StockList(const ReSendRecord& record);
    Result Institutional(const ReSendRecord& record);
    Result Indicator(const ReSendRecord& record);
    Result IndicatorStock(const ReSendRecord& record);
    Result IndexDays(const ReSendRecord& record);
    Result TextKey(const ReSendRecord& record);
    Result InnerOuterVolume(std::int32_t type, const ReSendRecord& record);
    Result Notice(const ReSendRecord& record);
    Result OrderByOrder(const ReSendRecord& record);
    Result MoneyFlow();
    Result CancelPush(const ReSendRecord& record);
    Result DownloadPage(std::int32_t type);

    IHostCommandSettings& m_settings;
    Peers m_peers;
    std::unique_ptr<platform::Registry> m_ownRegistry;
    IMainWindow* m_window = nullptr;
    std::function<void(const std::string&)> m_observer;
    std::function<bool()> m_quitHold;
    bool m_bHoldLogged = false;
    bool m_bStopped = false;
};
