/*
 * Collects the report tool's path and the program's version details into one setup and passes it
 * to the platform's crash handler, so they are gathered at installation and not during a crash.
 */
#include "foundation/log/UnhandledExceptionReport.h"

#include "foundation/core/CVersionInfo.h"
#include "foundation/core/PathUtil.h"
#include "platform/CrashReport.h"

platform::CrashReportSetup UnhandledExceptionReportSetup()
{
    platform::CrashReportSetup setup;
    setup.toolPath = ProgramPath("\\DovaZov.exe");
    CVersionInfo own;
    own.GetStringValue("CompanyName", &setup.companyName);
    own.GetStringValue("ProductName", &setup.productName);
    own.GetStringValue("FileDescription", &setup.fileDescription);
    // Both versions have four parts, copied in the same order.
    for (std::size_t i = 0; i < 4; ++i) {
        setup.fileVersion[i] = own.FileVersion()[i];
        setup.productVersion[i] = own.ProductVersion()[i];
    }
    return setup;
}

int InstallUnhandledExceptionReport()
{
    return platform::InstallCrashHandler(UnhandledExceptionReportSetup()) ? 1 : 0;
}
