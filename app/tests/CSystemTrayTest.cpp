// The tray icon and its menu: the window shown where there is no tray, the
// menu's texts with and without the host's information, the grey message
// item, the double click, the commands, and the tip cut at a character.
#include "app/CSystemTray.h"

#include "app/tests/ShellTestSupport.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

class CSystemTrayFixture : public ::testing::Test
{
protected:
    QString Text(int command) { return tray.MenuItem(command)->text(); }

    CSettingsManager settings{"CHS"};
    CRecordingOwner owner;
    CSystemTray tray{settings, owner};
};

} // namespace

TEST_F(CSystemTrayFixture, WithoutATrayTheMainWindowIsShown)
{
    EXPECT_FALSE(tray.Create(Gbk("鹪鹩驱动 V1.0"), DriverIcon(), false));
    EXPECT_FALSE(tray.IsIconAdded());
    EXPECT_EQ(owner.shown, 1);
    EXPECT_TRUE(owner.visible);
    EXPECT_EQ(tray.TooltipText(), Gbk("鹪鹩驱动 V1.0"));
}

TEST_F(CSystemTrayFixture, MenuTextsWithoutHostInformation)
{
    for (bool visible : {false, true}) {
        owner.visible = visible;
        tray.OnTrayNotify(CSystemTray::TrayMouse::RightButtonDown);
        EXPECT_EQ(Text(CSystemTray::kCmdToggleMainWnd), QStringLiteral("打开主窗口(&O)")) << visible;
        EXPECT_EQ(Text(CSystemTray::kCmdShowMsgWnd), QStringLiteral("显示信息接收窗口(&S)"));
        EXPECT_EQ(tray.TrayMenu().defaultAction(), tray.MenuItem(CSystemTray::kCmdToggleMainWnd));
    }
}

TEST_F(CSystemTrayFixture, MenuTextsWithTheHostsName)
{
    settings.SetHostInfo(1, Gbk("鹪鹩交易"));
    owner.visible = true;
    tray.OnTrayNotify(CSystemTray::TrayMouse::RightButtonDown);
    EXPECT_EQ(Text(CSystemTray::kCmdToggleMainWnd), QStringLiteral("关闭鹪鹩交易驱动主窗口(&C)"));
    owner.visible = false;
    tray.OnTrayNotify(CSystemTray::TrayMouse::RightButtonDown);
    EXPECT_EQ(Text(CSystemTray::kCmdToggleMainWnd), QStringLiteral("打开鹪鹩交易驱动主窗口(&O)"));
    EXPECT_EQ(tray.TrayMenu().defaultAction(), tray.MenuItem(CSystemTray::kCmdToggleMainWnd));
    // The menu also refreshes itself whenever it is about to open.
    owner.visible = true;
    emit tray.TrayMenu().aboutToShow();
    EXPECT_EQ(Text(CSystemTray::kCmdToggleMainWnd), QStringLiteral("关闭鹪鹩交易驱动主窗口(&C)"));
}

TEST_F(CSystemTrayFixture, MessageItemIsGreyUnlessGroupInformationRuns)
{
    tray.OnTrayNotify(CSystemTray::TrayMouse::RightButtonDown);
    EXPECT_FALSE(tray.MenuItem(CSystemTray::kCmdShowMsgWnd)->isEnabled()); // no such service
    CBaseService* groupInfo = AddGroupInfoService(settings);
    tray.OnTrayNotify(CSystemTray::TrayMouse::RightButtonDown);
    EXPECT_FALSE(tray.MenuItem(CSystemTray::kCmdShowMsgWnd)->isEnabled()); // not running
    groupInfo->Start();
    tray.OnTrayNotify(CSystemTray::TrayMouse::RightButtonDown);
    EXPECT_TRUE(tray.MenuItem(CSystemTray::kCmdShowMsgWnd)->isEnabled());
    groupInfo->Stop();
    tray.OnTrayNotify(CSystemTray::TrayMouse::RightButtonDown);
    EXPECT_FALSE(tray.MenuItem(CSystemTray::kCmdShowMsgWnd)->isEnabled());
}

TEST_F(CSystemTrayFixture, DoubleClickAndCommandsShowAndHide)
{
    tray.OnTrayNotify(CSystemTray::TrayMouse::LeftDoubleClick);
    EXPECT_TRUE(owner.visible);
    tray.OnTrayNotify(CSystemTray::TrayMouse::LeftDoubleClick);
    EXPECT_FALSE(owner.visible);
    tray.OnTrayNotify(CSystemTray::TrayMouse::Other);
    EXPECT_EQ(owner.shown + owner.hidden, 2);

    tray.MenuItem(CSystemTray::kCmdToggleMainWnd)->trigger();
    EXPECT_TRUE(owner.visible);
    tray.MenuItem(CSystemTray::kCmdToggleMainWnd)->trigger();
    EXPECT_FALSE(owner.visible);
    tray.OnShowMsgWnd();
    EXPECT_EQ(owner.messageWindowShown, 1);
    EXPECT_EQ(tray.MenuItem(12345), nullptr);
}

// Mended: the tip was copied into its 128-byte field unchecked; it is cut to
// 127 bytes, never inside a two-byte character.
TEST(CSystemTray, TipIsCutAtACharacterBoundary)
{
    const std::string ascii(126, 'a');
    const std::string twoByte = Gbk("驱");
    ASSERT_EQ(twoByte.size(), 2u);
    struct Case
    {
        std::string tip;
        std::size_t kept;
    };
    const Case cases[] = {
        {ascii + twoByte, 126}, // 128 bytes: the character would be split
        {ascii + "b", 127},     // exactly 127
        {ascii + "bc", 127},    // one byte too many
        {std::string(125, 'a') + twoByte, 127},
        {Gbk("鹪鹩驱动"), 8},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutTipText(c.tip, CSystemTray::kMaxTipBytes), c.tip.substr(0, c.kept)) << c.tip.size();
    // A long tip of two-byte characters only: 63 of them.
    std::string chinese;
    for (int i = 0; i < 80; ++i)
        chinese += twoByte;
    EXPECT_EQ(CutTipText(chinese, 127).size(), 126u);

    CSettingsManager settings("CHS");
    CRecordingOwner owner;
    CSystemTray tray(settings, owner);
    tray.SetTooltipText(chinese);
    EXPECT_EQ(tray.TooltipText(), chinese.substr(0, 126));
}

TEST_F(CSystemTrayFixture, IconAddedWhereThereIsATray)
{
    ASSERT_TRUE(tray.Create(Gbk("鹪鹩驱动 V1.0"), DriverIcon(), true));
    EXPECT_TRUE(tray.IsIconAdded());
    EXPECT_EQ(owner.shown, 0); // the tray is the way to the window
    tray.SetTooltipText(Gbk("新的提示"));
    EXPECT_EQ(tray.TooltipText(), Gbk("新的提示"));
    tray.RemoveIcon();
    EXPECT_FALSE(tray.IsIconAdded());
}
