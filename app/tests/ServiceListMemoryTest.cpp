// What the driver holds for a large server list, with the service classes it
// really makes: the catalogue built from the largest lists it takes stays
// within the share of the 80 MB growth bound that a list may take.
#include "platform/HeapMemory.h"
#include "services/content/ContentServices.h"
#include "services/mainland/MainlandServices.h"
#include "services/regional/RegionalServices.h"
#include "settings/CSettingsManager.h"
#include "settings/ServiceListDoc.h"
#include "settings/tests/ServiceListGenerator.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// The catalogue may hold 32 MiB of the 80 MB the driver may grow by; the
// rest is room for the parse of a 4 MiB list (its text and document, gone
// before the services are made) and for what running services gather.
constexpr std::size_t kCatalogueShare = std::size_t{32} << 20;

struct RealKinds
{
    RealKinds()
    {
        RegisterContentServices(settings.ServiceFactory());
        RegisterMainlandServices(settings.ServiceFactory());
        RegisterRegionalServices(settings.ServiceFactory());
    }
    CSettingsManager settings{"CHS"};
};

bool HeapIsCounted()
{
    const std::size_t before = platform::HeapBytesInUse();
    auto probe = std::make_unique<char[]>(std::size_t{4} << 20);
    std::fill_n(probe.get(), std::size_t{4} << 20, 1);
    return platform::HeapBytesInUse() >= before + (std::size_t{4} << 20);
}

std::size_t CatalogueBytes(const std::string& list)
{
    RealKinds kinds;
    const std::size_t before = platform::HeapBytesInUse();
    EXPECT_EQ(kinds.settings.ParseServiceXML(list), 1);
    return platform::HeapBytesInUse() - before;
}

} // namespace

// The list of 117 types, 57,066 services and 1,000 servers in 4 MB, mostly of
// the regional kinds.
TEST(ServiceListMemory, ALargeListsCatalogueStaysWithinItsShare)
{
    if (!HeapIsCounted())
        GTEST_SKIP() << "this allocator keeps no statistics";
    const std::string list = GeneratedServiceList({117, 57066, 64, 1000, 4'000'000});
    const std::size_t held = CatalogueBytes(list);
    EXPECT_LE(held, kCatalogueShare) << held / 1024 << " KiB held";
}

// Every type at the bound in all of the heaviest kinds: the market history,
// the level-2, the companion and the synchronising regional services.
TEST(ServiceListMemory, TheHeaviestKindsAtTheBoundsStayWithinTheShare)
{
    if (!HeapIsCounted())
        GTEST_SKIP() << "this allocator keeps no statistics";
    const int heavy[] = {3073, 101, 102, 103, 104, 105, 106, 108, 203, 204, 1,  2,  3,  4,  5,  6,
                         8,    11,  12,  13,  14,  15,  17,  18,  20,  21,  22, 23, 24, 25, 26, 27};
    const std::size_t types = ServiceListDoc::kMaxServices / std::size(heavy);
    ASSERT_LE(types, ServiceListDoc::kMaxTypes);
    std::string list = "<Wren V=\"1\" NT=\"1\">";
    for (std::size_t t = 1; t <= types; ++t) {
        list += "<T ID=\"" + std::to_string(t) + "\" N=\"t\">";
        for (int id : heavy)
            list += "<S1 ID=\"" + std::to_string(id) + "\" L=\"HV\" N=\"n\"/>";
        list += "<S2 ID=\"1\"/></T>";
    }
    list += "<S ID=\"1\" N=\"s\" A=\"127.0.0.1\" P=\"1\" T=\"1\"/></Wren>";
    const std::size_t held = CatalogueBytes(list);
    EXPECT_LE(held, kCatalogueShare) << held / 1024 << " KiB held";
}
