// A reason is worded by the text source it is given: its values in place of
// its "%s", each detail inside the source's brackets, nothing of a key read as
// a format.
#include "foundation/core/Reason.h"

#include <gtest/gtest.h>
#include <map>

namespace {

std::string Texts(std::string_view key)
{
    static const std::map<std::string, std::string, std::less<>> table = {
        {"ServerUnreachable", "server %s unreachable"},
        {"ProxyCannotReach", "proxy %s cannot reach %s"},
        {"Detail", " <%s>"},
        {"SocketRefused", "refused"},
        {"Percent", "100%% of %s"},
        {"PeerWords", "%s"},
    };
    const auto found = table.find(key);
    return found == table.end() ? std::string(key) : found->second;
}

} // namespace

TEST(Reason, IsWordedByItsTextSourceWithItsValuesAndDetails)
{
    struct Case
    {
        const char* name;
        Reason reason;
        std::string worded;
    };
    const Case cases[] = {
        {"values in order", Reason("ProxyCannotReach", {"p:1", "s:2"}), "proxy p:1 cannot reach s:2"},
        {"a detail in brackets", Reason("ServerUnreachable", {"s:2"}, {Reason("SocketRefused")}),
         "server s:2 unreachable <refused>"},
        {"a detail with its own detail",
         Reason("ServerUnreachable", {"s:2"},
                {Reason("ServerUnreachable", {"t:3"}, {Reason("SocketRefused")})}),
         "server s:2 unreachable <server t:3 unreachable <refused>>"},
        {"a missing value leaves nothing", Reason("ProxyCannotReach", {"p:1"}), "proxy p:1 cannot reach "},
        {"a value is never a format", Reason("ServerUnreachable", {"%s%n%x"}), "server %s%n%x unreachable"},
        {"%% is one %", Reason("Percent", {"it"}), "100% of it"},
        {"another's words as they are", PeerWords("HTTP/1.1 407 %s"), "HTTP/1.1 407 %s"},
        {"no reason", Reason(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WordReason(c.reason, Texts), c.worded) << c.name;
    EXPECT_EQ(WordReason(Reason("SocketRefused"), nullptr), "") << "no text source, no words";
}

TEST(Reason, IsLoggedByItsKeyValuesAndDetails)
{
    EXPECT_EQ(ReasonForLog(Reason("ServerUnreachable", {"s:2"}, {Reason("SocketOther", {"7"})})),
              "ServerUnreachable(s:2) [SocketOther(7)]");
    EXPECT_EQ(ReasonForLog(Reason("ConnectionEnded")), "ConnectionEnded");
}
