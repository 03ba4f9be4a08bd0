// The machine registry of the content services over the platform's registry
// files: HKEY_LOCAL_MACHINE values of the program folder's hive file.
#pragma once

#include "services/content/CDRQuoteDll.h"

namespace platform {
class Registry;
}

class CMachineRegistry final : public IMachineRegistry
{
public:
    // `registry` outlives this object.
    explicit CMachineRegistry(const platform::Registry& registry) : m_registry(registry) {}
    // Empty when the value is missing, is no text, or the file cannot be read
    // (then with a line saying why).
    std::string ReadString(const std::string& key, const std::string& name) const override;

private:
    const platform::Registry& m_registry;
};
