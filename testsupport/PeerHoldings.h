// What each peer of the host link holds of the messages a recording sender
// kept: the last frame of each kind and sub-type (the market-level frames a
// service holds as its states are one of each a market). A peer takes every message for every peer (-1)
// and for its own slot; a peer that stood still misses the messages a test
// drops for it.
#pragma once

#include "hostlink/HostMessages.h"
#include "testsupport/RecordingHostSender.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

class CPeerHoldings
{
public:
    using Key = std::pair<std::int32_t, std::int32_t>; // kind, sub-type

    explicit CPeerHoldings(int slot) : m_slot(slot) {}

    // Takes the messages of `host` from `first` on that reach this peer,
    // leaving out those `drop` names (by their index in host.messages).
    void Take(const CRecordingHostSender& host, std::size_t first,
              const std::function<bool(std::size_t)>& drop = {})
    {
        for (std::size_t i = first; i < host.messages.size(); ++i) {
            const auto& [bytes, target] = host.messages[i];
            if (target != -1 && target != m_slot)
                continue;
            if (drop && drop(i))
                continue;
            if (const auto frame = ParseHostFrame(bytes))
                held[Key{frame->kind, frame->subType}] = bytes;
        }
    }

    std::map<Key, std::string> held;

private:
    int m_slot;
};
