/*
 * Checks, with TICKPUMP_HOME pointed at a temporary folder, which tool path, product name, first
 * version number and report folder the crash report setup yields.
 */
#include "foundation/log/UnhandledExceptionReport.h"

#include "platform/CrashReport.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/TempFolder.h"

#include <QByteArray>
#include <cstdlib>
#include <gtest/gtest.h>

TEST(UnhandledExceptionReport, StartsTheToolOfTheProgramFolderAndNamesTheProgram)
{
    CTempFolder home;
    CScopedVariable homeVariable("TICKPUMP_HOME", home.Path());
    // Built only after the variable is set, since the expected tool path lies inside the temporary
    // folder.
    auto setup = UnhandledExceptionReportSetup();
    EXPECT_EQ(setup.toolPath, home / "DovaZov.exe");
    EXPECT_EQ(setup.productName, "TICKPUMP");
    EXPECT_EQ(setup.productVersion[0], 1u);
    EXPECT_TRUE(setup.reportFolder.empty()); // the current folder
}
