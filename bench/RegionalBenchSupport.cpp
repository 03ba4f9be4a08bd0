/*
 * Builds the surroundings a benchmark runs in and takes them down again. The home is the world's
 * first member, so TICKPUMP_HOME is set before the store and settings are constructed, and the
 * folder goes after them.
 */
#include "bench/RegionalBenchSupport.h"

#include "foundation/log/Log.h"

#include <QByteArray>
#include <filesystem>
#include <random>

CBenchHome::CBenchHome(const std::string& prefix)
{
    m_path =
        (std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device{}()))).string();
    std::filesystem::create_directories(m_path + "/data");
    qputenv("TICKPUMP_HOME", QByteArray::fromStdString(m_path));
}

CBenchHome::~CBenchHome()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

int CCaptureSender::Send(std::span<HostMessage> messages)
{
    for (const HostMessage& message : messages) {
        bytes += message.Bytes().size();
        ++frames;
    }
    return static_cast<int>(messages.size());
}

CRegionalBenchWorld::CRegionalBenchWorld(const std::string& homePrefix) : home(homePrefix)
{
    SetLogEnabled(0);
    store.Initialize();
    auto& context = settings.Session();
    context.store = &store;
    context.host = &sink;
    m_type = std::make_unique<CServiceType>(context);
    m_type->m_nID = 1;
}

CRegionalBenchWorld::~CRegionalBenchWorld()
{
    // The services were made from a context that points at the store, so they go first.
    settings.m_mapServiceType.clear();
    store.Release();
}

void CRegionalBenchWorld::InstallServices()
{
    // The move empties m_type, so a second call does nothing and AddService must come before.
    if (m_type)
        settings.m_mapServiceType[1] = std::move(m_type);
}
