/*
 * Runs canned HTTP responses through the response reader and checks how each ends, which body
 * bytes reach the callback and which error is left. One table of fixtures drives two tests: one
 * cuts every response at each possible point and expects the same outcome, the other feeds
 * unfinished prefixes and expects the reader to keep waiting. Two further tests feed a reader
 * directly, to check the limit on header size and the byte counters.
 */
#include "foundation/net/CHttpResponseReader.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Outcome
{
    // Stays HTTPEND_NONE when the pieces run out before the reader has decided.
    int reason = HTTPEND_NONE;
    std::string body;
    int error = 0;
};

// Feeds `pieces` as successive receives until the reader ends.
Outcome ReadAll(const std::vector<std::string>& pieces)
{
    // A new reader for each call keeps one split's parser state out of the next.
    CHttpResponseReader reader;
    Outcome out;
    for (const std::string& piece : pieces) {
        // The callback can run several times per response, so the parts are appended; an expected
        // body is their concatenation.
        out.reason = reader.Feed(piece, [&](std::string_view b) { out.body.append(b); });
        if (out.reason != HTTPEND_NONE)
            break;
    }
    out.error = reader.Error();
    return out;
}

std::vector<std::string> Bytes(const std::string& s)
{
    std::vector<std::string> v;
    for (char c : s)
        v.emplace_back(1, c);
    return v;
}

struct Fixture
{
    const char* name;
    std::string response;
    int reason;
    std::string body;
    // Holds the HTTP status for refused responses such as 404; the other fixtures, malformed ones
    // included, expect 0.
    int error = 0;
};

std::vector<Fixture> Fixtures()
{
    const std::string longHeader = "X-Padding: " + std::string(1500, 'p') + "\r\n";
    // Chunk sizes are hexadecimal and an extension after the semicolon is ignored: 5 and A;ext=1
    // give 5 + 10 = 15 body bytes. A failure does not take back what was delivered, so the chunk
    // without its line end still yields "ab".
    return {
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", HTTPEND_COMPLETE,
         "hello world"},
        {"lower-case names", "HTTP/1.1 200 OK\r\ncontent-length:5\r\nconnection: close\r\n\r\nabcde",
         HTTPEND_COMPLETE, "abcde"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\nA;ext=1\r\n0123456789\r\n0\r\n\r\n",
         HTTPEND_COMPLETE, "hello0123456789"},
        {"chunked lower-case", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         HTTPEND_COMPLETE, "abc"},
        {"header over 1 KiB", "HTTP/1.1 200 OK\r\n" + longHeader + "Content-Length: 4\r\n\r\nbody",
         HTTPEND_COMPLETE, "body"},
        {"content-length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTPEND_COMPLETE, ""},
        {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", HTTPEND_STATUS,
         "", 404},
        {"500", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", HTTPEND_STATUS, "", 500},
        {"no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody", HTTPEND_NO_LENGTH, ""},
        // The names inside another header's value do not count.
        {"name inside a value",
         "HTTP/1.1 200 OK\r\nX-Note: Transfer-Encoding chunked\r\nContent-Length: 2\r\n\r\nok",
         HTTPEND_COMPLETE, "ok"},
        {"bytes behind the body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", HTTPEND_COMPLETE,
         "ok"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", HTTPEND_RECEIVE,
         ""},
        {"negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabc",
         HTTPEND_RECEIVE, ""},
        {"chunk without its line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n", HTTPEND_RECEIVE, "ab"},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nab", HTTPEND_BAD_HEADER, ""},
        {"length beyond int32", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", HTTPEND_BAD_HEADER,
         ""},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", HTTPEND_BAD_HEADER, ""},
    };
}

} // namespace

// Every fixture gives the same body and end whether it arrives whole, byte by
// byte, or split in two at any point (the header's end included).
TEST(CHttpResponseReader, EveryFixtureReadsTheSameAtEverySplit)
{
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        std::vector<std::vector<std::string>> ways{{f.response}, Bytes(f.response)};
        // Starting at 1 and stopping before the size keeps both halves non-empty; a response of n
        // bytes is thus read in n + 1 ways.
        for (std::size_t i = 1; i < f.response.size(); ++i)
            ways.push_back({f.response.substr(0, i), f.response.substr(i)});
        for (const auto& pieces : ways) {
            const Outcome out = ReadAll(pieces);
            ASSERT_EQ(out.reason, f.reason) << "pieces " << pieces.size() << " first " << pieces[0].size();
            ASSERT_EQ(out.body, f.body) << "pieces " << pieces.size() << " first " << pieces[0].size();
            ASSERT_EQ(out.error, f.error);
        }
    }
}

TEST(CHttpResponseReader, EveryTruncatedPrefixWaitsForMore)
{
    for (const Fixture& f : Fixtures()) {
        // Other fixtures may end with their failure before the last byte, so a prefix of them need
        // not wait.
        if (f.reason != HTTPEND_COMPLETE)
            continue;
        SCOPED_TRACE(f.name);
        // Complete at the last byte of the body (or of the zero-size chunk line), not before.
        std::size_t end = std::min(f.response.size(), f.response.find("EXTRA"));
        // The reader finishes at the zero-size chunk line without its closing blank line, hence
        // two bytes less. The body check excludes the Content-Length: 0 fixture, which ends in the
        // same five characters but needs them all.
        if (!f.body.empty() && f.response.find("0\r\n\r\n") + 5 == f.response.size())
            end -= 2;
        // Length 0 feeds an empty piece, which must also leave the reader waiting.
        for (std::size_t n = 0; n + 1 < end; ++n)
            EXPECT_EQ(ReadAll({f.response.substr(0, n)}).reason, HTTPEND_NONE) << n;
    }
}

TEST(CHttpResponseReader, OversizedHeaderIsRefusedNotSpilledIntoTheBody)
{
    CHttpResponseReader reader;
    std::string body;
    const auto onBody = [&](std::string_view b) { body.append(b); };
    ASSERT_EQ(reader.Feed("HTTP/1.1 200 OK\r\n", onBody), HTTPEND_NONE);
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    int reason = HTTPEND_NONE;
    // No blank line is ever sent, so only the size can end the header. Each line is 1012 bytes, so
    // the limit must trip within about 101 KB; the count of 100 stops the loop if it never does.
    for (int i = 0; i < 100 && reason == HTTPEND_NONE; ++i)
        reason = reader.Feed(line, onBody);
    EXPECT_EQ(reason, HTTPEND_BAD_HEADER);
    EXPECT_TRUE(body.empty());
}

TEST(CHttpResponseReader, CountsTheExpectedAndReceivedBytes)
{
    CHttpResponseReader reader;
    const auto ignore = [](std::string_view) {};
    // Status 206 is accepted like 200, and only the 4 bytes behind the blank line count as
    // received; the next 6 complete the 10.
    EXPECT_EQ(reader.Feed("HTTP/1.1 206 Partial\r\nContent-Length: 10\r\n\r\n1234", ignore), HTTPEND_NONE);
    EXPECT_EQ(reader.Status(), 206);
    EXPECT_EQ(reader.ExpectedLength(), 10);
    EXPECT_EQ(reader.Received(), 4);
    EXPECT_EQ(reader.Feed("567890", ignore), HTTPEND_COMPLETE);
    EXPECT_EQ(reader.Received(), 10);
}
