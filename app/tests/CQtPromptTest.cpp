// The message box of the driver: a server's message of a megabyte shows its
// head, marked as cut, and leaves one escaped line of bounded length on stderr.
#include "app/CQtPrompt.h"

#include "settings/CSettingsManager.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QMessageBox>
#include <gtest/gtest.h>

TEST(CQtPrompt, AServersLongMessageShowsItsHeadAndLogsOneEscapedLine)
{
    CTempProgramFolder home;
    CSettingsManager settings{"CHS"};
    CQtPrompt prompt(settings, [] { return QStringLiteral("box"); });
    const std::string text = "message-7303\r\n2026-12-14 20:40:00 forged\x1B[2J" + std::string(1 << 20, 'm');
    testing::internal::CaptureStderr();
    prompt.ShowMessage(text);
    const std::string err = testing::internal::GetCapturedStderr();

    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMessageBox*>(widget))
            box = found;
    ASSERT_NE(box, nullptr);
    const QString shown = box->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("message-7303\r\n2026-12-14 20:40:00 forged")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…（已截断）"))) << shown.right(20).toStdString();
    EXPECT_LE(shown.size(), 4096 + 6);
    box->close();

    EXPECT_EQ(err.find("forged"), err.rfind("forged")) << err.substr(0, 2000);
    EXPECT_NE(err.find("message-7303\\r\\n2026-12-14 20:40:00 forged\\x1B[2J"), std::string::npos)
        << err.substr(0, 2000);
    EXPECT_EQ(err.find('\x1B'), std::string::npos);
    EXPECT_LT(err.size(), 1024u);
}
