/*
 * Takes Qt Core, which this program has loaded already, as a library sure to exist: its path is
 * found from the address of one of its functions, then opened, searched for symbols, closed and
 * inspected.
 */
#include "platform/SharedLibrary.h"

#include <QtGlobal>
#include <gtest/gtest.h>
#include <string>

namespace {

// A shared object every test program has loaded: Qt Core's.
std::string QtCorePath()
{
    return platform::SharedLibrary::PathOf(reinterpret_cast<const void*>(&qVersion));
}

} // namespace

TEST(SharedLibrary, LoadsByAbsolutePathAndFindsExports)
{
    auto path = QtCorePath();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(path.front(), '/');
    platform::SharedLibrary library;
    std::string error;
    ASSERT_TRUE(library.Open(path, &error)) << error;
    EXPECT_TRUE(library.IsOpen());
    EXPECT_EQ(library.Path(), path);
    EXPECT_NE(library.Symbol("qVersion"), nullptr);
    EXPECT_EQ(library.Symbol("NoSuchExportAnywhere"), nullptr);
    library.Close();
    EXPECT_FALSE(library.IsOpen());
    // Qt Core stays mapped because the program itself uses it, so a null here shows the object
    // refusing a lookup after Close, not the library having been unloaded.
    EXPECT_EQ(library.Symbol("qVersion"), nullptr);
}

TEST(SharedLibrary, RefusesBareAndRelativeNamesAndMissingFiles)
{
    platform::SharedLibrary library;
    // The loader's own search would find libc.so.6, so its refusal shows that the form of the name
    // is checked, not merely that loading failed.
    for (const char* name : {"libc.so.6", "./libc.so.6", "lib/x.so", ""}) {
        std::string error;
        EXPECT_FALSE(library.Open(name, &error)) << name;
        EXPECT_EQ(error, "not an absolute path") << name;
    }
    std::string error;
    EXPECT_FALSE(library.Open("/nonexistent/folder/libnothing.so", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(library.IsOpen());
}

TEST(SharedLibrary, InspectsFilesAndFolders)
{
    auto file = platform::SharedLibrary::Inspect(QtCorePath());
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->regular);
    EXPECT_FALSE(file->directory);
    auto root = platform::SharedLibrary::Inspect("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(root->directory);
    EXPECT_EQ(root->owner, 0u);
    EXPECT_FALSE(platform::SharedLibrary::Inspect("/nonexistent/file").has_value());
    EXPECT_FALSE(platform::SharedLibrary::Inspect("").has_value());
}
