/*
 * Drives one profile class from text in to text out: Parse or Load fills an object, SetString
 * edits it line by line, and Text or Save gives the lines back. Lookups ignore the case of section
 * and key and return the caller's default where nothing matches. The tests share no state: each
 * makes its own objects, and the one that writes a file does so in a temporary folder.
 */
#include "settings/CIniFile.h"

#include "SettingsTestSupport.h"
#include "platform/HeapMemory.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

TEST(CIniFile, ReadsValuesAsProfilesDo)
{
    CIniFile ini;
    ini.Parse("top=0\r\n[RESTART]\r\n; ENABLE=9\r\n  Enable =  1 "
              "\r\nENABLE=2\r\n[Other]\nA=\"quoted\"\nB='x'\nC=\"\n");
    EXPECT_EQ(ini.GetString("restart", "enable", "d"), "1") << "first match, blanks removed";
    EXPECT_EQ(ini.GetString("Other", "A", "d"), "quoted");
    EXPECT_EQ(ini.GetString("Other", "B", "d"), "x");
    EXPECT_EQ(ini.GetString("Other", "C", "d"), "\"") << "a lone quote stays";
    // A key above the first header belongs to the section with the empty name.
    EXPECT_EQ(ini.GetString("", "top", "d"), "0");
    EXPECT_EQ(ini.GetString("Other", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.GetString("Missing", "A", "dflt"), "dflt");
}

TEST(CIniFile, CutsValuesToTheBufferSize)
{
    CIniFile ini;
    ini.Parse("[S]\nK=" + std::string(40, '1') + "\n");
    // The size counts one place more than the text may fill, as a C buffer does for its
    // terminator: 32 leaves 31 of the 40 digits.
    EXPECT_EQ(ini.GetString("S", "K", "0", 32), std::string(31, '1'));
    EXPECT_EQ(ini.GetString("S", "K", "0"), std::string(40, '1'));
}

TEST(CIniFile, SetKeepsOtherLinesAndAddsWhatIsMissing)
{
    CIniFile ini;
    ini.Parse("; comment\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    EXPECT_TRUE(ini.SetString("a", "X", "5"));
    EXPECT_TRUE(ini.SetString("A", "z", "6"));
    EXPECT_TRUE(ini.SetString("C", "w", "7"));
    // x keeps its written name though it was set as X; z goes to the end of section A, after its
    // blank line and before [B]; C gets a new header at the end of the text.
    EXPECT_EQ(ini.Text(), "; comment\r\n[A]\r\nx=5\r\n\r\nz=6\r\n[B]\r\ny=2\r\n[C]\r\nw=7\r\n");
    EXPECT_EQ(ini.GetString("A", "z", ""), "6");
}

TEST(CIniFile, RefusesValuesThatWouldChangeTheFileStructure)
{
    CIniFile ini;
    // Written as they are, the line breaks would start new lines, here even a new section, and the
    // "=" in the key would be read back as key "k" with value "v=1".
    EXPECT_FALSE(ini.SetString("A", "k", "1\r\n[B]"));
    EXPECT_FALSE(ini.SetString("A\n", "k", "1"));
    EXPECT_FALSE(ini.SetString("A", "k=v", "1"));
    EXPECT_FALSE(ini.SetString("A", "", "1"));
    EXPECT_EQ(ini.Text(), "");
}

TEST(CIniFile, SavesAndLoadsAFile)
{
    TempProgramFolder folder;
    CIniFile ini;
    ini.SetString("RESTART", "ENABLE", "1");
    ASSERT_TRUE(ini.Save(folder.File("RestartSet.ini")));
    CIniFile read;
    ASSERT_TRUE(read.Load(folder.File("RestartSet.ini")));
    EXPECT_EQ(read.GetString("RESTART", "ENABLE", "0"), "1");
    EXPECT_FALSE(read.Load(folder.File("missing.ini")));
    // The failed load also drops what the object held: ENABLE was "1" a moment ago, and now the
    // default answers.
    EXPECT_EQ(read.GetString("RESTART", "ENABLE", "0"), "0");
}

// Mended: each line kept a copy of its section's name, so a profile within
// its bound of a long name and many lines took their product: 8 KiB of name
// and 8,192 lines took 64 MiB. A line now costs the same whatever its
// section's name.
TEST(CIniFile, ALongSectionNameCostsItsLinesNothing)
{
    const std::string text = "[" + std::string(8192, 'S') + "]\n" + std::string(8192, '\n') + "k=v\n";
    ASSERT_LE(text.size(), kProfileFileBytes);
    platform::ReleaseFreeMemory();
    const std::size_t before = platform::HeapBytesInUse();
    if (before == 0)
        GTEST_SKIP() << "the allocator does not tell what it holds (a sanitizer's)";
    CIniFile ini;
    ini.Parse(text);
    const std::size_t held = platform::HeapBytesInUse() - before;
    EXPECT_LT(held, std::size_t{8} << 20);
    EXPECT_EQ(ini.GetString(std::string(8192, 's'), "K", ""), "v");
    // The text has 8,194 lines: the header, 8,192 blank ones and k=v. Each gains one byte as its
    // LF becomes CR LF.
    EXPECT_EQ(ini.Text().size(), text.size() + 8194) << "every line again, each ending with CR LF";
}
