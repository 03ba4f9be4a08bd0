// Runs GoogleTest inside a Qt application object. Tests that need an event loop
// spin it themselves (QTest::qWait, QEventLoop with a bounded timer).
#include "foundation/thread/CThreadMark.h"
#include "testsupport/ScopedVariable.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <string>

#ifdef TP_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// Leaves out the tests TP_GTEST_SKIP names (GoogleTest's patterns, separated
// by ':'), whatever filter the command line gave: a run that cannot take some
// tests (scripts/test --sanitize thread: those that start a program) keeps
// them out of a program that CTest runs suite by suite. A listing of the
// tests (CTest's registration) still lists them all.
void SkipNamedTests()
{
    const QByteArray skip = qgetenv("TP_GTEST_SKIP");
    if (skip.isEmpty() || GTEST_FLAG_GET(list_tests))
        return;
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    filter += skip.toStdString();
    GTEST_FLAG_SET(filter, filter);
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything starts a thread: the tests only replace variables.
    PresetTestVariables();
    // A machine without a display must never hang a test on a window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    SkipNamedTests();
    TestApplication app(argc, argv);
    // The tests call the sessions and services on this thread, as the
    // program does on its user-interface thread.
    UiThread().Mark();
    return RUN_ALL_TESTS();
}
