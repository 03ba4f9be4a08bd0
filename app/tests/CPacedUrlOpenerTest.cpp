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

// A desktop that opens every address it is given, or none; it counts its tries.
class CCountingUrlOpener final : public IUrlOpener
{
public:
    explicit CCountingUrlOpener(bool opens) : m_opens(opens) {}
    bool OpenUrl(const std::string&) override
    {
        ++tries;
        return m_opens;
    }
    int tries = 0;

private:
    bool m_opens;
};

} // namespace

// Mended: when the desktop could not open the address, each one left out in
// the minute after still said "the browser was started 0 ms ago". The line
// tells what became of the last address handed over: the browser started
// with it, or the desktop could not open it.
TEST(CPacedUrlOpener, ALineLeftOutSaysWhatBecameOfTheLastAddress)
{
    struct Case
    {
        bool opens;
        std::int64_t afterMs;
        const char* told;
        const char* untold;
    };
    const Case cases[] = {
        {false, 250, "the desktop could not open the last one 250 ms ago", "browser was started"},
        {true, 1000, "the browser was started with the last one 1000 ms ago", "could not open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        CFakeClock clock;
        CCountingUrlOpener desktop(c.opens);
        CPacedUrlOpener opener(desktop, clock);
        EXPECT_EQ(opener.OpenUrl("https://portal.example/a"), c.opens);
        clock.Advance(c.afterMs);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(opener.OpenUrl("https://portal.example/a"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(desktop.tries, 1) << "the minute holds after a failed try too";
        EXPECT_NE(err.find(c.told), std::string::npos) << err;
        EXPECT_EQ(err.find(c.untold), std::string::npos) << err;
    }
}
