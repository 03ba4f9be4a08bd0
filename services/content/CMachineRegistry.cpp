/*
 * Reads one text value from the local machine hive; a missing value and a failed read both give an
 * empty string, the latter with an error line.
 */
#include "services/content/CMachineRegistry.h"

#include "foundation/log/Log.h"
#include "platform/Registry.h"

std::string CMachineRegistry::ReadString(const std::string& key, const std::string& name) const
{
    std::string error;
    auto value = m_registry.ReadString(platform::RegistryHive::LocalMachine, key, name, &error);
    if (!error.empty())
        LOG_ERROR("%s; the value %s is not read from it.", error.c_str(), name.c_str());
    return value.value_or(std::string());
}
