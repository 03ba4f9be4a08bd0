// Loads the built library the way the host does and calls every export by name.
#include "testsupport/wrenfnc/RecordBuilder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct DlCloser
{
    void operator()(void* handle) const { dlclose(handle); }
};

using Entry = std::int32_t (*)(void*);

} // namespace

TEST(WrenfncLibrary, ExportsTheThreeIndicatorsByName)
{
    std::unique_ptr<void, DlCloser> library(dlopen(WRENFNC_LIBRARY, RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(library) << dlerror();

    const reference::Bars bars = SameBars({10, 20, 20, 10, 12, 30, 30, 5, 40});
    struct Call
    {
        const char* name;
        std::vector<std::pair<float, int>> params;
        int expected;
    };
    for (const Call& call : {Call{"CHELUE1", {{1, -2}}, 4}, Call{"CHELUE2", {{2, -2}, {1, -2}}, 1},
                             Call{"CHELUE3", {{2, -2}, {2, -2}}, 4}}) {
        auto entry = reinterpret_cast<Entry>(dlsym(library.get(), call.name));
        ASSERT_NE(entry, nullptr) << call.name;
        TestRecord rec(bars, call.params);
        EXPECT_EQ(entry(rec.Record()), call.expected) << call.name;
    }
}

TEST(WrenfncLibrary, HidesEverythingElse)
{
    std::unique_ptr<void, DlCloser> library(dlopen(WRENFNC_LIBRARY, RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(library) << dlerror();
    for (const char* hidden :
         {"_ZN7wrenfnc7Chelue1EPv",
          "_ZN7wrenfnc3HhvESt4spanIKfLm18446744073709551615EES0_IfLm18446744073709551615EEiii"})
        EXPECT_EQ(dlsym(library.get(), hidden), nullptr) << hidden;
}
