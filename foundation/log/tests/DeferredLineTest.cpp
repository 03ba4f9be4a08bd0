#include "foundation/log/DeferredLine.h"

#include "foundation/log/CLogThread1.h"
#include "foundation/log/LogHead.h"
#include "platform/File.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/TempFolder.h"

#include <QByteArray>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// The message the log thread makes of a line of a site with `format` and
// these values, as a call site hands them over.
template <class... Args> std::string Made(const char* format, const Args&... args)
{
    const std::uint32_t site = deferredlog::RegisterSite(LOG_TYPE_DATA, "CFormat::Case", 1, format);
    const deferredlog::Line<sizeof...(Args)> line{site, 0, {deferredlog::ToField(args)...}};
    std::string record;
    deferredlog::AppendLine(record, line);
    int type = 0;
    std::string fileLine;
    std::string debugLine;
    EXPECT_TRUE(deferredlog::ComposeRecord(record, type, fileLine, debugLine)) << format;
    const std::string head = "[TICKPUMP]-[CFormat::Case]: ";
    EXPECT_EQ(debugLine.substr(0, head.size()), head);
    return debugLine.substr(head.size());
}

template <class... Args> std::string Formatted(const char* format, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

class DeferredLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static CTempFolder logHome;
        SetTestVariable("TICKPUMP_HOME", logHome.Path());
        CLogThread1::Global();
        SetLogEnabled(1);
    }
    void TearDown() override { SetLogEnabled(1); }
};

} // namespace

// The log thread makes the text printf would have made on the calling thread.
TEST(DeferredLine, FormatsAsPrintfDoes)
{
    const unsigned big = 4000000000u;
    const struct
    {
        std::string made;
        std::string expected;
    } cases[] = {
        {Made("path=%s; version=%u; sequence=%d; label=%s", "\\515\\1\\9\\1", big, -7,
              std::string("\xC6\xD6")),
         Formatted("path=%s; version=%u; sequence=%d; label=%s", "\\515\\1\\9\\1", big, -7, "\xC6\xD6")},
        {Made("%5d|%-4s|%05.1f|%x|%lld|%zu|100%%", 42, "ab", 3.14159, 255u, -1LL, std::size_t{9}),
         Formatted("%5d|%-4s|%05.1f|%x|%lld|%zu|100%%", 42, "ab", 3.14159, 255u, -1LL, std::size_t{9})},
        {Made("%.3f %e %c", 2.5f, 1e10, 'Z'), Formatted("%.3f %e %c", 2.5, 1e10, 'Z')},
        {Made("no values: %d and %s"), "no values: %d and %s"},
        {Made("cut %", 1), "cut %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.made, c.expected);
}

// A deferred line reaches the log file in the form of the lines made at once,
// in its place among them.
TEST_F(DeferredLineTest, LandsInTheLogFileInOrderAndInTheSameForm)
{
    LOG_LINE("deferred-marker-before %d", 1);
    LOG_LINE_DEFERRED("deferred-marker-line path=%s; version=%u", "\\4\\515", 7u);
    LOG_LINE("deferred-marker-after %d", 2);
    FlushLog(5000);
    const std::string log = ReadFileBytes(CLogThread1::Global().PathOf(LOG_TYPE_LOG));
    const auto before = log.find("deferred-marker-before 1.\r\n");
    const auto line = log.find("deferred-marker-line path=\\4\\515; version=7.\r\n");
    const auto after = log.find("deferred-marker-after 2.\r\n");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_LT(before, line);
    EXPECT_LT(line, after);
    // "…【DeferredLineTest_…::TestBody;NN】: " ahead of the text, as the others have.
    const auto open = log.rfind("\xA1\xBE", line);
    ASSERT_NE(open, std::string::npos);
    EXPECT_NE(log.substr(open, line - open).find("TestBody;"), std::string::npos)
        << log.substr(open, line - open);
    EXPECT_EQ(log.substr(line - 2, 2), ": ");
}

TEST_F(DeferredLineTest, NothingIsPostedWhileTheLogIsOff)
{
    SetLogEnabled(0);
    LOG_LINE_DEFERRED("deferred-marker-off %d", 3);
    SetLogEnabled(1);
    FlushLog(5000);
    const std::string log = ReadFileBytes(CLogThread1::Global().PathOf(LOG_TYPE_LOG));
    EXPECT_EQ(log.find("deferred-marker-off"), std::string::npos);
}

// A site's names and format are the log's own copy: a line is still made
// after the texts it was registered with are gone (a library unloaded), and
// the same site keeps its number.
TEST(DeferredLine, ASiteOutlivesTheTextsItWasRegisteredWith)
{
    std::uint32_t site = 0;
    {
        std::string where = "CGone::Away";
        std::string format = "gone=%d; name=%s";
        site = deferredlog::RegisterSite(LOG_TYPE_DATA, where, 42, format.c_str());
        EXPECT_EQ(deferredlog::RegisterSite(LOG_TYPE_DATA, where, 42, format.c_str()), site);
        where.assign(where.size(), 'x');
        format.assign(format.size(), 'x');
    }
    ASSERT_NE(site, 0u);
    std::string record;
    deferredlog::AppendLine(record,
                            deferredlog::Line<2>{site,
                                                 static_cast<std::int64_t>(std::time(nullptr)),
                                                 {deferredlog::ToField(-5), deferredlog::ToField("ab")}});
    int type = 0;
    std::string fileLine;
    std::string debugLine;
    ASSERT_TRUE(deferredlog::ComposeRecord(record, type, fileLine, debugLine));
    EXPECT_EQ(type, LOG_TYPE_DATA);
    EXPECT_NE(fileLine.find("\xA1\xBE"
                            "CGone::Away;42\xA1\xBF: gone=-5; name=ab.\r\n"),
              std::string::npos)
        << fileLine;
    EXPECT_EQ(debugLine, "[TICKPUMP]-[CGone::Away]: gone=-5; name=ab");
    // A number no site has does not read.
    std::string unknown;
    deferredlog::AppendLine(unknown,
                            deferredlog::Line<0>{0, static_cast<std::int64_t>(std::time(nullptr)), {}});
    EXPECT_FALSE(deferredlog::ComposeRecord(unknown, type, fileLine, debugLine));
}

// A line with a format and no values.
TEST_F(DeferredLineTest, ALineWithoutValuesLandsAsItsFormat)
{
    LOG_LINE_DEFERRED("deferred-marker-plain 100%%");
    FlushLog(5000);
    const std::string log = ReadFileBytes(CLogThread1::Global().PathOf(LOG_TYPE_LOG));
    EXPECT_NE(log.find("\xA1\xBF: deferred-marker-plain 100%.\r\n"), std::string::npos);
}

// A line shows a text's head only: the record that carries a text of a
// megabyte to the log thread holds that head and one byte more (so the line
// says the text goes on), not the megabyte.
TEST(DeferredLine, ARecordCarriesNoMoreOfATextThanTheLineShows)
{
    const std::string big(1 << 20, 'x');
    std::string record;
    deferredlog::AppendLine(record, deferredlog::Line<1>{1, 0, {deferredlog::ToField(big)}});
    EXPECT_EQ(record.size(), 4 + 8 + 1 + 4 + kLogTextBytes + 1); // site, time, tag, length, bytes
    EXPECT_EQ(Made("%s", big), std::string(kLogTextBytes, 'x') + "...");
}
