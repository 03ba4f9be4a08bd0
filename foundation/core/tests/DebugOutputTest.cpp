// The debugger output as a terminal shows it: the GBK lines of the core in the
// terminal's character set, one line end each.
#include "foundation/core/DebugOutput.h"

#include "platform/DebugStream.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// "测速" (speed test) in GBK and in UTF-8.
const std::string kGbk = "\xB2\xE2\xCB\xD9";
const std::string kUtf8 = "\xE6\xB5\x8B\xE9\x80\x9F";

} // namespace

TEST(DebugOutputText, FollowsTheTerminalsCharsetWithOneLineEnd)
{
    struct Case
    {
        std::string text;
        std::string charset;
        std::string written;
    };
    const Case cases[] = {
        {kGbk, "UTF-8", kUtf8 + "\n"},
        {"[TICKPUMP]-[x]: " + kGbk, "ANSI_X3.4-1968", "[TICKPUMP]-[x]: " + kUtf8 + "\n"},
        {kGbk, "GBK", kGbk + "\n"},
        {kGbk, "GB18030", kGbk + "\n"},
        {"User:alice\r\n", "UTF-8", "User:alice\n"},
        {"a\r\nb\r\n\r\n", "UTF-8", "a\nb\n"},
        {kGbk + "\r\n", "UTF-8", kUtf8 + "\n"},
        {"plain", "UTF-8", "plain\n"},
        {"", "UTF-8", "\n"},
        {kUtf8 + " [BLOCK]", "UTF-8", kUtf8 + " [BLOCK]\n"}, // a line already in UTF-8 stays as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(DebugOutputText(c.text, c.charset), c.written) << c.charset << " " << c.text;
}

TEST(DebugOutput, WritesALineThatEndsInItsOwnLineEndOnce)
{
    platform::ScopedStandardErrorPipe pipe;
    ASSERT_TRUE(pipe.IsOpen());
    DebugOutput("CWrenStockDriver::xSetInfoUserPass  User:alice\r\n");
    EXPECT_EQ(pipe.Drain(), "CWrenStockDriver::xSetInfoUserPass  User:alice\n");
}

// Lines added to a batch for stderr take the form DebugOutput gives them.
TEST(DebugOutput, LinesAddedToABatchTakeTheFormOfAWholeWrite)
{
    for (const std::string text : {"plain", "a\r\nb\r\n", "x\n\n", "\r\n", "a\rb", "", "\xC6\xD6 GBK\r\n"}) {
        std::string batch = "before\n";
        AppendDebugOutputText(batch, text);
        EXPECT_EQ(batch, "before\n" + DebugOutputForm(text) + "\n") << text;
    }
}
