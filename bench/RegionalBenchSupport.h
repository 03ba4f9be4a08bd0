// The set-up the regional benchmarks share: a fresh home folder, a store, a
// settings manager whose session sends every frame into a counting sink, the
// log off, and one service type (id 1) that takes the services under test.
#pragma once

#include "foundation/store/CDataManager.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

// A temporary home ("<prefix><random>" with its data folder) as TICKPUMP_HOME,
// removed at the end.
class CBenchHome
{
public:
    explicit CBenchHome(const std::string& prefix);
    ~CBenchHome();
    CBenchHome(const CBenchHome&) = delete;
    CBenchHome& operator=(const CBenchHome&) = delete;

private:
    std::string m_path;
};

// Keeps the frames' count and sizes (a host that reads everything at once).
class CCaptureSender final : public IHostSender
{
public:
    int Send(std::span<HostMessage> messages) override;
    using IHostSender::Send;
    std::size_t bytes = 0;
    std::size_t frames = 0;
};

class CRegionalBenchWorld
{
public:
    explicit CRegionalBenchWorld(const std::string& homePrefix);
    ~CRegionalBenchWorld();

    SessionContext& Context() { return settings.Session(); }
    // The service with its id and the label "TW", added to the service type.
    template <class Service> Service* AddService(std::int32_t id)
    {
        auto owned = std::make_unique<Service>(Context());
        owned->m_nServiceID = id;
        owned->SetLabel("TW");
        return static_cast<Service*>(m_type->AddService(std::move(owned)));
    }
    // Hands the service type to the settings (after the services are added).
    void InstallServices();

    CBenchHome home;
    CDataManager store;
    CSettingsManager settings{"CHS"};
    CCaptureSender sink;

private:
    std::unique_ptr<CServiceType> m_type;
};
