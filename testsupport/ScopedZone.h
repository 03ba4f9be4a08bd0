// The process's time zone set to `zone` for the object's life (the test main
// sets Asia/Shanghai), then back to what it was.
#pragma once

#include "testsupport/ScopedVariable.h"

#include <ctime>
#include <optional>

class CScopedZone
{
public:
    explicit CScopedZone(const char* zone) : m_zone(std::in_place, "TZ", zone) { tzset(); }
    ~CScopedZone()
    {
        m_zone.reset();
        tzset();
    }
    CScopedZone(const CScopedZone&) = delete;
    CScopedZone& operator=(const CScopedZone&) = delete;

private:
    std::optional<CScopedVariable> m_zone;
};
