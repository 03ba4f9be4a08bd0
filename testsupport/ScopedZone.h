// The process's time zone set to `zone` for the object's life (the test main
// sets Asia/Shanghai), then back to what it was.
#pragma once

#include <QByteArray>
#include <ctime>

class CScopedZone
{
public:
    explicit CScopedZone(const char* zone) : m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~CScopedZone()
    {
        qputenv("TZ", m_old);
        tzset();
    }
    CScopedZone(const CScopedZone&) = delete;
    CScopedZone& operator=(const CScopedZone&) = delete;

private:
    QByteArray m_old;
};
