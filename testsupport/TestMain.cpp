// Runs GoogleTest inside a Qt application object. Tests that need an event loop
// spin it themselves (QTest::qWait, QEventLoop with a bounded timer).
#include "foundation/thread/CThreadMark.h"
#include "testsupport/ScopedVariable.h"

#include <QByteArray>
#include <gtest/gtest.h>

#ifdef TP_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    // Before anything starts a thread: the tests only replace variables.
    PresetTestVariables();
    // A machine without a display must never hang a test on a window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    // The tests call the sessions and services on this thread, as the
    // program does on its user-interface thread.
    UiThread().Mark();
    return RUN_ALL_TESTS();
}
