// The web endpoints and the one switch that points all of them elsewhere.
#include "settings/WebEndpoint.h"

#include "testsupport/ScopedVariable.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

// Checks the URL built from a default base and a path while TICKPUMP_WEB_BASE varies, then the
// percent-encoding of text. Each table row is compared as a whole URL, so a change to the path or
// query shows up as well as a wrong host.
TEST(WebEndpoint, TheSwitchReplacesSchemeHostAndPort)
{
    struct Case
    {
        const char* base; // TICKPUMP_WEB_BASE, null: not set
        const char* url;
    };
    const Case cases[] = {
        {nullptr, "https://serverlist.wrentrader.net/server_v4/serverlist.php?productid=2"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/server_v4/serverlist.php?productid=2"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/server_v4/serverlist.php?productid=2"},
        {"HTTP://LocalHost:9/some/path?x=1", "http://localhost:9/server_v4/serverlist.php?productid=2"},
        {"https://demo.example", "https://demo.example/server_v4/serverlist.php?productid=2"},
        {"ftp://127.0.0.1:21", "https://serverlist.wrentrader.net/server_v4/serverlist.php?productid=2"},
        {"127.0.0.1:8080", "https://serverlist.wrentrader.net/server_v4/serverlist.php?productid=2"},
        {"", "https://serverlist.wrentrader.net/server_v4/serverlist.php?productid=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base ? c.base : "(unset)");
        CScopedVariable base("TICKPUMP_WEB_BASE", c.base ? std::optional<std::string>(c.base) : std::nullopt);
        EXPECT_EQ(WebEndpoint(WebEndpoints::kServerListBase, "/server_v4/serverlist.php?productid=2"), c.url);
    }
}

TEST(WebEndpoint, PercentEncodingLeavesOnlyUnreservedBytes)
{
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("a b&c=d/e?f#g%h+"), "a%20b%26c%3Dd%2Fe%3Ff%23g%25h%2B");
    // The explicit length 3 keeps the zero byte, which would otherwise end the string.
    EXPECT_EQ(PercentEncode(std::string("\xcc\xa8\0", 3)), "%CC%A8%00");
    EXPECT_EQ(PercentEncode(""), "");
}
