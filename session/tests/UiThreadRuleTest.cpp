// The sessions, services and their catalogue run on the user-interface thread
// and lock nothing. Where another thread could reach them (the link's threads,
// the upgrade and download threads, the external quote library's threads), the
// builds that check rules abort the call.
#include "foundation/thread/CThreadMark.h"
#include "testsupport/SessionTestSupport.h"

#include <functional>
#include <thread>

namespace {

void OnAnotherThread(const std::function<void()>& call)
{
    std::thread(call).join();
}

TEST(UiThreadRule, AnEntryPointCalledFromAnotherThreadAbortsWhereChecksRun)
{
    if (!TP_DEBUG_CHECKS_ON)
        GTEST_SKIP() << "checks are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CSessionHarness h;
    CServer& server = h.AddServer(7, 1);
    h.AddType(1, {7}, {513});
    CBaseService& service = h.Service(513);
    std::vector<std::int32_t> codes{600000};
    ASSERT_TRUE(UiThread().IsCurrent()) << "the test's own thread is the user-interface thread";

    // On the user-interface thread each call is kept.
    h.settings.catalogue.MakeWhole(true, true);
    EXPECT_EQ(server.Send(ServerPacket(30)), 0) << "not connected: dropped";
    service.SetTraceList(codes, 0);

    // The link's whole-state handler, a packet of the upgrade thread and a host
    // command, each called from another thread.
    const char* const rule = "rule broken at .*: UiThread\\(\\)\\.IsCurrent\\(\\)";
    EXPECT_DEATH(OnAnotherThread([&] { h.settings.catalogue.MakeWhole(true, true); }), rule);
    EXPECT_DEATH(OnAnotherThread([&] { server.Send(ServerPacket(30)); }), rule);
    EXPECT_DEATH(OnAnotherThread([&] { service.SetTraceList(codes, 0); }), rule);
}

} // namespace
