// The addresses a server asks for reach the browser at most once a minute,
// measured on the clock it is given; each one left out leaves a line.
#include "app/CPacedUrlOpener.h"

#include "app/tests/AppTestSupport.h"
#include "testsupport/CFakeClock.h"

#include <gtest/gtest.h>

using namespace app_test;

TEST(CPacedUrlOpener, OpensAtMostOnceAMinuteAndLogsEachOneLeftOut)
{
    struct Case
    {
        std::int64_t atMs; // since the first request
        bool opened;
    };
    const Case cases[] = {
        {0, true},      {1, false},      {30000, false}, {59999, false}, {60000, true},
        {60000, false}, {119999, false}, {120000, true}, {500000, true}, {500001, false},
    };
    CFakeClock clock;
    const std::int64_t start = clock.TickMs();
    CRecordingUrlOpener browser;
    CPacedUrlOpener opener(browser, clock);
    std::size_t opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atMs);
        clock.Advance(start + c.atMs - clock.TickMs());
        testing::internal::CaptureStderr();
        EXPECT_EQ(opener.OpenUrl("https://portal.example/login.aspx?username=alice"), c.opened);
        const std::string err = testing::internal::GetCapturedStderr();
        opened += c.opened ? 1 : 0;
        EXPECT_EQ(browser.urls.size(), opened);
        EXPECT_EQ(err.find("is not opened") != std::string::npos, !c.opened) << err;
        EXPECT_EQ(err.find("alice"), std::string::npos) << err;
    }
}

namespace {

// A desktop that cannot open anything.
class CRefusingUrlOpener final : public IUrlOpener
{
public:
    bool OpenUrl(const std::string&) override
    {
        ++tries;
        return false;
    }
    int tries = 0;
};

} // namespace

// Mended: when the desktop could not open the address, each one left out in
// the minute after still said "the browser was started 0 ms ago". The line
// tells what became of the last address handed over: the browser started
// with it, or the desktop could not open it.
TEST(CPacedUrlOpener, ALineLeftOutSaysWhatBecameOfTheLastAddress)
{
    CFakeClock clock;
    CRefusingUrlOpener desktop;
    CPacedUrlOpener refused(desktop, clock);
    EXPECT_FALSE(refused.OpenUrl("https://portal.example/a"));
    clock.Advance(250);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(refused.OpenUrl("https://portal.example/a"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(desktop.tries, 1) << "the minute holds after a failed try too";
    EXPECT_NE(err.find("the desktop could not open the last one 250 ms ago"), std::string::npos) << err;
    EXPECT_EQ(err.find("browser was started"), std::string::npos) << err;

    CRecordingUrlOpener browser;
    CPacedUrlOpener opened(browser, clock);
    EXPECT_TRUE(opened.OpenUrl("https://portal.example/a"));
    clock.Advance(1000);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(opened.OpenUrl("https://portal.example/a"));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the browser was started with the last one 1000 ms ago"), std::string::npos) << err;
}
