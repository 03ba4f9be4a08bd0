#include "platform/Registry.h"

#include "platform/ResourceLimit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::RegistryHive;

namespace {

constexpr const char* kSkylark = "SOFTWARE\\Skylark R&D\\System";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Registry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("tickpump-registry-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
};

} // namespace

TEST_F(Registry, ValuesAreReadBackByTypeAndKeysMatchWithoutCase)
{
    platform::Registry registry(m_dir.string());
    ASSERT_TRUE(registry.WriteString(RegistryHive::CurrentUser, kSkylark, "Version", "5.0"));
    ASSERT_TRUE(registry.WriteDword(RegistryHive::CurrentUser, kSkylark, "ProductID", 123));
    ASSERT_TRUE(
        registry.WriteString(RegistryHive::LocalMachine, "SOFTWARE\\zaravEza", "Driver", "/opt/k.so"));

    EXPECT_EQ(registry.ReadString(RegistryHive::CurrentUser, "software\\skylark r&d\\SYSTEM", "version"),
              "5.0");
    EXPECT_EQ(registry.ReadDword(RegistryHive::CurrentUser, kSkylark, "ProductID"), 123u);
    // A value of the other type, another hive or a missing key reads as missing.
    EXPECT_FALSE(registry.ReadDword(RegistryHive::CurrentUser, kSkylark, "Version"));
    EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, kSkylark, "ProductID"));
    EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, "SOFTWARE\\zaravEza", "Driver"));
    EXPECT_EQ(registry.ReadString(RegistryHive::LocalMachine, "SOFTWARE\\zaravEza", "Driver"), "/opt/k.so");

    // Writing again replaces the value in place; the first spelling of the key stays.
    ASSERT_TRUE(
        registry.WriteString(RegistryHive::CurrentUser, "SOFTWARE\\SKYLARK R&D\\System", "VERSION", "6.0"));
    EXPECT_EQ(registry.ReadString(RegistryHive::CurrentUser, kSkylark, "Version"), "6.0");
    const std::string file = ReadFile(m_dir / "HKEY_CURRENT_USER.ini");
    EXPECT_EQ(file, "; registry values of HKEY_CURRENT_USER.ini\n"
                    "[SOFTWARE\\x5CSkylark R&D\\x5CSystem]\n"
                    "Version=sz:6.0\n"
                    "ProductID=dword:123\n");
}

TEST_F(Registry, TextsFromOutsideStayDataAndAddNoLineOrKey)
{
    platform::Registry registry(m_dir.string());
    const std::string hostile = "x\r\n[Evil]\nInjected=sz:1\\x41;=\"\x01\xb4\xe4";
    ASSERT_TRUE(registry.WriteString(RegistryHive::CurrentUser, "K\n[Other]", "Name=\n", hostile));
    EXPECT_EQ(registry.ReadString(RegistryHive::CurrentUser, "K\n[Other]", "Name=\n"), hostile);
    EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, "Evil", "Injected"));
    EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, "Other", "Name"));
    const std::string file = ReadFile(m_dir / "HKEY_CURRENT_USER.ini");
    // The heading, the key and one value: three lines whatever the texts held.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
}

// The hives are the program folder's: shared with exactly those the folder
// lets write, whatever the mask, as the folder's settings are.
TEST_F(Registry, AHiveHasTheSharingOfItsFolderAndIsReplacedWhole)
{
    struct RestoredMask
    {
        mode_t old = ::umask(077);
        ~RestoredMask() { ::umask(old); }
    } mask;
    struct Case
    {
        const char* name;
        mode_t folderMode;
        unsigned hiveMode;
    };
    for (const Case& c : {Case{"only its owner writes", 0755, 0600}, Case{"its group writes", 02775, 0660},
                          Case{"anyone writes", 0777, 0666}}) {
        SCOPED_TRACE(c.name);
        const fs::path base = m_dir / std::to_string(c.folderMode);
        fs::create_directories(base);
        fs::permissions(base, static_cast<fs::perms>(c.folderMode));
        platform::Registry registry(base.string());
        ASSERT_TRUE(registry.WriteString(RegistryHive::CurrentUser, "K", "A", "1"));
        ASSERT_TRUE(registry.WriteString(RegistryHive::LocalMachine, "K", "A", "1"));
        for (const char* hive : {"HKEY_CURRENT_USER.ini", "HKEY_LOCAL_MACHINE.ini"})
            EXPECT_EQ(static_cast<unsigned>(fs::status(base / hive).permissions()), c.hiveMode) << hive;
        // No temporary file is left beside them.
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(base))
            ++entries;
        EXPECT_EQ(entries, 2);
    }
}

// A hive this user made for themselves alone (by hand, an earlier version) is
// given at least the folder's sharing once the driver reads or writes it, so
// the drivers of the folder's other users read it too.
TEST_F(Registry, AHiveOfTheUserFoundThereIsGivenTheFoldersSharing)
{
    fs::permissions(m_dir, static_cast<fs::perms>(02775));
    const fs::path machine = m_dir / "HKEY_LOCAL_MACHINE.ini";
    const fs::path user = m_dir / "HKEY_CURRENT_USER.ini";
    std::ofstream(machine) << "[SOFTWARE\\x5CzaravEza]\nDriver=sz:/opt/k.so\n";
    std::ofstream(user) << "[K]\nA=sz:1\n";
    fs::permissions(machine, static_cast<fs::perms>(0600));
    fs::permissions(user, static_cast<fs::perms>(0604));
    platform::Registry registry(m_dir.string());
    EXPECT_EQ(registry.ReadString(RegistryHive::LocalMachine, "SOFTWARE\\zaravEza", "Driver"), "/opt/k.so");
    EXPECT_EQ(static_cast<unsigned>(fs::status(machine).permissions()), 0660u);
    ASSERT_TRUE(registry.WriteString(RegistryHive::CurrentUser, "K", "B", "2"));
    EXPECT_EQ(static_cast<unsigned>(fs::status(user).permissions()), 0660u) << "replaced with the sharing";
    EXPECT_EQ(registry.ReadString(RegistryHive::CurrentUser, "K", "A"), "1");
}

TEST_F(Registry, AFailedWriteKeepsWhatTheFileHeld)
{
    platform::Registry registry(m_dir.string());
    ASSERT_TRUE(registry.WriteString(RegistryHive::CurrentUser, "K", "A", "kept"));
    {
        // A full disk: no file may grow beyond a few bytes.
        platform::ScopedFileSizeLimit full(8);
        ASSERT_TRUE(full.Applied());
        std::string error;
        EXPECT_FALSE(registry.WriteString(RegistryHive::CurrentUser, "K", "A", std::string(64, 'n'), &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(registry.ReadString(RegistryHive::CurrentUser, "K", "A"), "kept");
}

TEST_F(Registry, LinesThatAreNotOursAreIgnored)
{
    {
        std::ofstream out(m_dir / "HKEY_CURRENT_USER.ini", std::ios::binary);
        out << "stray=sz:1\n[K]\nA=sz:ok\nB=weird\nC=sz:bad\\x4\n[broken\nD=dword:12x\nE=dword:7\n";
    }
    platform::Registry registry(m_dir.string());
    EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, "", "stray"));
    EXPECT_EQ(registry.ReadString(RegistryHive::CurrentUser, "K", "A"), "ok");
    EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, "K", "B"));
    EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, "K", "C"));
    EXPECT_FALSE(registry.ReadDword(RegistryHive::CurrentUser, "K", "D"));
    EXPECT_EQ(registry.ReadDword(RegistryHive::CurrentUser, "K", "E"), 7u);
    EXPECT_FALSE(registry.ReadString(RegistryHive::LocalMachine, "K", "A")) << "no file of that hive";
}

// Mended: a hive was read with QFile, whole and through links: one that
// another member of the folder's group replaced by a link, a pipe (whose open
// held the start) or a huge file is now not read. Nothing is taken from it,
// the caller learns why, and a write leaves it as it was.
TEST_F(Registry, AHiveThatIsNoPlainFileOfItsSizeIsNotRead)
{
    platform::Registry registry(m_dir.string());
    const fs::path hive = registry.FilePath(RegistryHive::CurrentUser);
    const struct
    {
        fs::file_type type;
        const char* why;
    } cases[] = {
        {fs::file_type::symlink, "is a link, which is not followed"},
        {fs::file_type::fifo, "is no regular file"},
        {fs::file_type::regular, "is longer than"},
    };
    for (const auto& c : cases) {
        fs::remove(hive);
        if (c.type == fs::file_type::symlink)
            fs::create_symlink("/dev/zero", hive);
        else if (c.type == fs::file_type::fifo)
            ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0);
        else {
            std::ofstream(hive).close();
            fs::resize_file(hive, std::uintmax_t{64} << 20);
        }
        std::string error;
        EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, kSkylark, "Build", &error)) << c.why;
        EXPECT_NE(error.find(hive.string() + " " + c.why), std::string::npos) << error;
        error.clear();
        EXPECT_FALSE(registry.WriteString(RegistryHive::CurrentUser, kSkylark, "Build", "7", &error))
            << c.why;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_EQ(fs::symlink_status(hive).type(), c.type) << "left as it was";
    }
    // A missing hive is no fault.
    fs::remove(hive);
    std::string error;
    EXPECT_FALSE(registry.ReadString(RegistryHive::CurrentUser, kSkylark, "Build", &error));
    EXPECT_EQ(error, "");
}
