// Loads the built library the way the host does and calls every export by name.
#include "testsupport/wrenfnc/RecordBuilder.h"

#include <QLibrary>
#include <gtest/gtest.h>

namespace {

using Entry = std::int32_t (*)(void*);

// The built library loaded with every symbol resolved at once and kept to
// itself (as dlopen with RTLD_NOW | RTLD_LOCAL), unloaded at the end.
class LoadedLibrary
{
public:
    LoadedLibrary() : m_library(QStringLiteral(WRENFNC_LIBRARY))
    {
        m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        m_library.load();
    }
    ~LoadedLibrary() { m_library.unload(); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool IsLoaded() const { return m_library.isLoaded(); }
    std::string Error() const { return m_library.errorString().toStdString(); }
    QFunctionPointer Symbol(const char* name) { return m_library.resolve(name); }

private:
    QLibrary m_library;
};

} // namespace

TEST(WrenfncLibrary, ExportsTheThreeIndicatorsByName)
{
    LoadedLibrary library;
    ASSERT_TRUE(library.IsLoaded()) << library.Error();

    const reference::Bars bars = SameBars({10, 20, 20, 10, 12, 30, 30, 5, 40});
    struct Call
    {
        const char* name;
        std::vector<std::pair<float, int>> params;
        int expected;
    };
    for (const Call& call : {Call{"CHELUE1", {{1, -2}}, 4}, Call{"CHELUE2", {{2, -2}, {1, -2}}, 1},
                             Call{"CHELUE3", {{2, -2}, {2, -2}}, 4}}) {
        auto entry = reinterpret_cast<Entry>(library.Symbol(call.name));
        ASSERT_NE(entry, nullptr) << call.name;
        TestRecord rec(bars, call.params);
        EXPECT_EQ(entry(rec.Record()), call.expected) << call.name;
    }
}

TEST(WrenfncLibrary, HidesEverythingElse)
{
    LoadedLibrary library;
    ASSERT_TRUE(library.IsLoaded()) << library.Error();
    for (const char* hidden :
         {"_ZN7wrenfnc7Chelue1EPv",
          "_ZN7wrenfnc3HhvESt4spanIKfLm18446744073709551615EES0_IfLm18446744073709551615EEiii"})
        EXPECT_EQ(library.Symbol(hidden), nullptr) << hidden;
}
