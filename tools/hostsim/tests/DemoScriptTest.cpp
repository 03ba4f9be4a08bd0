// scripts/demo on the built tree with a DEMO_MS too short for any quote: the
// demo says that no quote arrived and ends with a status other than 0, rather
// than ending as a run that showed the quotes does.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#if defined(DEMO_SCRIPT) && defined(DEMO_BUILD_DIR)

// Mended: a run of 200 ms ended with status 0 and no word that the quotes it
// is there to show never came.
TEST(Demo, ARunTooShortForAnyQuoteSaysSoAndFails)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DEMO_PREBUILT", "1");
    environment.insert("BUILD_DIR", DEMO_BUILD_DIR);
    environment.insert("TICKPUMP_HOME", home.path());
    environment.insert("DEMO_MS", "200");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess demo;
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start("bash", {DEMO_SCRIPT});
    ASSERT_TRUE(demo.waitForFinished(60000)) << demo.readAll().toStdString();
    const QString output = QString::fromUtf8(demo.readAll());
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(demo.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("no quote arrived within DEMO_MS=200 ms")) << output.toStdString();
    EXPECT_FALSE(output.contains("the demo saw the mainland quotes")) << output.toStdString();
}

#endif
