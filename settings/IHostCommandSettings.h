// What the host's command handlers use of the settings object: the host's
// records, the start steps, the user the host hands over, the catalogue's
// lookups and the start manager's priority market. CSettingsManager implements
// it; the handlers' tests put a recording one in its place. User-interface
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CBaseService;

class IHostCommandSettings
{
public:
    virtual ~IHostCommandSettings() = default;

    // --- the host's records
    // Keeps the host information: product id, product name and the record's
    // first 180 bytes (zero-filled).
    virtual void SetHostInfo(std::int32_t productId, std::string hostName, std::string record) = 0;
    // 0 while no host information is held.
    virtual std::int32_t GetProductID() const = 0;
    virtual void SetMarketListRecord(std::string record) = 0;
    virtual void SetInfoDirRecord(std::string record) = 0;
    virtual void SetAppSubNameKey(std::string key) = 0;
    // False (nothing stored) when the settings refuse the password.
    virtual bool SetUserPassword(const std::string& user, const std::string& password) = 0;

    // --- start and stop
    virtual int Init() = 0;
    virtual int ReadServiceXML() = 0;
    virtual int DownloadServiceXML(int user) = 0;
    virtual void StopAll() = 0;
    // After a storage failure: the store is reset when its file is damaged and
    // the services start again with their last requests.
    virtual void DeleteDataFile() = 0;
    // The start manager's priority market (nothing without a start manager).
    virtual void SetPriorMarket(const std::string& label) = 0;

    // --- the catalogue (null when absent)
    virtual CBaseService* GetService(int serviceId) = 0;
    virtual CBaseService* GetServiceByLabel(std::string_view label) = 0;
    virtual CBaseService* GetStartedServiceByLabel(std::string_view label) = 0;
};
