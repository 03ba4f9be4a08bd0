/*
 * Exercises CUnzipper on small zip archives built with minizip's writer and opened from disk or
 * from memory. WriteZip makes an archive and ReadFile takes its bytes; the damage tests then flip
 * a bit, forge a size or cut the end before opening the result. Outcomes are judged by the return
 * code, 1 for success and 0 for refusal, and by what ReadFile and FilesUnder find on disk
 * afterwards. Single-entry calls work on a current entry, so an archive is opened first, then an
 * entry is chosen by a move, then it is read or extracted. The fixture gives the tests a folder of
 * their own, removed when they end.
 */
#include "foundation/codec/CUnzipper.h"

#include "testsupport/LogLineCheck.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <minizip/zip.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

struct Entry
{
    // A trailing slash, as in "sub/", makes the entry a folder; such entries are given empty
    // content.
    std::string name;
    std::string content;
    // False stores the bytes as they are, so a test can find the content in the archive and damage
    // it in place.
    bool deflate = true;
};

// Writes a zip with minizip's writer (tests only; the program never writes one).
void WriteZip(const fs::path& path, const std::vector<Entry>& entries)
{
    // The ASSERT macros below return from this helper only, which is why it is void; after a
    // failure here the calling test still runs on.
    zipFile zf = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        // 2021-06-15 09:30:00
        info.tmz_date.tm_min = 30;
        info.tmz_date.tm_hour = 9;
        info.tmz_date.tm_mday = 15;
        // Months count from 0, so 5 is June.
        info.tmz_date.tm_mon = 5;
        info.tmz_date.tm_year = 2021;
        ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        e.deflate ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        if (!e.content.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zf, e.content.data(), static_cast<unsigned>(e.content.size())),
                      ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the caller opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file below `dir`, relative, sorted.
std::vector<std::string> FilesUnder(const fs::path& dir)
{
    std::vector<std::string> out;
    if (!fs::exists(dir))
        return out;
    // Folders are skipped, so an empty result means no files, not that nothing was created. The
    // generic form uses forward slashes on every platform, as the expected lists do.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.push_back(fs::relative(e.path(), dir).generic_string());
    // Directory iteration has no defined order; sorting lets callers compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// Patches the uncompressed size of the first entry in the central directory.
void PatchCentralUncompressedSize(std::string& zip, std::uint32_t size)
{
    // Finds the first central directory header by its signature. The search starts at the front of
    // the archive, so the entry data before it must not contain these four bytes.
    const auto at = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(at, std::string::npos);
    // The uncompressed size sits 24 bytes into the header, low byte first: 50 is written as 32 00
    // 00 00. The local header before the entry's data keeps the true size.
    for (int i = 0; i < 4; ++i)
        zip[at + 24 + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
}

class CUnzipperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's name is part of the path, so tests in one run do not share files.
        m_root = fs::temp_directory_path() /
                 ("tp-unzip-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left, since FilesUnder would count
        // those files as results.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
    // The length is given because the text holds zero bytes; without it the string would end after
    // "bin".
    const std::string m_binary = std::string("bin\0ary\xff\x00tail", 13);
};

} // namespace

TEST_F(CUnzipperTest, ExtractsNestedFoldersAndReplacesExistingFiles)
{
    const fs::path zip = m_root / "pkg.zip";
    // "sub/" has its own folder entry but "sub/deeper/" has none, so extraction must create that
    // parent itself.
    WriteZip(zip, {{"top.txt", "top", true},
                   {"sub/", "", false},
                   {"sub/deeper/data.bin", m_binary, false},
                   {"sub/b.txt", std::string(50000, 'b'), true}});
    const fs::path out = m_root / "out";
    fs::create_directories(out);
    // Longer than the new content "top", so overwriting without truncating would leave a visible
    // tail.
    WriteFile(out / "top.txt", "an older and longer content");

    CUnzipper unzipper;
    ASSERT_EQ(unzipper.ExtractArchive(zip.string(), out.string()), 1);
    EXPECT_EQ(FilesUnder(out), (std::vector<std::string>{"sub/b.txt", "sub/deeper/data.bin", "top.txt"}));
    EXPECT_EQ(ReadFile(out / "top.txt"), "top");
    EXPECT_EQ(ReadFile(out / "sub/deeper/data.bin"), m_binary);
    EXPECT_EQ(ReadFile(out / "sub/b.txt"), std::string(50000, 'b'));

    // The file time is the entry's date-time taken as local time.
    std::tm tm{};
    // Years count from 1900, so 121 is 2021.
    tm.tm_year = 121;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    // Lets mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    const auto expected =
        std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
    // Zip times move in steps of two seconds; the entry's seconds are 0, so the time survives
    // exactly and the difference can be held to 0.
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(out / "top.txt") - expected)
            .count(),
        0);
}

TEST_F(CUnzipperTest, DefaultFolderIsThePathWithoutItsExtension)
{
    // Two dots in the name show that only the last extension is dropped: lang.pkg.zip gives
    // lang.pkg.
    const fs::path zip = m_root / "lang.pkg.zip";
    WriteZip(zip, {{"a/b.txt", "x"}});
    CUnzipper unzipper;
    ASSERT_EQ(unzipper.OpenArchive(zip.string()), 1);
    EXPECT_EQ(unzipper.GetDefaultFolder(), (m_root / "lang.pkg").string());
    // An empty target selects the default folder, which did not exist before this call.
    ASSERT_EQ(unzipper.ExtractAll(""), 1);
    EXPECT_EQ(ReadFile(m_root / "lang.pkg" / "a" / "b.txt"), "x");
}

TEST_F(CUnzipperTest, WalksEntriesAndReportsTheirInformation)
{
    const fs::path zip = m_root / "walk.zip";
    WriteZip(zip,
             {{"one.txt", "1111", false}, {"dir/", "", false}, {"dir/two.txt", std::string(300, 't'), true}});
    CUnzipper unzipper;
    EXPECT_EQ(unzipper.MoveToFirstEntry(), 0); // nothing open
    ASSERT_EQ(unzipper.OpenArchive(zip.string()), 1);
    EXPECT_EQ(unzipper.GetEntryCount(), 3);

    CUnzipper::EntryInfo info;
    // Indexes start at 0, so 2 is the third entry.
    ASSERT_EQ(unzipper.MoveToEntry(2), 1);
    ASSERT_EQ(unzipper.GetEntryInfo(info), 1);
    EXPECT_EQ(info.name, "dir/two.txt");
    EXPECT_EQ(info.compressionMethod, static_cast<std::uint32_t>(Z_DEFLATED));
    EXPECT_EQ(info.uncompressedSize, 300u);
    EXPECT_LT(info.compressedSize, 300u);
    const std::string body(300, 't');
    // The recorded CRC covers the uncompressed bytes, so it is computed from the body and not from
    // the deflated data.
    EXPECT_EQ(info.crc, crc32(0, reinterpret_cast<const Bytef*>(body.data()), 300));
    EXPECT_FALSE(info.folder);

    // Goes back from entry 2 to entry 1: moves by index are not limited to going forward.
    ASSERT_EQ(unzipper.MoveToEntry(1), 1);
    ASSERT_EQ(unzipper.GetEntryInfo(info), 1);
    EXPECT_TRUE(info.folder);

    EXPECT_EQ(unzipper.MoveToEntry(3), 0); // the entry count as index
    EXPECT_EQ(unzipper.MoveToEntry(-1), 0);
    ASSERT_EQ(unzipper.MoveToEntry(2), 1);
    EXPECT_EQ(unzipper.MoveToNextEntry(), 0); // past the last
    EXPECT_EQ(unzipper.CloseArchive(), 1);
    EXPECT_EQ(unzipper.GetEntryCount(), -1);
}

TEST_F(CUnzipperTest, ReadsEntriesOfAnArchiveInMemory)
{
    const fs::path zip = m_root / "mem.zip";
    WriteZip(zip, {{"chs/text.lng", "[Main]\r\nTitle=abc\r\n"}, {"cht/text.lng", m_binary, false}});
    std::string bytes = ReadFile(zip);

    CUnzipper unzipper;
    ASSERT_EQ(unzipper.OpenArchiveFromMemory(bytes), 1);
    bytes.assign(bytes.size(), '\0'); // the archive keeps its own copy
    std::string out;
    ASSERT_EQ(unzipper.ReadEntry("CHS/TEXT.LNG", out), 1); // names compare without case
    EXPECT_EQ(out, "[Main]\r\nTitle=abc\r\n");
    ASSERT_EQ(unzipper.ReadEntry("cht/text.lng", out), 1);
    EXPECT_EQ(out, m_binary);
    // The string still holds the previous entry here, so the next check proves that a failed read
    // clears it.
    EXPECT_EQ(unzipper.ReadEntry("missing", out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(unzipper.ExtractAll(""), 0); // no default folder for a memory archive
}

TEST_F(CUnzipperTest, EveryTruncatedArchiveIsRefusedOrUnreadable)
{
    const fs::path zip = m_root / "cut.zip";
    WriteZip(zip, {{"a.txt", std::string(200, 'a')}, {"b.txt", m_binary, false}});
    const std::string bytes = ReadFile(zip);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // A new object for each length, so no state from a longer or shorter prefix can affect the
        // result.
        CUnzipper unzipper;
        if (!unzipper.OpenArchiveFromMemory(std::string_view(bytes).substr(0, n)))
            continue;
        // Whatever still opens never yields damaged bytes as success.
        std::string a;
        std::string b;
        if (unzipper.ReadEntry("a.txt", a)) {
            EXPECT_EQ(a, std::string(200, 'a')) << n;
        }
        if (unzipper.ReadEntry("b.txt", b)) {
            EXPECT_EQ(b, m_binary) << n;
        }
        // The end record is 22 bytes long. For an archive of 300 bytes, prefixes up to 277 must
        // yield nothing, while 278 to 299 lose bytes of the end record only and are held just to
        // the content checks above.
        if (n + 22 < bytes.size()) { // without its end record an archive does not open
            EXPECT_TRUE(a.empty() && b.empty()) << n;
        }
    }
}

// Entry names were once joined to the folder unchecked: "../" or an absolute
// name wrote anywhere the process could.
TEST_F(CUnzipperTest, EntriesThatLeaveTheTargetFolderAreRefused)
{
    const std::vector<std::string> names = {
        "../evil.txt", "/tmp/tp-evil.txt", "ok/../../evil.txt", "..\\evil.txt", "C:/evil.txt", "sub/..", ""};
    // An empty result is the refusal. Backslashes count as separators, and a path that climbs back
    // to the folder itself, such as "sub/..", is refused too.
    for (const auto& bad : names)
        EXPECT_EQ(CUnzipper::SafeRelativePath(bad), "") << bad;
    EXPECT_EQ(CUnzipper::SafeRelativePath("a\\b/./c.txt"), "a/b/c.txt");
    // Two dots are a parent step only when they are the whole component; inside a name they are
    // ordinary characters.
    EXPECT_EQ(CUnzipper::SafeRelativePath("a..b/..c"), "a..b/..c");

    // Two levels below the root, so an escaping "../evil.txt" would land in "deep", where the
    // checks look and TearDown still cleans up.
    const fs::path out = m_root / "deep" / "out";
    for (const auto& bad :
         {std::string("../evil.txt"), std::string("ok/../../evil.txt"), std::string("..\\evil.txt")}) {
        const fs::path zip = m_root / "bad.zip";
        fs::remove(zip);
        // The good entry comes first, so a check made entry by entry would already have written
        // first.txt.
        WriteZip(zip, {{"first.txt", "harmless"}, {bad, "payload"}});
        CUnzipper unzipper;
        EXPECT_EQ(unzipper.ExtractArchive(zip.string(), out.string()), 0) << bad;
        EXPECT_FALSE(fs::exists(m_root / "deep" / "evil.txt")) << bad;
        EXPECT_TRUE(FilesUnder(out).empty()) << bad; // names are checked before anything is written

        // The archive is still open after the failed extraction, and extracting a single entry
        // must refuse the name by itself.
        ASSERT_EQ(unzipper.MoveToEntry(1), 1);
        EXPECT_EQ(unzipper.ExtractEntry(out.string()), 0) << bad;
        EXPECT_FALSE(fs::exists(m_root / "deep" / "evil.txt")) << bad;
    }
}

// A damaged entry was once written out unchecked, and a failed one left a
// partial file behind.
TEST_F(CUnzipperTest, CorruptEntryLeavesNoFileAndKeepsTheOldOne)
{
    const fs::path zip = m_root / "crc.zip";
    const std::string body = "stored body that will be damaged";
    WriteZip(zip, {{"keep.txt", body, false}});
    std::string bytes = ReadFile(zip);
    const auto at = bytes.find(body);
    ASSERT_NE(at, std::string::npos);
    // Flips one bit, turning the "r" of "stored" into "R". The length stays right, so only the CRC
    // can reveal the damage.
    bytes[at + 3] = static_cast<char>(bytes[at + 3] ^ 0x20);
    WriteFile(zip, bytes);

    const fs::path out = m_root / "out";
    fs::create_directories(out);
    WriteFile(out / "keep.txt", "previous");
    CUnzipper unzipper;
    EXPECT_EQ(unzipper.ExtractArchive(zip.string(), out.string()), 0);
    EXPECT_EQ(FilesUnder(out), std::vector<std::string>{"keep.txt"}); // no temporary left
    EXPECT_EQ(ReadFile(out / "keep.txt"), "previous");

    std::string read;
    ASSERT_EQ(unzipper.MoveToFirstEntry(), 1);
    EXPECT_EQ(unzipper.ReadEntry(read), 0);
    EXPECT_TRUE(read.empty());
}

TEST_F(CUnzipperTest, DeclaredSizesAreCheckedBeforeReading)
{
    const fs::path zip = m_root / "size.zip";
    WriteZip(zip, {{"a.bin", std::string(100, 'a'), false}});
    const std::string bytes = ReadFile(zip);

    std::string huge = bytes; // declares 4 GiB: refused before allocating
    // Stays below 0xFFFFFFFF, which in a zip means that the real size is in a zip64 field.
    PatchCentralUncompressedSize(huge, 0xFFFFFFF0u);
    CUnzipper unzipper;
    // Opening succeeds because the size is judged only when the entry is read.
    ASSERT_EQ(unzipper.OpenArchiveFromMemory(huge), 1);
    std::string out;
    EXPECT_EQ(unzipper.ReadEntry("a.bin", out), 0);

    std::string shortSize = bytes; // declares fewer bytes than the entry holds
    // The entry holds 100 bytes; with 50 declared, the read must fail and not return the first 50.
    PatchCentralUncompressedSize(shortSize, 50);
    WriteFile(zip, shortSize);
    ASSERT_EQ(unzipper.OpenArchiveFromMemory(shortSize), 1);
    EXPECT_EQ(unzipper.ReadEntry("a.bin", out), 0);
    const fs::path dir = m_root / "out";
    EXPECT_EQ(unzipper.ExtractArchive(zip.string(), dir.string()), 0);
    EXPECT_TRUE(FilesUnder(dir).empty());
}

TEST_F(CUnzipperTest, EnsureFolderCreatesMissingParents)
{
    const fs::path deep = m_root / "x" / "y" / "z";
    EXPECT_EQ(CUnzipper::EnsureFolder(deep.string()), 1);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(CUnzipper::EnsureFolder(""), 0);
    WriteFile(m_root / "file", "f");
    EXPECT_EQ(CUnzipper::EnsureFolder((m_root / "file").string()), 0);
    // The last component is taken as a file name, so only "p/q" has to exist afterwards.
    EXPECT_EQ(CUnzipper::EnsureParentFolder((m_root / "p" / "q" / "f.txt").string()), 1);
    EXPECT_TRUE(fs::is_directory(m_root / "p" / "q"));
    EXPECT_EQ(CUnzipper::EnsureParentFolder("nofolder"), 0);
}

// An entry's name is the archive's text: each line that names an entry shows
// it escaped and bounded, whatever the archive wrote into it.
TEST_F(CUnzipperTest, AnEntrysNameIsLoggedEscapedOnOneLine)
{
    const auto archive = [&](const std::string& name, const std::string& marker) {
        // Drops the marker's colon, so "u1:" gives u1.zip; a colon is not allowed in file names on
        // Windows.
        const fs::path zip = m_root / (marker.substr(0, 2) + ".zip");
        WriteZip(zip, {{name + logcheck::Hostile(marker, 4000), std::string(100, 'a'), false}});
        return ReadFile(zip);
    };
    const fs::path out = m_root / "out";
    const struct
    {
        const char* marker;
        // Returns void because the ASSERT macros in the lambdas need a function without a result.
        std::function<void(const char*)> open;
    } cases[] = {
        {"u1:",
         [&](const char* marker) {
             CUnzipper unzipper;
             ASSERT_EQ(unzipper.OpenArchiveFromMemory(archive("../", marker)), 1);
             EXPECT_EQ(unzipper.ExtractAll(out.string()), 0);
         }},
        {"u2:",
         [&](const char* marker) {
             CUnzipper unzipper;
             ASSERT_EQ(unzipper.OpenArchiveFromMemory(archive("../", marker)), 1);
             ASSERT_EQ(unzipper.MoveToFirstEntry(), 1);
             EXPECT_EQ(unzipper.ExtractEntry(out.string()), 0);
         }},
        {"u3:",
         [&](const char* marker) {
             // No "../" in front here, so it is the forged size that causes the refusal being
             // logged.
             std::string huge = archive("", marker);
             PatchCentralUncompressedSize(huge, 0xFFFFFFF0u);
             CUnzipper unzipper;
             ASSERT_EQ(unzipper.OpenArchiveFromMemory(huge), 1);
             ASSERT_EQ(unzipper.MoveToFirstEntry(), 1);
             std::string read;
             EXPECT_EQ(unzipper.ReadEntry(read), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        // Must exist before the case runs, so that the lines it logs can be checked afterwards.
        const logcheck::CLogLines log;
        c.open(c.marker);
        log.ExpectOneEscapedLine(c.marker);
    }
}

// An entry read a piece at a time: no piece is larger than kPieceSize, the
// pieces make the entry, and one that is damaged, says it holds fewer bytes
// than it does, or whose pieces are not taken gives 0.
TEST_F(CUnzipperTest, AnEntryIsReadAPieceAtATimeAndCheckedAsAWhole)
{
    const fs::path zip = m_root / "pieces.zip";
    std::string body;
    // Ends at 3 pieces plus 17 bytes or slightly more, so at least four pieces are needed. The
    // running numbers make a lost, repeated or swapped piece show up in the comparison.
    for (int i = 0; body.size() < 3 * CUnzipper::kPieceSize + 17; ++i)
        body += std::to_string(i) + ",";
    WriteZip(zip, {{"a.bin", body, true}, {"b.bin", "stored body that will be damaged", false}});
    CUnzipper unzipper;
    ASSERT_EQ(unzipper.OpenArchive(zip.string()), 1);
    ASSERT_EQ(unzipper.MoveToEntry("a.bin"), 1);
    std::string whole;
    std::size_t largest = 0;
    EXPECT_EQ(unzipper.ReadEntryInPieces([&](std::string_view piece) {
        largest = std::max(largest, piece.size());
        whole += piece;
        return true;
    }),
              1);
    EXPECT_EQ(whole, body);
    EXPECT_LE(largest, CUnzipper::kPieceSize);
    // The taker refuses: the read ends there.
    int pieces = 0;
    // The first call returns true (1 < 2) and the second false (2 < 2), so exactly two pieces are
    // handed over. The same entry is read again without another move.
    EXPECT_EQ(unzipper.ReadEntryInPieces([&](std::string_view) { return ++pieces < 2; }), 0);
    EXPECT_EQ(pieces, 2);

    std::string bytes = ReadFile(zip);
    const auto at = bytes.find("stored body");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = static_cast<char>(bytes[at + 3] ^ 0x20);
    // The bit was flipped only in memory, so the file still gives an undamaged archive to forge
    // the size in.
    std::string shortSize = ReadFile(zip);
    PatchCentralUncompressedSize(shortSize, 50); // a.bin says it holds 50 bytes
    for (const auto& [name, archive] : {std::pair{"b.bin", bytes}, std::pair{"a.bin", shortSize}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(unzipper.OpenArchiveFromMemory(archive), 1);
        ASSERT_EQ(unzipper.MoveToEntry(std::string_view(name)), 1);
        // The taker accepts everything, so the 0 comes from checking the entry. Pieces may have
        // been handed over before that, so a caller can rely on them only once the call returns 1.
        EXPECT_EQ(unzipper.ReadEntryInPieces([](std::string_view) { return true; }), 0);
    }
}
