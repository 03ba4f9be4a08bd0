#include "foundation/core/Prompt.h"

#include "foundation/core/DebugOutput.h"

#include <gtest/gtest.h>
#include <string>

// Without a prompt installed a message goes to stderr on one line: a text a
// server chose can neither end the line nor send the terminal a control, of
// C0 or of UTF-8.
TEST(Prompt, TheFallbackWritesItsTextEscapedOnOneLine)
{
    SetPrompt(nullptr);
    ::testing::internal::CaptureStderr();
    GetPrompt().ShowMessage("shown-7735 a\r\n2026-01-01 00:00:00 forged\xC2\x85"
                            "2026 \x1b[2J\xE2\x80\xA8.\r\n");
    EXPECT_TRUE(GetPrompt().AskYesNo("asked-7735 b\xC2\x9B"
                                     "2J"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[TICKPUMP]-[prompt]: shown-7735 a\\r\\n2026-01-01 00:00:00 forged\\xC2\\x852026 "
                   "\\x1B[2J\\xE2\\x80\\xA8.\n"
                   "[TICKPUMP]-[prompt]: asked-7735 b\\xC2\\x9B2J (answered yes)\n");
}

// The traditional table's Big5 text ("正在重啟程序") goes to stderr in GBK, as
// every line of the program does.
TEST(Prompt, TheFallbackWritesATextOfEitherPageInGbk)
{
    SetPrompt(nullptr);
    ::testing::internal::CaptureStderr();
    GetPrompt().ShowMessage(CodedText("\xa5\xbf\xa6\x62\xad\xab\xb1\xd2\xb5\x7b\xa7\xc7", CodePage::Big5));
    GetPrompt().ShowMessage("\xc7\xeb"); // 请, the program's own
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              DebugOutputForm("[TICKPUMP]-[prompt]: \xd5\xfd\xd4\xda\xd6\xd8\x86\xa2\xb3\xcc\xd0\xf2") +
                  "\n" + DebugOutputForm("[TICKPUMP]-[prompt]: \xc7\xeb") + "\n");
}
