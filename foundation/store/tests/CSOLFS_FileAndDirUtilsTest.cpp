/*
 * Runs the store helpers against a store file on disk and checks return values, prompt messages
 * and error log text. Tests built on the fixture get their own home folder and a prompt that
 * records what would have been shown; they open the store through a helper, or call the opening
 * function directly when it is expected to refuse. Failures that are hard to cause for real come
 * from a scripted faults object, which acts on store calls once it exists, so setup that must
 * succeed runs before it is declared. The log tests also capture the debugger output, and the last
 * test checks the code-to-text table alone.
 */
#include "foundation/store/CSOLFS_FileAndDirUtils.h"

#include "foundation/store/CStorage.h"
#include "platform/DebugStream.h"
#include "platform/ResourceLimit.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/StoreTestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace Utils = CSOLFS_FileAndDirUtils;

namespace {

// Opening the store is left to the test, not done in SetUp, so that a test can first put a damaged
// file in place or script a fault for the open itself.
class CSOLFS_FileAndDirUtilsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = m_home.Path() + "/data";
        std::filesystem::create_directories(m_folder);
    }
    // The assertions need a void return type, and a failed one ends this helper, not the test that
    // called it.
    void Open()
    {
        ASSERT_TRUE(Utils::SOLFS_CreateST(m_folder, "data.st", m_store));
        ASSERT_TRUE(m_store);
    }

    // Members are destroyed in reverse order, so the store pointer is released while the prompt
    // and the home folder objects still exist.
    CTempHome m_home;
    CRecordingPrompt m_prompt;
    std::string m_folder;
    std::shared_ptr<CStorage> m_store;
};

} // namespace

TEST_F(CSOLFS_FileAndDirUtilsFixture, MissingFileIsCreatedAndExistingOneKept)
{
    Open();
    ASSERT_TRUE(Utils::SOLFS_CheckAndCreateDir("\\4", false, m_store.get()));
    ASSERT_TRUE(Utils::WriteSOLFSFile({"\\4\\node.info", true, 0}, "abc", m_store.get()));
    // The store must be closed before it is opened a second time, since a store still in use is
    // refused. Reading "abc" back afterwards shows that the second open kept the file instead of
    // making a new one.
    m_store->Close();
    Open();
    std::string data;
    // The read has three results that the tests tell apart: 1 for a piece read, -1 for a missing
    // file and 0 for a failure.
    EXPECT_EQ(Utils::ReadSOLFSFile({"\\4\\node.info"}, data, m_store.get()), 1);
    EXPECT_EQ(data, "abc");
    EXPECT_TRUE(m_prompt.messages.empty());
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, CorruptedFileIsDeletedAndMadeAnewOnce)
{
    {
        // The inner scope closes the stream, so all 4096 bytes are on disk before the store is
        // opened. They hold one repeated byte and form no valid store.
        std::ofstream out(m_folder + "/data.st", std::ios::binary);
        out << std::string(4096, '\x5a');
    }
    Open();
    std::string log = m_home.ReadErrorLog();
    EXPECT_NE(log.find("StorageIsCorrupted,  Remove:" + m_folder + "/data.st"), std::string::npos) << log;
    EXPECT_TRUE(m_prompt.messages.empty());
    EXPECT_TRUE(Utils::SOLFS_CheckAndCreateDir("\\4", false, m_store.get())) << "the new file is usable";
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, FileCorruptedAgainStopsWithTheRecoveryMessage)
{
    // The flag stays set for the whole test, so the file made anew is found corrupted as well.
    // That takes the code past its single retry to the message.
    CScriptedFaults faults;
    faults.corrupted = true;
    EXPECT_FALSE(Utils::SOLFS_CreateST(m_folder, "data.st", m_store));
    EXPECT_FALSE(m_store);
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    // "文件损坏，无法自动恢复..." in GBK, followed by the path.
    EXPECT_EQ(m_prompt.messages[0].rfind("\xce\xc4\xbc\xfe\xcb\xf0\xbb\xb5", 0), 0u);
    // The check above compares the first eight bytes, four GBK characters of two bytes each; the
    // path is searched for separately because its place in the message is not fixed here.
    EXPECT_NE(m_prompt.messages[0].find(m_folder + "/data.st"), std::string::npos);
    std::string log = m_home.ReadErrorLog();
    std::size_t removes = 0;
    // Each search starts one past the last hit, so every removal is counted once and the loop ends
    // at npos.
    for (auto at = log.find("Remove:"); at != std::string::npos; at = log.find("Remove:", at + 1))
        ++removes;
    EXPECT_EQ(removes, 2u) << "deleted and made anew once, then given up";
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, ReadOnlyFileIsRefusedAndNotLeftOpen)
{
    CScriptedFaults faults;
    faults.readOnly = true;
    EXPECT_FALSE(Utils::SOLFS_CreateST(m_folder, "data.st", m_store));
    EXPECT_FALSE(m_store);
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    // The whole message is compared, so this refusal carries neither a path nor an error code,
    // unlike the open failure below.
    EXPECT_EQ(m_prompt.messages[0], "SolFSStorage open ReadOnly");
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, OpenFailureIsShownWithItsCode)
{
    // The scripted code must come out both as a number and as text: STORAGE_INVALID_FILE gives -1
    // and "Invalid storage file", the pair that the text table test also expects.
    CScriptedFaults faults;
    faults.Fail(StorageOp::Open, STORAGE_INVALID_FILE);
    EXPECT_FALSE(Utils::SOLFS_CreateST(m_folder, "data.st", m_store));
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    EXPECT_EQ(m_prompt.messages[0], "StorageOpen error:-1, ErrorStrings:Invalid storage file\r\n");
}

// A second driver on the same program folder once waited 25 s in busy retries,
// logged the sharing violation as a failed corruption check and ran without a
// store. It is told at once that the store is another driver's, and the first
// driver's file stays as it was.
TEST_F(CSOLFS_FileAndDirUtilsFixture, StoreOfAnotherDriverIsReportedInUseNotCorrupted)
{
    Open();
    ASSERT_TRUE(Utils::SOLFS_CheckAndCreateDir("\\4", false, m_store.get()));
    ASSERT_TRUE(Utils::WriteSOLFSFile({"\\4\\node.info", true, 0}, "abc", m_store.get()));

    std::shared_ptr<CStorage> second;
    EXPECT_FALSE(Utils::SOLFS_CreateST(m_folder, "data.st", second));
    EXPECT_FALSE(second);
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    EXPECT_EQ(m_prompt.messages[0], "The data file " + m_folder +
                                        "/data.st is in use by another driver; this driver runs without "
                                        "stored data.\r\n");
    // The first letter is left out so that both "Corrupt" and "corrupt" would be found.
    EXPECT_EQ(m_home.ReadErrorLog().find("orrupt"), std::string::npos) << m_home.ReadErrorLog();

    std::string data;
    EXPECT_EQ(Utils::ReadSOLFSFile({"\\4\\node.info"}, data, m_store.get()), 1);
    EXPECT_EQ(data, "abc");
    // A write after the refused open shows that the first store is still usable, not just
    // readable.
    EXPECT_TRUE(Utils::WriteSOLFSFile({"\\4\\node.info", true, 0}, "abcd", m_store.get()));
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, WriteDirectoryMakesParentsFirstAndSkipsExisting)
{
    Open();
    // Made before the faults object exists, so this creation is not among the recorded paths. The
    // list below then shows that "\4" was skipped and "\4\515" was made before "\4\515\7".
    ASSERT_EQ(Utils::SOLFS_WriteDirectory(m_store.get(), "\\4"), 0);
    CScriptedFaults faults;
    EXPECT_EQ(Utils::SOLFS_WriteDirectory(m_store.get(), "\\4\\515\\7"), 0);
    EXPECT_EQ(faults.Paths(StorageOp::CreateDirectory),
              (std::vector<std::string>{"\\4\\515", "\\4\\515\\7"}));
    // Paths with no name after a leading backslash give 0, the same result as success, so a caller
    // sees no error for them.
    for (const char* nothing : {"", "\\", "\\\\", "abc"})
        EXPECT_EQ(Utils::SOLFS_WriteDirectory(m_store.get(), nothing), 0) << nothing;
    faults.Fail(StorageOp::CreateDirectory, STORAGE_FULL);
    // The store's own code comes back unchanged here, while the call below turns the same failure
    // into false and a log entry that names the path.
    EXPECT_EQ(Utils::SOLFS_WriteDirectory(m_store.get(), "\\5\\1"), STORAGE_FULL);
    EXPECT_FALSE(Utils::SOLFS_CheckAndCreateDir("\\5\\1", false, m_store.get()));
    EXPECT_NE(m_home.ReadErrorLog().find("path:\\5\\1"), std::string::npos);
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, CheckAndCreateDirAsksWhenTold)
{
    Open();
    // A refusal makes the call fail and leaves the directory missing, which is why the next call
    // asks again. The third call finds it there, so the count of questions stays at 2.
    m_prompt.answer = false;
    EXPECT_FALSE(Utils::SOLFS_CheckAndCreateDir("\\9", true, m_store.get()));
    ASSERT_EQ(m_prompt.questions.size(), 1u);
    EXPECT_EQ(m_prompt.questions[0].rfind("\\9", 0), 0u);
    m_prompt.answer = true;
    EXPECT_TRUE(Utils::SOLFS_CheckAndCreateDir("\\9", true, m_store.get()));
    EXPECT_TRUE(Utils::SOLFS_CheckAndCreateDir("\\9", true, m_store.get()));
    EXPECT_EQ(m_prompt.questions.size(), 2u) << "an existing directory is not asked about";
    EXPECT_TRUE(Utils::SOLFS_CheckAndCreateDir("", false, m_store.get()));
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, MissingFileReadsAndDeletesWithoutALogLine)
{
    Open();
    // Starts non-empty to show that a read of a missing file clears the caller's string instead of
    // leaving old data in it.
    std::string data = "old";
    EXPECT_EQ(Utils::ReadSOLFSFile({"\\4\\none"}, data, m_store.get()), -1);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(Utils::DeleteSOLFFile("\\4\\none", m_store.get()), -1);
    std::int64_t size = 5;
    EXPECT_EQ(Utils::GetSOLFSFileSize("\\4\\none", size, m_store.get()), -1);
    // Not even an empty log may exist: a missing file is an ordinary answer, told by -1, not an
    // error.
    EXPECT_FALSE(std::filesystem::exists(m_home.ErrorLog()));
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, FailuresAreLoggedWithCodeAndText)
{
    Open();
    ASSERT_TRUE(Utils::SOLFS_CheckAndCreateDir("\\4", false, m_store.get()));
    // The file must exist before the faults are scripted, so that the read and delete below fail
    // with the scripted codes and not as a missing file.
    ASSERT_TRUE(Utils::WriteSOLFSFile({"\\4\\f", true, 0}, "x", m_store.get()));
    CScriptedFaults faults;
    faults.Fail(StorageOp::WriteFile, STORAGE_FULL);
    faults.Fail(StorageOp::ReadFile, STORAGE_CORRUPTED);
    faults.Fail(StorageOp::DeleteFile, STORAGE_READ_ONLY);
    std::string data;
    EXPECT_FALSE(Utils::WriteSOLFSFile({"\\4\\f", false, 0}, "y", m_store.get()));
    EXPECT_EQ(Utils::ReadSOLFSFile({"\\4\\f"}, data, m_store.get()), 0);
    EXPECT_EQ(Utils::DeleteSOLFFile("\\4\\f", m_store.get()), 0);
    std::string log = m_home.ReadErrorLog();
    EXPECT_NE(log.find("CSOLFS_FileAndDirUtils::WriteSOLFSFile:"), std::string::npos);
    // The three entries are told apart by their codes: -25 from the write, -3 from the read and
    // -17 from the delete. The misspelt word in the last text is part of the expected string and
    // must match as it stands.
    EXPECT_NE(log.find("err:-25, ErrorStrings:Storage full"), std::string::npos);
    EXPECT_NE(log.find("err:-3, ErrorStrings:Storage file corrupted"), std::string::npos);
    EXPECT_NE(log.find(":-17, ErrorStrings:Can not perform this opeartion on read only storage"),
              std::string::npos);
    // With the faults gone the same file reads normally, which shows that neither the failed write
    // nor the failed delete touched it.
    faults.Clear();
    EXPECT_EQ(Utils::ReadSOLFSFile({"\\4\\f"}, data, m_store.get()), 1);
    EXPECT_EQ(data, "x") << "the failed write changed nothing";
    // A null store is answered with false and an entry of its own, which has no error code.
    EXPECT_FALSE(Utils::WriteSOLFSFile({"\\4\\f"}, "y", nullptr));
    EXPECT_NE(m_home.ReadErrorLog().find("CSOLFS_FileAndDirUtils::WriteSOLFSFile:pStorage is NULL\r\n"),
              std::string::npos);
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, PatternDeleteAddsTheMissingBackslash)
{
    Open();
    ASSERT_EQ(Utils::SOLFS_WriteDirectory(m_store.get(), "\\4\\5"), 0);
    ASSERT_TRUE(Utils::WriteSOLFSFile({"\\4\\node.info", true, 0}, "x", m_store.get()));
    ASSERT_TRUE(Utils::WriteSOLFSFile({"\\4\\5\\node.info", true, 0}, "x", m_store.get()));
    // The directory is given without a trailing backslash, so the helper has to put one between
    // "\4" and "*.*". The pattern reaches files directly in "\4"; the one in "\4\5" must survive.
    Utils::SOLFS_DeleteDirectoryAllFileWithName("*.*", m_store.get(), "\\4");
    std::string data;
    EXPECT_EQ(Utils::ReadSOLFSFile({"\\4\\node.info"}, data, m_store.get()), -1);
    EXPECT_EQ(Utils::ReadSOLFSFile({"\\4\\5\\node.info"}, data, m_store.get()), 1);
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, ErrorLogLineLayout)
{
    // The logged length counts the line end too: four letters plus CR and LF make 6. The entry
    // then adds one more line end, and regex_match needs the whole log to fit, so nothing else may
    // be written.
    WriteStorageErrorLog("text\r\n");
    std::string log = m_home.ReadErrorLog();
    std::regex line("\r\n-----------NewLog-----------\r\n"
                    "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}: \\(Length=6\\)text\r\n\r\n");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(CSOLFS_FileAndDirUtilsFixture, ErrorLogRollsOverPastTenMebibytes)
{
    // The folder is made by hand because an output stream does not create missing directories.
    std::filesystem::create_directories(m_home.Path() + "/solfslog");
    {
        std::ofstream out(m_home.ErrorLog(), std::ios::binary);
        // 0xA00000 is 10 * 1024 * 1024 = 10485760 bytes, so one more byte puts the log just past
        // the limit.
        out << std::string(0xA00000 + 1, 'o');
    }
    WriteStorageErrorLog("fresh");
    // A size under 200 bytes shows that the new entry went to a fresh log and was not added to the
    // old one.
    EXPECT_LT(std::filesystem::file_size(m_home.ErrorLog()), 200u);
    int rolled = 0;
    for (auto& entry : std::filesystem::directory_iterator(m_home.Path() + "/solfslog")) {
        auto name = entry.path().filename().string();
        // A rolled file keeps the log's name and gains 14 characters, 19 + 14 = 33 in all. The
        // length test keeps the current log, which has the bare name, out of the count.
        if (name.size() == std::strlen("SOLFSWriteError.log") + 14 &&
            name.rfind("SOLFSWriteError.log", 0) == 0) {
            ++rolled;
            EXPECT_EQ(entry.file_size(), 0xA00000u + 1);
        }
    }
    EXPECT_EQ(rolled, 1);
}

// The log lies on the same disk as the store: when the disk is full, the error
// must still be seen, on the debugger output (stderr).
TEST_F(CSOLFS_FileAndDirUtilsFixture, ErrorIsSaidOnTheDebuggerOutputWhenTheLogCannotBeWritten)
{
    const std::string error = "StorageWriteFile error:28, ErrorStrings:No space left on device\r\n";
    std::string said;
    {
        platform::ScopedStandardErrorPipe stderrPipe;
        ASSERT_TRUE(stderrPipe.IsOpen());
        platform::ScopedFileSizeLimit fullDisk(0);
        ASSERT_TRUE(fullDisk.Applied());
        WriteStorageErrorLog(error);
        // Drained while the pipe is still in place; the scope then ends both the capture and the
        // size limit before the checks run.
        said = stderrPipe.Drain();
    }
    std::error_code ec;
    // The file has to exist and be empty: for a missing file this overload reports the error
    // through ec and returns the largest value, not 0.
    EXPECT_EQ(std::filesystem::file_size(m_home.ErrorLog(), ec), 0u) << "the full disk took nothing";
    EXPECT_NE(said.find("storage error: StorageWriteFile error:28, ErrorStrings:No space left on device"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("could not be written"), std::string::npos) << said;

    // With room on the disk the log has it, and the debugger output as well.
    {
        platform::ScopedStandardErrorPipe stderrPipe;
        WriteStorageErrorLog(error);
        said = stderrPipe.Drain();
    }
    EXPECT_NE(m_home.ReadErrorLog().find(error), std::string::npos);
    EXPECT_NE(said.find("storage error: StorageWriteFile"), std::string::npos) << said;
    EXPECT_EQ(said.find("could not be written"), std::string::npos) << said;
}

// A path in an entry is one of its values, whoever made it (a node's path, the
// program's folder): whichever operation failed, the entry holds it on its
// line, escaped and bounded, and so does the debugger output.
TEST_F(CSOLFS_FileAndDirUtilsFixture, APathInAnEntryIsEscapedAndBoundedOnItsLine)
{
    Open();
    CStorage* store = m_store.get();
    // Each case pairs the operation to fail with a call that reaches it. The marker goes into the
    // path, so the entry can be traced to its case.
    const struct
    {
        const char* marker;
        StorageOp op;
        std::function<void(const std::string& path)> fail;
    } cases[] = {
        {"r1:", StorageOp::ReadFile,
         [store](const std::string& path) {
             std::string data;
             Utils::ReadSOLFSFile({path}, data, store);
         }},
        {"w1:", StorageOp::WriteFile,
         [store](const std::string& path) {
             Utils::WriteSOLFSFile({path, true, 0}, "x", store);
         }},
        {"d1:", StorageOp::DeleteFile,
         [store](const std::string& path) { Utils::DeleteSOLFFile(path, store); }},
        {"s1:", StorageOp::FileSize,
         [store](const std::string& path) {
             std::int64_t size = 0;
             Utils::GetSOLFSFileSize(path, size, store);
         }},
        // The path follows the format's own text there.
        {"c1:", StorageOp::CreateDirectory,
         [store](const std::string& path) { Utils::SOLFS_CheckAndCreateDir(path, false, store); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        // Removing the log between cases lets the checks below demand exactly one entry, at the
        // very start of the file.
        std::filesystem::remove(m_home.ErrorLog());
        CScriptedFaults faults;
        faults.Fail(c.op, STORAGE_CORRUPTED);
        const logcheck::CLogLines said;
        c.fail("\\4\\" + logcheck::Hostile(c.marker));
        said.ExpectOneEscapedLine(c.marker);

        const std::string log = m_home.ReadErrorLog();
        EXPECT_EQ(log.find("\n2026-01-01 00:00:00 forged"), std::string::npos) << "a forged line";
        const std::string banner = "\r\n-----------NewLog-----------\r\n";
        // This one is fatal because the line is cut out below by the banner's length, which is
        // right only if the log starts with it.
        ASSERT_EQ(log.rfind(banner, 0), 0u) << log.substr(0, 400);
        EXPECT_EQ(log.find(banner, banner.size()), std::string::npos) << "one entry";
        // The entry's line: from the banner to the first line end.
        const std::string line = log.substr(banner.size(), log.find("\r\n", banner.size()) - banner.size());
        EXPECT_NE(line.find(c.marker + logcheck::kForgedStart), std::string::npos) << line.substr(0, 400);
        // The cast matters where char is signed: a byte such as 0x80 would be negative there and
        // wrongly count as below 0x20.
        for (char ch : line)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << "a raw control byte";
        EXPECT_LE(line.size(), 4 * kLogTextBytes);
    }
}

// Known store codes have fixed texts, compared to the letter, misspelling included. Codes without
// one, such as 2 and -34, fall back to the text of strerror.
TEST(GetStorageErrorText, KnownAndUnknownCodes)
{
    EXPECT_EQ(GetStorageErrorText(0), "Success");
    EXPECT_EQ(GetStorageErrorText(-1), "Invalid storage file");
    EXPECT_EQ(GetStorageErrorText(-8), "File not found");
    EXPECT_EQ(GetStorageErrorText(-33), "Fuction is not implemented in this version of SolFS");
    EXPECT_EQ(GetStorageErrorText(-35), "Driver is not installed");
    EXPECT_EQ(GetStorageErrorText(2), std::strerror(2));
    // Copied first: the text of an unknown code lives in a buffer that the
    // next such call (the one under test) frees.
    const std::string unknown = std::strerror(-34);
    EXPECT_EQ(GetStorageErrorText(-34), unknown);
}
