// The download page's request of a market service: the stock's node of the
// kind, when the market downloads that kind; anything else finishes at once.
#include "services/mainland/tests/MainlandTestSupport.h"

#include <gtest/gtest.h>

using namespace mltest;

TEST(CSHService, TheDownloadRequestAsksForTheStocksNodeOfItsKind)
{
    struct Case
    {
        const char* name;
        std::int32_t service;
        std::int32_t kind;
        std::vector<std::string> requests; // after the start's own
        bool outstanding;
    };
    // 0xF003 is 61443, so the first case expects the path 513-7-0-61443, led by its component
    // count 4. Splits are asked for with v0 s0 although version 3 and sequence 9 are stored for
    // them too.
    const Case cases[] = {
        {"day bars with the stored version and sequence", 513, 0xF003, {"102 4-513-7-0-61443 v3 s9"}, true},
        {"1-minute bars", 515, 0xF001, {"102 4-515-7-0-61441 v3 s9"}, true},
        {"splits come whole", 514, 0xF004, {"102 4-514-7-0-61444 v0 s0"}, true},
        {"finance on an exchange", 769, 0xF005, {"102 4-769-7-0-61445 v3 s9"}, true},
        {"no finance for 515", 515, 0xF005, {}, false},
        {"no other kind", 513, 31, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness m(c.service);
        const NodePath path{static_cast<std::uint16_t>(c.service), 7, 0, static_cast<std::uint16_t>(c.kind)};
        // Stored for the refused kinds as well, so an empty request list there comes from the
        // service and kind and not from an empty store.
        m.StoreRecords(path, 3, 9, 4, "abcd");
        m.service->AddDownRequest(7, c.kind);
        // The stock's own requests (the start's are market-level).
        auto ofStock = [&] {
            // The leading space with the component count and the closing "-7-0-" match the whole
            // code, so a code such as 17 or 70 would not be counted.
            std::vector<std::string> sent;
            for (const auto& request : m.Requests())
                if (request.find(" 4-" + std::to_string(c.service) + "-7-0-") != std::string::npos)
                    sent.push_back(request);
            return sent;
        };
        // Requests show up with a delay, so the test waits for the expected number. A refused kind
        // has nothing to wait for, and its request state is the firmer check.
        if (!c.requests.empty())
            ::WaitFor([&] { return ofStock().size() >= c.requests.size(); });
        EXPECT_EQ(ofStock(), c.requests);
        EXPECT_EQ(m.service->m_nRequestState,
                  c.outstanding ? CBaseService::kDownRequest : CBaseService::kNoRequest);
        if (!c.outstanding)
            continue;
        m.Arrived(path);
        EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest) << "its node finishes it";
    }
}
