// The server-list downloader of the settings object: one request at a time
// through the system HTTP service, either the server list or the external
// quote library's directory list. Its completion arrives on the thread that
// owns the settings object (the user-interface thread) and is handed on to
// the settings object's handlers there.
#pragma once

#include "foundation/net/CWinHttpAsyncDown.h"
#include "settings/CSettingsManager.h"

#include <cstdint>

class CSettingsManager::CDownloadHttp : public CWinHttpAsyncDown
{
public:
    // What the request under way (or made last) is.
    enum Kind : std::int32_t
    {
        kNotAsked = -1,  // the directory list has not been asked for yet
        kServerList = 0, // the server list
        kDirectory = 2,  // the directory list
    };

    explicit CDownloadHttp(CSettingsManager& owner);

    // Hands the answer on: the server list's text or failure, the directory
    // list's text (empty after a failure). Product 66 takes every server-list
    // completion as "nochange".
    void OnFinished(int code, int error) override;

    std::int64_t m_nStartTick = 0;    // tick at the start of the server-list request
    std::int64_t m_nDirStartTick = 0; // tick at the start of the directory request
    // 1 once the time-out of a server-list request or a directory list has
    // been handled; cleared when a request starts and when a list answer or
    // failure arrives.
    std::int32_t m_bWaitOver = 0;
    std::int32_t m_nKind = kNotAsked;

private:
    CSettingsManager& m_owner;
};
