/*
 * Pins the link's names: each base name ends in the process id, and a slot event joins both names
 * and the slot number.
 */
#include "hostlink/HostLinkNames.h"

#include <gtest/gtest.h>

TEST(HostLinkNames, NamesComeFromTheHostsProcessId)
{
    auto names = LinkNamesOf(4321);
    EXPECT_EQ(names.sharedMem, "LumenwareShareMem4321");
    EXPECT_EQ(names.optex, "LumenwareOptexName4321");
    EXPECT_EQ(names.SlotEvent(0), "LumenwareShareMem4321LumenwareOptexName43210");
    // There is no separator, so slot 31 after 4321 reads 432131.
    EXPECT_EQ(names.SlotEvent(31), "LumenwareShareMem4321LumenwareOptexName432131");
    EXPECT_EQ(SlotEventName("M", "O", 7), "MO7");
}
