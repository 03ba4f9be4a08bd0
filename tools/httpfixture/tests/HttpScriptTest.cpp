/*
 * Parses fixture scripts and checks which answer each request would get. Parse and Load build
 * routes, each with a path, optional query conditions and a list of answers; Take picks a route
 * for a request and hands out its next answer. Taking moves the route on, so the order of calls
 * within a test matters. Set, Add and Clear change the routes later, with arguments that
 * ParseRoute and ParseAnswerStatement make from text.
 */
#include "tools/httpfixture/HttpScript.h"

#include <gtest/gtest.h>

namespace {

// Relative body files are sought in the fixtures folder. A failed parse is reported, but the
// script is still returned and the test goes on.
HttpScript Parsed(std::string_view text)
{
    HttpScript script;
    std::string error;
    EXPECT_TRUE(script.Parse(text, HTTPFIXTURE_FIXTURES, &error)) << error;
    return script;
}

// The body of the next answer for path and query, or "<none>".
std::string Next(HttpScript& script, std::string_view path, const QueryPairs& query = {})
{
    auto taken = script.Take(path, query);
    return taken ? taken->first.body : "<none>";
}

} // namespace

TEST(HttpScript, ReadsEveryKeyOfAnAnswer)
{
    // Comments, empty lines and blanks before a statement are allowed, and a \r before the line
    // end is dropped. The doubled backslashes reach the script as single ones, so \x63 there gives
    // the c of "nochange". Hex 41 42 0a gives "AB" and a line feed.
    auto script =
        Parsed("# comment\n"
               "\n"
               "answer /a status=503 reason=Busy%20Now type=text/xml header=X-One:a%20b header=X-Two:c "
               "delay=250 trickle=16/40 cut=100 close once body=text:  two  blanks \r\n"
               "  answer /b length=chunked chunk=4 body=escaped:no\\x63hange\\r\\n\n"
               "answer /c length=none noanswer raw body=hex:41 42 0a\n"
               "answer /d length=12 body=file:list.xml\n"
               "answer /e\n");
    ASSERT_EQ(script.Routes().size(), 5u);
    const auto& a = script.Routes()[0].answers.at(0);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.reason, "Busy Now");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // type= is stored as an ordinary Content-Type header, in the same list as those from header=.
    EXPECT_EQ(a.headers, (Headers{{"Content-Type", "text/xml"}, {"X-One", "a b"}, {"X-Two", "c"}}));
    EXPECT_EQ(a.delayMs, 250);
    EXPECT_EQ(a.trickleBytes, 16u);
    EXPECT_EQ(a.trickleMs, 40);
    EXPECT_EQ(a.cutAfter, std::optional<std::uint64_t>(100));
    EXPECT_TRUE(a.close);
    EXPECT_TRUE(a.once);
    EXPECT_FALSE(a.noAnswer);
    EXPECT_EQ(a.body, "  two  blanks ") << "text: takes the rest of the line, blanks included";
    const auto& b = script.Routes()[1].answers.at(0);
    EXPECT_EQ(b.length, BodyLength::Chunked);
    EXPECT_EQ(b.chunkBytes, 4u);
    EXPECT_EQ(b.body, "nochange\r\n");
    const auto& c = script.Routes()[2].answers.at(0);
    EXPECT_EQ(c.length, BodyLength::None);
    EXPECT_TRUE(c.noAnswer);
    EXPECT_TRUE(c.raw);
    EXPECT_EQ(c.body, "AB\n");
    const auto& d = script.Routes()[3].answers.at(0);
    EXPECT_EQ(d.length, BodyLength::Fixed);
    EXPECT_EQ(d.fixedLength, 12u);
    EXPECT_EQ(d.bodyFile, std::string(HTTPFIXTURE_FIXTURES) + "/list.xml")
        << "relative to the script's folder";
    // A statement with only a path shows the defaults.
    const auto& e = script.Routes()[4].answers.at(0);
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.length, BodyLength::Auto);
    EXPECT_TRUE(e.body.empty());
    EXPECT_TRUE(e.headers.empty());
}

TEST(HttpScript, ReportsTheLineOfABadStatement)
{
    // Each entry breaks a single rule. chunk= needs length=chunked, a flag like once takes no
    // value, and hex digits must come in pairs. Encoded line breaks in a header or reason are
    // refused after decoding, as they would otherwise add lines to the answer's head.
    const char* bad[] = {
        "reply /x",
        "answer",
        "answer x",
        "answer /x status=abc",
        "answer /x status=42",
        "answer /x frob=1",
        "answer /x oncee",
        "answer /x once=1",
        "answer /x delay=-1",
        "answer /x trickle=0/5",
        "answer /x trickle=4",
        "answer /x length=maybe",
        "answer /x chunk=4",
        "answer /x length=chunked chunk=0",
        "answer /x cut=-3",
        "answer /x header=NoColon",
        "answer /x header=:v",
        "answer /x header=X-A:%0d%0aInjected:1",
        "answer /x reason=a%0ab",
        "answer /x body=file:missing.bin",
        "answer /x body=hex:4",
        "answer /x body=hex:zz",
        "answer /x body=escaped:\\q",
        "answer /x body=escaped:\\x4",
        "answer /x body=json:{}",
    };
    for (const char* line : bad) {
        HttpScript script;
        std::string error;
        EXPECT_FALSE(script.Parse(std::string("# first\nanswer /ok body=text:1\n") + line + "\n",
                                  HTTPFIXTURE_FIXTURES, &error))
            << line;
        EXPECT_EQ(error.rfind("script:3: ", 0), 0u) << line << " -> " << error;
        EXPECT_TRUE(script.Routes().empty()) << "a failed parse keeps nothing";
    }
}

TEST(HttpScript, GivesAnswersInTurnAndRepeatsTheLast)
{
    // Answers for one path form one list even with another route between them, and each route
    // keeps its own turn.
    auto script = Parsed("answer /list body=text:first\n"
                         "answer /other body=text:other\n"
                         "answer /list body=text:second\n"
                         "answer /list body=text:last\n");
    EXPECT_EQ(Next(script, "/list"), "first");
    EXPECT_EQ(Next(script, "/list"), "second");
    EXPECT_EQ(Next(script, "/list"), "last");
    EXPECT_EQ(Next(script, "/list"), "last");
    EXPECT_EQ(Next(script, "/other"), "other");
    EXPECT_EQ(Next(script, "/other"), "other");
    EXPECT_EQ(Next(script, "/nothing"), "<none>");
}

TEST(HttpScript, AOnceAnswerIsNotRepeated)
{
    // The last answer for /a is marked once, so the route runs dry instead of repeating it. For /b
    // the route with a condition goes first, and when it is used up the general one takes over.
    auto script = Parsed("answer /a body=text:one\n"
                         "answer /a once body=text:two\n"
                         "answer /b?x=1 once body=text:special\n"
                         "answer /b body=text:general\n");
    EXPECT_EQ(Next(script, "/a"), "one");
    EXPECT_EQ(Next(script, "/a"), "two");
    EXPECT_EQ(Next(script, "/a"), "<none>");
    EXPECT_EQ(Next(script, "/b", {{"x", "1"}}), "special");
    EXPECT_EQ(Next(script, "/b", {{"x", "1"}}), "general")
        << "a used-up route leaves the request to the next";
}

TEST(HttpScript, TheMostSpecificMatchingRouteAnswers)
{
    // The matching route with the most conditions wins: user=alice&flag with two beats user=alice
    // with one, which beats the plain path. Between equals the earlier in the script wins. A bare
    // name such as flag matches whatever value is sent.
    auto script = Parsed("answer /c body=text:plain\n"
                         "answer /c?user=alice body=text:alice\n"
                         "answer /c?user=alice&flag body=text:alice+flag\n"
                         "answer /c?v=a%20b body=text:decoded\n"
                         "answer /c?w=x body=text:first of equals\n"
                         "answer /c?v=zzz body=text:second of equals\n"
                         "answer /d%20e body=text:blank path\n");
    struct Case
    {
        const char* path;
        QueryPairs query;
        const char* body;
    };
    // The order of the query and additional parameters don't matter, but the path must match
    // exactly, including case and a final slash. Script paths and values are compared decoded, so
    // a%20b matches "a b".
    const Case cases[] = {
        {"/c", {}, "plain"},
        {"/c", {{"user", "bob"}}, "plain"},
        {"/c", {{"user", "alice"}}, "alice"},
        {"/c", {{"flag", ""}, {"user", "alice"}}, "alice+flag"},
        {"/c", {{"user", "alice"}, {"flag", "1"}, {"more", "2"}}, "alice+flag"},
        {"/c", {{"v", "a b"}}, "decoded"},
        {"/c", {{"w", "x"}, {"v", "zzz"}}, "first of equals"},
        {"/C", {}, "<none>"},
        {"/c/", {}, "<none>"},
        {"/d e", {}, "blank path"},
    };
    // All cases share one script. That works because no answer is marked once, so each route goes
    // on repeating its only one.
    for (const auto& c : cases)
        EXPECT_EQ(Next(script, c.path, c.query), c.body) << c.path;
    HttpRoute written;
    std::string error;
    ASSERT_TRUE(ParseRoute("/c?flag&user=alice", &written, &error));
    // Name keeps the conditions in the order they were written, even though comparing routes
    // ignores it.
    EXPECT_EQ(written.Name(), "/c?flag&user=alice");
    EXPECT_TRUE(script.Clear(written)) << "conditions in another order name the same route";
}

TEST(HttpScript, SetReplacesAddAppendsClearRemoves)
{
    auto script = Parsed("answer /a body=text:one\nanswer /a body=text:two\n");
    HttpRoute route;
    HttpAnswer answer;
    std::string error;
    ASSERT_TRUE(ParseAnswerStatement("/a status=500 body=text:replaced", ".", &route, &answer, &error))
        << error;
    // Set throws away both earlier answers, not just the first.
    script.Set(route, answer);
    EXPECT_EQ(Next(script, "/a"), "replaced");
    EXPECT_EQ(Next(script, "/a"), "replaced");
    ASSERT_TRUE(ParseAnswerStatement("/a body=text:added", ".", &route, &answer, &error)) << error;
    // "replaced" was given twice as the last answer, and it still comes once more before "added":
    // the turn stays on the last answer until another one follows it.
    script.Add(route, answer);
    EXPECT_EQ(Next(script, "/a"), "replaced");
    EXPECT_EQ(Next(script, "/a"), "added");
    EXPECT_TRUE(script.Clear(route));
    // The result tells whether there was a route to remove, so the second call gives false.
    EXPECT_FALSE(script.Clear(route));
    EXPECT_EQ(Next(script, "/a"), "<none>");
}

TEST(HttpScript, LoadsTheExampleScript)
{
    HttpScript script;
    std::string error;
    // No folder is passed to Load; relative body files are resolved against the folder of the
    // script itself.
    ASSERT_TRUE(script.Load(std::string(HTTPFIXTURE_FIXTURES) + "/example.txt", &error)) << error;
    EXPECT_EQ(script.Routes().at(0).answers.at(0).bodyFile, std::string(HTTPFIXTURE_FIXTURES) + "/list.xml");
    EXPECT_FALSE(script.Load(std::string(HTTPFIXTURE_FIXTURES) + "/absent.txt", &error));
}
