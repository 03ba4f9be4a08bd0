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

    // Each entry point, kept on the user-interface thread and broken on another
    // (one process started for each), by its own check: a call that got past
    // its entry point's check would die in a check further in (a make-good that
    // ends forgets its peer) or not at all, and the function the line names
    // would not be the entry point's.
    struct Entry
    {
        const char* name;
        std::function<void()> call;
        const char* death;
    } entries[] = {
        // The link's whole-state handler, as the start-up installs it.
        {"the whole-state handler", [&] { catalogue.MakeWhole(-1, link_loss::kLostBoth); },
         "rule broken at .*CServiceCatalogue.cpp:[0-9]+: UiThread\\(\\)\\.IsCurrent\\(\\) \\(in "
         "MakeWhole\\)"},
        // A peer's make-good, which the link's own thread must not begin or
        // end either.
        {"a peer's make-good begun",
         [&] { catalogue.PeersMadeWhole().Begin(h.context, 2, link_loss::kLostBoth); },
         "rule broken at .*CPeersMadeWhole.cpp:[0-9]+: UiThread\\(\\)\\.IsCurrent\\(\\) \\(in Begin\\)"},
        {"a peer's make-good forgotten", [&] { catalogue.PeersMadeWhole().Forget(2); },
         "rule broken at .*CPeersMadeWhole.cpp:[0-9]+: UiThread\\(\\)\\.IsCurrent\\(\\) \\(in Forget\\)"},
    };
    for (const Entry& entry : entries) {
        entry.call();
        EXPECT_DEATH(OnAnotherThread(entry.call), entry.death) << entry.name;
    }
}

} // namespace
