// hostsim as the host of a driver joined by this process: the driver's close
// request (3027) is printed, and ends the host or is ignored as told.
#include "hostlink/driver/CLinkWindowSystem.h"
#include "hostlink/wire/HostMessages.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/HostMessageFormat.h"
#include "tools/hostsim/tests/AttachedHostSim.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <string>

using hostsim_test::AttachedHostSim;

namespace {

// Sends the close request to every window of the host.
int RequestClose(AttachedHostSim& host)
{
    // The window system works over the host's own link, and the lambda hands each posted message
    // to that link. It captures the host by reference, which holds because the window system does
    // not outlive this call.
    CLinkWindowSystem windows(
        host.Link(), [&host](int slot, std::string_view bytes) { return host.Link().Post(slot, bytes); });
    CMainWindowIterator hostWindows(static_cast<std::uint32_t>(host.Pid()));
    hostWindows.Run(windows);
    int sent = 0;
    for (WindowHandle w = hostWindows.First(); w != 0; w = hostWindows.Next())
        sent += windows.PostMessage(w, kHostCloseRequest) ? 1 : 0;
    return sent;
}

} // namespace

TEST(HostSimCloseRequest, IsPrintedAndEndsTheHost)
{
    // No --on-close is given, so this also fixes exit as the default action.
    AttachedHostSim host({"--no-hostinfo"});
    ASSERT_TRUE(host.Join());
    EXPECT_EQ(RequestClose(host), 1) << "the host holds one window: slot 0's";
    EXPECT_FALSE(
        host.WaitForLine(R"({"event":"message","from":1,"bytes":4,"type":"close_request","value":3027})")
            .empty());
    EXPECT_FALSE(host.WaitForLine(R"({"event":"close_request","from":1,"action":"exit"})").empty());
    // The host prints its action before its process is gone, so the end is awaited; exit status
    // and code mean something only after that.
    ASSERT_TRUE(WaitFor([&] { return host.Process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(host.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.Process().exitCode(), 0);
}

TEST(HostSimCloseRequest, IsPrintedAndIgnoredWhenToldSo)
{
    AttachedHostSim host({"--no-hostinfo", "--on-close", "ignore"});
    ASSERT_TRUE(host.Join());
    EXPECT_EQ(RequestClose(host), 1);
    EXPECT_FALSE(host.WaitForLine(R"({"event":"close_request","from":1,"action":"ignore"})").empty());
    // That nothing happens can only be seen by waiting: a host that was ending despite its
    // "ignore" line gets 300 ms to do so before its state is read.
    Pump(300);
    EXPECT_EQ(host.Process().state(), QProcess::Running);
}

TEST(HostSimCloseRequest, AnUnknownActionIsRefused)
{
    QProcess process;
    process.start(HOSTSIM_PATH, {"--attach", "--on-close", "maybe"});
    // A host that accepted the value would keep running and miss the 3 seconds, so finishing at
    // all is part of the check, and status 2 is the rest.
    ASSERT_TRUE(process.waitForFinished(3000));
    EXPECT_EQ(process.exitCode(), 2);
}

TEST(HostSimCloseRequest, DescribedAsTextAndJson)
{
    // The number is written out rather than taken from kHostCloseRequest, so a changed constant
    // can not slip past this test.
    EXPECT_EQ(DescribeHostMessageJson(HostFourByteMessage(3027), 1),
              R"({"event":"message","from":1,"bytes":4,"type":"close_request","value":3027})");
    EXPECT_EQ(DescribeHostMessageText(HostFourByteMessage(3027), 1),
              "from slot 1, 4 bytes: close request (3027)");
}
