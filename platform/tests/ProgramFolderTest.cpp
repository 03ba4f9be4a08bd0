/*
 * Checks that the program folder comes from the environment variable, or without it from the
 * executable's path.
 */
#include "platform/ProgramFolder.h"

#include "testsupport/ScopedVariable.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(ProgramFolder, HomeVariableWinsAndLosesTrailingSlash)
{
    {
        CScopedVariable home("TICKPUMP_HOME", "/tmp/tp-home/");
        EXPECT_EQ(platform::ProgramFolder(), "/tmp/tp-home");
    }
    CScopedVariable unset("TICKPUMP_HOME", std::nullopt);
    auto exe = platform::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    // For "/opt/tp/run" the last slash is at 7, leaving "/opt/tp".
    EXPECT_EQ(platform::ProgramFolder(), exe.substr(0, exe.rfind('/')));
}
