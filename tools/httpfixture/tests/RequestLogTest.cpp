/*
 * Checks that the request log masks secrets and still forms valid JSON. The tests parse raw HTTP
 * text into a request and turn that into JSON members. They examine these as plain text, where a
 * leak would show in any member, and as a parsed object, where single values can be compared.
 */
#include "tools/httpfixture/RequestLog.h"

#include "tools/httpfixture/HttpRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// The text must hold one complete request, body included, because a single Next call has to return
// it. A failed check is recorded, but the caller's own checks still run.
HttpRequest Parse(std::string_view text)
{
    HttpRequestParser parser;
    HttpRequest request;
    parser.Append(text);
    EXPECT_EQ(parser.Next(&request), HttpRequestParser::Status::Request);
    return request;
}

// RequestJsonFields gives bare members, so the braces are added here to make a document that can
// be parsed.
QJsonObject AsJson(const std::string& fields)
{
    QJsonParseError error;
    auto document = QJsonDocument::fromJson(QByteArray::fromStdString("{" + fields + "}"), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << fields;
    return document.object();
}

} // namespace

TEST(RequestLog, SecretKeys)
{
    const std::pair<const char*, bool> cases[] = {
        {"password", true},
        {"Password", true},
        {"PASS", true},
        {"passwd", true},
        {"pwd", true},
        {"UserPwd", true},
        {"psw", true},
        {"X-Pass", true},
        {"Authorization", true},
        {"proxy-authorization", true},
        {"user", false},
        {"pas", false},
        {"Host", false},
        {"Cookie", false},
        {"", false},
    };
    for (const auto& [key, secret] : cases)
        EXPECT_EQ(IsSecretKey(key), secret) << key;
}

TEST(RequestLog, NoPasswordReachesTheLog)
{
    auto request =
        Parse("POST /login?user=alice&password=S1cret1&PWD=S1cret2&pass=S1cret3&x%50sw=S1cret4 HTTP/1.1\r\n"
              "Content-Type: application/x-www-form-urlencoded; charset=gbk\r\n"
              "Authorization: Basic S1cret5\r\n"
              "X-Pass: S1cret6\r\n"
              "Cookie: theme=dark; pwd=S1cret7\r\n"
              "Content-Length: 31\r\n"
              "\r\n"
              "name=alice&Password=S1cret8&n=1");
    auto fields = RequestJsonFields(request);
    // The secrets differ only in their last digit, so one search for their shared start covers all
    // eight, and the printed fields show which one leaked.
    EXPECT_EQ(fields.find("S1cret"), std::string::npos) << fields;
    auto json = AsJson(fields);
    auto query = json["query"].toObject();
    EXPECT_EQ(query["user"], "alice");
    EXPECT_EQ(query["password"], "***");
    EXPECT_EQ(query["PWD"], "***");
    EXPECT_EQ(query["pass"], "***");
    EXPECT_EQ(query["xPsw"], "***") << "judged on the decoded key";
    EXPECT_EQ(json["rawQuery"], "user=alice&password=***&PWD=***&pass=***&x%50sw=***");
    auto headers = json["headers"].toObject();
    EXPECT_EQ(headers["Authorization"], "***");
    EXPECT_EQ(headers["X-Pass"], "***");
    EXPECT_EQ(headers["Cookie"], "theme=dark; pwd=***");
    EXPECT_EQ(headers["Content-Length"], "31");
    auto form = json["form"].toObject();
    EXPECT_EQ(form["name"], "alice");
    EXPECT_EQ(form["Password"], "***");
    EXPECT_EQ(form["n"], "1");
    // This is the length of the body as received; with its password masked as *** it would be 27.
    EXPECT_EQ(json["bodyLength"], 31);
    EXPECT_EQ(json["method"], "POST");
    EXPECT_EQ(json["path"], "/login");
}

TEST(RequestLog, EscapesBytesAndGathersRepeatedKeys)
{
    auto request = Parse("GET /q?a=1&g=%C4%E3%22&a=2&a=3 HTTP/1.1\r\nContent-Type: text/xml\r\n\r\n");
    auto fields = RequestJsonFields(request);
    EXPECT_NE(fields.find(R"("g":"\u00c4\u00e3\"")"), std::string::npos)
        << "GBK bytes one by one: " << fields;
    auto json = AsJson(fields);
    // The values keep their order although g stands between them. A key given once stays a plain
    // string, like user above.
    EXPECT_EQ(json["query"].toObject()["a"].toArray(), (QJsonArray{"1", "2", "3"}));
    EXPECT_FALSE(json.contains("form")) << "only form bodies are read as fields";
    EXPECT_EQ(json["bodyLength"], 0);
    // The bytes are a, a backslash, 0x01 and 0x7F. The last is escaped too, though JSON would
    // allow it as it is.
    EXPECT_EQ(httpfixture::JsonString(std::string("a\\\x01\x7f", 4)), R"("a\\\u0001\u007f")");
}
