#include "platform/RuntimeFolder.h"

#include "platform/InstanceLock.h"
#include "platform/NamedEvent.h"
#include "platform/SharedSection.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/TempFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using platform::RuntimeFolder;

namespace {

// A run-time folder of this test's own: no runtime folder from the session,
// the temporary and home folders fresh ones.
class RuntimeFolderFixture : public ::testing::Test
{
protected:
    std::string Temporary() const { return m_tmp.Path(); }
    std::string Home() const { return m_home.Path(); }
    std::string TemporaryPlace() const { return Temporary() + "/tickpump-" + std::to_string(geteuid()); }

    CTempFolder m_tmp;
    CTempFolder m_home;
    CScopedVariable m_runtime{"XDG_RUNTIME_DIR", std::nullopt};
    CScopedVariable m_tmpdir{"TMPDIR", m_tmp.Path()};
    CScopedVariable m_homeVariable{"HOME", m_home.Path()};
};

unsigned ModeOrZero(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST_F(RuntimeFolderFixture, APrivateRuntimeFolderHoldsTheObjectsInAFolderOfItsOwn)
{
    CTempFolder runtime;
    ASSERT_EQ(chmod(runtime.Path().c_str(), 0700), 0);
    CScopedVariable xdg("XDG_RUNTIME_DIR", runtime.Path());
    std::string error;
    EXPECT_EQ(RuntimeFolder(&error), runtime.Path() + "/tickpump") << error;
    EXPECT_EQ(ModeOrZero(runtime.Path() + "/tickpump"), 0700u);

    // A runtime folder open to others is passed over for the next place.
    ASSERT_EQ(chmod(runtime.Path().c_str(), 0777), 0);
    EXPECT_EQ(RuntimeFolder(&error), TemporaryPlace()) << error;
}

// Another user who makes "tickpump-<uid>" in the temporary folder first used to
// stop the driver (it took the refused folder for a driver that runs already).
// The folder is named with what is wrong with it, and the home folder serves.
TEST_F(RuntimeFolderFixture, AFolderPlantedInTheTemporaryFolderIsNamedAndPassedOver)
{
    ASSERT_EQ(mkdir(TemporaryPlace().c_str(), 0777), 0);
    ASSERT_EQ(chmod(TemporaryPlace().c_str(), 0777), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(TemporaryPlace().c_str(), 65534, 65534), 0);
    }
    std::string error;
    std::string notice;
    const std::string folder = RuntimeFolder(&error, &notice);
    ASSERT_FALSE(folder.empty()) << error;
    EXPECT_EQ(folder.rfind(Home() + "/.tickpump-run-", 0), 0u) << folder;
    EXPECT_EQ(ModeOrZero(folder), 0700u);
    EXPECT_NE(notice.find("folder " + TemporaryPlace()), std::string::npos) << notice;
    EXPECT_NE(notice.find(root ? "belongs to user 65534" : "is open to other users (mode 0777)"),
              std::string::npos)
        << notice;

    // The one-driver lock lies there too, and a lock held is told apart from one
    // that can not be had.
    platform::InstanceLock first;
    platform::InstanceLock second;
    const std::string name = "tp_test_lock_" + std::to_string(getpid());
    ASSERT_TRUE(first.Acquire(name)) << first.Error();
    EXPECT_EQ(first.Path(), folder + "/" + name + ".lock");
    EXPECT_NE(first.Notice().find(TemporaryPlace()), std::string::npos) << first.Notice();
    EXPECT_FALSE(second.Acquire(name));
    EXPECT_TRUE(second.HeldElsewhere());
}

TEST_F(RuntimeFolderFixture, WithoutAnyPrivatePlaceTheErrorNamesEachFolderAndNothingIsTaken)
{
    ASSERT_EQ(mkdir(TemporaryPlace().c_str(), 0777), 0);
    ASSERT_EQ(chmod(TemporaryPlace().c_str(), 0777), 0);
    CScopedVariable noHome("HOME", std::nullopt);
    std::string error;
    EXPECT_EQ(RuntimeFolder(&error), "");
    EXPECT_NE(error.find("folder " + TemporaryPlace() + " is open to other users (mode 0777)"),
              std::string::npos)
        << error;

    platform::InstanceLock lock;
    EXPECT_FALSE(lock.Acquire("tp_test_lock_" + std::to_string(getpid())));
    EXPECT_FALSE(lock.HeldElsewhere()) << "not a driver that runs already";
    EXPECT_NE(lock.Error().find(TemporaryPlace()), std::string::npos) << lock.Error();
    platform::SharedSection section;
    EXPECT_FALSE(section.Open("tp_test_section", 16));
    EXPECT_NE(section.Error().find(TemporaryPlace()), std::string::npos) << section.Error();
    platform::NamedEvent event;
    EXPECT_FALSE(event.Open("tp_test_event"));
    EXPECT_NE(event.Error().find(TemporaryPlace()), std::string::npos) << event.Error();
}

// A link where the temporary place is a link to a folder of the user's: never followed.
TEST_F(RuntimeFolderFixture, ALinkInPlaceOfTheFolderIsNotFollowed)
{
    CTempFolder elsewhere;
    ASSERT_EQ(chmod(elsewhere.Path().c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), TemporaryPlace().c_str()), 0);
    std::string error;
    std::string notice;
    const std::string folder = RuntimeFolder(&error, &notice);
    EXPECT_EQ(folder.rfind(Home() + "/.tickpump-run-", 0), 0u) << folder << error;
    EXPECT_NE(notice.find(TemporaryPlace() + " is not a folder"), std::string::npos) << notice;
}
