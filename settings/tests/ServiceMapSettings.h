// The catalogue as the host's request router sees it, over services a test
// made itself (a session harness's): found by id and by label, nothing else.
#pragma once

#include "session/CBaseService.h"
#include "settings/IHostCommandSettings.h"

#include <map>
#include <string>
#include <string_view>

// Answers service lookups from a map the test fills itself; the other calls do nothing or return a
// constant, apart from the product id, which the test can set. The lookups read the public map
// directly, so a change to it shows at the next call. It holds plain pointers and frees none, so
// the services must outlive their use here.
class CServiceMapSettings final : public IHostCommandSettings
{
public:
    void SetHostInfo(std::int32_t, std::string, std::string) override {}
    std::int32_t GetProductID() const override { return productId; }
    void SetMarketListRecord(std::string) override {}
    void SetInfoDirRecord(std::string) override {}
    void SetAppSubNameKey(std::string) override {}
    bool SetUserPassword(const std::string&, const std::string&) override { return false; }
    int Init() override { return 1; }
    int ReadServiceXML() override { return 1; }
    int DownloadServiceXML(int) override { return 1; }
    void StopAll() override {}
    void DeleteDataFile() override {}
    void SetPriorMarket(const std::string&) override {}
    CBaseService* GetService(int serviceId) override
    {
        // Uses find, since operator[] would insert a null entry for an unknown id, which the label
        // lookup would then dereference.
        const auto found = services.find(serviceId);
        return found != services.end() ? found->second : nullptr;
    }
    CBaseService* GetServiceByLabel(std::string_view label) override
    {
        // Walks in ascending id order, so the lowest id wins when labels repeat.
        for (const auto& entry : services)
            if (entry.second->m_strLabel == label)
                return entry.second;
        return nullptr;
    }
    CBaseService* GetStartedServiceByLabel(std::string_view label) override
    {
        CBaseService* service = GetServiceByLabel(label);
        return service && service->m_bRunning ? service : nullptr;
    }

    std::map<int, CBaseService*> services; // by service id
    std::int32_t productId = 0;
};
