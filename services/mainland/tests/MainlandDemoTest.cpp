// scripts/demo in its bounded mode on the built tree: quotesim serving the
// mainland markets, the portal naming it, hostsim starting tickpump and
// signing the user in; the demo ends by itself once hostsim printed the
// decoded mainland quotes, and the driver quits with status 0.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#if defined(DEMO_SCRIPT) && defined(DEMO_BUILD_DIR)

TEST(MainlandDemo, EndsByItselfOnceTheDecodedMainlandQuotesWerePrinted)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DEMO_PREBUILT", "1");
    environment.insert("BUILD_DIR", DEMO_BUILD_DIR);
    environment.insert("TICKPUMP_HOME", home.path()); // kept: the test reads the logs
    environment.insert("DEMO_MS", "90000");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess demo;
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start("bash", {DEMO_SCRIPT});
    ASSERT_TRUE(demo.waitForFinished(110000)) << demo.readAll().toStdString();
    const QString output = QString::fromUtf8(demo.readAll());
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0) << output.toStdString();

    EXPECT_TRUE(output.contains("the demo saw the mainland quotes")) << output.toStdString();
    // A clean quit writes nothing to the error log. Every error line goes to
    // the ordinary log as well (the server list switches it on), in order:
    // none of them may follow the quit's line there.
    QFile errors(home.filePath("log/tickpump_error.inf"));
    QFile lines(home.filePath("log/tickpump_log.inf"));
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    const QByteArray ordinary = lines.readAll();
    const qsizetype quitAt = ordinary.indexOf("the host ended or asked the driver to quit");
    ASSERT_GE(quitAt, 0) << ordinary.toStdString();
    const QByteArray sinceQuit = ordinary.mid(quitAt);
    if (errors.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : errors.readAll().split('\n')) {
            const QByteArray text = line.trimmed();
            if (!text.isEmpty() && !text.startsWith("----")) {
                EXPECT_FALSE(sinceQuit.contains(text)) << "written at the quit: " << text.toStdString();
            }
        }
    }
    // The quit ends the driver at once (a secret store that is not there is
    // not asked again at the quit: CSettingsManagerTest holds that), and the
    // demo ends with the driver's log, every line readable in the terminal.
    // The bound holds on a machine loaded past its cores and stays below the
    // 5 s a store asked again can wait for its answer.
    const auto quit = QRegularExpression("ended (\\d+) ms after the quit").match(output);
    ASSERT_TRUE(quit.hasMatch()) << output.toStdString();
    EXPECT_LT(quit.captured(1).toInt(), 4000) << output.toStdString();
    EXPECT_FALSE(output.contains("still runs")) << output.toStdString();
    EXPECT_TRUE(output.contains("--- the end of the driver's log")) << output.toStdString();
    EXPECT_FALSE(output.contains(QChar(QChar::ReplacementCharacter))) << output.toStdString();
    EXPECT_FALSE(output.contains("\n\n\n")) << "no doubled blank lines";
    // The code table of the Shanghai market (303/1) with its stocks.
    EXPECT_TRUE(output.contains(QRegularExpression("frame 303/1, count \\d+"))) << output.toStdString();
    // The whole-market frame (302) of 513 or 514, a stock's values in its tags.
    EXPECT_TRUE(output.contains(QRegularExpression("frame 302/\\d+, count [1-9]"))) << output.toStdString();
    // 600000's last close as quotesim encoded it in the basic snapshot (0.001).
    QFile log(home.filePath("quotesim.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    double close = -1;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject l = QJsonDocument::fromJson(line).object();
        if (l["event"] == "mainland" && l["svc"] == 513 && l["node"] == "basic" && l["code"] == 600000) {
            close = l["close"].toDouble() / 1000;
            break;
        }
    }
    ASSERT_GE(close, 0);
    const auto stock =
        QRegularExpression("\n    F = 600000\n(?:    [DT] = \\d+\n)*    Y = ([0-9.]+)\n").match(output);
    ASSERT_TRUE(stock.hasMatch()) << output.toStdString();
    EXPECT_NEAR(stock.captured(1).toDouble(), close, 0.001);
}

#endif
