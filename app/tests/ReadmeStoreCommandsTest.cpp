// The README's commands that read the node store, run as a person runs them in
// a program folder whose store the driver left after a clean end: each shows
// the files the store keeps.
#include "app/tests/AppTestSupport.h"
#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodePath.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

// Every code span of the README that runs sqlite3 on the store, its line breaks as blanks.
QStringList StoreCommands()
{
    QFile readme(QStringLiteral(TP_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(readme.readAll());
    // Fenced blocks hold commands of their own, and their backticks would pair with the spans'.
    static const QRegularExpression fence(QStringLiteral("```[^\\n]*\\n.*?```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    text.remove(fence);
    QStringList found;
    static const QRegularExpression span(QStringLiteral("`([^`]+)`"));
    for (auto it = span.globalMatch(text); it.hasNext();) {
        QString command = it.next().captured(1).simplified();
        if (command.startsWith(QLatin1String("sqlite3 data/data.st ")))
            found << command;
    }
    return found;
}

} // namespace

TEST(ReadmeStoreCommands, ShowWhatTheStoreKeeps)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "sqlite3 is not installed (scripts/deps installs it)";
    const QStringList commands = StoreCommands();
    ASSERT_GE(commands.size(), 2) << "the README lists and counts the store's files";

    CProgramFolder home;
    // A node its server marks to be kept, and one that lives in memory only.
    home.store.SetDataByPath(NodePath{4, 515, 7}, 1, 1, NodeFlagPersistent, 0, "kept", 0);
    home.store.SetDataByPath(NodePath{4, 515, 8}, 1, 1, NodeFlagInMemory, 0, "memory", 0);
    home.store.Release(); // the driver's clean end

    for (const QString& command : commands) {
        QProcess run;
        run.setWorkingDirectory(QString::fromStdString(home.Path()));
        run.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
        ASSERT_TRUE(run.waitForFinished(60000)) << command.toStdString();
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        EXPECT_EQ(run.exitCode(), 0) << command.toStdString() << ": "
                                     << run.readAllStandardError().toStdString();
        EXPECT_FALSE(out.trimmed().isEmpty()) << command.toStdString();
        EXPECT_FALSE(out.contains(QLatin1String("\\8\\")))
            << command.toStdString() << ": " << out.toStdString();
        if (command.contains(QLatin1String("count("))) {
            EXPECT_GT(out.section(QLatin1Char('|'), 0, 0).toInt(), 0)
                << command.toStdString() << ": " << out.toStdString();
        } else {
            EXPECT_TRUE(out.contains(QLatin1String("\\4\\515\\7\\node.info")))
                << command.toStdString() << ": " << out.toStdString();
        }
    }
}
