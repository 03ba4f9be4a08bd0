// The service factory: turns a service id into a service object of the class
// that serves it. The id table is data (below); the classes themselves live in
// the service libraries, which register a creator under their class name by
// an explicit call at start-up (a static library would drop self-registering
// objects). An id whose class has no creator yet gets no object: the catalogue
// skips it as it skips a failed allocation, and the factory logs it once.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

class CBaseService;
struct SessionContext;

class CServiceFactory
{
public:
    // Makes a service of the class with the shared context of the sessions.
    using Creator = std::function<std::unique_ptr<CBaseService>(SessionContext&)>;

    // The external quote library's service ids: 0x4000000 plus a market code.
    static constexpr std::int32_t kExternalBase = 0x4000000;
    static bool IsExternalId(std::int32_t serviceId)
    {
        return serviceId > kExternalBase && (static_cast<std::uint32_t>(serviceId) >> 16) == 0x0400;
    }

    // What the table gives an id: the class name, and what the factory sets
    // besides the service id.
    struct Entry
    {
        std::string_view className;
        std::int32_t mainIndex = 0;      // the main index code (0: none)
        std::int32_t noStartManager = 0; // 1: never handed to the start manager
    };
    static Entry Lookup(std::int32_t serviceId);

    // Registers (or replaces) the creator of a class.
    void Register(std::string className, Creator creator);
    bool HasCreator(std::string_view className) const;

    // A new service of the id's class with its service id, main index code and
    // no-start-manager flag set; null when the class has no creator or the
    // creator gives none.
    std::unique_ptr<CBaseService> Create(std::int32_t serviceId, SessionContext& context);

    // The market code of a label: its first two bytes as a little-endian
    // 16-bit value (the first byte low); a missing byte counts as 0.
    static std::uint16_t MarketOf(std::string_view label);

private:
    std::map<std::string, Creator, std::less<>> m_creators;
    std::set<std::int32_t> m_missingLogged;
};
