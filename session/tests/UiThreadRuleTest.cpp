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
    h.AddType(1, {}, {513});
    ASSERT_TRUE(UiThread().IsCurrent()) << "the test's own thread is the user-interface thread";
    CServiceCatalogue& catalogue = h.settings.catalogue;

    // The link's whole-state handler, as the start-up installs it: kept on the
    // user-interface thread, broken on another (one process started for it).
    catalogue.MakeWhole(-1, link_loss::kLostBoth);
    EXPECT_DEATH(OnAnotherThread([&] { catalogue.MakeWhole(-1, link_loss::kLostBoth); }),
                 "rule broken at .*CServiceCatalogue.cpp:[0-9]+: UiThread\\(\\)\\.IsCurrent\\(\\)");
    // A peer's make-good, which the link's own thread must not reach either.
    catalogue.PeersMadeWhole().Forget(2);
    EXPECT_DEATH(OnAnotherThread([&] { catalogue.PeersMadeWhole().Forget(2); }),
                 "rule broken at .*CPeersMadeWhole.cpp:[0-9]+: UiThread\\(\\)\\.IsCurrent\\(\\)");
}

} // namespace
