/*
 * Feeds raw text to HttpRequestParser and checks the requests, errors and leftovers that come out.
 * Append adds bytes and Next tries to take one request from them, answering Request, NeedMore or
 * Error. Bytes behind a finished request stay in the parser for the following Next, and an error
 * stays for good. Cases that need a single result go through ParseAll, which makes one Append and
 * one Next; tests that go on afterwards hold the parser themselves.
 */
#include "tools/httpfixture/HttpRequest.h"

#include <gtest/gtest.h>

namespace {

using Status = HttpRequestParser::Status;

// The status of parsing `text` whole, and the request when there is one.
Status ParseAll(std::string_view text, HttpRequest* request = nullptr, HttpRequestParser* parser = nullptr)
{
    // Without a parser from the caller, this one dies on return, along with any bytes left over
    // and its error status. Pass one in to read on or to ask for ErrorStatus.
    HttpRequestParser own;
    auto& p = parser != nullptr ? *parser : own;
    HttpRequest ignored;
    p.Append(text);
    return p.Next(request != nullptr ? request : &ignored);
}

} // namespace

TEST(HttpRequestParser, ReadsRequestLineHeadersAndDecodedQuery)
{
    HttpRequest request;
    // One target with many edge cases: the fragment is dropped, + and %69 are decoded in the
    // query, a name without = gets an empty value, =x has an empty name, the empty piece in &&
    // gives no pair, and the invalid %zz stays as written.
    ASSERT_EQ(ParseAll("GET /message/check%20it.aspx?user=al%69ce&name=a+b&flag&=x&&c=%zz#frag HTTP/1.1\r\n"
                       "Host: 127.0.0.1:80\r\n"
                       "X-Padded:   two words  \r\n"
                       "\r\n",
                       &request),
              Status::Request);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.path, "/message/check it.aspx");
    EXPECT_EQ(request.rawQuery, "user=al%69ce&name=a+b&flag&=x&&c=%zz");
    EXPECT_EQ(request.query,
              (QueryPairs{{"user", "alice"}, {"name", "a b"}, {"flag", ""}, {"", "x"}, {"c", "%zz"}}));
    // Header names match in any case. A missing header gives null, so this check must come before
    // the dereference below. Blanks around the value are trimmed, those inside it kept.
    ASSERT_NE(request.Header("x-padded"), nullptr);
    EXPECT_EQ(*request.Header("X-PADDED"), "two words");
    EXPECT_EQ(request.Header("Cookie"), nullptr);
    EXPECT_TRUE(request.body.empty());
}

TEST(HttpRequestParser, AnAbsoluteTargetLosesSchemeAndHost)
{
    // A target with a host but no path becomes "/". The target field keeps the text as sent, so
    // only path shows the change.
    const std::pair<const char*, const char*> cases[] = {
        {"http://example.com:8080/a/b?x=1", "/a/b"},
        {"HTTP://example.com", "/"},
        {"/plain", "/plain"},
        {"*", "*"},
    };
    for (const auto& [target, path] : cases) {
        HttpRequest request;
        ASSERT_EQ(ParseAll(std::string("GET ") + target + " HTTP/1.1\r\n\r\n", &request), Status::Request)
            << target;
        EXPECT_EQ(request.path, path) << target;
        EXPECT_EQ(request.target, target);
    }
}

TEST(HttpRequestParser, WaitsForTheWholeBodyByteByByte)
{
    // Starts with an empty line and uses bare \n line ends; both are accepted. The next request
    // follows the 5 body bytes directly, so only Content-Length separates them.
    std::string text = "\r\nPOST /form HTTP/1.1\nContent-Length: 5\n\nabcdeGET /next HTTP/1.0\r\n\r\n";
    HttpRequestParser parser;
    HttpRequest request;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        parser.Append(text.substr(i, 1));
        if (parser.Next(&request) == Status::Request)
            break;
    }
    // find gives the index of a, and 4 more is e, the fifth body byte.
    EXPECT_EQ(i, text.find("abcde") + 4) << "complete with the last body byte, not before";
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "abcde");
    // Byte i has already been appended, so the rest starts one after it.
    parser.Append(text.substr(i + 1));
    ASSERT_EQ(parser.Next(&request), Status::Request) << "the pipelined request follows";
    EXPECT_EQ(request.path, "/next");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(parser.Next(&request), Status::NeedMore);
    EXPECT_EQ(parser.Buffered(), 0u);
}

TEST(HttpRequestParser, DecodesAChunkedBody)
{
    // Chunk sizes are hexadecimal: A stands for the 10 bytes of "pedia in 1". The chunk extension
    // and the trailer add nothing to the body.
    std::string text = "POST /up HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
                       "4;ext=1\r\nWiki\r\n"
                       "A\r\npedia in 1\r\n"
                       "0\r\nX-Trailer: t\r\n\r\n"
                       "GET /after HTTP/1.1\r\n\r\n";
    HttpRequestParser parser;
    HttpRequest request;
    // Every cut point: incomplete until the trailer's empty line.
    auto end = text.find("GET /after");
    // A fresh parser for each prefix, so no state carries over. The longest prefix lacks only the
    // final \n and must still ask for more.
    for (std::size_t cut = 0; cut < end; ++cut) {
        HttpRequestParser partial;
        partial.Append(text.substr(0, cut));
        EXPECT_EQ(partial.Next(&request), Status::NeedMore) << cut;
    }
    ASSERT_EQ(ParseAll(text, &request, &parser), Status::Request);
    EXPECT_EQ(request.body, "Wikipedia in 1");
    ASSERT_EQ(parser.Next(&request), Status::Request);
    EXPECT_EQ(request.path, "/after");
}

TEST(HttpRequestParser, RefusesMalformedRequests)
{
    // A size that is too large gets 413 from its number alone, before any data: the chunk size
    // 10000000 is hexadecimal, 268435456 bytes. The header that is too long gets 431 although its
    // end never comes. A chunk of 2 followed by three letters fails where its line end is due.
    const std::pair<std::string, int> cases[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /a HTTP/1.1 extra\r\n\r\n", 400},
        {"GET  /a HTTP/1.1\r\n\r\n", 400},
        {"G(T /a HTTP/1.1\r\n\r\n", 400},
        {"GET a HTTP/1.1\r\n\r\n", 400},
        {"GET /a FTP/1.1\r\n\r\n", 400},
        {"GET /a HTTP/2.0\r\n\r\n", 505},
        {"GET /a HTTP/1.1\r\nNo colon\r\n\r\n", 400},
        {"GET /a HTTP/1.1\r\n folded: x\r\n\r\n", 400},
        {"POST /a HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"POST /a HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", 400},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000\r\n", 413},
        {"GET /a HTTP/1.1\r\nX-Big: " + std::string(HttpRequestParser::MaxHeaderBytes, 'x'), 431},
    };
    for (const auto& [text, status] : cases) {
        HttpRequestParser parser;
        EXPECT_EQ(ParseAll(text, nullptr, &parser), Status::Error) << text.substr(0, 60);
        EXPECT_EQ(parser.ErrorStatus(), status) << text.substr(0, 60);
        HttpRequest request;
        // After an error it is unknown where the next request would start, so even a well-formed
        // one must not be read.
        parser.Append("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(parser.Next(&request), Status::Error) << "the parser stays in error";
    }
}

TEST(HttpRequestParser, KeepAliveFollowsVersionAndConnection)
{
    // HTTP/1.1 stays open unless close is in the Connection list, even as its second entry;
    // HTTP/1.0 closes unless keep-alive is given. Case doesn't matter.
    const std::pair<const char*, bool> cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: TE, close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
    };
    for (const auto& [text, keepAlive] : cases) {
        HttpRequest request;
        ASSERT_EQ(ParseAll(text, &request), Status::Request) << text;
        EXPECT_EQ(request.KeepAlive(), keepAlive) << text;
    }
}

TEST(HttpRequestParser, AsksForContinueOnceWhileTheBodyIsAwaited)
{
    HttpRequestParser parser;
    HttpRequest request;
    parser.Append("POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_FALSE(parser.TakeContinue()) << "not before the header is read";
    EXPECT_EQ(parser.Next(&request), Status::NeedMore);
    // The first call takes the wish for a 100 answer and the second finds it gone, so a caller
    // that asks after each Next sends it once.
    EXPECT_TRUE(parser.TakeContinue());
    EXPECT_FALSE(parser.TakeContinue());
    parser.Append("ok");
    ASSERT_EQ(parser.Next(&request), Status::Request);
    EXPECT_EQ(request.body, "ok");
    EXPECT_FALSE(parser.TakeContinue());
}
