// The provider's endpoints: fixed paths and queries, the host replaced by
// TICKPUMP_WEB_BASE, encoded values, and the message check refused over plain
// http to anything but the loopback interface.
#include "app/WebEndpoints.h"

#include "app/tests/AppTestSupport.h"

#include <QtGlobal>
#include <gtest/gtest.h>

using namespace app_test;

// Checks the URLs built by WebEndpoints as exact strings, or by scheme and presence where the host
// is a default. The first three tests hold the base variable in a scoped object while they call
// the builders, so a builder must take up the base in force at each call. The last passes whole
// URLs to ForLog and needs no base.
TEST(WebEndpoints, PathsAndQueriesOnTheOverriddenBase)
{
    CScopedVariable base("TICKPUMP_WEB_BASE", "http://127.0.0.1:4711/");
    // The base ends in a slash, yet one slash is expected before the path. Product 133 gets no
    // AppSubNameKey although a name is passed; 61 below does.
    EXPECT_EQ(WebEndpoints::AdPage(133, "x"),
              "http://127.0.0.1:4711/server_v4/ad.php?productid=133&drvver=20131212");
    EXPECT_EQ(
        WebEndpoints::AdPage(61, "tw sub&1"),
        "http://127.0.0.1:4711/server_v4/ad.php?productid=61&drvver=20131212&AppSubNameKey=tw%20sub%261");
    EXPECT_EQ(WebEndpoints::AdPopupPage(0),
              "http://127.0.0.1:4711/server_v4/adpop.php?productid=0&drvver=20131212");
    // Bytes are escaped one by one: \xD5\xC5 becomes %D5%C5, and a literal % becomes %25.
    EXPECT_EQ(WebEndpoints::MessageCheckPage("a&b=c", "p w%\xD5\xC5"),
              "http://127.0.0.1:4711/message/check.aspx?username=a%26b%3Dc&password=p%20w%25%D5%C5");
}

TEST(WebEndpoints, DefaultsAreHttpsAndTheRegionalEditionHasItsOwnHost)
{
    CScopedVariable base("TICKPUMP_WEB_BASE", std::nullopt);
    std::string main = WebEndpoints::AdPage(133, "");
    std::string regional = WebEndpoints::AdPage(61, "");
    EXPECT_EQ(main.rfind("https://", 0), 0u);
    EXPECT_NE(WebEndpoints::ForLog(main).substr(0, 30), WebEndpoints::ForLog(regional).substr(0, 30));
    EXPECT_TRUE(WebEndpoints::MessageCheckPage("u", "p").has_value());
}

TEST(WebEndpoints, MessageCheckOnlyOverHttpsOrLoopback)
{
    struct Case
    {
        const char* base;
        bool allowed;
    } cases[] = {
        {"https://portal.example", true}, {"http://127.0.0.1:80", true}, {"http://127.9.9.9", true},
        {"http://[::1]:8080", true},      {"http://localhost:81", true}, {"http://portal.example", false},
        {"http://10.0.0.1", false},       {"ftp://127.0.0.1", false},
    };
    for (const Case& c : cases) {
        CScopedVariable base("TICKPUMP_WEB_BASE", c.base);
        EXPECT_EQ(WebEndpoints::MessageCheckPage("u", "secret").has_value(), c.allowed) << c.base;
    }
}

TEST(WebEndpoints, LogFormHasNoQuery)
{
    EXPECT_EQ(WebEndpoints::ForLog("http://127.0.0.1:1/message/check.aspx?username=u&password=secret#x"),
              "http://127.0.0.1:1/message/check.aspx");
    // The user and password before the host go as well as the query.
    EXPECT_EQ(WebEndpoints::ForLog("https://user:pw@host.example/a?b"), "https://host.example/a");
}
