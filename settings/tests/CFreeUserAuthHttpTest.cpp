// The portal's web sign-in against the HTTP test peer: the verdicts and their
// reasons, the escaped query, the password kept out of every log, the size
// cap, and a new request that replaces a running one.
#include "settings/CFreeUserAuthHttp.h"

#include "CatalogueTestSupport.h"
#include "foundation/net/CHttpResponseReader.h"
#include "testsupport/RefusingPort.h"

#include <gtest/gtest.h>

namespace {

// One call of the sink, compared as a whole: a right verdict with the wrong reason fails a test
// too.
struct Verdict
{
    int passed;
    std::string reason;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Keeps each verdict in order of arrival, so a test can tell none, one and several apart.
class CRecordingSink : public IPortalSignInSink
{
public:
    void AuthFinished(int passed, const std::string& reason) override
    {
        verdicts.push_back({passed, reason});
    }
    std::vector<Verdict> verdicts;
};

// The members' order matters: settings is given the address of store and portal is built on
// settings, so each is declared after what it uses and destroyed before it.
class PortalSignIn : public testing::Test
{
protected:
    PortalSignIn() { settings.SetSecretStore(&store); }

    // Expected reasons come from the same language table as the real ones, so a reworded text
    // breaks no test.
    std::string Text(const char* key) const { return settings.FindLngText("FreeUserAuthHttp", key); }
    // Asks the peer (already pointed at) and waits for the one verdict.
    Verdict Ask(const std::string& user = "alice", const std::string& password = "secret")
    {
        CRecordingSink sink;
        EXPECT_TRUE(portal.Start(user, password, ProxySettings{}, sink));
        EXPECT_TRUE(WaitFor([&] { return !sink.verdicts.empty(); }, 20000));
        // Goes on pumping after the first verdict, so that a second one for the same request would
        // be recorded and fail the count below.
        Pump(20);
        EXPECT_EQ(sink.verdicts.size(), 1u);
        // -1 stands for no verdict and equals no expected value; it also keeps front() from being
        // called on an empty vector.
        return sink.verdicts.empty() ? Verdict{-1, ""} : sink.verdicts.front();
    }

    TempProgramFolder folder;
    CMemorySecretStore store;
    CSettingsManager settings{"CHS"};
    CFreeUserAuthHttp portal{settings};
};

} // namespace

// The rule behind the table: only a readable <ret> with stat "ok" and a text that reads as 0
// refuses the user. Every failure to get or understand an answer passes with 1 and a reason, while
// a plain acceptance has an empty reason.
TEST_F(PortalSignIn, VerdictsAndReasons)
{
    struct Case
    {
        const char* name;
        std::string answer; // the rest of an "answer /bglogin.aspx" line
        Verdict expected;
    };
    // Despite its name this is the reason that goes with a refusal.
    const std::string pass = Text("FailedPass");
    // The body is well formed and its text reads as 0, so it would be a refusal if it were parsed.
    // The 70000 blanks take it past 65536 bytes, and the expected pass with FailedXML shows that
    // the cap acted first.
    const std::string longBody = "<ret stat=\"ok\">0" + std::string(70000, ' ') + "</ret>";
    const Case cases[] = {
        {"1 passes", "body=text:<ret stat=\"ok\">1</ret>", {1, ""}},
        {"0 is a refusal", "body=text:<ret stat=\"ok\">0</ret>", {0, pass}},
        {"a text without digits is a refusal", "body=text:<ret stat=\"ok\">abc</ret>", {0, pass}},
        {"name and stat in upper case", "body=text:<RET stat=\"OK\"> 7</RET>", {1, ""}},
        {"single-quoted attributes", "body=text:<ret stat='ok'>0</ret>", {0, pass}},
        // Every apostrophe is read as a double quotation mark before parsing.
        {"mixed quotes read as double ones", "body=text:<ret stat='ok\">0</ret>", {0, pass}},
        {"an apostrophe inside a double-quoted value breaks the XML",
         "body=text:<ret stat=\"ok\" note=\"it's\">0</ret>",
         {1, Text("FailedXML")}},
        {"stat other than ok passes", "body=text:<ret stat=\"fail\">0</ret>", {1, Text("FailedStatus")}},
        {"another top element passes", "body=text:<result stat=\"ok\">0</result>", {1, Text("FailedTag")}},
        {"no element passes", "body=text:<?xml version=\"1.0\"?>", {1, Text("FailedTag")}},
        {"no XML passes", "body=text:<ret stat=\"ok\">0", {1, Text("FailedXML")}},
        {"an answer over 64 KiB passes unread", "body=text:" + longBody, {1, Text("FailedXML")}},
        {"a status of 500 passes",
         "status=500 body=text:<ret stat=\"ok\">0</ret>",
         {1, Text("FailedLink") + " " + std::to_string(HTTPEND_STATUS)}},
        {"a closed connection passes",
         "cut=5 body=text:<ret stat=\"ok\">0</ret>",
         {1, Text("FailedLink") + " " + std::to_string(HTTPEND_CLOSED)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case holds that case's route alone, so no answer carries over to the
        // next.
        CFixturePeer peer("answer /bglogin.aspx " + c.answer + "\n");
        EXPECT_EQ(Ask(), c.expected);
    }
}

TEST_F(PortalSignIn, NoServerPassesWithTheEndCode)
{
    const RefusingPort refusing;
    const CScopedVariable base("TICKPUMP_WEB_BASE", refusing.Url());
    const Verdict verdict = Ask();
    EXPECT_EQ(verdict.passed, 1);
    // rfind from position 0 tests for a prefix: the reason must start with the link text and a
    // blank, while the end code after it is left open and printed on failure.
    EXPECT_EQ(verdict.reason.rfind(Text("FailedLink") + " ", 0), 0u) << verdict.reason;
}

TEST_F(PortalSignIn, QueryIsEscapedAndThePasswordReachesNoLog)
{
    // Only the escaped query matches the route; an unescaped one would read as
    // other keys and get a 404.
    CFixturePeer peer("answer /bglogin.aspx?username=a%26b%3Dc&password=p%26w%3D%20x "
                      "body=text:<ret stat=\"ok\">1</ret>\n"
                      "answer /bglogin.aspx status=404 body=text:no\n");
    const std::string password = "p&w= x";
    // The capture has to begin before the request and end after the verdict, so that all the
    // request logs in between is searched.
    testing::internal::CaptureStderr();
    const Verdict verdict = Ask("a&b=c", password);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(verdict, (Verdict{1, ""}));
    // Exactly one request means the query was not tried again in another form. The peer's own
    // record is checked as well, since it too must show the password as "***".
    ASSERT_EQ(peer.RequestLines().size(), 1u);
    EXPECT_EQ(peer.RequestLines()[0], "/bglogin.aspx?username=a%26b%3Dc&password=***");
    EXPECT_NE(logged.find("username=a%26b%3Dc&password=***"), std::string::npos) << logged;
    // The password is searched for as typed, as escaped ("&" to %26, "=" to %3D, blank to %20),
    // and by its first part, in case only a piece was logged.
    for (const std::string& secret : {password, std::string("p%26w%3D%20x"), std::string("p&w")})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

// The verdict is left unchecked here, as the table above covers a bad status; this test is about
// the number 503 showing up in the log line.
TEST_F(PortalSignIn, TheStatusOfANon2xxAnswerIsLogged)
{
    CFixturePeer peer("answer /bglogin.aspx status=503 body=text:busy\n");
    testing::internal::CaptureStderr();
    Ask();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("nType=12, status 503"), std::string::npos) << logged;
}

TEST_F(PortalSignIn, ANewRequestDropsTheEarlierBytesAndVerdict)
{
    // The first answer trickles: its header and first bytes arrive, the rest
    // waits for the peer's clock, which never moves.
    CFixturePeer peer("answer /bglogin.aspx?username=first trickle=8/100 body=text:<ret stat=\"ok\">0</ret>\n"
                      "answer /bglogin.aspx?username=second body=text:<ret stat=\"ok\">1</ret>\n");
    CRecordingSink firstSink;
    ASSERT_TRUE(portal.Start("first", "pw", ProxySettings{}, firstSink));
    // The second request may start only once the first has reached the peer; otherwise nothing
    // would be running to replace.
    ASSERT_TRUE(WaitFor([&] { return peer.Requests() == 1; }));
    // Gives the first bytes of the trickled answer time to arrive, so that the portal has
    // something to drop.
    Pump(50);
    // Uses the same portal while the first request is still open. Bytes left over from the first
    // answer would stand before the second one and spoil its XML, so the empty reason below shows
    // they were discarded.
    const Verdict second = Ask("second", "pw");
    EXPECT_EQ(second, (Verdict{1, ""}));
    EXPECT_TRUE(firstSink.verdicts.empty());
    // The first answer carries 0 and the second 1, so a passing last verdict can only stem from
    // the second.
    EXPECT_TRUE(portal.LastVerdict().passed);
}

TEST(PortalSignInUrl, FormedFromTheEndpointWithTheValuesEscaped)
{
    // Removes the variable for this test; a value set in the environment would replace the default
    // host that the expected addresses name.
    const CScopedVariable base("TICKPUMP_WEB_BASE", std::nullopt);
    EXPECT_EQ(CFreeUserAuthHttp::RequestUrl("u s", "a&b"),
              "http://portal.wrentrader.net/bglogin.aspx?username=u%20s&password=a%26b");
    // UrlForLog is never given the password, so the "***" does not depend on masking it.
    EXPECT_EQ(CFreeUserAuthHttp::UrlForLog("u s"),
              "http://portal.wrentrader.net/bglogin.aspx?username=u%20s&password=***");
}

// A false return from Start is the caller's only notice: the sink is not called, so nobody should
// wait for a verdict after it.
TEST(PortalSignInUrl, ARequestThatCannotStartReportsNothing)
{
    TempProgramFolder folder;
    CMemorySecretStore store;
    CSettingsManager settings{"CHS"};
    settings.SetSecretStore(&store);
    CFreeUserAuthHttp portal{settings};
    CRecordingSink sink;
    {
        const CScopedVariable base("TICKPUMP_WEB_BASE", "https://127.0.0.1:1"); // the client speaks http only
        EXPECT_FALSE(portal.Start("alice", "secret", ProxySettings{}, sink));
    }
    // Pumps before looking at the sink, so that a verdict queued by the failed start would be
    // delivered and noticed.
    Pump(20);
    EXPECT_TRUE(sink.verdicts.empty());
}
