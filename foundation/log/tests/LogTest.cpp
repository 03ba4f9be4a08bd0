#include "foundation/log/Log.h"

#include "foundation/core/DebugOutput.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/DeferredLine.h"
#include "foundation/log/LogHead.h"
#include "platform/DebugStream.h"
#include "platform/File.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/TempFolder.h"

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct WhereCase
{
    const char* pretty;
    const char* where;
};

// The log goes to a temporary program folder when this process has not logged
// yet; the checks look for unique markers, so they hold in any case.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process-wide log fixes its folder on first use; it gets one that
        // lasts as long as the process.
        static CTempFolder logHome;
        SetTestVariable("TICKPUMP_HOME", logHome.Path());
        CLogThread1::Global();
        SetTestVariable("TICKPUMP_HOME", m_home.Path());
        SetLogEnabled(1);
    }
    void TearDown() override
    {
        SetLogEnabled(1);
        SetErrorLogFlagSource(nullptr);
    }
    static std::string FileOf(int type)
    {
        FlushLog(2000);
        return ReadFileBytes(CLogThread1::Global().PathOf(type));
    }

    CTempFolder m_home;
};

} // namespace

TEST(LogWhere, NamesClassAndMethod)
{
    const WhereCase cases[] = {
        {"void CServer::Start(int)", "CServer::Start"},
        {"int Free(const char*)", "Free"},
        {"static void CDataManager::Release()", "CDataManager::Release"},
        {"CServer::CServer()", "CServer::CServer"},
        {"virtual CServer::~CServer()", "CServer::~CServer"},
        {"std::map<int, std::__cxx11::basic_string<char> > ns::CFoo::Get() const", "CFoo::Get"},
        {"void CBox<T>::Put(T) [with T = int]", "CBox::Put"},
        {"T Max(T, T) [with T = double]", "Max"},
        {"void ns::CBox<std::pair<int, int> >::Put(const std::pair<int, int>&)", "CBox::Put"},
        {"CServer::Start(int)::<lambda()>", "CServer::Start"},
        {"void CServer::Start(int)::<lambda(int)>", "CServer::Start"},
        {"auto CServer::Start(int)::(anonymous class)::operator()() const", "CServer::Start"},
        {"bool CFoo::operator()(int) const", "CFoo::operator()"},
        {"bool CFoo::operator<(const CFoo&) const", "CFoo::operator<"},
        {"CFoo& CFoo::operator=(const CFoo&)", "CFoo::operator="},
        {"std::ostream& operator<<(std::ostream&, const CFoo&)", "operator<<"},
        {"CFoo::operator bool() const", "CFoo::operator bool"},
        {"void* CFoo::operator new(std::size_t)", "CFoo::operator new"},
        {"int COperatorTable::Find(int)", "COperatorTable::Find"},
        {"const char* CFoo::Name() const &", "CFoo::Name"},
        // As the two compilers print them.
        {"ns::CBox<int>::Put<double>(double)::<lambda(int)>", "CBox::Put"},
        {"bool ns::CBox<T>::operator()(int) const [with T = int]", "CBox::operator()"},
        {"ns::CBox<T>::operator bool() const [with T = int]", "CBox::operator bool"},
        {"CFoo::S()::<lambda()>::<lambda()>", "CFoo::S"},
        {"auto ns::CBox<int>::Put(double)::(anonymous class)::operator()(int) const [T = int]", "CBox::Put"},
        {"bool ns::CBox<int>::operator()(int) const [T = int]", "CBox::operator()"},
        {"auto CFoo::S()::(anonymous class)::operator()()::(anonymous class)::operator()() const", "CFoo::S"},
        {"bool CFoo::operator<(const CFoo &) const", "CFoo::operator<"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogWhere(c.pretty), c.where) << c.pretty;
}

TEST(LogWhere, MacroNamesTheCallingMethod)
{
    struct CProbe
    {
        static std::string Where() { return TP_LOG_WHERE; }
    };
    EXPECT_EQ(CProbe::Where(), "CProbe::Where");
}

// Each call site keeps its own name, worked out once; a line far longer than
// any before it, and a short one after it, come out whole.
TEST_F(LogTest, EachSiteNamesItsMethodAndLinesOfAnyLengthAreWhole)
{
    struct CFirst
    {
        static void Run(int n) { LOG_LINE("site-first-%d", n); }
    };
    struct CSecond
    {
        static void Run(int n)
        {
            auto inner = [n] { LOG_LINE("site-second-%d", n); };
            inner();
        }
    };
    // Five values within the bound of one value make a line of 5000 bytes.
    const std::string longText(5000, 'L');
    const std::string fifth(1000, 'L');
    ::testing::internal::CaptureStderr();
    for (int n = 0; n < 2; ++n) {
        CFirst::Run(6610 + n);
        CSecond::Run(6620 + n);
    }
    LOG_LINE("long-6630 %s%s%s%s%s end", fifth.c_str(), fifth.c_str(), fifth.c_str(), fifth.c_str(),
             fifth.c_str());
    LOG_LINE("short-6631");
    auto err = ::testing::internal::GetCapturedStderr();
    for (const char* line :
         {"[TICKPUMP]-[CFirst::Run]: site-first-6610\n", "[TICKPUMP]-[CFirst::Run]: site-first-6611\n",
          "[TICKPUMP]-[CSecond::Run]: site-second-6620\n", "[TICKPUMP]-[CSecond::Run]: site-second-6621\n",
          "short-6631\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line;
    EXPECT_NE(err.find("long-6630 " + longText + " end\n"), std::string::npos);
    auto file = FileOf(LOG_TYPE_LOG);
    EXPECT_NE(file.find("CSecond::Run;"), std::string::npos);
    EXPECT_NE(file.find(": long-6630 " + longText + " end.\r\n"), std::string::npos);
    EXPECT_NE(file.find(": short-6631.\r\n"), std::string::npos);
}

TEST_F(LogTest, LineGoesToFileAndDebugOutput)
{
    ::testing::internal::CaptureStderr();
    WriteLogLine(LOG_TYPE_LOG, "CProbe::Run", 42, "marker-%d", 7301);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[TICKPUMP]-[CProbe::Run]: marker-7301\n"), std::string::npos);
    auto file = FileOf(LOG_TYPE_LOG);
    // "<time>【CProbe::Run;42】: marker-7301.\r\n" with GBK brackets.
    auto pos = file.find("\xA1\xBE"
                         "CProbe::Run;42\xA1\xBF: marker-7301.\r\n");
    ASSERT_NE(pos, std::string::npos);
    ASSERT_GE(pos, 19u);
    auto stamp = file.substr(pos - 19, 19);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], ' ');
    EXPECT_EQ(stamp[13], ':');
}

// A demo's log had a lone "." line after every message that ended in a line
// break ("...\r\n.\r\n"): such a message gets its end mark on its own last
// line, in every form of the line (ordinary, plain, error report, deferred)
// and in the synchronous error files. Line ends inside a value are escaped.
TEST_F(LogTest, AMessageEndingInALineBreakGetsItsEndMarkOnItsLastLine)
{
    const struct
    {
        const char* message;
        const char* written;
    } cases[] = {
        {"end-mark-a-7710\r\n", "end-mark-a-7710.\r\n"},
        {"end-mark-b-7710\n", "end-mark-b-7710.\r\n"},
        {"end-mark-c-7710\r\n\r\n", "end-mark-c-7710.\r\n"},
        {"end-mark-d-7710\r\nsecond line", "end-mark-d-7710\\r\\nsecond line.\r\n"},
        {"end-mark-e-7710", "end-mark-e-7710.\r\n"},
        // Mended: a message that ended in a stop of its own got a second one
        // ("已停止。."). One stop ends the line.
        {"end-mark-f-7710\xA1\xA3", "end-mark-f-7710\xA1\xA3\r\n"},
        {"end-mark-g-7710.", "end-mark-g-7710.\r\n"},
        {"end-mark-h-7710\xA3\xAE\r\n", "end-mark-h-7710\xA3\xAE\r\n"},
    };
    for (const auto& c : cases) {
        WriteLogLine(LOG_TYPE_LOG, "CProbe::Mark", 1, "%s", c.message);
        WritePlainLogLine(LOG_TYPE_DATA, "CProbe::Mark", 2, "%s", c.message);
        WriteErrorReport("CProbe::Mark", 3, "%s", c.message);
        LOG_LINE_DEFERRED("%s", c.message);
        WriteErrorLog(c.message, "Src.cpp", "CProbe::Mark");
    }
    const std::string log = FileOf(LOG_TYPE_LOG);
    const std::string data = FileOf(LOG_TYPE_DATA);
    const std::string errors = FileOf(LOG_TYPE_ERROR);
    const std::string errorInf = ReadFileBytes(m_home / "Error.inf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string line = std::string("\xA1\xBF: ") + c.written;
        EXPECT_NE(log.find("CProbe::Mark;1" + line), std::string::npos);
        EXPECT_NE(data.find("CProbe::Mark;2" + line), std::string::npos);
        EXPECT_NE(errors.find("CProbe::Mark;3" + line), std::string::npos);
        EXPECT_NE(log.find("CProbe::Mark;3" + line), std::string::npos);
        int inLog = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++inLog;
        EXPECT_EQ(inLog, 3) << "the ordinary line, the error report's and the deferred line";
        EXPECT_NE(errorInf.find("204;20131212" + line), std::string::npos);
    }
    for (const std::string* file : {&log, &data, &errors, &errorInf})
        EXPECT_EQ(file->find("\n.\r\n"), std::string::npos) << "no line is a lone end mark";
}

TEST_F(LogTest, SwitchOffLeavesOnlyErrorLinesAndDebugOutput)
{
    SetLogEnabled(0);
    EXPECT_EQ(IsLogEnabled(), 0);
    ::testing::internal::CaptureStderr();
    WriteLogLine(LOG_TYPE_LOG, "CProbe::Off", 1, "off-ordinary-5521");
    WritePlainLogLine(LOG_TYPE_LOG, "CProbe::Off", 2, "off-plain-5521");
    WriteErrorReport("CProbe::Off", 3, "off-error-5521");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("off-ordinary-5521"), std::string::npos);
    EXPECT_EQ(err.find("off-plain-5521"), std::string::npos);
    EXPECT_NE(err.find("off-error-5521"), std::string::npos);
    auto log = FileOf(LOG_TYPE_LOG);
    EXPECT_EQ(log.find("5521"), std::string::npos);
    auto errors = FileOf(LOG_TYPE_ERROR);
    EXPECT_NE(errors.find("off-error-5521"), std::string::npos);
    EXPECT_EQ(errors.find("off-ordinary-5521"), std::string::npos);
}

TEST_F(LogTest, ErrorReportWritesTheErrorFileOnceAndTheLogFile)
{
    WriteErrorReport("CProbe::Fail", 9, "report-%s", "8812");
    auto errors = FileOf(LOG_TYPE_ERROR);
    auto first = errors.find("CProbe::Fail;9\xA1\xBF: report-8812.\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(errors.find("report-8812", errors.find('\n', first)), std::string::npos); // written once
    EXPECT_NE(FileOf(LOG_TYPE_LOG).find("report-8812"), std::string::npos);
}

TEST_F(LogTest, PostLogAcceptsAnyTypeAndWritesItsOwnBytes)
{
    EXPECT_EQ(PostLog(4, "type-four-6611", 14), 1);
    EXPECT_EQ(PostLog(LOG_TYPE_DATA, "whole-line-6611\r\n", 17), 1);
    EXPECT_EQ(PostLog(LOG_TYPE_DATA, nullptr, 3), 0);
    auto data = FileOf(LOG_TYPE_DATA);
    EXPECT_NE(data.find("whole-line-6611\r\n"), std::string::npos);
    EXPECT_EQ(data.find("type-four"), std::string::npos);
    EXPECT_EQ(FileOf(LOG_TYPE_LOG).find("type-four"), std::string::npos);
    EXPECT_EQ(FileOf(LOG_TYPE_ERROR).find("type-four"), std::string::npos);
}

TEST_F(LogTest, WriteErrorLogFollowsTheSettingsFlag)
{
    WriteErrorLog("no flag", "Src.cpp", "CProbe::Err");
    EXPECT_EQ(ReadFileBytes(m_home / "Log.inf"), "");
    auto error = ReadFileBytes(m_home / "Error.inf");
    EXPECT_NE(error.find("\xA1\xBESrc.cpp;CProbe::Err;204;20131212\xA1\xBF: no flag.\r\n"),
              std::string::npos);

    SetErrorLogFlagSource([] { return true; });
    WriteErrorLog("with flag", "Src.cpp", "CProbe::Err");
    auto log = ReadFileBytes(m_home / "Log.inf");
    EXPECT_NE(log.find("\xA1\xBE"
                       "CProbe::Err\xA1\xBF:with flag.\r\n"),
              std::string::npos);
    EXPECT_EQ(log.size(), 19 + 2 + 11 + 2 + 1 + 9 + 3);
}

// WriteErrorLog's files grew without end: past the log files' size they roll
// over as those do, and a rolled-over file is never replaced (a second roll
// in the same second takes another name).
TEST_F(LogTest, WriteErrorLogFilesRollOverWithoutOverwriting)
{
    namespace fs = std::filesystem;
    SetErrorLogFlagSource([] { return true; });
    const auto big = CLogThread1::kRollOverBytes + 1;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(platform::CreateSparseFile(m_home / "Error.inf", big));
        ASSERT_TRUE(platform::CreateSparseFile(m_home / "Log.inf", big));
        WriteErrorLog("after roll " + std::to_string(round), "Src.cpp", "CProbe::Err");
        EXPECT_LT(fs::file_size(m_home / "Error.inf"), 200u);
        EXPECT_NE(ReadFileBytes(m_home / "Error.inf").find("after roll"), std::string::npos);
        EXPECT_LT(fs::file_size(m_home / "Log.inf"), 200u);
    }
    int rolledError = 0, rolledLog = 0;
    for (const auto& entry : fs::directory_iterator(m_home.Path())) {
        const auto name = entry.path().filename().string();
        if (name == "Error.inf" || name == "Log.inf")
            continue;
        EXPECT_EQ(fs::file_size(entry.path()), static_cast<std::uintmax_t>(big)) << name;
        rolledError += name.starts_with("Error.inf") ? 1 : 0;
        rolledLog += name.starts_with("Log.inf") ? 1 : 0;
    }
    EXPECT_EQ(rolledError, 2);
    EXPECT_EQ(rolledLog, 2);
}

// WriteErrorLog's files keep a bounded history as the log files do: a roll-over
// keeps the newest rolled files of the file it rolls.
TEST_F(LogTest, WriteErrorLogKeepsTheNewestRolledFiles)
{
    namespace fs = std::filesystem;
    const std::size_t earlier = CLogThread1::kKeptRolledFiles + 3;
    for (std::size_t i = 0; i < earlier; ++i)
        platform::AppendToFile(m_home / ("Error.inf201901010000" + std::to_string(10 + i)), "old");
    platform::AppendToFile(m_home / "Log.inf20190101000000", "old");
    ASSERT_TRUE(platform::CreateSparseFile(m_home / "Error.inf", CLogThread1::kRollOverBytes + 1));
    WriteErrorLog("after the roll", "Src.cpp", "CProbe::Err");
    std::vector<std::string> rolled;
    for (const auto& entry : fs::directory_iterator(m_home.Path())) {
        const auto name = entry.path().filename().string();
        if (name.rfind("Error.inf", 0) == 0 && name != "Error.inf")
            rolled.push_back(name);
    }
    std::sort(rolled.begin(), rolled.end());
    ASSERT_EQ(rolled.size(), CLogThread1::kKeptRolledFiles);
    EXPECT_EQ(rolled.front(), "Error.inf201901010000" + std::to_string(10 + earlier - 9))
        << "the oldest went";
    EXPECT_EQ(ReadFileBytes(m_home / "Log.inf20190101000000"), "old") << "another log's history is its own";
}

// The log files say what the driver received and did: they are the user's alone.
TEST_F(LogTest, ErrorFilesAreTheUsersAlone)
{
    namespace fs = std::filesystem;
    WriteErrorLog("no flag", "Src.cpp", "CProbe::Err");
    SetErrorLogFlagSource([] { return true; });
    WriteErrorLog("with flag", "Src.cpp", "CProbe::Err");
    const auto userOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(m_home / "Error.inf").permissions(), userOnly);
    EXPECT_EQ(fs::status(m_home / "Log.inf").permissions(), userOnly);
}

// A parent that started the driver with a pipe for stderr and never read it
// froze the driver after 691 lines: every line also went to stderr on the
// caller's thread, and the write waited for room. Such a line is dropped; the
// log file keeps it.
TEST_F(LogTest, LinesNeverWaitForAStderrNobodyReads)
{
    const long long droppedBefore = DroppedDebugOutputLines();
    {
        platform::ScopedStandardErrorPipe unread;
        ASSERT_TRUE(unread.IsOpen());
        for (int i = 0; i < 2000; ++i)
            WriteLogLine(LOG_TYPE_LOG, "CProbe::Flood", 1, "unread-stderr-line-%04d %s", i,
                         std::string(60, 'x').c_str());
        const std::string inPipe = unread.Drain();
        EXPECT_GT(inPipe.size(), 0u);
        EXPECT_EQ(inPipe.back(), '\n') << "whole lines only";
    }
    EXPECT_GT(DroppedDebugOutputLines(), droppedBefore);
    const std::string file = FileOf(LOG_TYPE_LOG);
    EXPECT_NE(file.find("unread-stderr-line-0000"), std::string::npos);
    EXPECT_NE(file.find("unread-stderr-line-1999"), std::string::npos);
}

namespace {

// A peer's text that tries to start a line of its own and to clear a
// terminal, and a run that would make a line of a megabyte.
const std::string kForged = "a\r\n2026-01-01 00:00:00 forged\x1b[2J";
const std::string kForgedEscaped = "a\\r\\n2026-01-01 00:00:00 forged\\x1B[2J";

// The line of `text` that holds `marker` (without its end), and how many
// lines hold it.
std::string LineWith(const std::string& text, const std::string& marker, int* count)
{
    *count = 0;
    std::string found;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        ++*count;
        const auto start = text.rfind('\n', at);
        const auto end = text.find('\n', at);
        found = text.substr(start == std::string::npos ? 0 : start + 1,
                            (end == std::string::npos ? text.size() : end) -
                                (start == std::string::npos ? 0 : start + 1));
    }
    return found;
}

// Checks that `text` (a log file or stderr) has the value of `marker` on one
// line, escaped and bounded, and no line that the value forged.
void ExpectOneEscapedBoundedLine(const std::string& text, const std::string& marker)
{
    int count = 0;
    std::string line = LineWith(text, marker + kForgedEscaped, &count);
    EXPECT_EQ(count, 1) << marker;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    for (char c : line)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << marker << ": a raw control byte";
    EXPECT_LE(line.size(), kLogTextBytes + 200) << marker;
    EXPECT_EQ(text.find("\n2026-01-01 00:00:00 forged"), std::string::npos) << marker << ": a forged line";
}

} // namespace

// Whoever writes a line, a text value of it can neither break it, forge
// another nor reach a terminal as a control sequence, and a value of a
// megabyte makes a line of its head only: in every form of the line, in the
// files and on stderr.
TEST_F(LogTest, EveryTextValueIsEscapedAndBoundedWhereTheLineIsWritten)
{
    const std::string run(1 << 20, 'x');
    const struct
    {
        const char* marker;
        int type;
        bool onStderr;
        std::function<void(const std::string&)> write;
    } cases[] = {
        {"hostile-ordinary-7730 ", LOG_TYPE_LOG, true,
         [](const std::string& v) {
             WriteLogLine(LOG_TYPE_LOG, "CProbe::Hostile", 1, "value %s; next", v.c_str());
         }},
        {"hostile-macro-7730 ", LOG_TYPE_LOG, true, [](const std::string& v) { LOG_LINE("%s", v.c_str()); }},
        {"hostile-plain-7730 ", LOG_TYPE_DATA, false,
         [](const std::string& v) {
             WritePlainLogLine(LOG_TYPE_DATA, "CProbe::Hostile", 2, "%s!", v.c_str());
         }},
        {"hostile-error-7730 ", LOG_TYPE_ERROR, true,
         [](const std::string& v) { WriteErrorReport("CProbe::Hostile", 3, "failed: %s", v.c_str()); }},
        {"hostile-precision-7730 ", LOG_TYPE_LOG, true,
         [](const std::string& v) { LOG_LINE("%.*s|", static_cast<int>(v.size()), v.data()); }},
        {"hostile-deferred-7730 ", LOG_TYPE_LOG, true,
         [](const std::string& v) { LOG_LINE_DEFERRED("deferred %s; then %d", v.c_str(), 5); }},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases)
        c.write(c.marker + kForged + run);
    FlushLog(5000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        ExpectOneEscapedBoundedLine(FileOf(c.type), c.marker);
        if (c.onStderr)
            ExpectOneEscapedBoundedLine(err, c.marker);
    }
}

namespace {

// Whether `text` holds a control of UTF-8 beyond C0 anywhere: a C1 control
// (C2 80 to C2 9F) or the line or paragraph separator (E2 80 A8, E2 80 A9).
bool HoldsUtf8Control(const std::string& text)
{
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        const auto first = static_cast<unsigned char>(text[at]);
        const auto second = static_cast<unsigned char>(text[at + 1]);
        if (first == 0xC2 && second >= 0x80 && second <= 0x9F)
            return true;
        if (first == 0xE2 && second == 0x80 && at + 2 < text.size() &&
            (text[at + 2] == '\xA8' || text[at + 2] == '\xA9'))
            return true;
    }
    return false;
}

} // namespace

// The controls a UTF-8 terminal or viewer obeys (NEL, the line and paragraph
// separators, CSI) are escaped in every value too, also in a line of UTF-8
// text, which stderr takes as it stands: no value ends a line or starts a
// forged one there or in the file.
TEST_F(LogTest, TheControlsOfUtf8InAValueAreEscapedInTheFileAndOnStderr)
{
    const struct
    {
        const char* marker;
        std::string value;
        std::string escaped;
    } cases[] = {
        {"utf8-nel-7734 ",
         "\xE8\xA1\x8C a\xC2\x85"
         "2026-01-01 00:00:00 forged",
         "\xE8\xA1\x8C a\\xC2\\x852026-01-01 00:00:00 forged"},
        {"utf8-ls-7734 ",
         "a\xE2\x80\xA8"
         "2026-01-01 00:00:00 forged",
         "a\\xE2\\x80\\xA82026-01-01 00:00:00 forged"},
        {"utf8-ps-7734 ",
         "a\xE2\x80\xA9"
         "2026-01-01 00:00:00 forged",
         "a\\xE2\\x80\\xA92026-01-01 00:00:00 forged"},
        {"utf8-csi-7734 ",
         "a\xC2\x9B"
         "2J",
         "a\\xC2\\x9B2J"},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases)
        WriteLogLine(LOG_TYPE_LOG, "CProbe::Utf8", 1, "%s%s", c.marker, c.value.c_str());
    FlushLog(5000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string log = FileOf(LOG_TYPE_LOG);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        for (const std::string* text : {&log, &err}) {
            int count = 0;
            const std::string line = LineWith(*text, c.marker, &count);
            EXPECT_EQ(count, 1);
            EXPECT_NE(line.find(c.marker + c.escaped), std::string::npos) << line;
            EXPECT_FALSE(HoldsUtf8Control(line)) << line;
        }
    }
}

TEST_F(LogTest, TheErrorFilesMessageIsEscapedAndBounded)
{
    SetErrorLogFlagSource([] { return true; });
    WriteErrorLog("hostile-errorlog-7731 " + kForged + std::string(1 << 20, 'x'), "Src.cpp", "CProbe::Err");
    for (const char* name : {"Error.inf", "Log.inf"}) {
        SCOPED_TRACE(name);
        ExpectOneEscapedBoundedLine(ReadFileBytes(m_home / name), "hostile-errorlog-7731 ");
    }
}

// The format is the program's own: its line breaks stand (the line reads as
// it was written), and so do its backslashes and its GBK and UTF-8 text. A
// value the message ends with loses its line ends as the format's do.
TEST_F(LogTest, TheFormatsOwnTextStandsAndAValueEndsTheMessageAsTheFormatDoes)
{
    WriteLogLine(LOG_TYPE_LOG, "CProbe::Own", 1, "own-7732 first\r\nsecond \\4\\515 \xB9\xC9 %s, %s\r\n",
                 "mid\r\n", "last\r\n\r\n");
    WriteLogLine(LOG_TYPE_LOG, "CProbe::Own", 2, "own-7733 %s", "\xE8\xA1\x8C a\\nb \xB9\xC9\r\n");
    const std::string log = FileOf(LOG_TYPE_LOG);
    EXPECT_NE(
        log.find("CProbe::Own;1\xA1\xBF: own-7732 first\r\nsecond \\4\\515 \xB9\xC9 mid\\r\\n, last.\r\n"),
        std::string::npos);
    EXPECT_NE(log.find("CProbe::Own;2\xA1\xBF: own-7733 \xE8\xA1\x8C a\\nb \xB9\xC9.\r\n"),
              std::string::npos);
}

namespace {

// The message WriteLogLine makes, as stderr shows it (ASCII only).
template <class... Args> std::string Said(const char* format, Args... args)
{
    ::testing::internal::CaptureStderr();
    WriteLogLine(LOG_TYPE_LOG, "CFormat::Now", 1, format, args...);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string head = "[TICKPUMP]-[CFormat::Now]: ";
    const auto at = err.find(head);
    if (at == std::string::npos)
        return "(no line)";
    return err.substr(at + head.size(), err.find('\n', at) - at - head.size());
}

template <class... Args> std::string Printf(const char* format, Args... args)
{
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

} // namespace

// The values of a line are read as the format's conversions say and shown as
// printf shows them; only text values differ (escaped and bounded).
TEST_F(LogTest, ValuesAreFormattedAsPrintfDoes)
{
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    const int dummy = 0;
    const struct
    {
        std::string said;
        std::string expected;
    } cases[] = {
        {Said("%5d|%-4s|%05.1f|%x|%lld|%zu|100%%", 42, "ab", 3.14159, 255u, -1LL, std::size_t{9}),
         Printf("%5d|%-4s|%05.1f|%x|%lld|%zu|100%%", 42, "ab", 3.14159, 255u, -1LL, std::size_t{9})},
        {Said("%hhd %hd %hhu %hu %ld %lu %jd %td %zx", 300, 70000, 300, 70000, -5L, 6UL, std::intmax_t{-7},
              std::ptrdiff_t{-8}, std::size_t{255}),
         Printf("%hhd %hd %hhu %hu %ld %lu %jd %td %zx", 300, 70000, 300, 70000, -5L, 6UL, std::intmax_t{-7},
                std::ptrdiff_t{-8}, std::size_t{255})},
        {Said("%*d|%-*d|%.*f|%*.*s|", 6, 12, 6, 12, 2, 3.14159, 5, 2, "xyz"),
         Printf("%*d|%-*d|%.*f|%*.*s|", 6, 12, 6, 12, 2, 3.14159, 5, 2, "xyz")},
        {Said("%.3s|%.*s|%10.2s|%-6s|", "abcdef", 2, unterminated, "abc", "ab"),
         Printf("%.3s|%.*s|%10.2s|%-6s|", "abcdef", 2, unterminated, "abc", "ab")},
        {Said("%e %g %.3f %Lf %c%c %o %X %#x", 1e10, 0.5, 2.5, 1.25L, 'Z', 'q', 8u, 0xABu, 255u),
         Printf("%e %g %.3f %Lf %c%c %o %X %#x", 1e10, 0.5, 2.5, 1.25L, 'Z', 'q', 8u, 0xABu, 255u)},
        {Said("%p %d", static_cast<const void*>(&dummy), 3),
         Printf("%p %d", static_cast<const void*>(&dummy), 3)},
        {Said("%c|%3c|%c", '\n', '\x1b', 'x'), "\\n|\\x1B|x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.said, c.expected);
}
