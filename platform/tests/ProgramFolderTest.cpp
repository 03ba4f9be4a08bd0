#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(ProgramFolder, HomeVariableWinsAndLosesTrailingSlash)
{
    const char* saved = std::getenv("TICKPUMP_HOME");
    std::string keep = saved ? saved : "";
    setenv("TICKPUMP_HOME", "/tmp/tp-home/", 1);
    EXPECT_EQ(platform::ProgramFolder(), "/tmp/tp-home");
    unsetenv("TICKPUMP_HOME");
    auto exe = platform::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(platform::ProgramFolder(), exe.substr(0, exe.rfind('/')));
    if (saved)
        setenv("TICKPUMP_HOME", keep.c_str(), 1);
}
