// Runs GoogleTest inside a Qt application object. Tests that need an event loop
// spin it themselves (QTest::qWait, QEventLoop with a bounded timer).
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
    // A machine without a display must never hang a test on a window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
