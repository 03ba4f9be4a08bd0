#include "settings/CLngTable.h"

#include "SettingsTestSupport.h"
#include "settings/CFuncs.h"
#include "settings/CSettingsManager.h"
#include "settings/LngResource.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const char* kTwoSections = R"xml(<L>
  <Alpha><T ID="One" C="first"/><T ID="one" C="later"/><T ID="Amp" C="Copy(&C)"/><T ID="Empty" C=""/></Alpha>
  <Beta><T ID="Gone" C="x"/></Beta>
  <BETA><T ID="Kept" C="y"/></BETA>
  <Gamma><X ID="AnyTag" C="z"/><T ID="NoText"/><T ID="Break" C="a\r\nb"/></Gamma>
</L>)xml";

} // namespace

TEST(CLngTable, LaterKeysAndSectionsWinAndCaseNeverMatters)
{
    CLngTable table;
    ASSERT_TRUE(table.Load(kTwoSections));
    EXPECT_EQ(table.Find("alpha", "ONE"), "later");
    // A later section of the same name replaces the earlier one as a whole.
    EXPECT_EQ(table.Find("Beta", "Gone"), "Gone");
    EXPECT_EQ(table.Find("beta", "kept"), "y");
    EXPECT_EQ(table.Find("Gamma", "AnyTag"), "z");
}

TEST(CLngTable, MissingOrEmptyTextGivesTheKeyAsWritten)
{
    CLngTable table;
    ASSERT_TRUE(table.Load(kTwoSections));
    EXPECT_EQ(table.Find("Alpha", "NoSuchKey"), "NoSuchKey");
    EXPECT_EQ(table.Find("NoSuchSection", "One"), "One");
    EXPECT_EQ(table.Find("Alpha", "Empty"), "Empty");
    EXPECT_EQ(table.Find("Gamma", "NoText"), "NoText");
}

TEST(CLngTable, KeepsBareAmpersandAndMakesLineBreaks)
{
    CLngTable table;
    ASSERT_TRUE(table.Load(kTwoSections));
    EXPECT_EQ(table.Find("Alpha", "Amp"), "Copy(&C)");
    EXPECT_EQ(table.Raw("Gamma", "Break"), "a\\r\\nb");
    EXPECT_EQ(table.Find("Gamma", "Break"), "a\r\nb");
}

TEST(CLngTable, TextThatDoesNotParseLeavesTheTableEmpty)
{
    CLngTable table;
    EXPECT_FALSE(table.Load("<L><A><T ID=\"x\" C=\"y\"/></A"));
    EXPECT_TRUE(table.Empty());
    EXPECT_EQ(table.Find("A", "x"), "x");
}

TEST(CLngTable, UpperCasesOnlyAsciiLettersSoMultiByteTextStaysWhole)
{
    std::string gbk = Gbk("关闭a");
    auto upper = CFuncs::ToUpper(gbk);
    EXPECT_EQ(upper.substr(0, upper.size() - 1), gbk.substr(0, gbk.size() - 1));
    EXPECT_EQ(upper.back(), 'A');
    EXPECT_EQ(CFuncs::ToUpper("Filter varrant{}"), "FILTER VARRANT{}");
}

// The tables compiled into the program, looked up as the pages do.
TEST(CSettingsManagerLng, AnswersTheSimplifiedTable)
{
    CSettingsManager settings("CHS");
    EXPECT_EQ(settings.FindLngText("StatusDlg", "NoSuchKey"), "NoSuchKey");
    EXPECT_EQ(settings.FindLngText("SETTINGS", "parseservicexmlfailed"), Gbk("更新服务列表发生错误！"));
    EXPECT_EQ(settings.FindLngText("W_Download", "DownCueText"),
              Gbk("提示:\r\n盘中下载数据可能影响行情速度,建议盘后下载."));
    EXPECT_EQ(settings.FindLngText("M_Log", "(&)Copy to clipboard"), Gbk("日志内容复制到粘贴板(&C)"));
    EXPECT_EQ(settings.FindLngText("TICKPUMPDlg", "Title"), Gbk("鹪鹩驱动 V%s"));
    EXPECT_EQ(settings.FindLngText("TICKPUMPDlg", "CloseWnd"), Gbk("关闭%s驱动主窗口(&C)"));
    EXPECT_EQ(settings.FindLngText("w_signinfo", "Filter varrant"),
              Gbk("拒绝接收权证资料(权证商品总数庞大)"));
}

// Mended: check box 1095 of product 61's sign-in page read "过滤权证". Every
// caption the pages' tables give a control, a column, a menu item or a
// window, in the simplified table, is the text written there.
TEST(CSettingsManagerLng, EveryCaptionOfThePagesIsTheTextTheirTablesGive)
{
    struct Caption
    {
        const char* section;
        const char* key;
        const char* text; // UTF-8
    };
    static const Caption kCaptions[] = {
        // The sign-in page.
        {"W_SignInfo", "User:", "用户名："},
        {"W_SignInfo", "Password:", "密码："},
        {"W_SignInfo", "Save user", "保存用户名"},
        {"W_SignInfo", "Save password", "保存密码"},
        {"W_SignInfo", "Auto logon", "自动登录"},
        {"W_SignInfo", "Auto hide", "自动隐藏"},
        {"W_SignInfo", "Logon", "登录"},
        {"W_SignInfo", "Reg", "注册"},
        {"W_SignInfo", "Special setting", "特殊设定"},
        {"W_SignInfo", "Filter varrant", "拒绝接收权证资料(权证商品总数庞大)"},
        {"StatusDlg", "SignOut", "断开"},
        {"SignInfoDlg", "SignIn", "登录"},
        // The status page: its columns and its menu.
        {"StatusDlg", "ListCol1", "服务"},
        {"StatusDlg", "ListCol2", "状态"},
        {"StatusDlg", "ListCol3", "速度(人数)"},
        {"StatusDlg", "ListCol4", "备注"},
        {"StatusDlg", "Default", "自动启动"},
        {"StatusDlg", "CancelDefault", "取消自动启动(&C)"},
        {"M_Status", "(&)Start", "启动(&S)"},
        {"M_Status", "S(&)top", "停止(&T)"},
        {"M_Status", "T(&)est speed", "测试所有服务器速度(&E)"},
        {"M_Status", "(&)Update service list", "重取服务器列表(&U)"},
        {"M_Status", "Set (&)Default", "设置为自动启动(&D)"},
        // The log page: its columns and its menu.
        {"LogInfoDlg", "ListCol1", "时间"},
        {"LogInfoDlg", "ListCol2", "事件"},
        {"M_Log", "(&)Copy to clipboard", "日志内容复制到粘贴板(&C)"},
        {"M_Log", "(&)Save to file", "日志内容保存为文件...(&S)"},
        // The proxy and port pages.
        {"W_Proxy", "No proxy:", "不使用代理"},
        {"W_Proxy", "Apply", "保存设置"},
        {"PortDlg", "CurrentPort", "现有端口："},
        {"PortDlg", "ChoosePort", "选择端口：(多个端口用分号;隔开)"},
        {"PortDlg", "SettingButton", "保存设置"},
        // The message window.
        {"InterfaceDlg", "Title", "信息接收窗口"},
        {"W_Interface", "AutoHide", "靠近屏幕边缘自动隐藏"},
        {"InfoDlg", "ListDateCol1", "日期（信息数）"},
        {"InfoDlg", "ListTitleCol1", "标题"},
        {"M_Info", "SetOld", "标记为已读(&O)"},
        {"M_Info", "SetNew", "标记为未读(&N)"},
        {"M_InfoMain", "SetOld", "标记为已读(&O)"},
        {"M_InfoMain", "SetNew", "标记为未读(&N)"},
        // The download page: its controls, its list and its menu.
        {"W_Download", "Tick", "当日分笔数据"},
        {"W_Download", "Min1", "1分钟数据"},
        {"W_Download", "Min5", "5分钟数据"},
        {"W_Download", "Day", "日线数据"},
        {"W_Download", "Split", "除权数据"},
        {"W_Download", "Fina", "财务数据"},
        {"W_Download", "Chip", "股票筹码资料"},
        {"W_Download", "F10Data", "F10基本资料"},
        {"W_Download", "MonthData", "月营收资料"},
        {"W_Download", "TWFgnDataForTW", "主力库存资料"},
        {"W_Download", "DownCueText", "提示:\r\n盘中下载数据可能影响行情速度,建议盘后下载."},
        {"W_Download", "BtnDownload", "开始下载"},
        {"W_Download", "BtnStop", "停止下载"},
        {"W_Download", "DataManage", "数据维护"},
        {"W_Download", "ClearData", "清除本地数据"},
        {"W_Download", "ClearDrvData", "清除驱动数据"},
        {"W_Download", "BtnUpgrade", "手动升级"},
        {"W_Download", "BtnViewLastAdForTW", "查看最新公告"},
        {"DownloadDlg", "Service", "服务"},
        {"M_DownList", "(&)Refresh", "刷新列表(&R)"},
        // The tray menu.
        {"M_SysTray", "(&)Open main window", "打开主窗口(&O)"},
        {"M_SysTray", "(&)Show message windows", "显示信息接收窗口(&S)"},
    };
    CSettingsManager settings("CHS");
    testing::internal::CaptureStderr(); // a regional key's stand-in is logged
    for (const Caption& caption : kCaptions)
        EXPECT_EQ(settings.FindLngText(caption.section, caption.key), Gbk(caption.text))
            << caption.section << " / " << caption.key;
    testing::internal::GetCapturedStderr();
}

// Mended: a key missing in the table of the language showed as the key itself
// (product 61's download page showed "BtnViewLastAdForTW" in the simplified
// language, whose table has no text for it). The other table's text stands
// in, in the encoding of the language's own table, and is logged once.
TEST(CSettingsManagerLng, AKeyMissingInTheLanguagesTableTakesTheOtherTablesText)
{
    CSettingsManager simplified("CHS");
    const std::vector<std::pair<std::string, std::string>> regionalOnly = {
        {"W_Download", "BtnViewLastAdForTW"}, {"StatusDlg", "Percent4ForTW"}, {"TICKPUMPDlg", "ToolTip"}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(simplified.FindLngText("W_Download", "BtnViewLastAdForTW"), Gbk("查看最新公告"));
    EXPECT_EQ(simplified.FindLngText("StatusDlg", "Percent4ForTW"), Gbk("爆满"));
    EXPECT_EQ(simplified.FindLngText("TICKPUMPDlg", "ToolTip"), Gbk("行情驱动"));
    EXPECT_EQ(simplified.FindLngText("downloaddlg", "downonefinishedfortw"),
              Gbk("下载 %s - %s数据 资料完成。"));
    for (int again = 0; again < 3; ++again)
        EXPECT_EQ(simplified.FindLngText("w_download", "btnviewlastadfortw"), Gbk("查看最新公告"));
    const std::string log = testing::internal::GetCapturedStderr();
    for (const auto& [section, key] : regionalOnly) {
        const std::string name = CFuncs::ToUpper(section) + "/" + CFuncs::ToUpper(key);
        const auto first = log.find(name);
        EXPECT_NE(first, std::string::npos) << name << " is logged\n" << log;
        EXPECT_EQ(log.find(name, first + 1), std::string::npos) << name << " is logged once\n" << log;
    }
    // A text of the language's own table stays its own; a key neither table
    // has still shows itself.
    EXPECT_EQ(simplified.FindLngText("Common", "stopped"), Gbk("已停止"));
    EXPECT_EQ(simplified.FindLngText("StatusDlg", "NoSuchKey"), "NoSuchKey");

    // The traditional table has every key: its own Big5 texts answer.
    CSettingsManager traditional("CHT");
    EXPECT_EQ(traditional.FindLngText("StatusDlg", "Percent4ForTW"), Big5("爆滿"));
    EXPECT_EQ(traditional.FindLngText("StatusDlg", "NoSuchKey"), "NoSuchKey");
}

TEST(CSettingsManagerLng, AnswersTheTraditionalTableInBig5)
{
    CSettingsManager settings("CHT");
    EXPECT_EQ(settings.GetLanguage(), "CHT");
    EXPECT_EQ(settings.FindLngText("Upgrade", "ReStartFailure"),
              Big5("軟件自動升級失敗，為了您正常查收行情，請重啟軟件完成升級!"));
    EXPECT_EQ(settings.FindLngText("Upgrade", "Close3"), Big5("程序已關閉，即將重啟..."));
    EXPECT_EQ(settings.FindLngText("DownloadDlg", "DownOneFinishedForTW"),
              Big5("下載 %s - %s數據 資料完成。"));
    EXPECT_EQ(settings.FindLngText("StatusDlg", "Percent4ForTW"), Big5("爆滿"));
    EXPECT_EQ(settings.FindLngText("W_Download", "BtnViewLastAdForTW"), Big5("查看最新公告"));
    EXPECT_NE(settings.FindLngText("TICKPUMPDlg", "ToolTip"), "ToolTip");
}

TEST(CSettingsManagerLng, GetLngTextBuildsTheProcessObjectOnFirstUse)
{
    auto text = CSettingsManager::GetLngText("Common", "stopped");
    EXPECT_NE(text, "stopped");
    EXPECT_EQ(text, CSettingsManager::GetInstance().FindLngText("Common", "stopped"));
}

TEST(CSettingsManagerLng, MissingResourceGivesKeysAndLogsFindResource)
{
    CSettingsManager settings("CHS");
    testing::internal::CaptureStderr();
    EXPECT_EQ(settings.LoadLNGFileFrom({}, "CHS"), 0);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("FindResource LNGFILE failed."), std::string::npos) << log;
    EXPECT_EQ(settings.FindLngText("Common", "stopped"), "stopped");
}

TEST(CSettingsManagerLng, BrokenOrForeignArchiveGivesAnEmptyTable)
{
    CSettingsManager settings("CHS");
    std::string zip(LngResourceZip());
    testing::internal::CaptureStderr();
    // Entry names match exactly: a lower-case language finds nothing.
    EXPECT_EQ(settings.LoadLNGFileFrom(zip, "chs"), 0);
    EXPECT_EQ(settings.FindLngText("Common", "stopped"), "stopped");
    // Every truncated prefix of the archive fails cleanly or loads the whole table.
    for (std::size_t n = 0; n < zip.size(); n += 97)
        settings.LoadLNGFileFrom(std::string_view(zip).substr(0, n), "CHS");
    std::string garbage(zip.size(), '\x50');
    EXPECT_EQ(settings.LoadLNGFileFrom(garbage, "CHS"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(settings.LoadLNGFileFrom(zip, "CHS"), 1);
    EXPECT_NE(settings.FindLngText("Common", "stopped"), "stopped");
}

TEST(CSettingsManagerLng, LoadingLeavesNothingInTheProgramFolder)
{
    TempProgramFolder folder;
    // A planted table in the folder is never read: the texts come from memory.
    {
        QFile planted(QString::fromStdString(folder.File("TPDRVCHS.XML")));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("<L><Common><T ID=\"stopped\" C=\"planted\"/></Common></L>");
    }
    CSettingsManager settings("CHS");
    EXPECT_NE(settings.FindLngText("Common", "stopped"), "planted");
    EXPECT_EQ(QDir(QString::fromStdString(folder.Path())).entryList(QDir::Files | QDir::NoDotAndDotDot),
              QStringList{"TPDRVCHS.XML"});
}
