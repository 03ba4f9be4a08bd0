// The tests' environment keeps its shape while they run: other threads read it
// (the log thread, Qt, the C library's time zone), and a variable added or
// removed under them frees or moves the table they read.
#include "testsupport/ScopedVariable.h"

#include "testsupport/ScopedZone.h"
#include "testsupport/TempFolder.h"

#include <QProcessEnvironment>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

qsizetype VariableCount()
{
    return QProcessEnvironment::systemEnvironment().keys().size();
}

std::string Value(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "(not set)";
}

} // namespace

TEST(CScopedVariable, TheTestsHelpersOnlyReplaceValues)
{
    const qsizetype count = VariableCount();
    const std::string home = Value("TICKPUMP_HOME");
    const std::string zone = Value("TZ");
    const std::string runtime = Value("XDG_RUNTIME_DIR");
    {
        CTempProgramFolder folder;
        CScopedZone taipei("Asia/Taipei");
        CScopedVariable noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
        CScopedVariable web("TICKPUMP_WEB_BASE", "http://127.0.0.1:1");
        EXPECT_EQ(Value("TICKPUMP_HOME"), folder.Path());
        EXPECT_EQ(Value("TZ"), "Asia/Taipei");
        EXPECT_EQ(Value("XDG_RUNTIME_DIR"), "") << "what its readers take as not set";
        EXPECT_EQ(VariableCount(), count);
    }
    EXPECT_EQ(VariableCount(), count);
    EXPECT_EQ(Value("TICKPUMP_HOME"), home);
    EXPECT_EQ(Value("TZ"), zone);
    EXPECT_EQ(Value("XDG_RUNTIME_DIR"), runtime);
}

TEST(CScopedVariable, AVariableTheTestMainDoesNotSetIsRefused)
{
    EXPECT_DEATH(CScopedVariable("TICKPUMP_NOT_A_TEST_VARIABLE", "x"),
                 "not among the variables the test main sets");
}
