#include "services/content/CMachineRegistry.h"

#include "platform/Registry.h"

std::string CMachineRegistry::ReadString(const std::string& key, const std::string& name) const
{
    return m_registry.ReadString(platform::RegistryHive::LocalMachine, key, name).value_or(std::string());
}
