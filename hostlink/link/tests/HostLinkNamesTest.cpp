/*
 * Pins the exact object names built from a process id and a user id, then checks that a different
 * user id alone gives different names.
 */
#include "hostlink/link/HostLinkNames.h"

#include "hostlink/link/COptex.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

TEST(HostLinkNames, NamesComeFromTheHostsProcessIdAndTheUser)
{
    auto names = LinkNamesOf(4321, 1000);
    EXPECT_EQ(names.sharedMem, "u1000-LumenwareShareMem4321");
    EXPECT_EQ(names.optex, "u1000-LumenwareOptexName4321");
    // Section name, optex name and decimal slot number are joined without a separator, so slot 0
    // after 4321 ends in 43210 and slot 31 in 432131.
    EXPECT_EQ(names.SlotEvent(0), "u1000-LumenwareShareMem4321u1000-LumenwareOptexName43210");
    EXPECT_EQ(names.SlotEvent(31), "u1000-LumenwareShareMem4321u1000-LumenwareOptexName432131");
    EXPECT_EQ(SlotEventName("M", "O", 7), "MO7");
    EXPECT_EQ(COptex::SectionName(names.optex), "KVT_Optex_MMF_u1000-LumenwareOptexName4321");
    EXPECT_EQ(COptex::EventName(names.optex), "KVT_Optex_Event_u1000-LumenwareOptexName4321");
}

// Two users' hosts with one process id (or a stranger who plants the names of
// another user's link) never share an object name.
TEST(HostLinkNames, EveryUserHasNamesOfItsOwn)
{
    // With no user id given, the names must equal those for the current user's id.
    auto mine = LinkNamesOf(4321);
    auto own = LinkNamesOf(4321, platform::Process::CurrentUserId());
    EXPECT_EQ(mine.sharedMem, own.sharedMem);
    EXPECT_EQ(mine.optex, own.optex);
    auto other = LinkNamesOf(4321, platform::Process::CurrentUserId() + 1);
    EXPECT_NE(mine.sharedMem, other.sharedMem);
    EXPECT_NE(mine.optex, other.optex);
    for (int slot : {0, 1, 31})
        EXPECT_NE(mine.SlotEvent(slot), other.SlotEvent(slot));
    // The length measured here varies with the id of the user running the test.
    EXPECT_LE(mine.optex.size(), COptex::kMaxNameLength);
}
