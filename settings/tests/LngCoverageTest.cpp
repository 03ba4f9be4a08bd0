// Both language tables are complete: every section and key the program uses
// (found by walking the sources) and every one the tables must carry is in
// both, with the same printf placeholders, so a formatted text never misfires.
#include "foundation/core/CodedText.h"
#include "settings/CLngTable.h"
#include "settings/SettingsFile.h"
#include "settings/lng/Placeholders.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStringDecoder>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One section of the tables with the keys it must have. The two lists are checked differently: a
// key in the first must have text in both tables, one in the second must have text in the
// traditional table and none in the simplified one. A key belongs in one list only.
struct SectionKeys
{
    const char* section;
    std::vector<const char*> keys;            // in both tables
    std::vector<const char*> traditionalOnly; // the regional additions
};

// The sections and keys of both tables, in file order.
const std::vector<SectionKeys> kTableKeys = {
    {"Common", {"cannot connect", "reconnect", "stopped", "NameOrPassError"}, {}},
    {"W_About", {"OK"}, {}},
    {"W_Download",
     {"Tick",      "Min1",           "Min1ForTW",    "Min5",       "Min5ForTW",       "Day",
      "Split",     "Fina",           "FinaForTW",    "Chip",       "F10Data",         "MonthData",
      "TWFgnData", "TWFgnDataForTW", "BtnDownload",  "BtnStop",    "DataManage",      "DataManageForTW",
      "ClearData", "ClearDataForTW", "ClearDrvData", "BtnUpgrade", "BtnUpgradeForTW", "DownCueText"},
     {"BtnViewLastAdForTW"}},
    {"W_Interface", {"AutoHide"}, {}},
    {"W_Proxy",
     {"Type:", "No proxy:", "Address:", "AddressForTW:", "Port:", "PortForTW:", "User:", "Password:",
      "Apply"},
     {}},
    {"W_SignInfo",
     {"User:", "Password:", "Logon", "Reg", "Save user", "Save password", "Auto logon", "Auto hide",
      "Special setting", "Filter Varrant", "Retry Message"},
     {}},
    {"M_Log", {"(&)Copy to clipboard", "(&)Save to file"}, {}},
    {"M_Status", {"(&)Start", "S(&)top", "T(&)est speed", "(&)Update service list", "Set (&)Default"}, {}},
    {"M_DownList", {"(&)Refresh"}, {}},
    {"M_SysTray", {"(&)Open main window", "(&)Show message windows"}, {}},
    {"M_InfoMain", {"SetOld", "SetNew"}, {}},
    {"M_Info", {"SetOld", "SetNew"}, {}},
    {"AboutDlg", {"About %s driver", "Content", "ProductInfo", "VersionInfo"}, {}},
    {"DownloadDlg",
     {"Service",
      "MsgSignIn",
      "BtnDownload",
      "BtnPause",
      "BtnContinue",
      "DownPause",
      "MsgClose",
      "Tick",
      "Min1",
      "Min5",
      "Day",
      "Split",
      "Fina",
      "Chip",
      "TWFgnData",
      "DownOneFinished",
      "DownFinished",
      "DownStopByServer",
      "DownStopByUser",
      "DownloadHint",
      "MsgDelHint",
      "MsgDelHintForTW",
      "MsgDelDrvDataHint",
      "MsgDelDrvDataComplete",
      "MsgSignOut",
      "HintDelDrv",
      "MsgFailedDrv",
      "HintClose",
      "MsgFailedSys1",
      "HintDelSys",
      "MsgFailedSys2",
      "DowningF10",
      "DownF10Complete",
      "DowningMonth",
      "DownMonthComplete",
      "DownF10ServerClose",
      "DownF10TimeClose",
      "DownF10UserClose",
      "DownMonthServerClose",
      "DownMonthTimeClose",
      "DownMonthUserClose",
      "FirstLoginServer",
      "DownF10UnzipFailed",
      "DownMonthUnzipFailed"},
     {"DownOneFinishedForTW"}},
    {"FreeUserAuthHttp",
     {"FailedPass", "FailedStatus", "FailedTag", "FailedXML", "FailedLink", "FailedSignIn"},
     {}},
    {"TICKPUMPDlg",
     {"About", "Title", "WrenPath", "TabSignIn", "TabStatus", "TabProxy", "TabDownload", "TabLog", "TabPort",
      "CloseWnd", "OpenWnd", "Title1", "DriverName", "MsgNoServer", "MsgNoService", "MsgNoServiceForTW"},
     {"ToolTip"}},
    {"IGService", {"NewMsg"}, {}},
    {"InfoDlg", {"ListDateCol1", "ListTitleCol1"}, {}},
    {"InterfaceDlg", {"Title"}, {}},
    {"LogInfoDlg", {"ListCol1", "ListCol2", "MsgCopy", "SaveFilter", "MsgSaveFailed"}, {}},
    {"ProxyDlg", {"MsgAddrErr", "MsgPortErr"}, {}},
    {"Server",
     {"Linking",
      "LinkedAndSignIning",
      "Downing",
      "MsgOpenFailed",
      "MsgGetZipFileInfoFailed",
      "MsgUnZipFailed",
      "MsgReset",
      "MsgUpgradeHint",
      "SignIning",
      "SignIned",
      "SignIned1",
      "SignInFailed",
      "SignInFailed1",
      "RequestAccess",
      "RequestAccess1",
      "RequestAccessFailed",
      "NoAccess",
      "Starting",
      "Receiving",
      "Receiving1",
      "StopService",
      "DisConnect",
      "ConnectClosed",
      "CommVerNotSame",
      "BuildNoNotSame",
      "Upgrading",
      "Upgrade timeout.",
      "SignInTimeOut",
      "RequestAccessTimeOut",
      "RequestAccessTimeOut1",
      "E_Proxy",
      "E_Connect",
      "E_TimeOut",
      "E_Receive",
      "E_Send",
      "E_OnClose",
      "E_ReceiveTimeOut",
      "OutCommVersion",
      "StopLowerService",
      "ServiceLower"},
     {}},
    {"ServiceType", {"Stopped", "Stopped1", "ConnectClosed", "ConnectClosed1", "ConnectFailed"}, {}},
    {"Settings",
     {"ParseServiceXMLFailed", "GetServiceXMLFailed", "DownServiceFailed", "DownServiceFailed1", "SysService",
      "IGService", "GettedNewServiceXML"},
     {}},
    {"SignInfoDlg", {"SignIn", "SignOut"}, {}},
    {"StatusDlg",
     {"ListCol1",   "ListCol2",     "ListCol3",      "ListCol4", "Default",    "Default1",
      "Speed1",     "Speed2",       "Speed3",        "Percent0", "Percent1",   "Percent2",
      "Percent3",   "Percent4",     "NoService",     "Linking",  "LinkFailed", "LinkFailed1",
      "AuthFailed", "SignInFailed", "CancelDefault", "SignOut",  "Unavailable"},
     {"Percent4ForTW"}},
    {"Upgrade",
     {"MsgHasNotSigned", "MsgWaitInfo", "MsgLast", "MsgConfirm", "MsgDowning", "MsgDowned", "Upgrade",
      "DownProgress", "DownProcess", "MsgResetHint", "DetectedNewVersion", "DowningCueInfo", "ReStartFailure",
      "Restart", "Close1", "Close2", "Close3"},
     {}},
    {"PortDlg",
     {"Description", "CurrentPort", "CurrentPortForTW", "ChoosePort", "ChoosePortForTW", "SettingButton",
      "AffirmPort"},
     {}},
};

using Pair = std::pair<std::string, std::string>;

// The (section, key) literals of every lookup in a source text: a call of any
// function whose name ends in "LngText" (GetLngText, FindLngText, and the text
// hooks that layers below the settings declare) with two string literals.
std::vector<Pair> LookupsIn(const std::string& source)
{
    // Static, so the pattern is compiled once and not for each source file. The opening
    // parenthesis must follow "LngText" directly apart from blanks, so GetLngTextLength does not
    // match, and the closing one must follow the second literal, so a call with a variable or a
    // third argument does not either. The delimiter "re" is needed because the pattern itself
    // contains a parenthesis followed by a quote, which would end a plain raw string.
    static const std::regex call(
        R"re(\b\w*LngText\s*\(\s*"((?:[^"\\]|\\.)*)"\s*,\s*"((?:[^"\\]|\\.)*)"\s*\))re");
    // Pairs keep the order of the text and repeats stay in. The literals are returned as the
    // source spells them, with escapes such as \" not resolved.
    std::vector<Pair> found;
    for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
        found.emplace_back((*it)[1].str(), (*it)[2].str());
    return found;
}

// Every lookup with literal section and key in the program's sources (tests excluded).
std::set<Pair> LookupsInSources(int& filesRead)
{
    // A set, since the same text is often looked up in several places and needs one check. The
    // number of files read goes back through the parameter: an empty set would pass every check of
    // the caller, and the count shows whether the walk found anything.
    std::set<Pair> found;
    filesRead = 0;
    QDirIterator it(QString::fromUtf8(TP_SOURCE_DIR), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        auto path = it.next();
        // The rest of the path starts with "/", which the tests below rely on, so TP_SOURCE_DIR
        // must not end in a slash. "/build" matches by prefix and only at the top, so
        // "/build-debug/x.cpp" is left out and "/settings/build.cpp" is read. "/tests/" and names
        // that begin with a dot are left out at any depth.
        auto relative = path.mid(QString::fromUtf8(TP_SOURCE_DIR).size());
        // Build trees sit at the top of the source tree; tests look up missing keys on purpose.
        if (relative.startsWith("/build") || relative.startsWith("/cmake-build") ||
            relative.contains("/tests/") || relative.contains("/."))
            continue;
        std::string text;
        // A file that cannot be read is passed over and not counted.
        if (!ReadSettingsFile(path.toStdString(), text))
            continue;
        ++filesRead;
        for (auto& pair : LookupsIn(text))
            found.insert(pair);
    }
    return found;
}

// Loads both built tables before each test. The tests ask for entries through Raw and take an
// empty text as a missing one, so a key that is present with no text counts as missing too.
class LngTables : public testing::Test
{
protected:
    // Done here and not in a constructor, because the fatal assertions need a void function, and a
    // fatal failure in SetUp keeps the test body from running on tables that did not load.
    void SetUp() override
    {
        std::string xml;
        ASSERT_TRUE(ReadSettingsFile(std::string(TP_LNG_OUT) + "/TPDRVCHS.XML", xml));
        ASSERT_TRUE(m_simplified.Load(xml));
        // The same string is filled again, so the first table has to be loaded before this line.
        ASSERT_TRUE(ReadSettingsFile(std::string(TP_LNG_OUT) + "/TPDRVCHT.XML", xml));
        ASSERT_TRUE(m_traditional.Load(xml));
    }
    bool IsTraditionalOnly(const std::string& section, const std::string& key) const
    {
        // The names are compared by content, since one side of each comparison is a std::string.
        // The section counts as well as the key, because the same key occurs in several sections.
        for (const auto& entry : kTableKeys)
            for (auto* only : entry.traditionalOnly)
                if (section == entry.section && key == only)
                    return true;
        return false;
    }

    CLngTable m_simplified;
    CLngTable m_traditional;
};

} // namespace

// Tests the scanner itself, as a pattern that finds too little would quietly weaken the test of
// the sources. Of the five calls three count: the one with a variable section and the one to
// GetLngTextLength are there to be passed over, and the blanks around the second call's literals
// must not matter.
TEST(LngCoverage, FindsLookupLiteralsInSource)
{
    auto found = LookupsIn(R"(x = CSettingsManager::GetLngText("Server", "Linking");
        y = settings.FindLngText( "M_Log" , "(&)Copy to clipboard" ); z = GetLngText(section, "Key");
        w = m_host->LngText("Common", "reconnect"); v = GetLngTextLength("A", "B");)");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], Pair("Server", "Linking"));
    EXPECT_EQ(found[1], Pair("M_Log", "(&)Copy to clipboard"));
    EXPECT_EQ(found[2], Pair("Common", "reconnect"));
}

// Catches a key that is misspelled in a call or was never added to a table. Only calls with two
// literals are seen; a key that is put together or chosen at run time is guarded by kTableKeys
// alone.
TEST_F(LngTables, EveryLookupInTheSourcesIsInBothTables)
{
    int filesRead = 0;
    auto lookups = LookupsInSources(filesRead);
    EXPECT_GT(filesRead, 20) << "the walk reached the sources";
    for (const auto& [section, key] : lookups) {
        EXPECT_FALSE(m_traditional.Raw(section, key).empty()) << section << "/" << key;
        // The regional additions are missing from the simplified table by design, so they are
        // required only in the traditional one.
        if (!IsTraditionalOnly(section, key)) {
            EXPECT_FALSE(m_simplified.Raw(section, key).empty()) << section << "/" << key;
        }
    }
}

// Works from the fixed list and not from the sources, so a key stays required even when no literal
// call names it.
TEST_F(LngTables, HoldEverySectionAndKey)
{
    std::size_t count = 0;
    for (const auto& entry : kTableKeys) {
        for (auto* key : entry.keys) {
            EXPECT_FALSE(m_simplified.Raw(entry.section, key).empty()) << entry.section << "/" << key;
            EXPECT_FALSE(m_traditional.Raw(entry.section, key).empty()) << entry.section << "/" << key;
            ++count;
        }
        for (auto* key : entry.traditionalOnly) {
            // The absence is checked too: an addition that gets a simplified text has to move to
            // the first list.
            EXPECT_TRUE(m_simplified.Raw(entry.section, key).empty()) << entry.section << "/" << key;
            EXPECT_FALSE(m_traditional.Raw(entry.section, key).empty()) << entry.section << "/" << key;
        }
    }
    // Counts the shared keys only. Adding or removing one in kTableKeys means changing this number
    // as well, so a key cannot drop out of the list unnoticed.
    EXPECT_EQ(count, 246u);
}

// printf takes its arguments in the order of the placeholders, so the same ones in another order
// would be as wrong as a missing one. The strings compared keep that order, as "%s%x%d" below
// shows.
TEST_F(LngTables, CarryTheSamePlaceholdersInBothTables)
{
    int compared = 0;
    // The walk goes over the simplified table, so the regional additions never come up in it. A
    // key that the traditional table lacks gives an empty text, which differs as soon as the
    // simplified one has a placeholder.
    m_simplified.ForEach([&](const std::string& section, const std::string& key, const std::string& text) {
        auto traditional = m_traditional.Raw(section, key);
        EXPECT_EQ(Placeholders(text), Placeholders(traditional)) << section << "/" << key;
        ++compared;
    });
    // With an empty table the walk would compare nothing and pass.
    EXPECT_GT(compared, 200);
    // The regional additions take what their callers pass.
    EXPECT_EQ(Placeholders(m_traditional.Raw("DownloadDlg", "DownOneFinishedForTW")), "%s%s");
    // A fixed value as well: comparing the tables with each other would not notice both being
    // changed in the same way.
    EXPECT_EQ(Placeholders(m_simplified.Raw("AboutDlg", "VersionInfo")), "%s%x%d");
}

// The log is GBK in both editions: a line that carries a text of the
// traditional table writes it converted to GBK, where a Big5 character that
// GBK lacks (the Taiwan middle dot "‧" among them) would read "?". No text of
// the table holds one.
TEST_F(LngTables, EveryTextOfTheTraditionalTableReadsTheSameInGbk)
{
    int compared = 0;
    m_traditional.ForEach([&](const std::string& section, const std::string& key, const std::string& text) {
        // New decoders for each text, because a decoder keeps its state: an unfinished character
        // or an error from one text would otherwise spoil the next.
        QStringDecoder big5("Big5");
        QStringDecoder gbk("GBK");
        // Naming the type QString makes the decoding happen here. The call returns only a proxy
        // for it, and with auto the error check below could run before anything was decoded.
        const QString asBig5 = big5(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        // The text takes the way it takes into the log, from Big5 to GBK, and is then read back as
        // GBK.
        const std::string inGbk = InCodePage(CodedText(text, CodePage::Big5), CodePage::Gbk);
        const QString asGbk = gbk(QByteArrayView(inGbk.data(), static_cast<qsizetype>(inGbk.size())));
        EXPECT_FALSE(big5.hasError()) << section << "/" << key;
        EXPECT_FALSE(gbk.hasError()) << section << "/" << key;
        // Compared as Unicode, where the two encodings can be held against each other. A character
        // that GBK lacks would come back as "?" on one side only; the GBK bytes would still be
        // valid, so the error checks alone would miss it.
        EXPECT_EQ(asGbk, asBig5) << section << "/" << key;
        ++compared;
    });
    // Shows that the walk really went through the table.
    EXPECT_GT(compared, 200);
}
