// The regional record-builder tests' service kind: a recording service that
// is also the regional quote objects' source of volume divisors and rules.
#pragma once

#include "services/regional/IRegionalSnapshotSource.h"
#include "session/tests/RecordTestSupport.h"

#include <cstdint>
#include <map>
#include <string>

// A regional service kind: volume divisors and session rules set by the test.
class CRegionalKind : public CRecordingKind, public IRegionalSnapshotSource
{
public:
    using CRecordingKind::CRecordingKind;

    void GetVolumeUnit(std::int32_t, std::int32_t& total, std::int32_t& level) override
    {
        total = totalDivisor;
        level = levelDivisor;
    }
    const OpenCloseRule* FindOpenClose(const std::string& label) override
    {
        ++ruleLookups;
        auto found = rules.find(label);
        return found != rules.end() ? &found->second : nullptr;
    }

    std::int32_t totalDivisor = 1;
    std::int32_t levelDivisor = 1;
    std::map<std::string, OpenCloseRule> rules;
    int ruleLookups = 0;
};
