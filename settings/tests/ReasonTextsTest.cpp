// The reasons the driver tells are worded from both language tables: every
// key a source names a reason by is in the section "Reason" of both, every key
// there is named by a source, and a reason reads in the chosen table's
// language and code page.
#include "foundation/core/Reason.h"
#include "settings/CLngTable.h"
#include "settings/CSettingsManager.h"
#include "settings/SettingsFile.h"
#include "testsupport/TempFolder.h"

#include <QDirIterator>
#include <QStringDecoder>
#include <cctype>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

namespace {

// The reason keys a source text names: the first literal of every Reason(...)
// and of every Told(failure, ...) (the connector's own maker).
std::set<std::string> ReasonKeysIn(const std::string& source)
{
    static const std::regex made(R"re(\b(?:Reason\s*\(|Told\s*\(\s*\w+\s*,)\s*"(\w+)")re");
    std::set<std::string> found;
    for (std::sregex_iterator it(source.begin(), source.end(), made), end; it != end; ++it)
        found.insert((*it)[1].str());
    return found;
}

// Every program source (tests excluded), read whole.
std::vector<std::string> ProgramSources()
{
    std::vector<std::string> sources;
    QDirIterator it(QString::fromUtf8(TP_SOURCE_DIR), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(QString::fromUtf8(TP_SOURCE_DIR).size());
        if (relative.startsWith("/build") || relative.startsWith("/cmake-build") ||
            relative.contains("/tests/") || relative.contains("/."))
            continue;
        std::string text;
        if (ReadSettingsFile(path.toStdString(), text))
            sources.push_back(std::move(text));
    }
    return sources;
}

CLngTable Table(const char* file)
{
    CLngTable table;
    std::string xml;
    EXPECT_TRUE(ReadSettingsFile(std::string(TP_LNG_OUT) + "/" + file, xml));
    EXPECT_TRUE(table.Load(xml));
    return table;
}

} // namespace

TEST(ReasonTexts, FindsTheKeysASourceNamesReasonsBy)
{
    const auto found = ReasonKeysIn(R"(return Reason("ServerClosed", {server}); Reason( "Detail" );
        Told(f, "ProxyUnreachable", {proxy}); Reason(key); PeerWords("x"); MyReason("Other");)");
    EXPECT_EQ(found, (std::set<std::string>{"ServerClosed", "Detail", "ProxyUnreachable"}));
}

TEST(ReasonTexts, EveryReasonKeyIsInBothTablesAndEveryEntryIsNamed)
{
    const CLngTable simplified = Table("TPDRVCHS.XML");
    const CLngTable traditional = Table("TPDRVCHT.XML");
    const std::vector<std::string> sources = ProgramSources();
    ASSERT_GT(sources.size(), 20u) << "the walk reached the sources";
    std::set<std::string> named;
    for (const std::string& source : sources)
        named.merge(ReasonKeysIn(source));
    EXPECT_GT(named.size(), 40u);
    for (const std::string& key : named) {
        EXPECT_FALSE(simplified.Raw("Reason", key).empty()) << key;
        EXPECT_FALSE(traditional.Raw("Reason", key).empty()) << key;
    }
    // The other way: no entry that nothing names (a key a source picks among
    // others is still written there as a literal). The table's names are
    // upper-cased.
    static const std::regex literal(R"re("(\w+)")re");
    std::set<std::string> literals;
    for (const std::string& source : sources)
        for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
            std::string word = (*it)[1].str();
            for (char& ch : word)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            literals.insert(word);
        }
    int entries = 0;
    simplified.ForEach([&](const std::string& section, const std::string& key, const std::string&) {
        if (section != "REASON")
            return;
        ++entries;
        EXPECT_TRUE(literals.contains(key)) << key << " is named by no source";
    });
    EXPECT_GT(entries, 40);
}

// Mended: every reason the driver added to its Chinese lines was English
// ("the server 127.0.0.1:7709 closed the connection"). Each table words it in
// its own language and code page.
TEST(ReasonTexts, AReasonReadsInTheChosenTablesLanguage)
{
    CTempProgramFolder home;
    const Reason reason("ServerUnreachable", {"127.0.0.1:7709"}, {Reason("SocketRefused")});
    struct Case
    {
        const char* language;
        const char* codePage;
        QString worded;
    };
    const Case cases[] = {
        {"CHS", "GBK", QString::fromUtf8("服务器 127.0.0.1:7709 无法连接（连接被拒绝）")},
        {"CHT", "Big5", QString::fromUtf8("服務器 127.0.0.1:7709 無法連接（連接被拒絕）")},
    };
    for (const Case& c : cases) {
        CSettingsManager settings{c.language};
        const std::string bytes = WordReason(
            reason, [&](std::string_view key) { return settings.FindLngText("Reason", key); },
            settings.LngPage());
        QStringDecoder decode(c.codePage);
        EXPECT_EQ(QString(decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())))),
                  c.worded)
            << c.language;
    }
}
