// The start manager behind real sessions: the quote-server simulator grants
// 515, 516, 2050 and 2064; services of the factory record their starts and
// rights, and the manager's own timer drives it.
#include "StartManagerTestSupport.h"
#include "testsupport/SimProcess.h"
#include "testsupport/WaitFor.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

TEST(StartManagerEndToEnd, GrantedMarketsStartInOrderWithTheirRights)
{
    QTemporaryDir usersFolder;
    const QString users = usersFolder.filePath("users.txt");
    {
        QFile file(users);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("user alice password=secret markets=2064:5 default=1\n");
    }
    // The answers to the access requests wait until every request is in, so
    // that all four grants arrive together.
    SimProcess sim({"--users", users, "--hold", "13"});
    ASSERT_NE(sim.Port(), 0);

    CStartHarness h(
        "<Wren V=\"1\" NT=\"1\">"
        "<T ID=\"1\" N=\"mainland\"><S1 ID=\"515\" L=\"SH\" N=\"sh\"/><S1 ID=\"516\" L=\"SZ\" N=\"sz\"/>"
        "<S2 ID=\"1\"/></T>"
        "<T ID=\"2\" N=\"content\"><S1 ID=\"2050\" L=\"ZT\" N=\"zt\"/><S1 ID=\"2064\" L=\"SC\" N=\"sc\"/>"
        "<S2 ID=\"1\"/></T>"
        "<S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"" +
        std::to_string(sim.Port()) + "\" T=\"1\"/></Wren>");
    h.manager.SetTickPeriod(10);
    h.Type(1).Start(1);
    h.Type(2).Start(1);

    // Both types asked for their markets: let the answers go.
    ASSERT_TRUE(WaitFor([&] {
        int requests = 0;
        for (const auto& line : sim.Received())
            requests += line["cmd"].toInt() == 13 ? 1 : 0;
        return requests >= 4;
    }));
    sim.Control("release 13");

    ASSERT_TRUE(WaitFor([&] {
        return std::find(h.events.begin(), h.events.end(), "all done") != h.events.end();
    })) << ::testing::PrintToString(h.events);
    std::vector<std::string> starts;
    for (const auto& event : h.events)
        if (event.rfind("start ", 0) == 0 || event.rfind("right ", 0) == 0 || event == "all done")
            starts.push_back(event);
    // SH and SZ first in catalogue order; once both deliver, the value-added
    // markets, highest id first; 2064's right right after its start.
    EXPECT_EQ(starts, (std::vector<std::string>{"start 515", "start 516", "start 2064", "right 2064 1:5",
                                                "start 2050", "all done"}));
    EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "all done"), 1);
    EXPECT_FALSE(h.manager.IsTimerRunning());
}
