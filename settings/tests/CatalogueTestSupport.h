// Helpers of the catalogue, server-list and market-info tests: services that
// record their Stop and deletion, a main window and runtime that record what
// the settings object asks of them, a text picture of the catalogue, and the
// HTTP test peer in-process with its request log.
#pragma once

#include "SettingsTestSupport.h"
#include "foundation/core/StringUtil.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "settings/CHttpDown.h"
#include "settings/CSettingsManager.h"
#include "settings/ISettingsPeers.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/WaitFor.h"
#include "tools/httpfixture/FixtureTimers.h"
#include "tools/httpfixture/HttpFixtureServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Every class name of the factory's table.
inline const std::vector<std::string>& FactoryClassNames()
{
    static const std::vector<std::string> names = {
        "CTWServiceSync",  "CWTService",        "CBKService",      "CCommonService",  "CTWServiceSyncForL2",
        "CDummyService",   "CSHServiceHisSyns", "CSHService",      "COFService",      "CSFService",
        "CIGService",      "CZTService",        "CMCService",      "CExtDataService", "CIMService",
        "CTop2Service",    "CTop3Service",      "CTJIndexService", "CZT4Service",     "CServerCalcService",
        "CMktHistService", "CKelvanorService",  "CTWService"};
    return names;
}

// A service that records "stop <id>" (when it runs) and "delete <id>".
class CEventRecordingService : public CBaseService
{
public:
    CEventRecordingService(SessionContext& context, std::string className, std::vector<std::string>& events)
        : CBaseService(context), m_class(std::move(className)), m_events(events)
    {}
    ~CEventRecordingService() override { m_events.push_back("delete " + std::to_string(m_nServiceID)); }
    void Stop() override
    {
        if (m_bRunning)
            m_events.push_back("stop " + std::to_string(m_nServiceID));
        CBaseService::Stop();
    }

    std::string m_class;

private:
    std::vector<std::string>& m_events;
};

// Registers a recording creator for every class of the table.
inline void RegisterRecordingServices(CServiceFactory& factory, std::vector<std::string>& events)
{
    for (const auto& name : FactoryClassNames())
        factory.Register(name, [name, &events](SessionContext& context) {
            return std::make_unique<CEventRecordingService>(context, name, events);
        });
}

// The main window: records the gate's calls, log lines and page steps.
class CRecordingUi : public ISettingsUi
{
public:
    bool ReadSignInPage(SignInPageValues&) override { return false; }
    void StartServiceType(int typeId, int serverId) override
    {
        calls.push_back("start " + std::to_string(typeId) + " " + std::to_string(serverId));
    }
    void StopServiceType(int typeId) override { calls.push_back("stop " + std::to_string(typeId)); }
    void DestroyPages() override {}
    void ShowLogInfo(const std::string& text) override { logLines.push_back(text); }
    void SetStatusText(int, int, const std::string&, const std::string&) override {}
    void NavigateAd() override {}
    void EnableServiceListUpdate() override { ++updateEnabled; }
    void FillPorts(const std::set<int>& shown) override { ports = shown; }
    void CheckAdPage() override { ++adChecks; }

    std::vector<std::string> calls;
    std::vector<std::string> logLines;
    std::set<int> ports;
    int updateEnabled = 0;
    int adChecks = 0;
};

// The runtime: records host messages and market-info requests, and hands the
// requests on to a market-info downloader when one is given.
class CRecordingRuntime : public ISettingsRuntime
{
public:
    void StartMarketInfoDownloader() override {}
    void StopMarketInfoDownloader() override {}
    void QueueMarketInfoRequest(const std::string& record) override
    {
        requests.push_back(record);
        if (downloader)
            downloader->SendThreadData(CHttpDown::kQueueRequest, record.data(),
                                       static_cast<int>(record.size()));
    }
    int SendToHost(const std::string& message) override
    {
        std::lock_guard lock(m_lock);
        sent.push_back(message);
        return 1;
    }
    void StopHostLink() override {}
    void ShutHostCommandWindow() override {}
    void ReleaseNodeStore() override {}
    void RebuildRunList() override { ++runListRebuilt; }

    std::vector<std::string> Sent()
    {
        std::lock_guard lock(m_lock);
        return sent;
    }

    std::vector<std::string> requests;
    CHttpDown* downloader = nullptr;
    int runListRebuilt = 0;

private:
    std::mutex m_lock;
    std::vector<std::string> sent;
};

// The catalogue as text, one line per type and server:
//   "T<id> '<name>' sel=<Selected> [<id>:<label>:<market>:F<level>:R<real>:C<chip>,...] {<candidates>}"
//   "S<id> '<name>' <address>:<port> T<net type>"
// then "V=<version> NT=<net type> ports=<current ports>".
inline std::string DescribeCatalogue(CSettingsManager& settings)
{
    std::string text;
    for (auto& [typeId, type] : settings.m_mapServiceType) {
        text += "T" + std::to_string(typeId) + " '" + type->m_strTypeName +
                "' sel=" + std::to_string(type->m_bSelected) + " [";
        bool first = true;
        for (auto& [serviceId, service] : type->m_mapService) {
            if (!first)
                text += ",";
            first = false;
            text += std::to_string(serviceId) + ":" + service->m_strLabel + ":" +
                    std::to_string(static_cast<std::uint16_t>(service->m_nMarket)) + ":F" +
                    std::to_string(service->m_nStartOrder) + ":R" + std::to_string(service->m_nRealMarket) +
                    ":C" + std::to_string(service->m_nChipMarket);
        }
        text += "] {";
        first = true;
        for (int id : type->m_setServer) {
            if (!first)
                text += ",";
            first = false;
            text += std::to_string(id);
        }
        text += "}\n";
    }
    for (auto& [serverId, server] : settings.m_mapServer)
        text += "S" + std::to_string(serverId) + " '" + server->m_strServerName + "' " +
                server->m_strAddress + ":" + std::to_string(server->m_nPort) + " T" +
                std::to_string(server->m_nNetType) + "\n";
    text += "V=" + std::to_string(settings.m_nListVersion) + " NT=" + std::to_string(settings.m_nNetType) +
            " ports=";
    bool first = true;
    for (int port : settings.m_setCurrentPorts) {
        if (!first)
            text += ",";
        first = false;
        text += std::to_string(port);
    }
    return text;
}

// The HTTP test peer in-process on this thread, with a manual clock for its
// delays; the driver's web endpoints point at it for the test's lifetime.
class CFixturePeer
{
public:
    explicit CFixturePeer(std::string_view scriptText, const std::string& folder = ".")
    {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            m_noProxy.push_back(std::make_unique<CScopedVariable>(name, std::nullopt));
        HttpScript script;
        std::string error;
        EXPECT_TRUE(script.Parse(scriptText, folder, &error)) << error;
        HttpFixtureOptions options;
        options.logSink = [this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_log.push_back(line);
        };
        m_server = std::make_unique<HttpFixtureServer>(std::move(options), std::move(script), &timers);
        EXPECT_TRUE(m_server->Listen());
        m_base.emplace("TICKPUMP_WEB_BASE", "http://127.0.0.1:" + std::to_string(Port()));
    }

    int Port() const { return m_server->Port(); }
    HttpFixtureServer& Server() { return *m_server; }
    int Requests() const { return m_server->Requests(); }

    // "path?rawQuery" of every request so far, in order.
    std::vector<std::string> RequestLines()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> lines;
        for (const auto& line : m_log) {
            auto object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (object.value("event").toString() != "request")
                continue;
            auto text = object.value("path").toString().toStdString();
            auto query = object.value("rawQuery").toString().toStdString();
            if (!query.empty())
                text += "?" + query;
            lines.push_back(text);
        }
        return lines;
    }

    bool WaitForRequests(int count)
    {
        return WaitFor([&] { return Requests() >= count; });
    }

    ManualFixtureTimers timers;

private:
    std::mutex m_lock;
    std::vector<std::string> m_log;
    std::vector<std::unique_ptr<CScopedVariable>> m_noProxy;
    std::unique_ptr<HttpFixtureServer> m_server;
    std::optional<CScopedVariable> m_base;
};
