// The about box: its texts from the language table with the host's name, the
// protocol version in hexadecimal ("304"), the build number, and the button.
#include "app/CAboutDlg.h"

#include "app/tests/ShellTestSupport.h"
#include "foundation/core/CVersionInfo.h"
#include "platform/ProgramFolder.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace app_test;

TEST(CAboutDlg, TextsWithoutHostInformation)
{
    CSettingsManager settings("CHS");
    CAboutDlg about(settings);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于WrenTrader驱动"));
    EXPECT_EQ(about.OkButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(about.OkButton()->objectName(), "1013");
    EXPECT_EQ(about.Control(1120)->text(), QStringLiteral("【产品名称】 WrenTrader驱动\n\n【文件路径】\n"));
    // The path as this system spells it: on a case-sensitive file system an
    // upper-cased path names another file.
    EXPECT_EQ(about.Control(1121)->text(), QFile::decodeName(platform::ExecutablePath().c_str()));
    const QString version = QString::fromStdString(CVersionInfo().GetProductVersionText());
    ASSERT_FALSE(version.isEmpty());
    EXPECT_EQ(about.Control(1119)->text(),
              QStringLiteral("【程序版本】 V%1\n【通信版本】 304\n【编译版本】 20131212").arg(version));
    EXPECT_TRUE(about.Control(1122)->text().startsWith("COMPILE TIME: "));
    EXPECT_EQ(about.Control(1122)->text(), about.Control(1122)->text().toUpper());
    EXPECT_EQ(about.Control(1), nullptr);
}

TEST(CAboutDlg, NamesTheHostAndClosesWithItsButton)
{
    CSettingsManager settings("CHS");
    settings.SetHostInfo(1, Gbk("鹪鹩交易"));
    CAboutDlg about(settings);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于鹪鹩交易驱动"));
    EXPECT_TRUE(about.Control(1120)->text().startsWith(QStringLiteral("【产品名称】 鹪鹩交易驱动")));
    EXPECT_TRUE(about.isModal());
    about.open();
    EXPECT_TRUE(about.isVisible());
    QTest::mouseClick(about.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}
