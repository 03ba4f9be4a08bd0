// A slot of a link's peer table written as another participant would write
// its own, for the tests that put a peer of theirs beside the link's.
#pragma once

#include "foundation/core/Clock.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/PeerTable.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>

// Writes `slot` of the table `sharedMem` under its lock `optex`.
inline testing::AssertionResult WritePeerSlot(const std::string& sharedMem, const std::string& optex,
                                              int slot, const PeerSlot& value)
{
    platform::SharedSection section;
    if (!section.Open(sharedMem, PeerTable::kSize))
        return testing::AssertionFailure() << "no table " << sharedMem;
    COptex lock(optex.c_str());
    if (!lock.Enter())
        return testing::AssertionFailure() << "the table's lock stayed taken";
    PeerTable::WriteSlot(std::span<std::uint8_t, PeerTable::kSize>(static_cast<std::uint8_t*>(section.Data()),
                                                                   PeerTable::kSize),
                         slot, value);
    lock.Leave();
    return testing::AssertionSuccess();
}

// The slot this process registers now with its receive window `window`.
inline PeerSlot ThisProcessWith(std::uint32_t window)
{
    return {static_cast<std::int32_t>(SystemClock().NowSeconds()),
            static_cast<std::uint32_t>(platform::Process::CurrentId()), window};
}
