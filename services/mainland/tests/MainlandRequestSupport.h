// Helpers of the mainland request tests: the zones the tests pin (one without
// and one with daylight saving) with the history windows worked out by hand
// for the fake clock's moment, the requests sent after the start requests,
// and a capture of the history service's log lines.
#pragma once

#include "services/mainland/CSHServiceHisSyns.h"
#include "services/mainland/tests/MainlandTestSupport.h"
#include "session/LocalCalendar.h"

#include <memory>
#include <string>
#include <vector>

namespace mltest {

// The fake clock starts at 1,700,000,000 (2023-11-14 22:13:20 UTC).
struct ZoneCase
{
    const char* zone;
    std::int32_t biasMinutes;
    // Window starts for one-minute, five-minute and day bars at the fake clock's start.
    std::int64_t minute1;
    std::int64_t minute5;
    std::int64_t day;
};

inline const ZoneCase kShanghai{"Asia/Shanghai", -480, 1699891200, 1699752660, 1699113600};
// Central European time (winter on the fake clock's day), summer time in July.
inline const ZoneCase kBerlin{"Europe/Berlin", -60, 1699830000, 1699691460, 1699052400};

inline std::string ZoneName(const testing::TestParamInfo<ZoneCase>& info)
{
    std::string name = info.param.zone;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// The requests after the first `skip`, waiting until `count` more arrived.
template <class H> std::vector<std::string> RequestsAfter(H& m, std::size_t skip, std::size_t count)
{
    const auto all = m.Requests(skip + count);
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())),
                                    all.end());
}

// Log lines of CSHServiceHisSyns during the object's life.
struct HisSynsLogCapture
{
    HisSynsLogCapture()
    {
        CSHServiceHisSyns::SetLogObserver([this](const std::string& line) { lines.push_back(line); });
    }
    ~HisSynsLogCapture() { CSHServiceHisSyns::SetLogObserver({}); }
    int Count(const std::string& part) const
    {
        int n = 0;
        for (const auto& line : lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;
};

// A code table of the stocks in the store of `m` (whole node), received.
template <class H> void LoadCodeTable(H& m, const std::vector<CodeRow>& rows)
{
    const auto id = static_cast<std::uint16_t>(m.service->m_nServiceID);
    m.StorePiece(NodePath{id, 0xFFFF}, 1, 1, CodeTableBytes(rows));
    m.Arrived(NodePath{id, 0xFFFF});
}

} // namespace mltest
