/*
 * Keeps a registry in a temporary folder and reads one key through CMachineRegistry after each
 * write, to show which hive and which kind of value it answers with.
 */
#include "services/content/CMachineRegistry.h"

#include "platform/Registry.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

TEST(CMachineRegistry, ReadsTheLocalMachineHiveOnly)
{
    CTempFolder folder;
    platform::Registry registry(folder.Path());
    CMachineRegistry machine(registry);
    EXPECT_EQ(machine.ReadString(CDRQuoteDll::kRegistryKey, CDRQuoteDll::kRegistryValue), "");
    ASSERT_TRUE(registry.WriteString(platform::RegistryHive::CurrentUser, CDRQuoteDll::kRegistryKey,
                                     CDRQuoteDll::kRegistryValue, "/user/libkelvanor.so"));
    EXPECT_EQ(machine.ReadString(CDRQuoteDll::kRegistryKey, CDRQuoteDll::kRegistryValue), "");
    // The key and value are spelled out here but read through the constants, so this also pins
    // what the constants name.
    ASSERT_TRUE(registry.WriteString(platform::RegistryHive::LocalMachine, "software\\ZARAVEZA", "driver",
                                     "/opt/kelvanor/libkelvanor.so"));
    EXPECT_EQ(machine.ReadString(CDRQuoteDll::kRegistryKey, CDRQuoteDll::kRegistryValue),
              "/opt/kelvanor/libkelvanor.so");
    // The read asks for text, so a stored number gives the empty string, as a missing value does.
    ASSERT_TRUE(registry.WriteDword(platform::RegistryHive::LocalMachine, "K", "N", 5));
    EXPECT_EQ(machine.ReadString("K", "N"), "") << "a number is no text";
}
